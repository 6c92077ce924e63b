#pragma once

// A session on settings in a test folder, the panel's root view over it, and pictures of it on a
// desktop background, written next to the test binary ("panel-bilder").

#include "Fenster/Fenster.hpp"
#include "Shell/Ablage.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Testordner.hpp"

#include "../Kit/KitHilfe.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <memory>

namespace zorvik::test {

struct Panelaufbau {
    Testordner ordner;
    Ablage ablage{ordner / "lauf"};
    QList<Pfad> zumZusammenfuegen;
    QList<Aufnahmeart> aufnahmen;

    std::unique_ptr<Sitzung> sitzung(QList<Eintrag> eintraege = {},
                                     std::optional<Bilanz> heute = std::nullopt,
                                     std::optional<Stapel> stapel = std::nullopt) {
        Sitzung::Aufbau aufbau;
        aufbau.eintraege = std::move(eintraege);
        // Today's totals are today's: a wall clock set meanwhile (a time server's step) makes the session
        // look at the day again, and a total of no day would go.
        if (heute && !heute->tag.isValid())
            heute->tag = Bilanz::tagesbeginn(QDateTime::currentDateTime());
        aufbau.heute = heute;
        aufbau.stapel = stapel;
        aufbau.einstellungen = ablage.einstellungen;
        aufbau.papierkorb = ablage.papierkorb;
        aufbau.journal = ablage.journal;
        aufbau.schreibtisch = ordner / "home/Desktop";
        auto s = std::make_unique<Sitzung>(std::move(aufbau));
        s->legePDF = [this](const QList<Pfad>& dateien) { zumZusammenfuegen += dateien; };
        return s;
    }

    std::unique_ptr<Fenster> fenster(Sitzung& sitzung) {
        Fenster::Aufbau aufbau;
        aufbau.sitzung = &sitzung;
        aufbau.nimmAuf = [this](Aufnahmeart art) { aufnahmen << art; };
        auto f = std::make_unique<Fenster>(std::move(aufbau));
        f->setAttribute(Qt::WA_DontShowOnScreen, false);
        return f;
    }
};

// The panel as a user sees it: on a desktop background, with a margin around it.
inline QImage aufSchreibtisch(QWidget& panel, bool dunkel) {
    const QImage bild = panel.grab().toImage();
    const qreal skala = bild.devicePixelRatio();
    QImage leinwand(QSize(int((panel.width() + 48) * skala), int((panel.height() + 48) * skala)),
                    QImage::Format_ARGB32_Premultiplied);
    leinwand.setDevicePixelRatio(skala);
    QPainter maler(&leinwand);
    QLinearGradient verlauf(0, 0, panel.width() + 48, panel.height() + 48);
    verlauf.setColorAt(0, dunkel ? QColor(0x1B, 0x2A, 0x4E) : QColor(0x7F, 0xA6, 0xE8));
    verlauf.setColorAt(1, dunkel ? QColor(0x46, 0x22, 0x42) : QColor(0xF0, 0xA8, 0xBF));
    maler.fillRect(QRectF(0, 0, panel.width() + 48, panel.height() + 48), verlauf);
    maler.drawImage(QPointF(24, 24), bild);
    maler.end();
    return leinwand;
}

inline QString bildordner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/panel-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

} // namespace zorvik::test
