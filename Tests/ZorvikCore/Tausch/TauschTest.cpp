// Swap, undo and recovery in one process: the main roads, their refusals and the states recovery must sort
// out.

#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <sys/xattr.h>

using namespace zorvik;
using zorvik::test::liesDatei;
using zorvik::test::Testordner;

namespace {

// Stops the swap at a named point by throwing, leaving disk and journal as a crash there would.
struct Halt {};
const char* haltBei = nullptr;
void halte(const char* name) {
    if (haltBei && std::string_view(name) == haltBei)
        throw Halt{};
}
struct HaltBei {
    explicit HaltBei(const char* name) {
        haltBei = name;
        haltepunkt::aktiv = halte;
    }
    ~HaltBei() {
        haltepunkt::aktiv = nullptr;
        haltBei = nullptr;
    }
};

// The system Trash with one operation made to fail.
struct Stoerkorb : Papierkorb {
    SystemPapierkorb echt;
    bool wirfVerschiebtUndScheitert = false;
    bool holeZurueckScheitert = false;
    Pfad wirf(const Pfad& datei) const override {
        const Pfad ziel = echt.wirf(datei);
        if (wirfVerschiebtUndScheitert)
            throw std::system_error(EIO, std::generic_category(), "Papierkorb");
        return ziel;
    }
    std::optional<Pfad> ordner(const Pfad& fuer) const override { return echt.ordner(fuer); }
    void holeZurueck(const Pfad& imPapierkorb, const Pfad& nach) const override {
        if (holeZurueckScheitert && Stand::von(imPapierkorb) && !istErgebnis(imPapierkorb))
            throw std::system_error(EACCES, std::generic_category(), "zurück");
        echt.holeZurueck(imPapierkorb, nach);
    }
};

struct Aufbau {
    Testordner o;
    Journal journal{o / "home/.local/share/zorvik/journal.json", 1000, QStringLiteral("test")};
    SystemPapierkorb korb;
    QUuid id = QUuid::createUuid();
    Pfad original;
    Pfad ergebnis;
    Pfad fertig;
    Stand stand;

