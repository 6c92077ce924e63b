#pragma once

// The settings store of the process and the journal and Trash in use.

#include "Zorvik.hpp"

#include <QObject>
#include <QSettings>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zorvik {

class Journal;
class Papierkorb;

// Work that must find its record in the settings file after a crash does not start when that record could
// not be written; the reason the user sees on the entry.
struct SchriftGescheitert : std::runtime_error {
    SchriftGescheitert() : std::runtime_error("Einstellungen nicht speicherbar, nichts angefasst") {}
};

// The user's settings: an INI file with a change signal after every write. Missing or unrecognised
// values read as none, so every caller applies its own default.
class Einstellungen : public QObject {
    Q_OBJECT
public:
    // `name` is a bundle identifier (file under $XDG_CONFIG_HOME) or an absolute path (test folder).
    explicit Einstellungen(const QString& name, QObject* eltern = nullptr);
    // Waits until the writes asked for through this object have been tried; once the quit began, only
    // until the process' bound on the quit's clock.
    ~Einstellungen() override;

    static QString dateiFuer(const QString& name);
    QString datei() const;

    std::optional<QVariant> wert(const QString& schluessel) const;
    std::optional<bool> wahrheit(const QString& schluessel) const;
    std::optional<QString> text(const QString& schluessel) const;
    std::optional<QByteArray> daten(const QString& schluessel) const;
    // The stored integer when it lies in lo…hi; outside the range none, after logging it.
    std::optional<std::int64_t> zahl(const QString& schluessel, std::int64_t lo, std::int64_t hi) const;

    // Every write returns at once and reads back at once; the file follows on a thread of its own, in the
    // order asked for, the latest value of a key winning. The caller never waits for the disk.
    void setze(const QString& schluessel, const QVariant& wert);
    void entferne(const QString& schluessel);
    // Several keys in one write of the file, so that no kill keeps one change without the others; a
    // value of none removes its key.
    void setze(const std::vector<std::pair<QString, std::optional<QVariant>>>& werte);
    // The same, with the write's number for warteAufSchrift.
    std::uint64_t setzeImHintergrund(const std::vector<std::pair<QString, std::optional<QVariant>>>& werte);
    // Blocks until the write with this number and every one before it is in the file, or the attempt to
    // write it failed (a full disk, a read-only folder): true only when it is in the file. A failed write's
    // values stay readable here and go to the file with the next write that succeeds. For work that must
    // find these values on disk after a crash, on worker threads; on the main thread only where a write
    // through setze would have waited as well.
    [[nodiscard]] bool warteAufSchrift(std::uint64_t nummer) const;
    // At quit: waits until every write asked for has been tried, until `bis` at the latest; true when all
    // are in the file.
    bool leere(std::chrono::steady_clock::time_point bis) const;
    // A write asked for is still being tried (a disk that stalls it).
    bool schreibtNoch() const;

signals:
    void geaendert(const QString& schluessel);

private:
    class Schreiber;
    struct Bestand;

    std::shared_ptr<Bestand> bestand_;
    std::uint64_t letzteSchrift_ = 0;
};

struct Ablage {
    std::shared_ptr<Einstellungen> einstellungen;
    QString name;
    std::shared_ptr<Journal> journal;
    std::shared_ptr<const Papierkorb> papierkorb;
    // Where the journal file lies, also while no journal object is made.
    Pfad journalOrt;

    // Without a test folder the user's settings, the journal under $XDG_DATA_HOME and the system Trash;
    // with one, all three inside that folder.
    explicit Ablage(const std::optional<Pfad>& testordner = std::nullopt);

    // Made on first use; honours "testordner" of the user's settings in development builds only.
    static const Ablage& aktuell();
    static std::optional<Pfad> testordnerAus(const Einstellungen& standard);
};

namespace Einrichtung {
// A fresh install: the settings file is missing or empty and there is no journal file. It must run
// before anything writes to the settings.
bool neuinstallation(const Ablage& ablage);

// The first-start decision: with `fragen` the move question comes first (`dialog` runs `weiter` only
// when the user declines); then a fresh install whose tour was never seen builds the controllers with the
// automation waiting and opens the tour, every other start just builds the controllers.
void starte(bool fragen, bool neu, Einstellungen& einstellungen,
            const std::function<void(std::function<void()> weiter)>& dialog,
            const std::function<void(bool automatikWartet)>& app,
            const std::function<void(bool neuinstallation)>& rundgang);
} // namespace Einrichtung

} // namespace zorvik
