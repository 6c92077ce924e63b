#include "Shell/Ablage.hpp"

#include "Tausch/Papierkorb.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Protokoll.hpp"
#include "Tausch/Tausch.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorvik {

namespace {
struct Kern {
    std::shared_ptr<Journal> journal;
    std::shared_ptr<const Papierkorb> papierkorb;
};

// The desktop's Trash with the user's journal, or in a test folder a plain folder standing in for the Trash.
Kern macheKern(const Pfad& journalOrt, const std::optional<Pfad>& papierkorbOrdner) {
    Kern kern;
    kern.journal = std::make_shared<Journal>(journalOrt, 1000, Journal::prozessName());
    if (papierkorbOrdner)
        kern.papierkorb = std::make_shared<OrdnerPapierkorb>(*papierkorbOrdner);
    else
        kern.papierkorb = std::make_shared<SystemPapierkorb>();
    return kern;
}

// True for a missing file and a regular one; false for a FIFO, a device or a folder, which reading would
// block on or never finish. Opened without waiting for a writer.
bool lesbarOhneWarten(const QString& datei) {
    const QByteArray pfad = QFile::encodeName(datei);
    const int fd = ::open(pfad.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENXIO; // a FIFO that refuses even a reader without a writer
    struct stat st {};
    const bool regulaer = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regulaer;
}

QString einstellungsdatei(const QString& name) {
    const QString datei = Einstellungen::dateiFuer(name);
    if (lesbarOhneWarten(datei))
        return datei;
    Protokoll::einstellungen().fehler(
        QString::fromUtf8("Einstellungen sind keine gewöhnliche Datei, es gelten die Vorgaben: %1")
            .arg(datei));
    // A name below it can be neither read nor written: the settings read as unset and nothing is saved.
    return datei + QStringLiteral("/ersatz.ini");
}

// Keys whose values are paths: a value beyond the platform's path limit names nothing.
bool istPfadschluessel(const QString& schluessel) {
    return schluessel == QLatin1String("automatikOrdner") ||
           schluessel == QLatin1String("bildschirmfotosZiel") || schluessel == QLatin1String("testordner");
}

} // namespace

namespace {
// Values of one key from two sources: the file holds text, the store what the program set (true, 1, "1").
bool gleichAlsText(const QVariant& a, const QVariant& b) {
    if (a == b)
        return true;
    const auto text = [](const QVariant& v) {
        if (v.typeId() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true"))
            return QStringLiteral("1");
        if (s == QLatin1String("false"))
            return QStringLiteral("0");
        return s;
    };
    if (!a.canConvert<QString>() || !b.canConvert<QString>())
        return false;
    return text(a) == text(b);
}
} // namespace

// Writes of the settings file on a thread of its own, one after another in the order asked for. Only this
// thread touches the file after it was first read: Qt holds the lock of its cache of the file for as long as
// a write takes, and a reader there would wait for a stalled disk. Readers take the values from the store
// in memory, which every write changes at once.
class Einstellungen::Schreiber {
public:
    using Werte = std::vector<std::pair<QString, std::optional<QVariant>>>;

    // Called on the writer's thread after a write that reached the file found changes another process had
    // made there (a key it removed has no value), with the number of the last write it took.
    using Fremd = std::map<QString, std::optional<QVariant>>;
    using NachSchrift = std::function<void(const Fremd& fremd, std::uint64_t bis)>;

    Schreiber(QString datei, NachSchrift nachSchrift)
        : datei_(std::move(datei)), nachSchrift_(std::move(nachSchrift)) {}

    ~Schreiber() {
        {
            const std::lock_guard sperre(sperre_);
            ende_ = true;
        }
        wecker_.notify_all();
        if (faden_.joinable())
            faden_.join();
    }

    std::uint64_t lege(const Werte& werte) {
        const std::lock_guard sperre(sperre_);
        const std::uint64_t nummer = ++verlangt_;
        if (geerbt_) {
            versucht_ = nummer;
            return nummer;
        }
        schlange_.push_back({nummer, werte});
        if (!faden_.joinable())
            faden_ = std::thread([this] { laufe(); });
        wecker_.notify_all();
        return nummer;
    }

    // True once the write with this number is in the file; false when the attempt that took it failed.
    bool
    warte(std::uint64_t nummer,
          std::chrono::steady_clock::time_point bis = std::chrono::steady_clock::time_point::max()) const {
        std::unique_lock sperre(sperre_);
        const auto fertig = [&] { return geschrieben_ >= nummer || versucht_ >= nummer || ende_; };
        if (bis == std::chrono::steady_clock::time_point::max())
            wecker_.wait(sperre, fertig);
        else
            wecker_.wait_until(sperre, bis, fertig);
        return geschrieben_ >= nummer;
    }