    explicit Aufbau(const std::string& originalName = "Bild.png",
                    const std::string& ergebnisName = "Bild.png") {
        original = o.schreibe("Bilder/" + originalName, QByteArray(5000, 'o'));
        ergebnis = o / "Bilder" / ergebnisName;
        fertig = o.schreibe("werk/" + ergebnisName, QByteArray(1000, 'e'));
        stand = *Stand::von(original);
    }
    Pfad tausche(const Papierkorb& papierkorb, const std::function<void()>& vorDemTausch = {}) {
        return zorvik::tausche(fertig, original, ergebnis, stand, 5000, 1000, id, false, papierkorb, journal,
                               vorDemTausch);
    }
    Pfad tausche() { return tausche(korb); }
    Pfad arbeitsordner() const {
        return original.parent_path() /
               (".zorvik-" + id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    }
    Tausch eintrag() {
        const auto liste = journal.alle();
        EXPECT_EQ(liste.size(), 1u);
        return liste.empty() ? Tausch{} : liste.front();
    }
    void erwarteUnberuehrt() {
        EXPECT_EQ(Stand::von(original), stand);
        EXPECT_EQ(liesDatei(original), QByteArray(5000, 'o'));
        EXPECT_TRUE(journal.alle().empty());
        EXPECT_FALSE(std::filesystem::exists(arbeitsordner()));
        if (ergebnis != original) {
            EXPECT_FALSE(std::filesystem::exists(ergebnis));
        }
    }
};

template <class F> ZorvikFehler::Fall fehlerVon(F&& f) {
    try {
        f();
    } catch (const ZorvikFehler& e) {
        return e.fall();
    }
    ADD_FAILURE() << "kein ZorvikFehler";
    return ZorvikFehler::KeinTausch{};
}

ZorvikFehler::Fall fehlerIn(const std::vector<std::pair<QUuid, std::exception_ptr>>& fehler) {
    EXPECT_EQ(fehler.size(), 1u);
    if (fehler.empty())
        return ZorvikFehler::KeinTausch{};
    return fehlerVon([&] { std::rethrow_exception(fehler.front().second); });
}

} // namespace

// The finished file lies on the original's volume, or on another one (/dev/shm), from where it is copied in
// and only then marked and recorded.
TEST(Tausch, TauschenUndRueckgaengig) {
    for (const auto& [von, nach, anderesLaufwerk] : {std::tuple{"Bild.png", "Bild.png", false},
                                                     {"IMG 1.heic", "IMG 1.jpg", false},
                                                     {"Bild.png", "Bild.png", true},
                                                     {"IMG 1.heic", "IMG 1.jpg", true}}) {
        SCOPED_TRACE(std::string(nach) + (anderesLaufwerk ? " von anderem Laufwerk" : ""));
        Aufbau a(von, nach);
        if (anderesLaufwerk) {
            const Pfad woanders =
                Pfad("/dev/shm") /
                ("zorvik-test-" + a.id.toString(QUuid::WithoutBraces).toStdString() + ".png");
            std::filesystem::copy_file(a.fertig, woanders);
            struct stat hier {};
            struct stat dort {};
            ::stat(a.fertig.c_str(), &hier);
            ::stat(woanders.c_str(), &dort);
            if (hier.st_dev == dort.st_dev) {
                std::filesystem::remove(woanders);
                continue; // no second volume here
            }
            a.fertig = woanders;
        }
        ASSERT_EQ(::setxattr(a.original.c_str(), "user.xdg.origin.url", "u", 1, 0), 0);
        ASSERT_EQ(::chmod(a.original.c_str(), 0604), 0);

        const Pfad imKorb = a.tausche();
        EXPECT_EQ(imKorb, a.o / "home/.local/share/Trash/files" / von);
        EXPECT_EQ(Stand::von(imKorb), a.stand);
        EXPECT_EQ(liesDatei(a.ergebnis), QByteArray(1000, 'e'));
        EXPECT_EQ(ergebnisMarkeWert(a.ergebnis), a.id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(::getxattr(a.ergebnis.c_str(), "user.xdg.origin.url", nullptr, 0), 1);
        struct stat st {};
        ::stat(a.ergebnis.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0604u);
        EXPECT_FALSE(std::filesystem::exists(a.arbeitsordner()));
        EXPECT_FALSE(std::filesystem::exists(a.fertig));
        const Tausch t = a.eintrag();
        EXPECT_EQ(t.phase, Tausch::Phase::fertig);
        EXPECT_EQ(t.ergebnis, a.ergebnis);
        EXPECT_EQ(t.imPapierkorb, imKorb);
        EXPECT_EQ(t.besitzer, QStringLiteral("test"));
        EXPECT_FALSE(t.nurOrt);
        EXPECT_TRUE(istErgebnis(a.ergebnis, t));
        if (a.ergebnis != a.original) {
            EXPECT_FALSE(std::filesystem::exists(a.original));
        }

        stelleWiederHer(a.id, a.journal, a.korb);
        EXPECT_EQ(Stand::von(a.original), a.stand); // the very same file, inode and dates
        EXPECT_TRUE(a.journal.alle().empty());
        EXPECT_FALSE(std::filesystem::exists(a.o / "home/.local/share/Trash/info" /
                                             (std::string(von) + ".trashinfo")));
        if (a.ergebnis != a.original) {
            EXPECT_FALSE(std::filesystem::exists(a.ergebnis));
        }
        std::vector<QByteArray> imKorbJetzt; // the result went to the Trash, under whatever name was free
        for (const auto& e : std::filesystem::directory_iterator(a.o / "home/.local/share/Trash/files"))
            imKorbJetzt.push_back(liesDatei(e.path()));
        EXPECT_EQ(imKorbJetzt, std::vector<QByteArray>{QByteArray(1000, 'e')});
        EXPECT_TRUE(std::holds_alternative<ZorvikFehler::KeinTausch>(
            fehlerVon([&] { stelleWiederHer(a.id, a.journal, a.korb); })));
    }
}

TEST(Tausch, AbbruchVorDemTauschpunktLaesstAllesStehen) {
    {
        Aufbau a;
        EXPECT_THROW(a.tausche(a.korb, [] { throw Abbruch(); }), Abbruch);
        a.erwarteUnberuehrt();
    }
    {
        Aufbau a;
        const auto fall =
            fehlerVon([&] { a.tausche(a.korb, [&] { a.o.schreibe("Bilder/Bild.png", "geändert"); }); });
        EXPECT_TRUE(std::holds_alternative<ZorvikFehler::DateiGeaendert>(fall));
        EXPECT_EQ(liesDatei(a.original), "geändert");
        EXPECT_TRUE(a.journal.alle().empty());
        EXPECT_FALSE(std::filesystem::exists(a.arbeitsordner()));
    }
    {
        Aufbau a("IMG.heic", "IMG.jpg");
        a.o.schreibe("Bilder/IMG.jpg", "fremd");
        try {
            a.tausche();
            ADD_FAILURE();
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EEXIST);
        }
        EXPECT_EQ(liesDatei(a.ergebnis), "fremd");
        EXPECT_EQ(Stand::von(a.original), a.stand);
        EXPECT_TRUE(a.journal.alle().empty());
    }
    {
        // A file the user left in the work folder: nothing is deleted, the record stays for later.
        Aufbau a;
        EXPECT_THROW(a.tausche(a.korb,
                               [&] {
                                   a.o.schreibe(
                                       "Bilder/.zorvik-" +
                                           a.id.toString(QUuid::WithoutBraces).toUpper().toStdString() +
                                           "/notiz.txt",
                                       "meins");
                                   throw Abbruch();
                               }),
                     Abbruch);
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::vorbereitet);
        EXPECT_EQ(fehlerIn(schliesseAlleAb(a.journal, a.korb)),
                  ZorvikFehler::Fall(ZorvikFehler::UnklarerZustand{a.arbeitsordner()}));
        EXPECT_EQ(liesDatei(a.arbeitsordner() / "notiz.txt"), "meins");
        EXPECT_EQ(Stand::von(a.original), a.stand);
    }
}

