// What results offer to a drag, the PNG file a clipboard result becomes, what a dragged text/uri-list
// holds, and how dragged folders are judged: by their place alone, or by a scan of what they hold.

#include "Tausch/Ersatzordner.hpp"
#include "Island/ZiehQuelle.hpp"
#include "Island/Ziehgut.hpp"
#include "Island/Ziehwache.hpp"
#include "Testordner.hpp"

#include <QDir>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zorvik {
namespace {

using test::Testordner;

// Each row builds an entry in one state and compares the whole optional that ziehgutVon returns,
// so both the kind of goods and their content are checked. std::nullopt means the entry cannot be
// dragged.
TEST(Ziehgut, NurErgebnisseLassenSichZiehen) {
    const Pfad heic("/bilder/foto.heic");
    const Pfad jpg("/bilder/foto.jpg");
    const QByteArray png("\x89PNG-daten");
    struct Fall {
        const char* name;
        Eintrag eintrag;
        std::optional<Ziehgut> gut;
    };
    // The entry comes in by value, so aendere changes a copy and verkleinert stays as it is for
    // the rows that use it again.
    auto mit = [](Eintrag e, auto aendere) {
        aendere(e);
        return e;
    };
    // The path inside the state lies in the trash. No row expects it back: a drag offers ergebnis
    // where it is set, otherwise the entry's own path.
    const Eintrag verkleinert =
        Eintrag::neu(heic, zustand::Verkleinert{1000, 400, Pfad("/papierkorb/foto.heic")});
    const Fall faelle[] = {
        {"umgewandelt: die Ergebnisdatei", mit(verkleinert, [&](Eintrag& e) { e.ergebnis = jpg; }),
         ziehgut::Datei{jpg}},
        {"ohne Ergebnis: die Datei selbst", verkleinert, ziehgut::Datei{heic}},
        {"Ort entfernt", Eintrag::neu(jpg, zustand::OrtEntfernt{Pfad("/papierkorb/foto.jpg")}),
         ziehgut::Datei{jpg}},
        {"Zwischenablage: die PNG-Daten unter dem Dateinamen",
         mit(Eintrag::neu(Pfad("/ablage/Zwischenablage.png"), zustand::Aufgenommen{900, 300}),
             [&](Eintrag& e) {
                 // Both fields are needed for this case. The next row sets ohneDatei without any
                 // bytes and gets nothing, even though its entry still has a path.
                 e.png = png;
                 e.ohneDatei = true;
             }),
         ziehgut::Png{png, QStringLiteral("Zwischenablage.png")}},
        {"ohne Datei und ohne Daten",
         mit(Eintrag::neu(jpg, zustand::Aufgenommen{900, 300}), [](Eintrag& e) { e.ohneDatei = true; }),
         std::nullopt},
        {"Fehler", Eintrag::neu(jpg, zustand::Fehler{QStringLiteral("kaputt")}), std::nullopt},
        {"wartet", Eintrag::neu(jpg), std::nullopt},
        {"läuft", Eintrag::neu(jpg, zustand::Laeuft{}), std::nullopt},
        {"pausiert", Eintrag::neu(jpg, zustand::Pausiert{}), std::nullopt},
        {"schon komprimiert", Eintrag::neu(jpg, zustand::SchonKomprimiert{QStringLiteral("klein")}),
         std::nullopt},
        {"übersprungen", Eintrag::neu(jpg, zustand::Uebersprungen{QStringLiteral("nein")}), std::nullopt},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(ziehgutVon(fall.eintrag), fall.gut) << fall.name;
}

TEST(Ziehgut, ZwischenablageWirdAlsPNGDateiAngeboten) {
    Testordner ordner;
    // The QByteArray constructor for a plain literal stops at the first zero byte. These bytes
    // hold none, so the text after the signature is part of the comparison too.
    const QByteArray png("\x89PNG\r\n\x1a\n und der Rest");
    // ziehDaten returns a raw pointer and no drag takes it over here, so the test has to own it.
    std::unique_ptr<QMimeData> erste(ziehDaten(ziehgut::Png{png, QStringLiteral("Zwischenablage.png")}));
    ASSERT_EQ(erste->urls().size(), 1);
    const Pfad datei(erste->urls().front().toLocalFile().toStdString());
    EXPECT_EQ(datei.filename(), "Zwischenablage.png");
    EXPECT_EQ(test::liesDatei(datei), png);
    EXPECT_EQ(erste->data(QStringLiteral("image/png")), png);
    // In the user's private cache, readable by nobody else.
    const std::string cache = cacheOrdner().string() + "/";
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // check. The slash added to cache keeps a sibling folder whose name merely starts the same
    // from passing.
    EXPECT_EQ(datei.string().rfind(cache, 0), 0u) << datei;
    struct stat st {};
    ASSERT_EQ(::stat(datei.parent_path().c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits. The folder
    // is what is checked: with 0700 on it, other users cannot reach the file whatever its own mode
    // is.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The next drag clears what the last one left; a name that is no file name still gives a file.
    std::unique_ptr<QMimeData> zweite(ziehDaten(ziehgut::Png{png, QStringLiteral("..")}));
    // As a file name ".." would mean the parent folder, so it must not be joined to the path as it
    // stands; Bild.png takes its place.
    ASSERT_EQ(zweite->urls().size(), 1);
    // The first QMimeData is still alive here. The file therefore goes because a new drag starts,
    // not because the old data is destroyed.
    EXPECT_FALSE(std::filesystem::exists(datei));
    EXPECT_EQ(Pfad(zweite->urls().front().toLocalFile().toStdString()).filename(), "Bild.png");

    // No room for the file: the bytes still go along.
    ASSERT_TRUE(std::filesystem::remove_all(cacheOrdner().parent_path()));
    // A plain file where a folder is needed makes creating the cache fail for every user, root
    // included, which taking away permissions would not. The folder has to be removed first, or
    // the file could not take its name.
    ordner.schreibe("home/.cache", "eine Datei, kein Ordner");
    std::unique_ptr<QMimeData> ohne(ziehDaten(ziehgut::Png{png, QStringLiteral("a.png")}));
    EXPECT_TRUE(ohne->urls().isEmpty());
    EXPECT_EQ(ohne->data(QStringLiteral("image/png")), png);

    // Goods that are already a file are passed on by their path alone, and nothing here creates
    // that file. The space checks that the URL is built as a local file and not parsed from text.
    std::unique_ptr<QMimeData> dateiGut(ziehDaten(ziehgut::Datei{Pfad("/bilder/mit Leer.jpg")}));
    EXPECT_EQ(dateiGut->urls(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/bilder/mit Leer.jpg"))});
    EXPECT_FALSE(dateiGut->hasFormat(QStringLiteral("image/png")));
}

TEST(Ziehwache, NurLokaleDateienAusDerUriListe) {
    // Of the five lines two survive. The comment, the web address and the blank line drop out, %20
    // becomes a space and the UTF-8 bytes %C3%A4 become one ä. The last line has no line break and
    // must still count.
    const QByteArray liste = "# ein Kommentar\r\n"
                             "file:///bilder/a%20b.png\r\n"
                             "https://example.org/c.png\r\n"
                             "\r\n"
                             "file:///bilder/%C3%A4.jpg";
    EXPECT_EQ(Ziehwache::dateienAus(liste), (QList<Pfad>{Pfad("/bilder/a b.png"), Pfad("/bilder/ä.jpg")}));
    EXPECT_TRUE(Ziehwache::dateienAus("").isEmpty());
}

TEST(Ziehpruefung, OrteDesBenutzers) {
    // Two of the paths end in a slash and one does not. The expected lists hold them without it,
    // since later comparisons add their own slash.
    const auto orte =
        Ziehpruefung::Orte::fuer(QStringLiteral("/home/ich"), QStringLiteral("/home/ich/.local/share/Trash/"),
                                 {QStringLiteral("/home/du/"), QStringLiteral("/root")});
    // The order is part of the check: the Trash first, then the system folders, then the other
    // homes as given. The look at nie.first() below relies on it.
    EXPECT_EQ(orte.nie,
              (QStringList{"/home/ich/.local/share/Trash", "/proc", "/sys", "/dev", "/home/du", "/root"}));
    // Every place in nie is also in geschuetzt, which adds the mount points. The difference shows
    // once a folder is being watched: that opens a mount point but not a place in nie.
    EXPECT_EQ(orte.geschuetzt, orte.nie + QStringList({"/media", "/run/media", "/mnt"}));

    // Built for this user: the own home is never among the places, the Trash always is.
    const auto& hier = Ziehpruefung::Orte::hier();
    for (const QString& ort : hier.geschuetzt) {
        EXPECT_FALSE(ort.endsWith(u'/')) << ort.toStdString();
        // Adding the slash compares whole path components, so /home/du does not count as a parent
        // of /home/dutzend. Equality needs its own test because the home path carries no slash at
        // its end.
        EXPECT_FALSE(QDir::homePath().startsWith(ort + u'/') || QDir::homePath() == ort) << ort.toStdString();
    }
    EXPECT_TRUE(hier.nie.first().endsWith(QStringLiteral("/Trash")));
}

// In the expected Urteil, true with an empty list means the place alone settled the matter. False
// comes with the folders that are left to be scanned. None of these paths has to exist.
TEST(Ziehpruefung, OrteEntscheidenOhneNachzusehen) {
    const auto orte =
        Ziehpruefung::Orte::fuer(QStringLiteral("/home/ich"), QStringLiteral("/home/ich/.local/share/Trash"),
                                 {QStringLiteral("/home/du")});
    struct Fall {
        const char* name;
        QList<Pfad> dateien;
        // A watched folder lifts the protection for what lies inside it, as for the stick under
        // /media. It does not lift nie: with /home/du watched, /home/du/Fotos/x is still settled
        // by place.
        std::optional<Pfad> beobachtet;
        Ziehpruefung::Urteil urteil;
    };
    const Pfad ordner("/home/ich/Bilder");
    // Paths are compared by component and after resolving: /home/ich/../du/x becomes /home/du/x
    // and is caught, /home/dutzend is not. The check runs both ways, so "/" is caught for
    // containing such places. Under /mnt a name with an ending, Paket.bundle, just drops out of
    // the list, while the leading dot of .versteckt does not count as an ending.
    const Fall faelle[] = {
        {"gewöhnlicher Ordner", {ordner}, std::nullopt, {false, {ordner}}},
        {"Papierkorb", {Pfad("/home/ich/.local/share/Trash/files/alt")}, std::nullopt, {true, {}}},
        {"fremdes Heim", {Pfad("/home/du/Fotos")}, std::nullopt, {true, {}}},
        {"Name fängt nur gleich an", {Pfad("/home/dutzend")}, std::nullopt, {false, {Pfad("/home/dutzend")}}},
        {"Wechselmedium", {Pfad("/media/ich/STICK/DCIM")}, std::nullopt, {true, {}}},
        {"Wechselmedium im beobachteten Ordner",
         {Pfad("/media/ich/STICK/DCIM/100")},
         Pfad("/media/ich/STICK/DCIM"),
         {false, {Pfad("/media/ich/STICK/DCIM/100")}}},
        {"beobachteter Ordner in einem nie betretenen Ort",
         {Pfad("/home/du/Fotos/x")},
         Pfad("/home/du"),
         {true, {}}},
        {"Ordner, der einen nie betretenen Ort enthält", {Pfad("/")}, std::nullopt, {true, {}}},
        {"Ordner mit Endung im geschützten Ort",
         {Pfad("/mnt/Paket.bundle"), ordner},
         std::nullopt,
         {false, {ordner}}},
        {"versteckter Ordner ohne Endung", {Pfad("/mnt/.versteckt")}, std::nullopt, {true, {}}},
        {"relativer Weg wird aufgelöst", {Pfad("/home/ich/../du/x")}, std::nullopt, {true, {}}},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(Ziehpruefung::urteile(fall.dateien, orte, fall.beobachtet), fall.urteil) << fall.name;
}

// sucheErsten answers true for a picture or film found, and also for a folder it cannot read,
// since that one might hold some.
TEST(Ziehpruefung, OrdnerMitBildOderUnlesbarOeffnetDasFeld) {
    Testordner ordner;
    ordner.schreibe("nur-versteckt/.geheim.png", "x");
    ordner.schreibe("nur-versteckt/notiz.txt", "x");
    // The ending is in capitals and three folders down, so the search must ignore case and go into
    // subfolders.
    ordner.schreibe("tief/a/b/c/film.MP4", "x");
    ordner.schreibe("leer/.keep", "");
    // This is a picture, but it is handed over as if it were the folder. The answer is false,
    // unlike for a missing path, which counts as unreadable.
    const Pfad datei = ordner.schreibe("bild.png", "x");
    EXPECT_FALSE(Ziehpruefung::sucheErsten(ordner / "nur-versteckt"));
    EXPECT_TRUE(Ziehpruefung::sucheErsten(ordner / "tief"));
    EXPECT_FALSE(Ziehpruefung::sucheErsten(ordner / "leer"));
    EXPECT_FALSE(Ziehpruefung::sucheErsten(datei));
    EXPECT_TRUE(Ziehpruefung::sucheErsten(ordner / "gibt-es-nicht"));
    // Root reads folders whatever their mode, so the locked case would prove nothing there.
    if (::geteuid() != 0) {
        // Only a text file lies inside, so a true answer can come from nothing but the locked
        // folder. The mode is put back afterwards so that the tree can be deleted.
        ordner.schreibe("gesperrt/innen/x.txt", "x");
        ASSERT_EQ(::chmod((ordner / "gesperrt/innen").c_str(), 0), 0);
        EXPECT_TRUE(Ziehpruefung::sucheErsten(ordner / "gesperrt"));
        ::chmod((ordner / "gesperrt/innen").c_str(), 0700);
    }
}

TEST(Ziehpruefung, OrdnerpruefungIstBegrenztUndAbbrechbar) {
    Testordner ordner;
    // A picture at the top beside a deep tree, one only deep below many other files, one behind a link.
    ordner.schreibe("oben/bild.png", "x");
    // 300 files are three times the limit of 100 used below. A search that went down here first
    // would run out before it saw the picture at the top.
    for (int i = 0; i < 300; ++i)
        ordner.schreibe("oben/a/b/notiz" + std::to_string(i) + ".txt", "x");
    for (int i = 0; i < 300; ++i)
        ordner.schreibe("tief/notiz" + std::to_string(i) + ".txt", "x");
    ordner.schreibe("tief/a/b/c/film.mp4", "x");
    const Pfad ziel = ordner.schreibe("anderswo/bild.png", "x");
    std::filesystem::create_directories(ordner / "verweis");
    // One link points at a picture and one at a folder holding a picture, so taking either would
    // turn the expected false into true.
    std::filesystem::create_symlink(ziel, ordner / "verweis/bild.png");
    std::filesystem::create_directory_symlink(ordner / "anderswo", ordner / "verweis/ordner");

    // The count is the bound under test; ten seconds are far more than these small trees need.
    const Ziehpruefung::Suchgrenze knapp{100, std::chrono::seconds(10)};
    struct Fall {
        const char* name;
        Pfad pfad;
        Ziehpruefung::Suchgrenze grenze;
        bool erwartet;
    };
    // Breadth first, "oben" shows its two top entries, bild.png and a, well inside 100. "tief" has
    // 300 notes and a folder before the film three levels down, so the limit ends the search with
    // false. An empty grenze takes the defaults, which leave room for those 304 entries.
    const Fall faelle[] = {
        {"Bild oben, Baum daneben: breit zuerst gefunden", ordner / "oben", knapp, true},
        {"Bild erst hinter der Grenze: nach dem Gesehenen", ordner / "tief", knapp, false},
        {"ohne Grenze auch tief gefunden", ordner / "tief", {}, true},
        {"Verweise werden weder betreten noch genommen", ordner / "verweis", {}, false},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(Ziehpruefung::sucheErsten(f.pfad, nullptr, f.grenze), f.erwartet) << f.name;

    // Cancelled: no answer worth anything, and no work done.
    const std::atomic<bool> abgebrochen{true};
    // The same folder gave true above, so false can come only from the flag that was set before
    // the call.
    EXPECT_FALSE(Ziehpruefung::sucheErsten(ordner / "oben", &abgebrochen));
}

} // namespace
} // namespace zorvik
