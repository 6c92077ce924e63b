// The real tools of the capture controller on an X11 desktop.

#include "Aufnahme/Aufnahmerand.hpp"
#include "Aufnahme/Aufnahmesteuerung.hpp"
#include "Aufnahme/Fadenkreuz.hpp"
#include "Aufnahme/Schreibtischdecke.hpp"
#include "Aufnahme/Videoaufnahme.hpp"
#include "Aufnahme/X11Bildschirm.hpp"
#include "Shell/GlobalesKuerzel.hpp"
#include "Shell/Ablage.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <system_error>

namespace zorvik {

namespace {

// The tray icon's window lives inside the bar's tray: hidden once, the tray lets go of it and it never
// comes back. It is the bar's, not one of our windows.
bool imTray(const QWidget* w) {
    return w->inherits("QSystemTrayIconSys") || w->objectName() == QLatin1String("QSystemTrayIconSys");
}

// An X11 grab takes every window on screen: our own go away for the moment of the still (the desktop
// cover stays, it is meant to be in it). Windows below those that went need a moment to paint again; one
// of ours that came up meanwhile (the overlay announcing the capture) goes too, and the wait starts over.
bool verbergeEigene(QList<QPointer<QWidget>>& verborgen) {
    bool neu = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() != QLatin1String("Schreibtischdecke") && !imTray(w)) {
            w->hide();
            verborgen.append(w);
            neu = true;
        }
    return neu;
}

void nimmOhneEigene(std::function<QImage()> aufnahme, Aufnahme::Bildfertig fertig,
                    QList<QPointer<QWidget>> verborgen = {}, int runde = 0) {
    verbergeEigene(verborgen);
    QTimer::singleShot(
        250, qApp, [aufnahme = std::move(aufnahme), fertig = std::move(fertig), verborgen, runde]() mutable {
            if (runde < 3 && verbergeEigene(verborgen)) {
                nimmOhneEigene(std::move(aufnahme), std::move(fertig), verborgen, runde + 1);
                return;
            }
            QImage bild;
            std::exception_ptr fehler;
            try {
                bild = aufnahme();
            } catch (...) {
                fehler = std::current_exception();
            }
            for (const auto& w : verborgen)
                if (w)
                    w->show();
            fertig(bild, fehler);
        });
}

} // namespace

Aufnahme::Werkzeuge Aufnahme::Werkzeuge::standard(std::function<void(QWidget*)> zeige) {
    Werkzeuge w;
    w.waehle = [zeige](Aufnahmeart art, std::function<void(std::optional<Wahl>)> fertig) {
        // The crosshair freezes the screen as its background: first let the desktop cover come up.
        QTimer::singleShot(200, qApp, [zeige, art, fertig = std::move(fertig)] {
            auto* kreuz = new Fadenkreuz(art, zeige);
            kreuz->waehle([kreuz, fertig](std::optional<Wahl> wahl) {
                kreuz->deleteLater();
                fertig(std::move(wahl));
            });
        });
    };
    w.nimmBereichAuf = [](const QRect& bereich, Bildfertig fertig) {
        nimmOhneEigene([bereich] { return X11Bildschirm::nimmAuf(bereich); }, std::move(fertig));
    };
    w.nimmFensterAuf = [](const Fensterinfo& fenster, Bildfertig fertig) {
        nimmOhneEigene(
            [fenster] {
                // The window as it is now: it may have moved or closed since it was picked.
                for (const auto& e : X11Bildschirm::fensterliste())
                    if (e.nummer == fenster.nummer && e.pixel && e.sichtbar)
                        return X11Bildschirm::nimmPixelAuf(*e.pixel);
                throw std::system_error(ENOENT, std::generic_category(), "Fenster nicht mehr da");
            },
            std::move(fertig));
    };
    w.darfAufnehmen = [] { return true; };
    w.frageNachAufnahme = [] {};
    w.verdecke = [zeige]() -> Entferner {
        const auto symbole =
            Ablage::aktuell().einstellungen->wahrheit(QStringLiteral("schreibtischsymboleAusblenden"));
        if (symbole && !*symbole)
            return [] {};
        auto decke = std::make_shared<Schreibtischdecke>(QGuiApplication::screens(), zeige);
        return [decke] { decke->entferne(); };
    };
    w.nimmVideoAuf = &Videoaufnahme::starte;
    w.darfMikrofon = [](std::function<void(bool)> antwort) {
        Videoaufnahme::aufDemGeraetefaden([antwort = std::move(antwort)]() mutable {
            const bool da = Videoaufnahme::mikrofon().has_value();
            QMetaObject::invokeMethod(
                qApp, [antwort = std::move(antwort), da] { antwort(da); }, Qt::QueuedConnection);
        });
    };
    w.zeigeRand = [zeige](const QRect& bereich) { return Aufnahmerand::zeige(bereich, zeige); };
    w.fangeEsc = &GlobalesKuerzel::fangeEsc;
    return w;
}

} // namespace zorvik