TEST(Tausch, PapierkorbScheitertNachDemVerschieben) {
    Aufbau a;
    Stoerkorb korb;
    korb.wirfVerschiebtUndScheitert = true;
    EXPECT_THROW(a.tausche(korb), std::system_error);
    // Nothing vanished unrecorded: the candidate and the record wait for recovery.
    EXPECT_EQ(a.eintrag().phase, Tausch::Phase::vorbereitet);
    EXPECT_TRUE(std::filesystem::exists(a.arbeitsordner() / "Bild.png"));
    EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
    const Tausch t = a.eintrag();
    EXPECT_EQ(t.phase, Tausch::Phase::fertig);
    EXPECT_EQ(liesDatei(a.ergebnis), QByteArray(1000, 'e'));
    EXPECT_EQ(Stand::von(*t.imPapierkorb), a.stand);
}

TEST(Tausch, RueckgaengigVerweigert) {
    {
        Aufbau a;
        a.tausche();
        a.o.schreibe("Bilder/Bild.png", "bearbeitet");
        EXPECT_TRUE(std::holds_alternative<ZorvikFehler::ErgebnisVeraendert>(
            fehlerVon([&] { stelleWiederHer(a.id, a.journal, a.korb); })));
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::fertig);
        EXPECT_EQ(liesDatei(a.original), "bearbeitet");
    }
    {
        Aufbau a;
        const Pfad imKorb = a.tausche();
        std::filesystem::remove(imKorb); // the Trash was emptied
        EXPECT_TRUE(std::holds_alternative<ZorvikFehler::OriginalNichtImPapierkorb>(
            fehlerVon([&] { stelleWiederHer(a.id, a.journal, a.korb); })));
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::fertig);
        EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
        EXPECT_TRUE(a.journal.alle().empty());
        EXPECT_EQ(liesDatei(a.ergebnis), QByteArray(1000, 'e'));
    }
    {
        // Taking the original back fails: the result returns to its place, a later undo works.
        Aufbau a;
        a.tausche();
        Stoerkorb korb;
        korb.holeZurueckScheitert = true;
        EXPECT_THROW(stelleWiederHer(a.id, a.journal, korb), std::system_error);
        EXPECT_EQ(liesDatei(a.ergebnis), QByteArray(1000, 'e'));
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::rueckgaengig);
        EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::fertig);
        stelleWiederHer(a.id, a.journal, a.korb);
        EXPECT_EQ(Stand::von(a.original), a.stand);
    }
}

