#include "Tausch/Tausch.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Tauschhilfe.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorvik {

// --- Path examination --------------------------------------------------------------------------------------

namespace {

thread_local Pfadpruefung::Pruefer gebundenePruefung;

std::int32_t statFehler(const std::string& pfad) {
    struct stat st {};
    return ::stat(pfad.c_str(), &st) == 0 ? 0 : errno;
}

Pfad elternordner(const Pfad& pfad) {
    return pfad.parent_path();
}

} // namespace

std::int32_t Pfadpruefung::fehler(const Pfad& pfad) {
    return gebundenePruefung ? gebundenePruefung(pfad.native()) : statFehler(pfad.native());
}

Pfadpruefung::Bindung::Bindung(Pruefer pruefer)
    : vorher_(std::exchange(gebundenePruefung, std::move(pruefer))) {}

Pfadpruefung::Bindung::~Bindung() {
    gebundenePruefung = std::move(vorher_);
}

Befund befund(const Pfad& pfad) {
    const std::int32_t code = Pfadpruefung::fehler(pfad);
    if (code == 0)
        return Befund::vorhanden;
    if (code != ENOENT)
        return Befund::unzugaenglich;
    return Pfadpruefung::fehler(elternordner(pfad)) == 0 ? Befund::weg : Befund::unzugaenglich;
}

bool sicherWeg(const Pfad& pfad) {
    return befund(pfad) == Befund::weg;
}

ZorvikFehler zugriffsfehler(const Pfad& pfad) {
    std::int32_t code = Pfadpruefung::fehler(pfad);
    if (code == ENOENT)
        code = Pfadpruefung::fehler(elternordner(pfad));
    if (code == EPERM || code == EACCES)
        return ZorvikFehler(ZorvikFehler::KeinZugriff{elternordner(pfad)});
    return ZorvikFehler(ZorvikFehler::NichtErreichbar{elternordner(pfad)});
}

