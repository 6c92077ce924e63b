#include "Aufnahme/Aufnahmesteuerung.hpp"

#include "Shell/Beenden.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace zorvik {

namespace fs = std::filesystem;

// --- Stoppsignal
// ------------------------------------------------------------------------------------------------

void Stoppsignal::loese(std::exception_ptr fehler) {
    if (ergebnis_)
        return;
    ergebnis_ = fehler;
    if (auto weiter = std::exchange(warten_, nullptr))
        weiter(fehler);
}

void Stoppsignal::warte(std::function<void(std::exception_ptr)> weiter) {
    if (ergebnis_) {
        weiter(*ergebnis_);
        return;
    }
    warten_ = std::move(weiter);
}

// --- Aufnahme
// ------------------------------------------------------------------------------------------------

Hinweis Aufnahme::bildschirmaufnahmeFehlt() {
    return Hinweis{t(QStringLiteral("Bildschirmaufnahme für Zorvik nicht erlaubt")),
                   QStringLiteral("DATENSCHUTZ UND SICHERHEIT")};
}

// Nothing to allow on this desktop: what can be missing is the microphone itself.
Hinweis Aufnahme::mikrofonFehlt() {
    return Hinweis{t(QStringLiteral("Kein Mikrofon angeschlossen")), QStringLiteral("AUFNAHME")};
}

Hinweis Aufnahme::gescheitert() {
    return Hinweis{t(QStringLiteral("Aufnahme gescheitert")), QStringLiteral("AUFNAHME")};
}

Aufnahme::Aufnahme(Sitzung& sitzung, Werkzeuge werkzeuge, QObject* eltern)
    : QObject(eltern), sitzung_(sitzung), werkzeuge_(std::move(werkzeuge)) {}

void Aufnahme::starte(Aufnahmeart art) {
    if (laeuft_)
        return;
    laeuft_ = true;
    if (!werkzeuge_.darfAufnehmen()) {
        werkzeuge_.frageNachAufnahme();
        sitzung_.poste(meldung::Hinweis{bildschirmaufnahmeFehlt()});
        laeuft_ = false;
        return;
    }
    const Aufnahmemodus modus = sitzung_.aufnahmemodus();
    if (modus == Aufnahmemodus::video && sitzung_.videoformat() == Videoformat::video &&
        sitzung_.aufnahmeton() == Aufnahmeton::mikrofon) {
        QPointer<Aufnahme> selbst(this);
        werkzeuge_.darfMikrofon([selbst, art, modus](bool darf) {
            if (!selbst)
                return;
            if (!darf) {
                selbst->sitzung_.poste(meldung::Hinweis{mikrofonFehlt()});
                selbst->laeuft_ = false;
                return;
            }
            selbst->waehle(art, modus);
        });
        return;
    }
    waehle(art, modus);
}

void Aufnahme::waehle(Aufnahmeart art, Aufnahmemodus modus) {
    // Run once: the still removes the cover before saving, the end of the flow again.
    auto entferne = std::make_shared<Entferner>(werkzeuge_.verdecke());
    deckeWeg_ = [entferne] {
        if (auto weg = std::exchange(*entferne, nullptr))
            weg();
    };
    QPointer<Aufnahme> selbst(this);
    werkzeuge_.waehle(art, [selbst, art, modus](std::optional<Wahl> wahl) {
        if (!selbst)
            return;
        if (!wahl) {
            selbst->ende();
            return;
        }
        if (modus == Aufnahmemodus::video) {
            selbst->nimmVideo(*wahl);
        } else if (const auto* fenster = std::get_if<Fensterinfo>(&*wahl)) {
            selbst->nimm(art, fenster->rahmen, [selbst, f = *fenster](Bildfertig fertig) {
                selbst->werkzeuge_.nimmFensterAuf(f, std::move(fertig));
            });
        } else {
            const QRect bereich = std::get<QRect>(*wahl);
            selbst->nimm(art, bereich, [selbst, bereich](Bildfertig fertig) {
                selbst->werkzeuge_.nimmBereichAuf(bereich, std::move(fertig));
            });
        }
    });
}

void Aufnahme::ende() {
    deckeWeg_();
    laeuft_ = false;
}

void Aufnahme::nimm(Aufnahmeart art, const QRect& bezug, std::function<void(Bildfertig)> aufnahme) {
    const QUuid id = sitzung_.beginneAufnahme(art);
    QPointer<Aufnahme> selbst(this);
    aufnahme([selbst, id, bezug](const QImage& bild, std::exception_ptr fehler) {
        if (!selbst)
            return;
        if (fehler || bild.isNull()) {
            if (!fehler)
                fehler = std::make_exception_ptr(std::system_error(ENOENT, std::generic_category()));
            Protokoll::aufnahme().fehler(
                QStringLiteral("Aufnahme gescheitert: %1").arg(beschreibung(fehler)));
            selbst->sitzung_.verwirfAufnahme(id, gescheitert());
            selbst->ende();
            return;
        }
        selbst->deckeWeg_();
        const double skala = double(bild.width()) / (bezug.width() <= 1 ? 1.0 : double(bezug.width()));
        selbst->sitzung_.schliesseAufnahmeAb(id, bild, skala)->dann([selbst] {
            if (selbst)
                selbst->ende();
        });
    });
}