TEST(Tausch, WiederherstellungSortiertAus) {
    {
        // Same path, stopped in "getauscht" with the candidate gone: the original comes back. Only a Trash
        // that keeps no second names leaves the candidate in the work folder past the swap point.
        Aufbau a;
        {
            const Stoerkorb ohneZweitnamen;
            HaltBei h("getauscht");
            EXPECT_THROW(a.tausche(ohneZweitnamen), Halt);
        }
        ASSERT_TRUE(std::filesystem::exists(a.arbeitsordner() / "Bild.png"));
        std::filesystem::remove(a.arbeitsordner() / "Bild.png");
        EXPECT_EQ(fehlerIn(schliesseAlleAb(a.journal, a.korb)),
                  ZorvikFehler::Fall(ZorvikFehler::UnklarerZustand{a.arbeitsordner() / "Bild.png"}));
        a.erwarteUnberuehrt();
    }
    {
        // The Trash held that name already: the original is found by its identity.
        Aufbau a;
        a.o.schreibe("home/.local/share/Trash/files/Bild.png", "anderes");
        {
            HaltBei h("tauschpunkt");
            EXPECT_THROW(a.tausche(), Halt);
        }
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::vorbereitet);
        EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
        const Tausch t = a.eintrag();
        EXPECT_EQ(t.phase, Tausch::Phase::fertig);
        ASSERT_TRUE(t.imPapierkorb);
        EXPECT_NE(t.imPapierkorb->filename(), "Bild.png");
        EXPECT_EQ(Stand::von(*t.imPapierkorb), a.stand);
    }
    {
        // A finished result that was moved on: its new place is adopted; one that never left stays.
        Aufbau a;
        a.tausche();
        Tausch t = a.eintrag();
        const Pfad neu = a.o / "Bilder/2026-12/Bild.png";
        std::filesystem::create_directories(neu.parent_path());
        t.verschiebenNach = neu;
        a.journal.schreibe(t);
        verschiebeExklusiv(a.ergebnis, neu);
        EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
        t = a.eintrag();
        EXPECT_EQ(t.ergebnis, neu);
        EXPECT_FALSE(t.verschiebenNach);
        t.verschiebenNach = a.o / "Bilder/woanders.png";
        a.journal.schreibe(t);
        EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
        EXPECT_EQ(a.eintrag().ergebnis, neu);
        EXPECT_FALSE(a.eintrag().verschiebenNach);
    }
}