    // Every write asked for so far has been tried, until `bis` at the latest; true when all are in the file.
    bool
    leere(std::chrono::steady_clock::time_point bis = std::chrono::steady_clock::time_point::max()) const {
        std::unique_lock sperre(sperre_);
        const auto fertig = [&] { return versucht_ >= verlangt_ || ende_; };
        if (bis == std::chrono::steady_clock::time_point::max())
            wecker_.wait(sperre, fertig);
        else
            wecker_.wait_until(sperre, bis, fertig);
        return geschrieben_ >= verlangt_;
    }

    bool schreibtNoch() const {
        const std::lock_guard sperre(sperre_);
        return (versucht_ < verlangt_ && !ende_) || geerbt_;
    }

    // Around a fork: no thread holds the lock while the address space is copied, and the child, which
    // has no writer thread, is left with a store it reads but never writes. The file stays the parent's:
    // its writer may have been halfway through a write, holding Qt's lock of that file, which nothing in
    // the child would ever release.
    // What the file held when it was first read, before any write.
    void kenne(std::map<QString, QVariant> datei) {
        const std::lock_guard sperre(sperre_);
        zuletzt_ = std::move(datei);
    }

    void vorGabel() { sperre_.lock(); }
    void nachGabelImEltern() { sperre_.unlock(); }
    void nachGabelImKind() {
        if (faden_.joinable())
            faden_.detach();
        geerbt_ = true;
        schlange_.clear();
        versucht_ = verlangt_;
        sperre_.unlock();
    }

private:
    struct Schrift {
        std::uint64_t nummer;
        Werte werte;
    };

    void laufe() {
        // Qt keeps a failed write's values in its cache of the file and writes them with the next one that
        // succeeds; an object whose write failed reports that failure for good, so the next write gets a
        // new one.
        std::optional<QSettings> datei;
        // The keys written since the last write that reached the file: their values are the program's own.
        QSet<QString> eigene;
        std::unique_lock sperre(sperre_);
        for (;;) {
            wecker_.wait(sperre, [&] { return !schlange_.empty() || ende_; });
            if (schlange_.empty())
                return;
            if (!datei)
                datei.emplace(datei_, QSettings::IniFormat);
            // Whatever waits goes in one write: under load the file is written less often, never late.
            const std::vector<Schrift> stapel = std::exchange(schlange_, {});
            const std::uint64_t bis = stapel.back().nummer;
            for (const Schrift& s : stapel)
                for (const auto& [schluessel, wert] : s.werte) {
                    if (wert)
                        datei->setValue(schluessel, *wert);
                    else
                        datei->remove(schluessel);
                    eigene.insert(schluessel);
                }
            sperre.unlock();
            datei->sync();
            // This thread runs no event loop: the update Qt asks for on every change was just made.
            QCoreApplication::removePostedEvents(&*datei, QEvent::UpdateRequest);
            const bool geschrieben = datei->status() == QSettings::NoError && sichereOrdner();
            if (!geschrieben) {
                datei.reset();
                meldeFehler();
            } else {
                gemeldet_ = false;
                if (nachSchrift_) {
                    const Fremd fremd = fremdeAenderungen(*datei, eigene);
                    if (!fremd.empty())
                        nachSchrift_(fremd, bis);
                }
                eigene.clear();
            }
            sperre.lock();
            versucht_ = bis;
            if (geschrieben)
                geschrieben_ = bis;
            wecker_.notify_all();
        }
    }

    // What another process changed in the file since the last write, the keys just written left out: the
    // file holds their values as the program set them, only in another form (true as "true").
    Fremd fremdeAenderungen(const QSettings& datei, const QSet<QString>& eigene) {
        std::map<QString, QVariant> jetzt;
        for (const QString& schluessel : datei.allKeys())
            if (const QVariant v = datei.value(schluessel); v.isValid())
                jetzt[schluessel] = v;
        Fremd fremd;
        for (const auto& [schluessel, wert] : jetzt) {
            if (eigene.contains(schluessel))
                continue;
            const auto vorher = zuletzt_.find(schluessel);
            if (vorher == zuletzt_.end() || !gleichAlsText(vorher->second, wert))
                fremd[schluessel] = wert;
        }
        for (const auto& [schluessel, wert] : zuletzt_)
            if (!jetzt.contains(schluessel) && !eigene.contains(schluessel))
                fremd[schluessel] = std::nullopt;
        zuletzt_ = std::move(jetzt);
        return fremd;
    }

