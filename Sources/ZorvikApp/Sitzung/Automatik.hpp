#pragma once

// Keeps one folder watcher in line with the settings: it runs while "automatik" is on and nothing holds the
// automation back, watches "automatikOrdner" (where the desktop's screenshot tool saves when empty), is replaced when that changes and
// stopped when the automation is switched off. Each settled batch goes into the session's intake as
// automatic work, or, above "hoechstens", into a question to the user that absorbs every later batch while
// it is pending. The watcher's reports become the session's automation fields. Main thread only.

#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Waechter.hpp"
#include "Zorvik.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zorvik {

class Einstellungen;
class Sitzung;

class Automatik final : public QObject {
    Q_OBJECT
public:
    // Starts a watcher; the default calls its `starte()`.
    using Starte = std::function<bool(Waechter&)>;
    // Turns the configured folder into the path the watcher watches; runs off the main thread.
    using Aufloesen = std::function<Pfad(const Pfad&)>;

    Automatik(Sitzung& sitzung, std::shared_ptr<Einstellungen> einstellungen, bool wartet, Starte starte = {},
              Aufloesen aufloesen = {}, Waechter::Zeiten zeiten = {}, QObject* eltern = nullptr);
    ~Automatik() override;

    // Brings the watcher in line with the settings. Returns the restart task, or none when nothing is to
    // be done; restart tasks run one after another, and only the newest call's task acts.
    std::shared_ptr<Aufgabe> aktualisiere();

    // While true the automation does not run (a first run waiting for the tour); set by the owner, who
    // calls `aktualisiere` after clearing it.
    bool wartet = false;

    // The configured folder: "automatikOrdner" unchanged when it is set, else `standardordner()`.
    static Pfad ordner(const Einstellungen& einstellungen);
    // Where this desktop's screenshot tool saves, while that folder exists or the desktop's keys make it
    // with the first screenshot; else the Desktop.
    static Pfad standardordner();
    // Whether the desktop's screenshot keys save into `ordner` by themselves.
    static bool tastenSpeichernIn(const Pfad& ordner);
    // Where a file chooser opens: the watched folder while it exists, else home.
    static QString startordner(const Einstellungen& einstellungen);
    // "Schreibtisch" translated for the Desktop, else the folder's own name.
    static QString name(const Pfad& ordner);
    // The user's Desktop folder (XDG user dirs).
    static Pfad schreibtisch();
    // Toggles "automatik" (absent counts as on).
    static void schalte(Einstellungen& einstellungen);
    // "auf dem Schreibtisch" or "im Ordner "Name"", translated.
    static QString ort(const Pfad& ordner);
    // "Schreibtisch" or "Ordner "Name"", translated.
    static QString bezeichnung(const Pfad& ordner);
    // Hands one batch to the session, or asks first when it is larger than "hoechstens"; a pending question
    // takes every later batch in.
    static void uebergib(const QList<Pfad>& dateien, Sitzung& sitzung, const Pfad& ordner,
                         const Einstellungen& einstellungen);
    // The answers to the question: shrink all its files, or leave them (they are not offered again until
    // they change).
    static void beantworte(Sitzung& sitzung, bool verkleinern);
    // Return and Enter accept, Escape declines; none for any other key.
    static std::optional<bool> antwortAufTaste(int taste);

    // The running watcher and its folder as configured; none while off or starting.
    Waechter* waechter() const { return waechter_.get(); }
    const std::optional<Pfad>& gewaehlt() const { return gewaehlt_; }

private:
    struct Spaeter {
        void operator()(Waechter* w) const;
    };

    bool aktiv() const;
    bool noetig() const;
    void starteNeu(std::uint64_t generation, const QUuid& kennung, const std::shared_ptr<Aufgabe>& aufgabe);
    void lasseLos();
    void uebergib(const QList<Pfad>& dateien);

    Sitzung& sitzung_;
    std::shared_ptr<Einstellungen> einstellungen_;
    std::unique_ptr<Waechter, Spaeter> waechter_;
    std::optional<QUuid> waechterKennung_;
    std::optional<Pfad> gewaehlt_;
    std::shared_ptr<Aufgabe> aktualisierung_;
    std::uint64_t generation_ = 0;
    Starte starte_;
    Aufloesen aufloesen_;
    Waechter::Zeiten zeiten_;
};

} // namespace zorvik
