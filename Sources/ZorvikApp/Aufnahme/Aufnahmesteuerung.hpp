#pragma once

// The capture controller: runs one screenshot or one screen recording from the user's click to the hand-over
// of the result to the session. It owns no window; the crosshair, the recording border, the desktop cover and
// the X11 capture are reached only through `Werkzeuge`, so the whole flow runs against substitutes too.
// Main thread only.

#include "Aufnahme/Aufnahmegeometrie.hpp"
#include "Sitzung/Aufnahmeauftraege.hpp"
#include "Sitzung/Aufnahmeuhr.hpp"
#include "Sitzung/Eintrag.hpp"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QRect>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

class QWidget;

namespace zorvik {

class Sitzung;

// A region or a window, in logical screen coordinates (origin at the top-left of the primary screen).
using Wahl = std::variant<QRect, Fensterinfo>;

// The handle of a running recording; both actions may be called from any thread.
struct LaufendesVideo {
    // Ends the capture; the callback runs (on any thread) once the file is complete, with the failure if any.
    std::function<void(std::function<void(std::exception_ptr)>)> stoppe;
    // Abandons the recording at once.
    std::function<void()> brichAb;
    // Ends the capture at once and keeps what it took (the application quits): the file is closed as a stop
    // closes it, but without waiting for the shortest length, and devices not open yet stay closed. The
    // callback as with `stoppe`.
    std::function<void(std::function<void(std::exception_ptr)>)> behalte;
};

// Where every reason for a recording to end meets; the first one wins.
class Stoppsignal {
public:
    void loese(std::exception_ptr fehler);
    // Runs `weiter` with the outcome: at once when resolved, else at the first `loese`.
    void warte(std::function<void(std::exception_ptr)> weiter);
    bool geloest() const { return ergebnis_.has_value(); }

private:
    std::optional<std::exception_ptr> ergebnis_{};
    std::function<void(std::exception_ptr)> warten_{};
};

class Aufnahme final : public QObject {
    Q_OBJECT
public:
    using Entferner = std::function<void()>;
    using Bildfertig = std::function<void(const QImage& bild, std::exception_ptr fehler)>;

    struct Werkzeuge {
        // Opens the crosshair and answers with the selection, or nothing when the user cancelled.
        std::function<void(Aufnahmeart, std::function<void(std::optional<Wahl>)>)> waehle;
        std::function<void(const QRect&, Bildfertig)> nimmBereichAuf;
        std::function<void(const Fensterinfo&, Bildfertig)> nimmFensterAuf;
        // The X server asks no one: capturing is always allowed there.
        std::function<bool()> darfAufnehmen;
        std::function<void()> frageNachAufnahme;
        std::function<Entferner()> verdecke;
        // Starts a recording and returns its handle at once, before the devices are open; that they cannot
        // be opened, like a recording that breaks off, comes to `fehler`, and that its first pictures (with
        // their sound) are on disk to `laeuft`, with the moment the film begins; both may be called from any
        // thread. May also throw at once.
        std::function<LaufendesVideo(const Wahl&, const Bildschirmvideoauftrag&,
                                     std::function<void(std::exception_ptr)> fehler,
                                     std::function<void(Aufnahmeuhr)> laeuft)>
            nimmVideoAuf;
        // The microphone counts as allowed when the sound server has a source that is not an output's
        // monitor. The answer comes later, on the main thread.
        std::function<void(std::function<void(bool)>)> darfMikrofon;
        std::function<Entferner(const QRect&)> zeigeRand;
        // Makes Escape a global key that runs the action; returns its release.
        std::function<Entferner(std::function<void()>)> fangeEsc;
        std::chrono::milliseconds stoppFrist{5000};

        // The real desktop: crosshair, X11 capture, cover, border, x11grab recorder, global Escape.
        // `zeige` puts the overlay windows on screen (the shell's window stage by default).
        static Werkzeuge standard(std::function<void(QWidget*)> zeige = {});
    };

    // Thrown by `mitFrist` when the deadline passes first.
    struct Zeitgrenze : std::runtime_error {
        Zeitgrenze() : std::runtime_error("Zeitgrenze überschritten") {}
    };

    Aufnahme(Sitzung& sitzung, Werkzeuge werkzeuge, QObject* eltern = nullptr);

    // The entry point of the capture buttons and shortcuts: starts one flow and returns at once. A request
    // while a capture or recording runs is dropped.
    void starte(Aufnahmeart art);

    bool laeuft() const { return laeuft_; }

    // Runs `arbeit` (whose completion may come on any thread) and hands its outcome to `fertig` on the main
    // thread, or `Zeitgrenze` when `frist` passes first; late work goes on and its outcome is dropped.
    static void mitFrist(std::chrono::milliseconds frist,
                         std::function<void(std::function<void(std::exception_ptr)>)> arbeit,
                         std::function<void(std::exception_ptr)> fertig);

    static Hinweis bildschirmaufnahmeFehlt();
    static Hinweis mikrofonFehlt();
    static Hinweis gescheitert();

private:
    void waehle(Aufnahmeart art, Aufnahmemodus modus);
    void nimm(Aufnahmeart art, const QRect& bezug, std::function<void(Bildfertig)> aufnahme);
    void nimmVideo(const Wahl& wahl);
    void ende();

    Sitzung& sitzung_;
    Werkzeuge werkzeuge_;
    bool laeuft_ = false;
    Entferner deckeWeg_ = [] {};
};

} // namespace zorvik
