#include "Shell/Bildschirmbuehne.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace zorvik::Bildschirmbuehne {

namespace {
struct Gezeigt {
    QPointer<QWidget> fenster;
};

QHash<const QWidget*, Gezeigt>& gezeigt() {
    static QHash<const QWidget*, Gezeigt> karte;
    return karte;
}
} // namespace

bool echt() {
    static const bool wert =
        QFileInfo(QCoreApplication::applicationFilePath()).fileName() == QLatin1String("zorvik");
    return wert;
}

void zeige(QWidget* fenster) {
    if (!fenster)
        return;
    if (echt()) {
        // An accessory app is rarely active: bring the window up without asking for activation.
        fenster->show();
        fenster->raise();
        return;
    }
    gezeigt().insert(fenster, Gezeigt{fenster});
}

void verberge(QWidget* fenster) {
    if (!fenster)
        return;
    gezeigt().remove(fenster);
    if (echt())
        fenster->hide();
}

bool sichtbar(QWidget* fenster) {
    if (!fenster)
        return false;
    if (echt())
        return fenster->isVisible();
    const auto it = gezeigt().constFind(fenster);
    return it != gezeigt().constEnd() && it->fenster.data() == fenster;
}

} // namespace zorvik::Bildschirmbuehne
