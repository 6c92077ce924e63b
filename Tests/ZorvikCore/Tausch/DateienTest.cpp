// The result marker, metadata carry-over, the exclusive moves and both kinds of Trash.

#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace zorvik;
using zorvik::test::liesDatei;
using zorvik::test::Testordner;

namespace {
std::string liesText(const Pfad& p) {
    return liesDatei(p).toStdString();
}

int posixCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}
} // namespace

TEST(Ergebnismarke, WerteUndFehlen) {
    Testordner o;
    const Pfad datei = o.schreibe("a.jpg", "x");
    EXPECT_FALSE(istErgebnis(datei));
    EXPECT_FALSE(ergebnisMarkeWert(datei));
    EXPECT_FALSE(ergebnisMarkeWert(o / "fehlt.jpg"));

    markiereAlsErgebnis(datei, QString());
    EXPECT_TRUE(istErgebnis(datei)); // empty still counts
    EXPECT_EQ(ergebnisMarkeWert(datei), QString());

    markiereAlsErgebnis(datei, QStringLiteral("0F1E2D3C-ÄÖ"));
    EXPECT_EQ(ergebnisMarkeWert(datei), QStringLiteral("0F1E2D3C-ÄÖ"));
    char roh[64] = {};
    EXPECT_EQ(::getxattr(datei.c_str(), "user.ch.tarnivelle.zorvik.ergebnis", roh, sizeof roh), 13);

    ASSERT_EQ(::setxattr(datei.c_str(), ergebnisMarke,
                         "a\xff"
                         "b",
                         3, 0),
              0);
    EXPECT_EQ(ergebnisMarkeWert(datei), QStringLiteral("a\uFFFDb"));

    EXPECT_NE(posixCode([&] { markiereAlsErgebnis(o / "fehlt.jpg", QStringLiteral("1")); }), 0);
}

TEST(Dateien, GroesseUndAttributeUebernehmen) {
    Testordner o;
    const Pfad quelle = o.schreibe("quelle.png", QByteArray(1234, 'q'));
    const Pfad ziel = o.schreibe("ziel.png", "neuer Inhalt");
    EXPECT_EQ(groesse(quelle), 1234);
    EXPECT_EQ(posixCode([&] { groesse(o / "fehlt"); }), ENOENT);

    ASSERT_EQ(::chmod(quelle.c_str(), 0640), 0);
    ASSERT_EQ(::setxattr(quelle.c_str(), "user.xdg.comment", "Ferien", 6, 0), 0);
    ASSERT_EQ(::setxattr(quelle.c_str(), "user.bildschirmfoto", "1", 1, 0), 0);
    const struct timespec zeiten[2] = {{1'000'000'000, 111}, {1'500'000'000, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, quelle.c_str(), zeiten, 0), 0);

    uebernehmeAttribute(quelle, ziel);
    struct stat st {};
    ASSERT_EQ(::stat(ziel.c_str(), &st), 0); // before reading: a read may move the access time
    EXPECT_EQ(liesText(ziel), "neuer Inhalt");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);
    char wert[16] = {};
    EXPECT_EQ(::getxattr(ziel.c_str(), "user.xdg.comment", wert, sizeof wert), 6);
    EXPECT_STREQ(wert, "Ferien");
    EXPECT_EQ(::getxattr(ziel.c_str(), "user.bildschirmfoto", wert, sizeof wert), 1);
    EXPECT_EQ(Stand::von(ziel)->geaendert, 1'500'000'000'987'654'321);
}

TEST(Dateien, VerschiebenErsetztNie) {
    Testordner o;
    const Pfad a = o.schreibe("a", "A");
    const Pfad b = o.schreibe("b", "B");
    EXPECT_EQ(posixCode([&] { verschiebeExklusiv(a, b); }), EEXIST);
    EXPECT_EQ(posixCode([&] { verschiebe(a, b); }), EEXIST);
    EXPECT_EQ(liesText(a), "A");
    EXPECT_EQ(liesText(b), "B");
    verschiebeExklusiv(a, o / "c");
    EXPECT_EQ(liesText(o / "c"), "A");
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(posixCode([&] { verschiebeExklusiv(o / "fehlt", o / "d"); }), ENOENT);
}