// The user saves over the result right past the exchange, or in the very moment the swap looks at the path a
// last time before it counts as done, by rewriting it in place or by renaming a new file over it: the swap is
// done, the original lies whole in the Trash and their file stays, whether the swap goes on or a crash cut it
// off there.
namespace {
Pfad speichereIn;
const char* speichereBei = nullptr;
bool umbenennen = false;
bool danachAbbrechen = false;
void speichereBeimAustausch(const char* name) {
    if (std::string_view(name) != speichereBei)
        return;
    if (umbenennen) {
        const Pfad neu = speichereIn.string() + ".neu";
        std::ofstream(neu, std::ios::binary) << "gespeichert";
        std::filesystem::rename(neu, speichereIn);
    } else {
        std::ofstream(speichereIn, std::ios::binary | std::ios::trunc) << "gespeichert";
    }
    if (danachAbbrechen)
        throw Halt{};
}
} // namespace

TEST(Tausch, GespeichertGleichNachDemAustausch) {
    for (const char* bei : {"getauscht", "ergebnis-am-ort"})
        for (const bool umbenannt : {false, true})
            for (const bool abgebrochen : {false, true}) {
                SCOPED_TRACE(std::string(bei) + (umbenannt ? " / darüber umbenannt" : " / überschrieben") +
                             (abgebrochen ? " / abgebrochen" : " / weiter"));
                Aufbau a;
                speichereIn = a.original;
                speichereBei = bei;
                umbenennen = umbenannt;
                danachAbbrechen = abgebrochen;
                haltepunkt::aktiv = speichereBeimAustausch;
                if (abgebrochen) {
                    EXPECT_THROW(a.tausche(), Halt);
                    haltepunkt::aktiv = nullptr;
                    EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
                } else {
                    EXPECT_NO_THROW(a.tausche());
                    haltepunkt::aktiv = nullptr;
                }
                EXPECT_EQ(liesDatei(a.original), "gespeichert");
                const Tausch t = a.eintrag();
                EXPECT_EQ(t.phase, Tausch::Phase::fertig);
                ASSERT_TRUE(t.imPapierkorb);
                EXPECT_EQ(Stand::von(*t.imPapierkorb), a.stand);
                EXPECT_FALSE(std::filesystem::exists(a.arbeitsordner()));
                // Undo refuses: it would throw their save away.
                EXPECT_TRUE(std::holds_alternative<ZorvikFehler::ErgebnisVeraendert>(
                    fehlerVon([&] { stelleWiederHer(a.id, a.journal, a.korb); })));
                EXPECT_EQ(liesDatei(a.original), "gespeichert");
            }
}

// A program that opened the file before the swap saves through that open file, at each moment of the swap or
// after it, and the swap goes on or is cut off right there (or while it gives the save back). The save may
// keep the size and the modification time, so that only the change time tells. Their bytes end at the path,
// at once or by undo; a later start reports at most that the swap was given up, and only once; the Trash
// stays in order.
namespace {
struct OffenGespeichert {
    const char* bei;     // where the program writes
    const char* haltBei; // where the swap is cut off, if anywhere
    bool gleicheGroesseUndZeit;
};
int offeneDatei = -1;
const OffenGespeichert* offenGespeichert = nullptr;
bool offenGeschrieben = false;

void schreibeDurchOffeneDatei() {
    const QByteArray neu =
        offenGespeichert->gleicheGroesseUndZeit ? QByteArray(5000, 'n') : "neu gespeichert";
    struct stat vorher {};
    ASSERT_EQ(::fstat(offeneDatei, &vorher), 0);
    if (offenGespeichert->gleicheGroesseUndZeit)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(20)); // the clock moves on even where it is coarse
    ASSERT_EQ(::ftruncate(offeneDatei, 0), 0);
    ASSERT_EQ(::pwrite(offeneDatei, neu.constData(), std::size_t(neu.size()), 0), neu.size());
    if (offenGespeichert->gleicheGroesseUndZeit) {
        const struct timespec zeiten[2] = {vorher.st_atim, vorher.st_mtim};
        ASSERT_EQ(::futimens(offeneDatei, zeiten), 0);
    }
    offenGeschrieben = true;
}