    // The new file took the old one's place by a rename: the folder's entry reaches the disk as well, so a
    // power cut after the write does not bring the old file back.
    bool sichereOrdner() const {
        const QByteArray ordner = QFile::encodeName(QFileInfo(datei_).absolutePath());
        const int fd = ::open(ordner.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
        ::close(fd);
        return ok;
    }

    // Once for a run of failed writes, not for each of them.
    void meldeFehler() {
        if (std::exchange(gemeldet_, true))
            return;
        Protokoll::einstellungen().fehler(
            QString::fromUtf8("Einstellungen nicht geschrieben, sie bleiben im Speicher bis zum nächsten "
                              "Versuch: %1")
                .arg(datei_));
    }

    const QString datei_;
    const NachSchrift nachSchrift_;
    mutable std::mutex sperre_;
    mutable std::condition_variable wecker_;
    std::vector<Schrift> schlange_;
    std::uint64_t verlangt_ = 0;
    // The last write tried, and the last that reached the file (with every one before it).
    std::uint64_t versucht_ = 0;
    std::uint64_t geschrieben_ = 0;
    bool gemeldet_ = false;
    bool ende_ = false;
    // In the child of a fork: see nachGabelImKind.
    bool geerbt_ = false;
    // The file as the last write left it; the writer thread's after the first write.
    std::map<QString, QVariant> zuletzt_;
    std::thread faden_;
};

// One store per file in this process, shared by every object on it: each sees the others' writes at once,
// and one thread writes them in the order asked for. The file is read whenever an object on it is made
// while no write is under way; changes by other processes reach the store after each write of ours, which
// merges them into the file.
struct Einstellungen::Bestand {
    explicit Bestand(QString d)
        : datei(std::move(d)), schreiber(datei, [this](const Schreiber::Fremd& fremd, std::uint64_t bis) {
              uebernimm(fremd, bis);
          }) {
        lies();
        schreiber.kenne(werte);
    }

    // What the file holds now; with no write of ours under way, so nothing of ours is lost.
    void lies() {
        const QSettings gelesen(datei, QSettings::IniFormat);
        werte.clear();
        for (const QString& schluessel : gelesen.allKeys())
            if (const QVariant v = gelesen.value(schluessel); v.isValid())
                werte[schluessel] = v;
    }

    std::optional<QVariant> wert(const QString& schluessel) const {
        const std::lock_guard sperre(werteSperre);
        const auto it = werte.find(schluessel);
        if (it == werte.end())
            return std::nullopt;
        return it->second;
    }

    // The values and their write under one lock: writers on several threads reach the file in the order
    // their values took here.
    std::uint64_t setze(const Schreiber::Werte& neu) {
        const std::lock_guard sperre(werteSperre);
        const std::uint64_t nummer = schreiber.lege(neu);
        for (const auto& [schluessel, wert] : neu) {
            if (wert)
                werte[schluessel] = *wert;
            else
                werte.erase(schluessel);
            gesetztIn[schluessel] = nummer;
        }
        return nummer;
    }

    // After a write up to `bis` reached the file: what another process changed there is taken in, for
    // every key with no later write of ours waiting (whose value is newer). Objects on this store hear of
    // it on their own threads.
    void uebernimm(const Schreiber::Fremd& fremd, std::uint64_t bis) {
        const std::lock_guard sperre(werteSperre);
        QStringList anders;
        for (const auto& [k, v] : fremd) {
            // A later write of ours waits: its value is the newer one.
            if (const auto it = gesetztIn.find(k); it != gesetztIn.end() && it->second > bis)
                continue;
            const auto it = werte.find(k);
            if (v) {
                if (it != werte.end() && gleichAlsText(it->second, *v))
                    continue;
                werte[k] = *v;
            } else {
                if (it == werte.end())
                    continue;
                werte.erase(it);
            }
            anders << k;
        }
        std::erase_if(gesetztIn, [&](const auto& paar) { return paar.second <= bis; });
        if (anders.isEmpty())
            return;
        for (Einstellungen* e : beobachter)
            QMetaObject::invokeMethod(
                e,
                [e, anders] {
                    for (const QString& k : anders)
                        emit e->geaendert(k);
                },
                Qt::QueuedConnection);
    }