TEST(Papierkorb, OrdnerPapierkorb) {
    Testordner o;
    std::filesystem::create_directories(o / "korb");
    const OrdnerPapierkorb korb(o / "korb");
    const Pfad erste = korb.wirf(o.schreibe("eins/bild.png", "1"));
    const Pfad zweite = korb.wirf(o.schreibe("zwei/bild.png", "2"));
    EXPECT_NE(erste, zweite);
    for (const Pfad& p : {erste, zweite}) {
        EXPECT_EQ(p.parent_path(), o / "korb");
        const std::string name = p.filename().native();
        EXPECT_EQ(name.substr(36), "-bild.png");
        EXPECT_FALSE(QUuid::fromString(QString::fromStdString(name.substr(0, 36))).isNull());
    }
    EXPECT_EQ(liesText(erste), "1");
    EXPECT_EQ(korb.ordner(o / "irgendwo/x.png"), o / "korb");

    const OrdnerPapierkorb fehlt(o / "gibtsnicht");
    const Pfad datei = o.schreibe("drei.png", "3");
    EXPECT_NE(posixCode([&] { fehlt.wirf(datei); }), 0);
    EXPECT_EQ(liesText(datei), "3");
    EXPECT_FALSE(std::filesystem::exists(o / "gibtsnicht"));
}

TEST(Papierkorb, SystemPapierkorbNachFreedesktop) {
    Testordner o;
    const SystemPapierkorb korb;
    const Pfad trash = o / "home/.local/share/Trash";
    const Pfad original = o.schreibe("Bilder/Grüsse #1 100%.png", "erstes");
    EXPECT_EQ(korb.ordner(original), trash / "files");
    EXPECT_FALSE(std::filesystem::exists(trash)); // asking creates nothing

    const Pfad erste = korb.wirf(original);
    EXPECT_EQ(erste, trash / "files/Grüsse #1 100%.png");
    EXPECT_EQ(liesText(erste), "erstes");
    EXPECT_FALSE(std::filesystem::exists(original));
    const std::string info = liesText(trash / "info/Grüsse #1 100%.png.trashinfo");
    const std::string ort = (o / "Bilder").native() + "/Gr%C3%BCsse%20%231%20100%25.png";
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + ort + "\nDeletionDate=", 0), 0u) << info;
    EXPECT_TRUE(QDateTime::fromString(
                    QString::fromStdString(info.substr(info.find("DeletionDate=") + 13, 19)), Qt::ISODate)
                    .isValid());

    // A taken name: another name, with its own info file.
    const Pfad zweite = korb.wirf(o.schreibe("Bilder/Grüsse #1 100%.png", "zweites"));
    EXPECT_NE(zweite, erste);
    EXPECT_EQ(zweite.parent_path(), trash / "files");
    EXPECT_TRUE(std::filesystem::exists(trash / "info" / (zweite.filename().native() + ".trashinfo")));
    EXPECT_EQ(liesText(erste), "erstes");

    // Taking back never replaces and removes the info file.
    o.schreibe("Bilder/Grüsse #1 100%.png", "neu");
    EXPECT_EQ(posixCode([&] { korb.holeZurueck(erste, original); }), EEXIST);
    EXPECT_EQ(liesText(original), "neu");
    std::filesystem::remove(original);
    korb.holeZurueck(erste, original);
    EXPECT_EQ(liesText(original), "erstes");
    EXPECT_FALSE(std::filesystem::exists(trash / "info/Grüsse #1 100%.png.trashinfo"));
    EXPECT_TRUE(std::filesystem::exists(trash / "info" / (zweite.filename().native() + ".trashinfo")));
}