void verschiebeExklusiv(const Pfad& von, const Pfad& nach) {
    if (::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int code = errno;
    if (code == EINVAL || code == ENOTSUP) { // the file system cannot rename exclusively
        struct stat st {};
        if (::lstat(nach.c_str(), &st) != 0 && errno == ENOENT) {
            if (::rename(von.c_str(), nach.c_str()) != 0)
                wirfPosix(errno, "rename " + von.native());
            return;
        }
        wirfPosix(EEXIST, "rename " + nach.native());
    }
    wirfPosix(code, "rename " + von.native());
}

// --- Identity
// ------------------------------------------------------------------------------------------------

namespace {

QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

namespace tauschhilfe {

bool existiert(const Pfad& pfad) {
    return Pfadpruefung::fehler(pfad) == 0;
}

bool passtZumOriginal(const Pfad& pfad, const Tausch& t) {
    return Stand::von(pfad) == t.originalStand;
}

bool originalIntakt(const Tausch& t) {
    return passtZumOriginal(t.original, t);
}

// The original's very file, also when a program that held it open has written through it since: the same
// inode, whatever its size and time now.
bool originalDatei(const Pfad& pfad, const Tausch& t) {
    const auto stand = Stand::von(pfad);
    return stand && stand->inode == t.originalStand.inode;
}

// The original's file, rewritten in place since it was measured.
bool umgeschrieben(const Pfad& pfad, const Tausch& t) {
    return originalDatei(pfad, t) && !passtZumOriginal(pfad, t);
}

// The first of the record's paths that cannot be examined.
std::optional<Pfad> unerreichbar(const Tausch& t) {
    std::vector<Pfad> pfade{t.original, t.ergebnis};
    if (t.verschiebenNach && befund(t.ergebnis) != Befund::vorhanden)
        pfade.push_back(*t.verschiebenNach);
    for (const Pfad& p : pfade) {
        const std::int32_t code = Pfadpruefung::fehler(p);
        if (code == 0)
            continue;
        if (code == ENOENT && Pfadpruefung::fehler(elternordner(p)) == 0)
            continue;
        return p;
    }
    return std::nullopt;
}

[[noreturn]] void unklar(const Pfad& pfad) {
    throw ZorvikFehler(ZorvikFehler::UnklarerZustand{pfad});
}

[[noreturn]] void geaendert() {
    throw ZorvikFehler(ZorvikFehler::DateiGeaendert{});
}

// Exchanges the two names in one step; false where the file system cannot.
bool tauscheNamen(const Pfad& a, const Pfad& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOTSUP || errno == ENOSYS || errno == EXDEV)
        return false;
    wirfPosix(errno, "rename " + a.native());
}

std::optional<struct stat> lstatVon(const Pfad& pfad) {
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// Whether the Trash name is only a second name of the file at `pfad`: then taking it out loses nothing.
bool zweitnameVon(const Pfad& imPapierkorb, const Pfad& pfad) {
    const auto korb = lstatVon(imPapierkorb);
    const auto hier = lstatVon(pfad);
    return korb && hier && S_ISREG(korb->st_mode) && korb->st_ino == hier->st_ino &&
           korb->st_dev == hier->st_dev && korb->st_nlink > 1;
}

} // namespace tauschhilfe

using namespace tauschhilfe;

namespace {

bool gleicheZeit(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool istErgebnis(const Pfad& datei, const Tausch& von) {
    if (!von.ergebnisStand)
        return false;
    if (const auto wert = ergebnisMarkeWert(datei)) {
        if (*wert != von.marke.value_or(QStringLiteral("1")))
            return false;
    } else if (von.marke || !ohneMarke(datei)) {
        // Only a swap that could not mark its result, on a file system that holds no marker, goes by the
        // recorded size and time alone.
        return false;
    }
    const auto stand = Stand::von(datei);
    // The inode is left out: a result moved within its volume is still the same result.
    return stand && stand->groesse == von.ergebnisStand->groesse &&
           stand->geaendert == von.ergebnisStand->geaendert;
}

bool istUnmarkiertesErgebnis(const Pfad& datei, Journal& journal) {
    if (!ohneMarke(datei))
        return false;
    const auto liste = journal.alle();
    return std::any_of(liste.begin(), liste.end(),
                       [&](const Tausch& t) { return t.ergebnis == datei && istErgebnis(datei, t); });
}

namespace {

// The first name in the Trash folder of the original's volume that `passt`, the original's own name first.
template <class F>
std::optional<Pfad> sucheImPapierkorb(const Tausch& t, const Papierkorb& papierkorb, F&& passt) {
    const auto ordner = papierkorb.ordner(t.original);
    if (!ordner)
        return std::nullopt;
    const Pfad unterGleichemNamen = *ordner / t.original.filename();
    if (passt(unterGleichemNamen))
        return unterGleichemNamen;
    // The Trash renames a file whose name is taken: only the identity counts.
    std::error_code fehler;
    for (std::filesystem::directory_iterator it(*ordner, fehler), ende; !fehler && it != ende;
         it.increment(fehler)) {
        if (passt(it->path()))
            return it->path();
    }
    return std::nullopt;
}

} // namespace

// Where the Trash holds the original rewritten in place; none when it holds it as measured, or not at all.
std::optional<Pfad> tauschhilfe::umgeschriebenImPapierkorb(const Tausch& t, const Papierkorb& papierkorb) {
    if (t.imPapierkorb) {
        if (umgeschrieben(*t.imPapierkorb, t))
            return t.imPapierkorb;
        if (passtZumOriginal(*t.imPapierkorb, t))
            return std::nullopt;
    }
    const auto gefunden =
        sucheImPapierkorb(t, papierkorb, [&](const Pfad& p) { return originalDatei(p, t); });
    if (gefunden && umgeschrieben(*gefunden, t))
        return gefunden;
    return std::nullopt;
}

std::optional<Pfad> imPapierkorb(const Tausch& t, const Papierkorb& papierkorb) {
    return sucheImPapierkorb(t, papierkorb, [&](const Pfad& p) { return passtZumOriginal(p, t); });
}

// --- Work folder
// ---------------------------------------------------------------------------------------------

bool Arbeitsordner::gehoert(const Tausch& t) {
    const Pfad erwartet = t.original.parent_path() / (".zorvik-" + idText(t.id).toStdString());
    return t.arbeitsordner().lexically_normal() == erwartet.lexically_normal();
}

void Arbeitsordner::lege(const Tausch& t) {
    if (!gehoert(t))
        unklar(t.arbeitsordner());
    if (::mkdir(t.arbeitsordner().c_str(), 0777) != 0)
        wirfPosix(errno, "mkdir " + t.arbeitsordner().native());
}

void Arbeitsordner::raeume(const Tausch& t) {
    const Pfad ordner = t.arbeitsordner();
    const auto nichtErreichbar = [&] { throw ZorvikFehler(ZorvikFehler::NichtErreichbar{ordner}); };
    struct stat st {};
    if (::lstat(ordner.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return;
        nichtErreichbar();
    }
    if (!gehoert(t) || !S_ISDIR(st.st_mode))
        unklar(ordner);
    if (::lstat(t.zwischen.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || ::unlink(t.zwischen.c_str()) != 0)
            unklar(ordner);
    } else if (errno != ENOENT) {
        nichtErreichbar();
    }
    if (::rmdir(ordner.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST)
            unklar(ordner);
        nichtErreichbar();
    }
}

// --- Swap and undo
// -------------------------------------------------------------------------------------------

namespace {

double jetztSeit2001() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(ns) / 1e9 - 978307200.0;
}

// Marks the candidate also when it took a read-only mode from the original: setting an attribute needs
// write access, so the owner's write bit is lent for that moment. False where the file system holds no user
// attributes: the swap goes on unmarked, and its record alone tells the result apart.
bool markiereSchreibbar(const Pfad& datei, const QString& wert) {
    struct stat st {};
    if (::stat(datei.c_str(), &st) != 0)
        wirfPosix(errno, "stat " + datei.native());
    const mode_t modus = st.st_mode & 07777;
    const bool leihen = !(modus & S_IWUSR);
    if (leihen && ::chmod(datei.c_str(), modus | S_IWUSR) != 0)
        wirfPosix(errno, "chmod " + datei.native());
    bool markiert = true;
    try {
        markiereAlsErgebnis(datei, wert);
    } catch (const std::system_error& e) {
        if (e.code().value() != ENOTSUP) {
            if (leihen)
                ::chmod(datei.c_str(), modus);
            throw;
        }
        markiert = false;
    }
    if (leihen && ::chmod(datei.c_str(), modus) != 0)
        wirfPosix(errno, "chmod " + datei.native());
    return markiert;
}

// The candidate as it will stand in the original's place: on disk, with the original's owner, mode, times
// and attributes, and marked as this swap's result where the file system holds a marker; its identity goes
// into the record.
void bereiteVor(const Pfad& kandidat, Tausch& t) {
    // Its bytes must be on disk before it can take the original's place; synced first, while its mode is
    // still ours and lets us open it.
    synchronisiereDatei(kandidat);
    haltepunkt::hier("kandidat");
    uebernehmeAttribute(t.original, kandidat);
    haltepunkt::hier("attribute");
    if (markiereSchreibbar(kandidat, idText(t.id)))
        t.marke = idText(t.id);
    haltepunkt::hier("markiert");
    t.ergebnisStand = Stand::von(kandidat);
    if (!t.ergebnisStand)
        wirfPosix(ENOENT, "stat " + kandidat.native());
}

// The same path: the original goes to the Trash and the candidate takes its place. Where the file system
// allows it, the original first gets a second name in the Trash and the candidate then takes the path in one
// exchange, so that the path is never missing. Either way only the very file measured leaves the path: a
// save of the user in between stays there, or comes back, and the swap is given up. `ausserOrt` tells
// whether the original may be out of its place when this throws.
// `zuletzt` gets the state of the original in the Trash after the swap's last own change to it.
Pfad tauscheAmOrt(const Tausch& t, const Papierkorb& papierkorb, bool& ausserOrt,
                  std::optional<struct stat>& zuletzt) {
    std::optional<Pfad> zweitname;
    try {
        zweitname = papierkorb.verlinke(t.original);
    } catch (const std::system_error& e) {
        // The file went from under the link: the user saved a new one over it in that moment.
        if (e.code().value() == ENOENT && !originalIntakt(t))
            geaendert();
        throw;
    }
    if (zweitname) {
        haltepunkt::hier("original-verlinkt");
        if (!passtZumOriginal(*zweitname, t)) {
            if (zweitnameVon(*zweitname, t.original))
                papierkorb.vergiss(*zweitname);
            geaendert();
        }
        bool getauscht = false;
        try {
            getauscht = tauscheNamen(t.zwischen, t.original);
        } catch (...) {
            if (zweitnameVon(*zweitname, t.original))
                papierkorb.vergiss(*zweitname);
            throw;
        }
        if (getauscht) {
            ausserOrt = true;
            haltepunkt::hier("ausgetauscht");
            if (!passtZumOriginal(t.zwischen, t)) {
                // What the exchange took off the path was saved in between: it goes back.
                if (!tauscheNamen(t.zwischen, t.original) || !istErgebnis(t.zwischen, t))
                    unklar(t.zwischen);
                ausserOrt = false;
                synchronisiereOrdner(t.original.parent_path());
                if (zweitnameVon(*zweitname, t.original))
                    papierkorb.vergiss(*zweitname);
                geaendert();
            }
            // Only a second name of the file the Trash holds now.
            if (::unlink(t.zwischen.c_str()) != 0)
                wirfPosix(errno, "unlink " + t.zwischen.native());
            zuletzt = lstatVon(*zweitname);
            synchronisiereOrdner(t.arbeitsordner());
            synchronisiereOrdner(t.original.parent_path());
            return *zweitname;
        }
        if (zweitnameVon(*zweitname, t.original))
            papierkorb.vergiss(*zweitname);
    }
    ausserOrt = true;
    const Pfad imKorb = papierkorb.wirf(t.original);
    if (passtZumOriginal(imKorb, t))
        return imKorb;
    papierkorb.holeZurueck(imKorb, t.original);
    ausserOrt = false;
    geaendert();
}

// Undo on the same path: the original takes its path back in one exchange with the result, so that the path
// is never missing. The result first gets a name of its own in the Trash; the exchange leaves it under the
// original's old Trash name as well, which then goes with what the Trash kept about the original. False,
// with nothing changed, where the file system cannot do this.
bool tauscheZurueck(Tausch& t, const Papierkorb& papierkorb, Journal& journal) {
    const auto neuerName = papierkorb.verlinke(t.original);
    if (!neuerName)
        return false;
    haltepunkt::hier("ergebnis-verlinkt");
    const auto vergissNeuen = [&] {
        if (zweitnameVon(*neuerName, t.original))
            papierkorb.vergiss(*neuerName);
    };
    const auto bleibtStehen = [&] {
        // The user saved over the result in that moment: their file stays, the swap stands.
        t.phase = Tausch::Phase::fertig;
        journal.schreibe(t);
        throw ZorvikFehler(ZorvikFehler::ErgebnisVeraendert{});
    };
    if (!istErgebnis(*neuerName, t)) {
        vergissNeuen();
        bleibtStehen();
    }
    bool getauscht = false;
    try {
        getauscht = tauscheNamen(*t.imPapierkorb, t.original);
    } catch (...) {
        vergissNeuen();
        throw;
    }
    if (!getauscht) {
        vergissNeuen();
        return false;
    }
    haltepunkt::hier("zurueckgetauscht");
    if (!istErgebnis(*t.imPapierkorb, t)) {
        // What came off the path is a save of the user's, not the result: it goes back. The result lives
        // on under its own name in the Trash.
        tauscheNamen(*t.imPapierkorb, t.original);
        synchronisiereOrdner(t.original.parent_path());
        bleibtStehen();
    }
    synchronisiereOrdner(t.original.parent_path());
    papierkorb.vergiss(*t.imPapierkorb);
    return true;
}

} // namespace

Pfad tausche(const Pfad& fertig, const Pfad& original, const Pfad& ergebnis, const Stand& stand,
             std::int64_t vorher, std::int64_t nachher, const QUuid& id, bool nurOrt,
             const Papierkorb& papierkorb, Journal& journal, const std::function<void()>& vorDemTausch) {
    return journal.besitze(id, [&]() -> Pfad {
        Tausch t;
        t.id = id;
        t.phase = Tausch::Phase::vorbereitet;
        t.original = original;
        t.ergebnis = ergebnis;
        t.zwischen = original.parent_path() / (".zorvik-" + idText(id).toStdString()) / ergebnis.filename();
        t.originalStand = stand;
        t.vorher = vorher;
        t.nachher = nachher;
        t.zeit = jetztSeit2001();
        if (nurOrt)
            t.nurOrt = true;
        t.besitzer = journal.besitzer();

        // A candidate on the original's volume is readied where it lies, before anything is recorded: it
        // keeps its marks through the rename into the work folder, so the first record already names it and
        // the swap needs no second one before its swap point. Each write rewrites the whole journal.
        const auto laufwerk = geraet(fertig);
        const bool daneben = laufwerk && laufwerk == geraet(original.parent_path());
        if (daneben)
            bereiteVor(fertig, t);
        journal.schreibe(t);
        haltepunkt::hier("vermerkt");
        try {
            Arbeitsordner::lege(t);
        } catch (...) {
            try {
                journal.entferne(id);
            } catch (...) {
            }
            throw;
        }
        haltepunkt::hier("arbeitsordner");

        bool imWurf = false;
        bool getauscht = false;
        std::optional<struct stat> imKorbZuletzt;
        try {
            verschiebe(fertig, t.zwischen);
            if (!daneben)
                bereiteVor(t.zwischen, t);
            if (vorDemTausch)
                vorDemTausch();
            // Its name in the work folder and the work folder's own must be on disk as well.
            synchronisiereOrdner(t.arbeitsordner());
            synchronisiereOrdner(t.original.parent_path());
            // Copied in from another volume: only now is the file known that the record must name.
            if (!daneben)
                journal.schreibe(t);
            haltepunkt::hier("kandidat-vermerkt");
            if (const auto pfad = unerreichbar(t))
                throw zugriffsfehler(*pfad);
            if (Stand::von(original) != stand)
                throw ZorvikFehler(ZorvikFehler::DateiGeaendert{});
            if (t.gleicherPfad()) {
                t.imPapierkorb = tauscheAmOrt(t, papierkorb, imWurf, imKorbZuletzt);
            } else {
                verschiebeExklusiv(t.zwischen, t.ergebnis);
            }
            getauscht = true;
            haltepunkt::hier("tauschpunkt");
            if (!t.gleicherPfad())
                synchronisiereOrdner(t.ergebnis.parent_path());
        } catch (...) {
            // Past the swap point, or a Trash that failed after the original had already left its place:
            // candidate and record are what the next recovery needs to finish the swap, so both stay.
            if (getauscht || (imWurf && !originalIntakt(t)))
                throw;
            try {
                Arbeitsordner::raeume(t);
                try {
                    journal.entferne(id);
                } catch (...) {
                }
            } catch (...) {
            }
            throw;
        }

        // Not written: the record from before the swap point serves recovery as well, which tells from the
        // files whether the swap happened and finds the original in the Trash. Each write rewrites the
        // whole journal, so the next one to disk is the finished swap.
        t.phase = Tausch::Phase::getauscht;
        haltepunkt::hier("getauscht");
        // A program that held the original open may have written through it since the exchange; its change
        // time tells also of a save that kept size and time. Size and time are looked at once more in
        // schliesseAb, at the last moment before the swap counts as done.
        if (imKorbZuletzt) {
            const auto jetzt = lstatVon(*t.imPapierkorb);
            if (jetzt && jetzt->st_ino == imKorbZuletzt->st_ino &&
                (jetzt->st_size != imKorbZuletzt->st_size ||
                 !gleicheZeit(jetzt->st_mtim, imKorbZuletzt->st_mtim) ||
                 !gleicheZeit(jetzt->st_ctim, imKorbZuletzt->st_ctim)))
                gibUmgeschriebenesZurueck(t, *t.imPapierkorb, journal, papierkorb);
        }
        schliesseAb(t, journal, papierkorb);

        const auto fertigerTausch = journal.finde(id);
        if (!fertigerTausch || !fertigerTausch->imPapierkorb)
            throw ZorvikFehler(ZorvikFehler::KeinTausch{});
        return *fertigerTausch->imPapierkorb;
    });
}

void stelleWiederHer(const QUuid& id, Journal& journal, const Papierkorb& papierkorb) {
    journal.besitze(id, [&] {
        auto gelesen = journal.finde(id);
        if (!gelesen)
            throw ZorvikFehler(ZorvikFehler::KeinTausch{});
        Tausch t = std::move(*gelesen);
        if (const auto pfad = unerreichbar(t))
            throw zugriffsfehler(*pfad);
        if (t.phase != Tausch::Phase::fertig || t.verschiebenNach) {
            schliesseAb(t, journal, papierkorb);
            auto frisch = journal.finde(id);
            if (!frisch)
                throw ZorvikFehler(ZorvikFehler::KeinTausch{});
            t = std::move(*frisch);
        }
        if (!istErgebnis(t.ergebnis, t))
            throw ZorvikFehler(ZorvikFehler::ErgebnisVeraendert{});
        if (!t.imPapierkorb || !existiert(*t.imPapierkorb))
            throw ZorvikFehler(ZorvikFehler::OriginalNichtImPapierkorb{});
        // A Trash copy rewritten in place since the swap holds the user's newest bytes: it comes back as
        // well.
        if (!originalDatei(*t.imPapierkorb, t))
            unklar(*t.imPapierkorb);

        t.phase = Tausch::Phase::rueckgaengig;
        journal.schreibe(t);
        haltepunkt::hier("rueckgaengig-vermerkt");

        std::optional<Pfad> ergebnisImKorb;
        if (t.gleicherPfad() && tauscheZurueck(t, papierkorb, journal)) {
            schliesseAb(t, journal, papierkorb);
            if (!originalDatei(t.original, t))
                unklar(t.original);
            return;
        }
        if (t.gleicherPfad()) {
            ergebnisImKorb = papierkorb.wirf(t.original);
            haltepunkt::hier("ergebnis-im-papierkorb");
            if (!istErgebnis(*ergebnisImKorb, t)) {
                // The user saved over the result in that moment: their file goes back, the swap stands.
                papierkorb.holeZurueck(*ergebnisImKorb, t.original);
                t.phase = Tausch::Phase::fertig;
                journal.schreibe(t);
                throw ZorvikFehler(ZorvikFehler::ErgebnisVeraendert{});
            }
        }
        try {
            papierkorb.holeZurueck(*t.imPapierkorb, t.original);
        } catch (...) {
            if (ergebnisImKorb && istErgebnis(*ergebnisImKorb, t)) {
                try {
                    papierkorb.holeZurueck(*ergebnisImKorb, t.original);
                } catch (...) {
                }
            }
            throw;
        }
        haltepunkt::hier("original-zurueck");
        schliesseAb(t, journal, papierkorb);
        if (!originalDatei(t.original, t))
            unklar(t.original);
    });
}

} // namespace zorvik