    void melde(Einstellungen* e) {
        const std::lock_guard sperre(werteSperre);
        beobachter.push_back(e);
    }

    void vergiss(Einstellungen* e) {
        const std::lock_guard sperre(werteSperre);
        std::erase(beobachter, e);
    }

    // Every store of the process. Never destroyed: the handlers at fork and exit use it.
    struct Verzeichnis {
        std::mutex sperre;
        std::map<QString, std::weak_ptr<Bestand>> alle;
        // The stores held across a fork; in its child, for good (see nachGabel).
        std::vector<std::shared_ptr<Bestand>> gehalten;
        // Kept for good: those of a fork's child, and those a stalled write held at the end of the process.
        std::vector<std::shared_ptr<Bestand>> geerbt;
    };
    static Verzeichnis& verzeichnis() {
        static auto* v = new Verzeichnis;
        return *v;
    }

    // A fork (a death test, a library that forks) copies whatever locks other threads hold at that moment:
    // the fork waits until none of ours is held; the locks are short, never held over a disk access.
    static void vorGabel() {
        Verzeichnis& v = verzeichnis();
        v.sperre.lock();
        for (const auto& [datei, schwach] : v.alle)
            if (auto b = schwach.lock())
                v.gehalten.push_back(std::move(b));
        for (const auto& b : v.gehalten) {
            b->werteSperre.lock();
            b->schreiber.vorGabel();
        }
    }
    static void nachGabel(bool kind) {
        Verzeichnis& v = verzeichnis();
        for (const auto& b : v.gehalten) {
            if (kind)
                b->schreiber.nachGabelImKind();
            else
                b->schreiber.nachGabelImEltern();
            b->werteSperre.unlock();
        }
        std::vector<std::shared_ptr<Bestand>> gehalten = std::exchange(v.gehalten, {});
        // In the child the stores stay alive: their end would wait for a writer thread it does not have.
        if (kind)
            v.geerbt.insert(v.geerbt.end(), gehalten.begin(), gehalten.end());
        v.sperre.unlock();
    }

    // An exit() while a write runs would tear down Qt's settings cache under the writer thread: the write
    // asked for finishes first, within the quit's time.
    static void amEnde() {
        std::vector<std::shared_ptr<Bestand>> alle;
        {
            Verzeichnis& v = verzeichnis();
            const std::lock_guard halt(v.sperre);
            for (const auto& [datei, schwach] : v.alle)
                if (auto b = schwach.lock())
                    alle.push_back(std::move(b));
        }
        const auto bis = beendenFrist();
        for (const auto& b : alle)
            static_cast<void>(b->schreiber.leere(bis));
    }

    // A store whose write a stalled disk holds at the end of the process: kept, never joined.
    static void lasseLiegen(std::shared_ptr<Bestand> bestand) {
        Verzeichnis& v = verzeichnis();
        const std::lock_guard halt(v.sperre);
        v.geerbt.push_back(std::move(bestand));
    }

    static std::shared_ptr<Bestand> fuer(const QString& datei) {
        Verzeichnis& v = verzeichnis();
        auto& alle = v.alle;
        const std::lock_guard halt(v.sperre);
        std::erase_if(alle, [](const auto& paar) { return paar.second.expired(); });
        if (const auto da = alle[datei].lock()) {
            // A new object reads the file anew, as a new process would, taking in what others wrote;
            // not while a write of ours is under way, which has the newer values.
            const std::lock_guard werteHalt(da->werteSperre);
            if (!da->schreiber.schreibtNoch())
                da->lies();
            return da;
        }
        auto neu = std::make_shared<Bestand>(datei);
        alle[datei] = neu;
        // After the first store read its file, so after Qt's settings cache exists: the exit handler runs
        // before that cache is torn down.
        static const bool angemeldet = [] {
            ::pthread_atfork(
                &vorGabel, [] { nachGabel(false); }, [] { nachGabel(true); });
            std::atexit(&amEnde);
            return true;
        }();
        static_cast<void>(angemeldet);
        return neu;
    }