void Aufnahme::nimmVideo(const Wahl& wahl) {
    std::optional<Bildschirmvideoauftrag> auftrag;
    try {
        auftrag = sitzung_.beginneVideo();
    } catch (...) {
        Protokoll::aufnahme().fehler(
            QStringLiteral("Arbeitsordner für das Bildschirmvideo nicht angelegt: %1")
                .arg(beschreibung(std::current_exception())));
        sitzung_.poste(meldung::Hinweis{gescheitert()});
        ende();
        return;
    }
    Entferner rand = [] {};
    if (const auto* bereich = std::get_if<QRect>(&wahl))
        rand = werkzeuge_.zeigeRand(*bereich);
    auto signal = std::make_shared<Stoppsignal>();
    QPointer<Sitzung> sitzung(&sitzung_);
    // Escape while the devices still open stops the recording as soon as it runs.
    Entferner escFrei = werkzeuge_.fangeEsc([sitzung, signal] {
        if (sitzung && sitzung->stoppeVideo)
            std::exchange(sitzung->stoppeVideo, nullptr)();
        else
            signal->loese(nullptr);
    });

    QPointer<Aufnahme> selbst(this);
    // Everything a recording leaves on screen goes before the session hears of the outcome.
    const auto raeume = [selbst, escFrei, rand] {
        escFrei();
        rand();
        if (selbst)
            selbst->deckeWeg_();
    };
    const auto verwirf = [selbst, raeume, auftrag = *auftrag](std::exception_ptr fehler) {
        Protokoll::aufnahme().fehler(
            QStringLiteral("Bildschirmvideo gescheitert: %1").arg(beschreibung(fehler)));
        raeume();
        if (!selbst)
            return;
        selbst->sitzung_.verwirfVideo(auftrag, gescheitert());
        selbst->ende();
    };

    LaufendesVideo video;
    try {
        video = werkzeuge_.nimmVideoAuf(
            wahl, *auftrag,
            [signal](std::exception_ptr fehler) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [signal, fehler] { signal->loese(fehler); },
                    Qt::QueuedConnection);
            },
            // The clock counts from the film's first picture, once it is on disk: the devices may take a
            // while to open and the sound to begin, and what the clock counted until then would be missing
            // from the film.
            [sitzung, signal](Aufnahmeuhr beginn) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [sitzung, signal, beginn] {
                        if (sitzung && !signal->geloest())
                            sitzung->zaehleVideo(beginn);
                    },
                    Qt::QueuedConnection);
            });
    } catch (...) {
        verwirf(std::current_exception());
        return;
    }
    // Stop is there at once, before anything is recorded: a stop while the devices open ends the
    // recording as soon as it runs.
    sitzung_.zeigeVideoLauf([signal] { signal->loese(nullptr); });
    // The application quits: the recording is the user's and stays in its work folder, closed as a stop
    // closes it if the quit leaves the time, else as a kill leaves it; the next start puts it on the
    // Desktop. Only a folder that never got a recording goes.
    auto amEnde = std::make_shared<bool>(false);
    sitzung_.brichVideoAb = [video, signal, amEnde, auftrag = *auftrag] {
        *amEnde = true;
        video.behalte([auftrag](std::exception_ptr) {
            std::error_code egal;
            if (!fs::exists(auftrag.aufnahme(), egal))
                auftrag.raeumeAuf();
        });
        signal->loese(std::make_exception_ptr(std::system_error(ECANCELED, std::generic_category())));
    };
    signal->warte([selbst, video, verwirf, raeume, amEnde, auftrag = *auftrag](std::exception_ptr fehler) {
        if (!selbst)
            return;
        if (*amEnde) {
            raeume();
            selbst->ende();
            return;
        }
        if (fehler) {
            // The recorder lost the X server: the app goes with it, and its quit keeps what was recorded.
            Beenden::endeOhneAnzeige();
            video.brichAb();
            verwirf(fehler);
            return;
        }
        mitFrist(selbst->werkzeuge_.stoppFrist, video.stoppe,
                 [selbst, video, verwirf, raeume, amEnde, auftrag](std::exception_ptr fehler) {
                     // Stopped just as the application quit: the next start exports it.
                     if (*amEnde) {
                         raeume();
                         if (selbst)
                             selbst->ende();
                         return;
                     }
                     if (fehler) {
                         video.brichAb();
                         verwirf(fehler);
                         return;
                     }
                     raeume();
                     if (!selbst)
                         return;
                     selbst->sitzung_.schliesseVideoAb(auftrag)->dann([selbst] {
                         if (selbst)
                             selbst->ende();
                     });
                 });
    });
}

// --- Deadline
// ------------------------------------------------------------------------------------------------

namespace {
struct Einmal {
    std::mutex lage;
    std::function<void(std::exception_ptr)> weiter;

    std::function<void(std::exception_ptr)> nimm() {
        const std::lock_guard sperre(lage);
        return std::exchange(weiter, nullptr);
    }
};
} // namespace

void Aufnahme::mitFrist(std::chrono::milliseconds frist,
                        std::function<void(std::function<void(std::exception_ptr)>)> arbeit,
                        std::function<void(std::exception_ptr)> fertig) {
    auto einmal = std::make_shared<Einmal>();
    einmal->weiter = std::move(fertig);
    auto* app = QCoreApplication::instance();
    QTimer::singleShot(frist, app, [einmal] {
        if (auto weiter = einmal->nimm())
            weiter(std::make_exception_ptr(Zeitgrenze()));
    });
    arbeit([einmal, app](std::exception_ptr fehler) {
        QMetaObject::invokeMethod(
            app,
            [einmal, fehler] {
                if (auto weiter = einmal->nimm())
                    weiter(fehler);
            },
            Qt::QueuedConnection);
    });
}

} // namespace zorvik
