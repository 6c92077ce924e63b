#pragma once

// Watches the top level of one folder through inotify and hands its owner batches of new image files (and,
// when asked, videos) once each has stopped changing. Files that were there when the watcher started count
// as handled while their inode, size and modification time stay the same; Zorvik's own results carry the
// result marker and are never candidates. Everything here lives on the main thread; only single file-system
// steps (listing, stat, the candidate test, the folder check) leave it, and their results come back before
// any state is touched.

#include "Tausch/Tausch.hpp"
#include "Zorvik.hpp"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace zorvik {

class Waechter final : public QObject {
    Q_OBJECT
public:
    struct Zeiten {
        // Two equal samples this far apart make a file settled.
        std::chrono::milliseconds ruhe{2000};
        // Files settling within this window after the first one form one batch.
        std::chrono::milliseconds buendel{1000};
        // How long a file that stays empty is waited on.
        std::chrono::milliseconds leer{30000};
    };

    // The outcome of reading the folder.
    struct Lesung {
        enum class Art { gelistet, lueckenhaft, ordnerUnlesbar, verschwunden };
        Art art = Art::gelistet;
        std::vector<std::pair<Pfad, Stand>> eintraege{};
        // Entries whose state could not be taken although they are not gone.
        std::vector<Pfad> unklar{};
        // "Ordner nicht lesbar" for `ordnerUnlesbar`.
        QString text{};
    };

    // One inotify event as read from the queue (`wd` -1 for IN_Q_OVERFLOW); `name` is empty for events on
    // a watched folder itself.
    struct Ereignis {
        int wd = -1;
        std::uint32_t maske = 0;
        std::string name{};
    };

    struct Aufbau {
        // Already resolved to its real path by the owner.
        Pfad ordner{};
        Zeiten zeiten{};
        // Asked before each candidate test: do MOV and MP4 files count.
        std::function<bool()> videos{};
        // True when the folder exists and is a directory.
        std::function<void(bool)> ordnerStatus{};
        // Called with the folder when the initial listing succeeded.
        std::function<void(const Pfad&)> gelesen{};
        // A read-error text, or none when the folder could be read in full.
        std::function<void(const std::optional<QString>&)> lesefehler{};
        // Each batch, sorted by path.
        std::function<void(const QList<Pfad>&)> melde{};
    };

    explicit Waechter(Aufbau aufbau, QObject* eltern = nullptr);
    ~Waechter() override;

    // Creates the inotify instance and its watches and starts the folder check and the initial listing.
    // True on success or when already started.
    bool starte();
    // Ends all activity; files waiting for the batch are dropped. A stopped watcher is never started again.
    void stoppe();
    // Registers the file with its current state, so that the event its writing causes does not make it new.
    void uebergehe(const Pfad& datei);
    // One delivery of the event queue.
    void ereignisse(const std::vector<Ereignis>& liste);

    const Pfad& ordner() const { return ordner_; }
    bool laeuft() const { return laeuft_; }

    // Off the main thread.
    static Lesung lies(const Pfad& ordner);
    static bool istKandidat(const Pfad& pfad, bool videos);
    static QString nichtLesbar(std::size_t anzahl);

    // The clock the kernel stamps files with, in nanoseconds since 1970.
    static std::int64_t grobeZeit();

private:
    struct Ruhe {
        std::uint64_t nummer = 0;
        std::chrono::steady_clock::time_point beginn{};
        Stand letzter{};
    };

    void lesbar();
    void verbinde();
    void erfasseBestand();
    void liesNeu();
    void beobachte(const std::vector<Pfad>& pfade);
    bool aktuell(const std::string& pfad, std::uint64_t nummer) const;
    void beende(const std::string& pfad, std::uint64_t nummer);
    void kandidatGeprueft(const std::string& pfad, std::uint64_t nummer, bool kandidat);
    void ersteProbe(const std::string& pfad, std::uint64_t nummer, const std::optional<Stand>& stand);
    void schlafe(const std::string& pfad, std::uint64_t nummer);
    void probe(const std::string& pfad, std::uint64_t nummer, const std::optional<Stand>& stand);
    void unlesbar(const std::string& pfad, std::uint64_t nummer);
    void sammle(const Pfad& datei);
    void pruefeOrdner();

    const Pfad ordner_;
    const Zeiten zeiten_;
    const std::function<bool()> videos_;
    const std::function<void(bool)> ordnerStatus_;
    const std::function<void(const Pfad&)> gelesen_;
    const std::function<void(const std::optional<QString>&)> lesefehler_;
    const std::function<void(const QList<Pfad>&)> melde_;

    int inotify_ = -1;
    int wdOrdner_ = -1;
    int wdEltern_ = -1;
    QSocketNotifier* melder_ = nullptr;
    bool gestartet_ = false;

    std::map<std::string, Ruhe> beobachtet_;
    std::uint64_t naechsteNummer_ = 0;
    QList<Pfad> bereit_;
    std::optional<std::uint64_t> buendel_;
    std::map<std::string, Stand> bekannt_;
    std::set<std::string> unklarBeimStart_;
    std::int64_t start_ = 0;
    bool laeuft_ = true;
};

// The real path of a folder; its standardised form when that cannot be resolved.
Pfad echterPfad(const Pfad& pfad);

} // namespace zorvik