    const QString datei;
    mutable std::mutex werteSperre;
    std::map<QString, QVariant> werte;
    // The latest write of each key not yet known to be in the file.
    std::map<QString, std::uint64_t> gesetztIn;
    // Every object on this store, told of changes made by other processes.
    std::vector<Einstellungen*> beobachter;
    // Last: it writes what still waits before the values go.
    Schreiber schreiber;
};

Einstellungen::Einstellungen(const QString& name, QObject* eltern)
    : QObject(eltern), bestand_(Bestand::fuer(einstellungsdatei(name))) {
    bestand_->melde(this);
}

Einstellungen::~Einstellungen() {
    bestand_->vergiss(this);
    // Who made an object for a change expects it in the file once the object is gone.
    if (letzteSchrift_ == 0)
        return;
    const auto beginn = beendenBeginn();
    if (!beginn) {
        static_cast<void>(bestand_->schreiber.warte(letzteSchrift_));
        return;
    }
    // In the quit's teardown, after the watchdog let go: only until the process' bound, counted from the
    // quit's one start. A write the disk still holds then is left to its thread, and the store stays for it:
    // its end would join that thread.
    if (bestand_->schreiber.warte(letzteSchrift_, *beginn + gnadenfrist + nachlauf) ||
        !bestand_->schreiber.schreibtNoch())
        return;
    Protokoll::einstellungen().fehler(
        QString::fromUtf8("Einstellungen beim Beenden nicht vollständig geschrieben: %1").arg(datei()));
    Bestand::lasseLiegen(bestand_);
}

QString Einstellungen::datei() const {
    return bestand_->datei;
}

QString Einstellungen::dateiFuer(const QString& name) {
    if (QDir::isAbsolutePath(name))
        return name + QStringLiteral(".ini");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + name +
           QStringLiteral(".ini");
}

std::optional<QVariant> Einstellungen::wert(const QString& schluessel) const {
    return bestand_->wert(schluessel);
}

std::optional<bool> Einstellungen::wahrheit(const QString& schluessel) const {
    const auto v = wert(schluessel);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    const QString s = v->toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes"))
        return true;
    if (s == QLatin1String("false") || s == QLatin1String("0") || s == QLatin1String("no"))
        return false;
    return std::nullopt;
}

std::optional<QString> Einstellungen::text(const QString& schluessel) const {
    const auto v = wert(schluessel);
    if (!v || v->typeId() == QMetaType::QByteArray || !v->canConvert<QString>())
        return std::nullopt;
    QString text = v->toString();
    if (istPfadschluessel(schluessel) && QFile::encodeName(text).size() >= PATH_MAX) {
        Protokoll::einstellungen().fehler(
            QString::fromUtf8("Gespeicherter Pfad für %1 länger als %2 Bytes, er gilt als nicht gesetzt")
                .arg(schluessel)
                .arg(PATH_MAX));
        return std::nullopt;
    }
    return text;
}

std::optional<QByteArray> Einstellungen::daten(const QString& schluessel) const {
    const auto v = wert(schluessel);
    if (!v || v->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v->toByteArray();
}

std::optional<std::int64_t> Einstellungen::zahl(const QString& schluessel, std::int64_t lo,
                                                std::int64_t hi) const {
    const auto v = wert(schluessel);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const qlonglong z = v->toString().trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (z >= lo && z <= hi)
        return z;
    Protokoll::einstellungen().fehler(
        QString::fromUtf8("Gespeicherter Wert %1 für %2 ausserhalb %3…%4, es gilt die Vorgabe")
            .arg(z)
            .arg(schluessel)
            .arg(lo)
            .arg(hi));
    return std::nullopt;
}

void Einstellungen::setze(const QString& schluessel, const QVariant& neu) {
    setzeImHintergrund({{schluessel, neu}});
}

void Einstellungen::entferne(const QString& schluessel) {
    setzeImHintergrund({{schluessel, std::nullopt}});
}

void Einstellungen::setze(const std::vector<std::pair<QString, std::optional<QVariant>>>& werte) {
    setzeImHintergrund(werte);
}

std::uint64_t
Einstellungen::setzeImHintergrund(const std::vector<std::pair<QString, std::optional<QVariant>>>& werte) {
    const std::uint64_t nummer = bestand_->setze(werte);
    letzteSchrift_ = nummer;
    for (const auto& [schluessel, neu] : werte)
        emit geaendert(schluessel);
    return nummer;
}

bool Einstellungen::warteAufSchrift(std::uint64_t nummer) const {
    return bestand_->schreiber.warte(nummer);
}

bool Einstellungen::leere(std::chrono::steady_clock::time_point bis) const {
    if (bestand_->schreiber.leere(bis))
        return true;
    Protokoll::einstellungen().fehler(
        QString::fromUtf8("Einstellungen beim Beenden nicht vollständig geschrieben: %1").arg(datei()));
    return false;
}

bool Einstellungen::schreibtNoch() const {
    return bestand_->schreiber.schreibtNoch();
}

Ablage::Ablage(const std::optional<Pfad>& testordner) {
    std::optional<Pfad> korb;
    if (!testordner) {
        name = bundleKennung();
        einstellungen = std::make_shared<Einstellungen>(name);
        journalOrt = Journal::standardOrt(name);
    } else {
        const Pfad& d = *testordner;
        name = pfadText(d / "einstellungen");
        std::error_code fehler;
        std::filesystem::create_directories(d, fehler);
        if (::access(d.c_str(), W_OK) != 0)
            qFatal("Einstellungen im Testordner nicht anlegbar: %s", d.c_str());
        einstellungen = std::make_shared<Einstellungen>(name);
        journalOrt = d / "journal.json";
        korb = d / "Papierkorb";
        std::filesystem::create_directories(*korb,
                                            fehler); // best effort: a failure shows when a file goes there
    }
    Kern kern = macheKern(journalOrt, korb);
    journal = std::move(kern.journal);
    papierkorb = std::move(kern.papierkorb);
}

std::optional<Pfad> Ablage::testordnerAus(const Einstellungen& standard) {
    const auto ordner = standard.text(QStringLiteral("testordner"));
    if (!ordner || ordner->isEmpty())
        return std::nullopt;
    // A stray key in a release build would send originals to a plain folder instead of the Trash.
    if (!istEntwicklung()) {
        Protokoll::menueleiste().fehler(
            QStringLiteral("Testordner in der Auslieferung nicht beachtet: %1").arg(*ordner));
        return std::nullopt;
    }
    const Pfad pfad(QFile::encodeName(*ordner).toStdString());
    std::error_code fehler;
    std::filesystem::create_directories(pfad, fehler);
    if (::access(pfad.c_str(), W_OK) != 0) {
        Protokoll::menueleiste().fehler(
            QStringLiteral("Testordner nicht beschreibbar, nicht beachtet: %1").arg(*ordner));
        return std::nullopt;
    }
    return pfad;
}

const Ablage& Ablage::aktuell() {
    static const Ablage ablage = [] {
        const Einstellungen standard(bundleKennung());
        return Ablage(testordnerAus(standard));
    }();
    return ablage;
}

namespace {
// Written by a fresh install's first start while it asks to move; taken away once start-up goes on. The
// copy that a move relaunches finds settings that are no longer empty, and still knows from this key.
const QString neuinstallationSchluessel = QStringLiteral("neuinstallation");
} // namespace

// Anything at the settings' place that cannot be read is not a fresh install: only an absent or empty
// file is.
bool Einrichtung::neuinstallation(const Ablage& ablage) {
    const QFileInfo datei(Einstellungen::dateiFuer(ablage.name));
    std::error_code fehler;
    if (std::filesystem::exists(ablage.journalOrt, fehler))
        return false;
    if (!datei.exists() && !datei.isSymLink())
        return true;
    // Something else stands there (a FIFO might block the read for good): not a fresh install.
    if (!datei.isFile() || !datei.isReadable() || !lesbarOhneWarten(datei.filePath()))
        return false;
    const QSettings gelesen(datei.filePath(), QSettings::IniFormat);
    if (gelesen.status() != QSettings::NoError)
        return false;
    // A fresh install that moved itself: the copy it relaunched finds the answer its first start wrote.
    if (gelesen.value(neuinstallationSchluessel).toBool())
        return true;
    return gelesen.allKeys().isEmpty();
}

void Einrichtung::starte(bool fragen, bool neu, Einstellungen& einstellungen,
                         const std::function<void(std::function<void()> weiter)>& dialog,
                         const std::function<void(bool automatikWartet)>& app,
                         const std::function<void(bool neuinstallation)>& rundgang) {
    auto weiter = [neu, &einstellungen, app, rundgang] {
        if (einstellungen.wert(neuinstallationSchluessel))
            einstellungen.entferne(neuinstallationSchluessel);
        // Marked seen before the tour opens: a crash during the tour does not bring it back.
        if (neu && !einstellungen.wahrheit(QStringLiteral("rundgangGesehen")).value_or(false)) {
            einstellungen.setze(QStringLiteral("rundgangGesehen"), true);
            app(true);
            rundgang(true);
            return;
        }
        app(false);
    };
    if (fragen) {
        // The settings are no longer empty by now; a move relaunches a copy that must still know.
        if (neu)
            einstellungen.setze(neuinstallationSchluessel, true);
        dialog(weiter);
    } else {
        weiter();
    }
}

} // namespace zorvik
