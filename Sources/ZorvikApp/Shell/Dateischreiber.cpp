/*
 * Takes contents under a lock, keyed by file, and lets one thread write them batch by batch with
 * the lock released. Two counters tie the sides together: lege raises verlangt_, and a finished
 * batch lifts versucht_ to the count it started from, which leere waits for and schreibtNoch
 * compares. The thread starts with the first lege.
 */
#include "Shell/Dateischreiber.hpp"

#include "Shell/Protokoll.hpp"

#include <QFile>
#include <QSaveFile>

#include <system_error>
#include <utility>

namespace zorvik {

Dateischreiber& Dateischreiber::geteilt() {
    // Never destroyed: a stalled disk must not hold up the end of the process past the quit's bound.
    static auto* einzig = new Dateischreiber;
    return *einzig;
}

Dateischreiber::~Dateischreiber() {
    {
        const std::lock_guard sperre(sperre_);
        ende_ = true;
    }
    wecker_.notify_all();
    if (faden_.joinable())
        faden_.join();
}

void Dateischreiber::lege(const Pfad& datei, std::optional<QByteArray> inhalt,
                          std::function<void(bool)> danach) {
    const std::lock_guard sperre(sperre_);
    wartend_[datei] = std::move(inhalt);
    // Callbacks add up where contents replace each other: two calls for one file before a round
    // leave one content and both callbacks.
    if (danach)
        danach_.emplace(datei, std::move(danach));
    ++verlangt_;
    if (!faden_.joinable())
        faden_ = std::thread([this] { laufe(); });
    wecker_.notify_all();
}

bool Dateischreiber::leere(std::chrono::steady_clock::time_point bis) {
    std::unique_lock sperre(sperre_);
    const auto fertig = [&] { return versucht_ >= verlangt_; };
    if (bis == std::chrono::steady_clock::time_point::max())
        wecker_.wait(sperre, fertig);
    else
        wecker_.wait_until(sperre, bis, fertig);
    return fertig() && alleGeschrieben_;
}

bool Dateischreiber::schreibtNoch() {
    const std::lock_guard sperre(sperre_);
    return versucht_ < verlangt_;
}

void Dateischreiber::laufe() {
    std::unique_lock sperre(sperre_);
    for (;;) {
        wecker_.wait(sperre, [&] { return !wartend_.empty() || ende_; });
        if (wartend_.empty())
            return;
        // Taken together with the batch: at 3 this round covers requests 1 to 3, and a fourth made
        // during the write waits for the next round.
        const std::uint64_t bis = verlangt_;
        const auto stapel = std::exchange(wartend_, {});
        const auto danach = std::exchange(danach_, {});
        sperre.unlock();
        bool ok = true;
        std::map<Pfad, bool> erfolg;
        for (const auto& [datei, inhalt] : stapel) {
            const QString name = pfadText(datei);
            bool geschrieben = false;
            if (!inhalt) {
                std::error_code fehler;
                std::filesystem::remove(datei, fehler);
                // A file that was already gone counts as removed.
                geschrieben = !fehler;
            } else {
                std::error_code fehler;
                std::filesystem::create_directories(datei.parent_path(), fehler);
                // Writes to a temporary file that takes the name on commit, so a failed write
                // leaves the earlier content in place.
                QSaveFile ziel(name);
                geschrieben =
                    ziel.open(QIODevice::WriteOnly) && ziel.write(*inhalt) == inhalt->size() && ziel.commit();
            }
            if (!geschrieben) {
                ok = false;
                Protokoll::einrichtung().fehler(QStringLiteral("Datei nicht abgelegt: %1").arg(name));
            }
            erfolg[datei] = geschrieben;
        }
        // Without the lock, so a callback may call lege; it must not wait in leere without a
        // bound, as versucht_ moves on only after the callbacks.
        for (const auto& [datei, weiter] : danach)
            weiter(erfolg[datei]);
        sperre.lock();
        // What was asked for meanwhile waits for the next round.
        versucht_ = bis;
        alleGeschrieben_ = ok;
        wecker_.notify_all();
    }
}

} // namespace zorvik
