/*
 * Shows and hides windows for real when echt() holds; otherwise it keeps a table of shown windows,
 * which sichtbar reads instead of the widget. Separately, it derives the app folder from the place
 * of the executable. echt and appOrdner work out their answer at the first call and keep it, so
 * the application object must exist by then.
 */
#include "Shell/Bildschirmbuehne.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace zorvik::Bildschirmbuehne {

namespace {
struct Gezeigt {
    // Goes null when the widget is destroyed, so a new widget at the same address does not pass
    // for the recorded one.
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

std::optional<Pfad> appOrdnerVon(const Pfad& programm) {
    std::error_code fehler;
    // Follows links to the real place and fails when the program does not exist.
    // /opt/Z.AppDir/usr/bin/zorvik leads to the folder /opt/Z.AppDir.
    const Pfad echterOrt = std::filesystem::canonical(programm, fehler);
    if (fehler)
        return std::nullopt;
    const Pfad bin = echterOrt.parent_path();
    if (bin.filename() != "bin" || bin.parent_path().filename() != "usr")
        return std::nullopt;
    const Pfad ordner = bin.parent_path().parent_path();
    if (!std::filesystem::is_regular_file(ordner / "AppRun", fehler))
        return std::nullopt;
    return ordner;
}

std::optional<Pfad> appOrdner() {
    static const std::optional<Pfad> ordner =
        appOrdnerVon(Pfad(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));
    return ordner;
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