void speichereDurchOffeneDatei(const char* name) {
    if (!offenGeschrieben && std::string_view(name) == offenGespeichert->bei)
        schreibeDurchOffeneDatei();
    if (offenGespeichert->haltBei && std::string_view(name) == offenGespeichert->haltBei)
        throw Halt{};
}
} // namespace

TEST(Tausch, GespeichertDurchOffeneDatei) {
    const OffenGespeichert faelle[] = {
        {"original-verlinkt", nullptr, false},
        {"ausgetauscht", nullptr, false},
        {"tauschpunkt", nullptr, false},
        {"tauschpunkt", nullptr, true},
        {"fertig-vermerkt", nullptr, false},
        {"danach", nullptr, false},
        {"danach", nullptr, true},
        {"ausgetauscht", "ausgetauscht", false},
        {"tauschpunkt", "tauschpunkt", false},
        {"tauschpunkt", "umgeschriebenes-im-arbeitsordner", false},
        {"tauschpunkt", "umgeschriebenes-am-ort", false},
        {"fertig-vermerkt", "fertig-vermerkt", false},
    };
    for (const OffenGespeichert& fall : faelle) {
        SCOPED_TRACE(std::string(fall.bei) + " / " + (fall.haltBei ? fall.haltBei : "-") +
                     (fall.gleicheGroesseUndZeit ? " / gleiche Grösse und Zeit" : ""));
        Aufbau a;
        offeneDatei = ::open(a.original.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(offeneDatei, 0);
        offenGespeichert = &fall;
        offenGeschrieben = false;
        haltepunkt::aktiv = speichereDurchOffeneDatei;
        try {
            a.tausche();
        } catch (const Halt&) {
        } catch (const ZorvikFehler& e) {
            EXPECT_TRUE(e.ist<ZorvikFehler::DateiGeaendert>()) << e.what();
        }
        haltepunkt::aktiv = nullptr;
        if (std::string_view(fall.bei) == "danach")
            schreibeDurchOffeneDatei();
        ::close(offeneDatei);
        ASSERT_TRUE(offenGeschrieben);
        const QByteArray neu = fall.gleicheGroesseUndZeit ? QByteArray(5000, 'n') : "neu gespeichert";

        // The next start: a swap given up may be reported, never one left unclear.
        for (const auto& [id, fehler] : schliesseAlleAb(a.journal, a.korb))
            EXPECT_TRUE(std::holds_alternative<ZorvikFehler::DateiGeaendert>(
                fehlerVon([&] { std::rethrow_exception(fehler); })));
        if (liesDatei(a.original) != neu) {
            EXPECT_EQ(a.eintrag().phase, Tausch::Phase::fertig);
            EXPECT_NO_THROW(stelleWiederHer(a.id, a.journal, a.korb));
        }
        EXPECT_EQ(liesDatei(a.original), neu);
        EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty()) << "reported again";
        EXPECT_TRUE(a.journal.alle().empty());
        EXPECT_FALSE(std::filesystem::exists(a.arbeitsordner()));
        const Pfad papierkorb = a.o / "home/.local/share/Trash";
        for (const auto& e : std::filesystem::directory_iterator(papierkorb / "files"))
            EXPECT_NE(liesDatei(e.path()), neu) << e.path();
        EXPECT_EQ(test::papierkorbUnstimmig(papierkorb), std::vector<std::string>{});
    }
}

