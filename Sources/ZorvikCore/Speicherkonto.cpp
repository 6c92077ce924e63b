#include "Speicherkonto.hpp"

#include <QStringList>

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>

Q_LOGGING_CATEGORY(speicherProtokoll, "zorvik.speicher", QtInfoMsg)

namespace zorvik::Speicherkonto {

namespace {

constexpr std::int64_t mib = std::int64_t(1) << 20;

struct Konto {
    std::mutex sperre;
    std::condition_variable rueckgabe;
    std::uint64_t rueckgaben = 0; // counts every share given back, for the waits
    std::int64_t verliehen = 0;
    std::optional<std::int64_t> ruhe;
    // The batch: shares of teileZu out now, when the last went back, and the consumers whose wait is
    // spent. Each consumer has a wait of its own: thumbnails made while images shrink do not spend the
    // images' one.
    int zugeteilt = 0;
    std::chrono::steady_clock::time_point letzteRueckgabe{};
    QStringList gewartet;
};

// Never destroyed: a worker may give its share back while the statics tear down.
Konto& konto() {
    static auto* k = new Konto;
    return *k;
}

thread_local std::optional<std::int64_t> gebunden;
// What the shares of the calling thread hold: a wait for them would wait for itself.
thread_local std::int64_t eigeneLeihe_ = 0;

// Under the lock.
Kontostand standGesperrt(Konto& k) {
    Kontostand s;
    s.budget = Speicherbudget::jetzt();
    // While nothing is lent, what the process holds is its resting figure; the work's own memory then
    // shows in the budget's resident part and is not counted twice.
    if (k.verliehen == 0 || !k.ruhe)
        k.ruhe = s.budget.eigen;
    s.ruhe = *k.ruhe;
    s.verliehen = k.verliehen;
    return s;
}

void protokolliere(const char* was, const QString& verbraucher, const Pfad& datei, std::int64_t bytes,
                   const Kontostand& s) {
    qCDebug(speicherProtokoll).noquote()
        << QStringLiteral("Konto: %1 %2 %3 Bytes%4 für %5; verliehen %6 von %7 Bytes")
               .arg(verbraucher, QString::fromLatin1(was))
               .arg(bytes)
               .arg(std::string_view(was) == "nimmt" ? QString() : QStringLiteral(" zurück"))
               .arg(pfadText(datei))
               .arg(s.verliehen)
               .arg(s.rahmen());
}

} // namespace

Kontostand stand() {
    Konto& k = konto();
    const std::lock_guard halt(k.sperre);
    return standGesperrt(k);
}

std::int64_t kindGrenze(std::int64_t kind) {
    return std::max<std::int64_t>(1024 * mib, kind + kind / 2 + 512 * mib);
}

std::optional<std::int64_t> gebundeneKindGrenze() {
    return gebunden;
}

Anteil::~Anteil() {
    gibZurueck();
}

Anteil::Anteil(Anteil&& anderer) noexcept
    : verbraucher_(std::move(anderer.verbraucher_)), datei_(std::move(anderer.datei_)),
      bytes_(anderer.bytes_), kindGrenze_(anderer.kindGrenze_), aktiv_(anderer.aktiv_),
      zugeteilt_(anderer.zugeteilt_), bindet_(anderer.bindet_), vorherigeGrenze_(anderer.vorherigeGrenze_) {
    anderer.aktiv_ = false;
}

Anteil& Anteil::operator=(Anteil&& anderer) noexcept {
    if (this != &anderer) {
        gibZurueck();
        verbraucher_ = std::move(anderer.verbraucher_);
        datei_ = std::move(anderer.datei_);
        bytes_ = anderer.bytes_;
        kindGrenze_ = anderer.kindGrenze_;
        aktiv_ = anderer.aktiv_;
        zugeteilt_ = anderer.zugeteilt_;
        bindet_ = anderer.bindet_;
        vorherigeGrenze_ = anderer.vorherigeGrenze_;
        anderer.aktiv_ = false;
    }
    return *this;
}

void Anteil::gibZurueck() {
    if (!aktiv_)
        return;
    aktiv_ = false;
    if (bindet_)
        gebunden = vorherigeGrenze_;
    eigeneLeihe_ = std::max<std::int64_t>(0, eigeneLeihe_ - bytes_);
    Konto& k = konto();
    bool leer = false;
    {
        const std::lock_guard halt(k.sperre);
        k.verliehen = std::max<std::int64_t>(0, k.verliehen - bytes_);
        ++k.rueckgaben;
        if (zugeteilt_) {
            --k.zugeteilt;
            k.letzteRueckgabe = std::chrono::steady_clock::now();
        }
        // The frame in the log line asks the system: only when the line is written.
        if (speicherProtokoll().isDebugEnabled()) {
            Kontostand s;
            s.budget = Speicherbudget::jetzt();
            s.ruhe = k.ruhe.value_or(s.budget.eigen);
            s.verliehen = k.verliehen;
            protokolliere("gibt", verbraucher_, datei_, bytes_, s);
        }
        leer = k.verliehen == 0;
    }
    // The allocator keeps what the work freed; handed back to the system, the next resting figure is the
    // process's own again and not the last work's leftovers.
    if (leer)
        gibUeberschussZurueck();
    k.rueckgabe.notify_all();
}

std::int64_t eigeneLeihe() {
    return eigeneLeihe_;
}

void gibUeberschussZurueck() {
    // Less than this above the resting figure stays: a few megabytes of small blocks the next piece of work
    // takes again.
    constexpr std::int64_t lohnt = std::int64_t(32) << 20;
    std::optional<std::int64_t> ruhe;
    {
        Konto& k = konto();
        const std::lock_guard halt(k.sperre);
        ruhe = k.ruhe;
    }
    if (!ruhe || Speicherbudget::resident() > *ruhe + lohnt)
        ::malloc_trim(0);
}

std::optional<Anteil> nimm(const QString& verbraucher, const Pfad& datei, std::int64_t bytes,
                           std::int64_t kind, bool binden) {
    Konto& k = konto();
    const std::lock_guard halt(k.sperre);
    const Kontostand s = standGesperrt(k);
    bytes = std::max<std::int64_t>(0, bytes);
    if (bytes > s.frei())
        return std::nullopt;
    k.verliehen += bytes;
    Anteil a;
    a.verbraucher_ = verbraucher;
    a.datei_ = datei;
    a.bytes_ = bytes;
    a.kindGrenze_ = kindGrenze(kind > 0 ? kind : bytes);
    a.aktiv_ = true;
    a.bindet_ = binden;
    a.vorherigeGrenze_ = gebunden;
    if (binden)
        gebunden = a.kindGrenze_;
    eigeneLeihe_ += bytes;
    Kontostand danach = s;
    danach.verliehen = k.verliehen;
    protokolliere("nimmt", verbraucher, datei, bytes, danach);
    return a;
}

bool warteAufRueckgabe(std::chrono::steady_clock::time_point bis) {
    Konto& k = konto();
    std::unique_lock halt(k.sperre);
    const std::uint64_t vorher = k.rueckgaben;
    return k.rueckgabe.wait_until(halt, bis, [&] { return k.rueckgaben != vorher; });
}

std::optional<Zuteilung> teileZu(const QString& verbraucher, const Pfad& datei,
                                 const std::vector<Bedarf>& wege, Kontostand* zuletzt) {
    const auto erste = [&](std::int64_t frei) {
        return std::size_t(
            std::find_if(wege.begin(), wege.end(), [&](const Bedarf& b) { return b.bytes <= frei; }) -
            wege.begin());
    };
    Kontostand s = stand();
    // Worth the wait: a better way than any that fits now would fit once the shares of the process's
    // other work came back, which they do when that work ends: every time. Or it would fit at rest, once
    // other programs gave memory back too, which they may never do: once a batch. The wait is for the best
    // such way, not only the very best: that one may never fit.
    const std::size_t sofort = erste(s.frei());
    std::size_t ziel = sofort;
    {
        Konto& k = konto();
        const std::lock_guard halt(k.sperre);
        const auto jetzt = std::chrono::steady_clock::now();
        if (k.zugeteilt == 0 && jetzt - k.letzteRueckgabe > stapelPause)
            k.gewartet.clear();
        const auto ohne = [&](std::int64_t rahmen) {
            return rahmen > eigeneLeihe_ ? rahmen - eigeneLeihe_ : 0;
        };
        ziel = std::min(ziel, erste(ohne(s.rahmen())));
        const std::size_t ruhig = erste(ohne(s.rahmenRuhig()));
        if (ruhig < ziel && !k.gewartet.contains(verbraucher)) {
            k.gewartet << verbraucher;
            ziel = ruhig;
        }
    }
    const bool warten = ziel < sofort;
    if (warten)
        qCDebug(speicherProtokoll).noquote()
            << QStringLiteral("Konto: %1 wartet auf Speicher für %2").arg(verbraucher, pfadText(datei));
    const auto bis = std::chrono::steady_clock::now() + wartezeit;
    // Another consumer may take its share between the question and the taking, also the memory this one
    // waited for: then it asks again, and waits on while its wait lasts.
    for (int versuch = 0;;) {
        const bool wartetNoch = warten && std::chrono::steady_clock::now() < bis;
        const std::size_t i = erste(s.frei());
        if (i < wege.size() && (i <= ziel || !wartetNoch) && versuch < 16) {
            if (auto anteil = nimm(verbraucher, datei, wege[i].bytes, wege[i].kind, wege[i].binden)) {
                {
                    Konto& k = konto();
                    const std::lock_guard halt(k.sperre);
                    ++k.zugeteilt;
                }
                anteil->zugeteilt_ = true;
                if (zuletzt)
                    *zuletzt = s;
                return Zuteilung{i, std::move(*anteil)};
            }
            ++versuch;
            s = stand();
            continue;
        }
        if (!wartetNoch) {
            if (zuletzt)
                *zuletzt = s;
            return std::nullopt;
        }
        // Shares given back call at once; other programs' memory is asked for every half second.
        warteAufRueckgabe(std::min(bis, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)));
        s = stand();
    }
}

} // namespace zorvik::Speicherkonto