TEST(Tausch, UnerreichbarerOrdner) {
    Aufbau a;
    a.tausche();
    const Pfad bilder = a.o / "Bilder";
    const auto sperre = [&](int code) {
        return [bilder, code](const std::string& pfad) -> std::int32_t {
            if (pfad.rfind(bilder.native(), 0) == 0)
                return code;
            struct stat st {};
            return ::stat(pfad.c_str(), &st) == 0 ? 0 : errno;
        };
    };
    {
        Pfadpruefung::Bindung weg(sperre(EIO));
        // A finished swap waits for its volume without complaint and without change.
        EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::fertig);
        EXPECT_EQ(befund(a.ergebnis), Befund::unzugaenglich);
        EXPECT_EQ(fehlerVon([&] { stelleWiederHer(a.id, a.journal, a.korb); }),
                  ZorvikFehler::Fall(ZorvikFehler::NichtErreichbar{bilder}));
    }
    Tausch t = a.eintrag();
    t.phase = Tausch::Phase::getauscht;
    a.journal.schreibe(t);
    {
        Pfadpruefung::Bindung verboten(sperre(EACCES));
        EXPECT_EQ(fehlerIn(schliesseAlleAb(a.journal, a.korb)),
                  ZorvikFehler::Fall(ZorvikFehler::KeinZugriff{bilder}));
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::getauscht);
    }
    EXPECT_TRUE(schliesseAlleAb(a.journal, a.korb).empty());
    EXPECT_EQ(a.eintrag().phase, Tausch::Phase::fertig);

    EXPECT_EQ(befund(a.ergebnis), Befund::vorhanden);
    EXPECT_EQ(befund(bilder / "fehlt.png"), Befund::weg);
    EXPECT_TRUE(sicherWeg(bilder / "fehlt.png"));
    EXPECT_EQ(befund(bilder / "fehlt/auch.png"), Befund::unzugaenglich);
    EXPECT_EQ(zugriffsfehler(bilder / "fehlt/auch.png"),
              ZorvikFehler(ZorvikFehler::NichtErreichbar{bilder / "fehlt"}));
}

TEST(Tausch, FremderArbeitsordnerWirdNieAngefasst) {
    Testordner o;
    Tausch t;
    t.id = QUuid::createUuid();
    t.original = o / "a.png";
    t.ergebnis = t.original;
    t.zwischen = o / "Dokumente/a.png"; // not ".zorvik-" + id beside the original
    std::filesystem::create_directories(o / "Dokumente");
    o.schreibe("Dokumente/a.png", "wichtig");
    const ZorvikFehler::Fall erwartet = ZorvikFehler::UnklarerZustand{o / "Dokumente"};
    EXPECT_EQ(fehlerVon([&] { Arbeitsordner::lege(t); }), erwartet);
    EXPECT_EQ(fehlerVon([&] { Arbeitsordner::raeume(t); }), erwartet);
    EXPECT_EQ(liesDatei(o / "Dokumente/a.png"), "wichtig");
    EXPECT_FALSE(Arbeitsordner::gehoert(t));
}

TEST(Tausch, SeltsameNamenLesenSichGleichZurueck) {
    const std::string namen[] = {
        "mit  Leerzeichen .png",
        "Grüsse aus Zürich.png",
        std::string("roh-\xff\xfe\x80.png"),
        "#1.png",
        "100% %25 %zz.png",
        "was?.png",
        "zeile\nzwei\r.png",
        "file:a.png",
        "a\\b;c=d&e+f.png",
        std::string("\x01\x7f.png"),
        std::string(230, 'x') + ".png",
    };
    for (const std::string& name : namen) {
        SCOPED_TRACE(name);
        Aufbau a(name, name);
        const Pfad imKorb = a.tausche();
        Journal frisch(a.journal.ort(), 1000, QStringLiteral("test"));
        ASSERT_EQ(frisch.alle(), a.journal.alle());
        EXPECT_EQ(frisch.finde(a.id)->imPapierkorb, imKorb);
        EXPECT_EQ(frisch.finde(a.id)->original, a.original);
        stelleWiederHer(a.id, frisch, a.korb);
        EXPECT_EQ(Stand::von(a.original), a.stand);
    }

    // A relative path is refused before anything is written or moved.
    Aufbau a;
    EXPECT_THROW(
        zorvik::tausche(a.fertig, "rel.jpg", "rel.jpg", a.stand, 5000, 1000, a.id, false, a.korb, a.journal),
        TauschUnspeicherbar);
    EXPECT_TRUE(std::filesystem::exists(a.fertig));
    EXPECT_TRUE(a.journal.alle().empty());
    a.tausche();
    EXPECT_EQ(Journal(a.journal.ort(), 1000, QStringLiteral("test")).alle().size(), 1u);
}

namespace {

// Counts, on its own thread, the times a program opening the path finds nothing there.
class Waechter {
public:
    explicit Waechter(Pfad pfad) : pfad_(std::move(pfad)), faden_([this] { lauf(); }) {
        // Looking before the work begins, however busy the machine is.
        while (blicke_.load() == 0)
            std::this_thread::yield();
    }
    ~Waechter() { halt(); }
    void halt() {
        ende_ = true;
        if (faden_.joinable())
            faden_.join();
    }
    long blicke() const { return blicke_; }
    long fehlt() const { return fehlt_; }

private:
    void lauf() {
        while (!ende_) {
            const int fd = ::open(pfad_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                ++fehlt_;
            else
                ::close(fd);
            ++blicke_;
        }
    }
    Pfad pfad_;
    std::atomic<bool> ende_{false};
    std::atomic<long> blicke_{0};
    std::atomic<long> fehlt_{0};
    std::thread faden_;
};

// Whether two names on this file system can trade places in one step.
bool austauschMoeglich(const Testordner& o) {
    const Pfad a = o.schreibe("probe/a", "a");
    const Pfad b = o.schreibe("probe/b", "b");
    const bool geht = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    std::filesystem::remove_all(o / "probe");
    return geht;
}

} // namespace

// A program opening the file at any moment of a swap finds a file there: the result takes the original's
// place in one step, while the original goes to the Trash whole.
TEST(Tausch, PfadFehltNieWaehrendDesTauschs) {
    for (int runde = 0; runde < 10; ++runde) {
        SCOPED_TRACE(runde);
        Aufbau a;
        Waechter waechter(a.original);
        const Pfad imKorb = a.tausche();
        waechter.halt();
        EXPECT_EQ(waechter.fehlt(), 0) << "of " << waechter.blicke() << " looks";
        EXPECT_GT(waechter.blicke(), 0);
        EXPECT_EQ(liesDatei(a.original), QByteArray(1000, 'e'));
        EXPECT_EQ(Stand::von(imKorb), a.stand);
        EXPECT_EQ(a.eintrag().phase, Tausch::Phase::fertig);
        struct stat st {};
        ASSERT_EQ(::stat(imKorb.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "the original keeps no second name beside the Trash";
        EXPECT_FALSE(std::filesystem::exists(a.arbeitsordner()));
    }
}

// Undo as well: the original takes its path back in one step, the result goes to the Trash with its own note
// there, and the original's note goes with it.
TEST(Tausch, PfadFehltNieWaehrendDesRueckgaengig) {
    {
        Testordner o;
        if (!austauschMoeglich(o))
            GTEST_SKIP() << "this file system cannot exchange two names";
    }
    for (int runde = 0; runde < 20; ++runde) {
        SCOPED_TRACE(runde);
        Aufbau a;
        a.tausche();
        Waechter waechter(a.original);
        stelleWiederHer(a.id, a.journal, a.korb);
        waechter.halt();
        EXPECT_EQ(waechter.fehlt(), 0) << "of " << waechter.blicke() << " looks";
        EXPECT_EQ(Stand::von(a.original), a.stand);
        EXPECT_TRUE(a.journal.alle().empty());
        const Pfad papierkorb = a.o / "home/.local/share/Trash";
        std::vector<QByteArray> inhalte;
        for (const auto& e : std::filesystem::directory_iterator(papierkorb / "files"))
            inhalte.push_back(liesDatei(e.path()));
        EXPECT_EQ(inhalte, std::vector<QByteArray>{QByteArray(1000, 'e')});
        EXPECT_EQ(test::papierkorbUnstimmig(papierkorb), std::vector<std::string>{});
    }
}
