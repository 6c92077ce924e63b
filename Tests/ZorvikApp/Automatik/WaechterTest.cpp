#include "Sitzung/Waechter.hpp"

#include "Tausch/Dateien.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Warten.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

const Waechter::Zeiten kurz{150ms, 80ms, 600ms};

// A watcher on a folder of a fresh test folder, recording everything it reports.
struct Beobachtung {
    Testordner ordner;
    Pfad pfad = ordner / "beobachtet";
    Pfad basis;
    bool videos = false;
    QList<QList<Pfad>> stapel;
    std::map<Pfad, std::int64_t> groesseBeiUebergabe;
    QList<std::optional<QString>> lesefehler;
    QList<bool> status;
    int gelesen = 0;
    int posten = 0;
    std::unique_ptr<Waechter> waechter;

    Beobachtung() {
        std::filesystem::create_directories(pfad);
        basis = echterPfad(pfad);
    }

    void starte(Waechter::Zeiten zeiten = kurz, bool ordnerDa = true) {
        Waechter::Aufbau aufbau;
        aufbau.ordner = basis;
        aufbau.zeiten = zeiten;
        aufbau.videos = [this] { return videos; };
        aufbau.ordnerStatus = [this](bool da) { status.append(da); };
        aufbau.gelesen = [this](const Pfad&) { ++gelesen; };
        aufbau.lesefehler = [this](const std::optional<QString>& text) { lesefehler.append(text); };
        aufbau.melde = [this](const QList<Pfad>& dateien) {
            stapel.append(dateien);
            for (const Pfad& d : dateien) {
                std::error_code f;
                groesseBeiUebergabe[d] = static_cast<std::int64_t>(std::filesystem::file_size(d, f));
            }
        };
        waechter = std::make_unique<Waechter>(std::move(aufbau));
        ASSERT_TRUE(waechter->starte());
        if (ordnerDa) {
            ASSERT_TRUE(warteBis([&] { return gelesen > 0; }));
        }
    }

    QList<Pfad> alle() const {
        QList<Pfad> liste;
        for (const auto& s : stapel)
            liste.append(s);
        return liste;
    }

    bool uebergeben(const Pfad& datei) const { return alle().contains(datei); }

    Pfad schreibe(const std::string& name, const QByteArray& inhalt = QByteArray(2000, 'x')) const {
        const Pfad ziel = basis / name;
        std::ofstream aus(ziel, std::ios::binary | std::ios::trunc);
        aus.write(inhalt.constData(), inhalt.size());
        return ziel;
    }

    // Writes a fresh file and waits until it is handed over, then lets one more settle and batch window
    // pass: whatever an earlier event would have handed over has arrived by then.
    void wartePosten() {
        const Pfad datei = schreibe("posten-" + std::to_string(++posten) + ".png");
        ASSERT_TRUE(warteBis([&] { return uebergeben(datei); }));
        laufe(kurz.ruhe * 2 + kurz.buendel);
    }
};

void altesDatum(const Pfad& datei) {
    std::filesystem::last_write_time(datei, std::filesystem::last_write_time(datei) - 1h);
}

} // namespace

TEST(Waechter, StueckweiseGeschriebeneDateiKommtEinmalUndVollstaendig) {
    Beobachtung b;
    const Waechter::Zeiten zeiten{400ms, 80ms, 600ms};
    b.starte(zeiten);
    const Pfad datei = b.basis / "Bildschirmfoto.png";
    {
        std::ofstream aus(datei, std::ios::binary);
        for (int i = 0; i < 8; ++i) {
            aus << std::string(4096, 'x');
            aus.flush();
            laufe(50ms);
        }
    }
    const auto ende = static_cast<std::int64_t>(std::filesystem::file_size(datei));
    ASSERT_TRUE(warteBis([&] { return !b.stapel.isEmpty(); }));
    EXPECT_EQ(b.stapel.first(), QList<Pfad>{datei});
    EXPECT_EQ(b.groesseBeiUebergabe[datei], ende);
    b.wartePosten();
    EXPECT_EQ(b.alle().count(datei), 1);
}

TEST(Waechter, VersteckterNameErstNachDemUmbenennen) {
    Beobachtung b;
    b.starte();
    const Pfad versteckt = b.schreibe(".Bildschirmfoto.png");
    const Pfad sichtbar = b.basis / "Bildschirmfoto.png";
    std::filesystem::rename(versteckt, sichtbar);
    ASSERT_TRUE(warteBis([&] { return b.uebergeben(sichtbar); }));
    b.wartePosten();
    EXPECT_EQ(b.alle().count(sichtbar), 1);
    EXPECT_FALSE(b.uebergeben(versteckt));
}

TEST(Waechter, BestandZaehltErstNachEinerAenderung) {
    Beobachtung b;
    const Pfad alt = b.schreibe("alt.jpg");
    altesDatum(alt);
    b.starte();

    // An event that leaves inode, size and modification time alone hands nothing over.
    ASSERT_EQ(::chmod(alt.c_str(), 0600), 0);
    b.wartePosten();
    EXPECT_FALSE(b.uebergeben(alt));

    {
        std::ofstream aus(alt, std::ios::binary | std::ios::app);
        aus << "mehr";
    }
    ASSERT_TRUE(warteBis([&] { return b.uebergeben(alt); }));
    b.wartePosten();
    EXPECT_EQ(b.alle().count(alt), 1);
}

TEST(Waechter, Kandidaten) {
    Testordner ordner;
    const Pfad d = ordner / "d";
    std::filesystem::create_directories(d / "ordner.png");
    const auto datei = [&](const std::string& name) {
        std::ofstream(d / name) << "x";
        return d / name;
    };
    datei("bild.png");
    std::filesystem::create_symlink(d / "bild.png", d / "link.png");
    std::filesystem::create_symlink(d / "fehlt.png", d / "tot.png");
    markiereAlsErgebnis(datei("markiert.png"), QStringLiteral("1"));
    const struct {
        std::string name;
        bool videos;
        bool kandidat;
    } faelle[] = {
        {"bild.png", false, true},      {"GROSS.PNG", false, true},       {"foto.JPEG", false, true},
        {"foto.jpg", false, true},      {".versteckt.png", false, false}, {"notiz.txt", false, false},
        {"clip.mov", false, false},     {"clip.mov", true, true},         {"film.MP4", true, true},
        {"ordner.png", false, false},   {"link.png", false, false},       {"tot.png", false, false},
        {"markiert.png", false, false}, {"ohne", false, false},
    };
    for (const auto& f : faelle) {
        if (!std::filesystem::exists(std::filesystem::symlink_status(d / f.name)))
            datei(f.name);
        EXPECT_EQ(Waechter::istKandidat(d / f.name, f.videos), f.kandidat)
            << f.name << " videos " << f.videos;
    }
    // Gone before its test: no candidate; a file that cannot be examined goes on to the settle wait.
    EXPECT_FALSE(Waechter::istKandidat(d / "weg.png", false));
}

TEST(Waechter, NurObersteEbeneUndNurEchteBilder) {
    Beobachtung b;
    std::filesystem::create_directories(b.basis / "unter");
    const Pfad aussen = b.ordner.schreibe("aussen/bild.png", QByteArray(100, 'x'));
    const Pfad neben = b.ordner.schreibe("neben/markiert.png", QByteArray(100, 'x'));
    markiereAlsErgebnis(neben, QStringLiteral("1"));
    b.starte();

    b.schreibe("unter/tief.png");
    std::filesystem::create_symlink(aussen, b.basis / "link.png");
    std::filesystem::rename(neben, b.basis / "markiert.png"); // as a swap puts its marked result in place
    b.schreibe("notiz.txt");
    const Pfad clip = b.schreibe("clip.mov");
    const Pfad gross = b.schreibe("GROSS.PNG");
    const Pfad jpeg = b.schreibe("c.jpeg");
    ASSERT_TRUE(warteBis([&] { return !b.stapel.isEmpty(); }));
    EXPECT_EQ(b.stapel.first(), (QList<Pfad>{gross, jpeg}));
    b.wartePosten();
    EXPECT_EQ(b.alle(), (QList<Pfad>{gross, jpeg, b.basis / "posten-1.png"}));

    // Videos count once the setting asks for them, read at each candidate test.
    b.videos = true;
    const Pfad film = b.schreibe("film.mp4");
    ASSERT_TRUE(warteBis([&] { return b.uebergeben(film); }));
    EXPECT_FALSE(b.uebergeben(clip)); // unchanged since it was turned away
}

TEST(Waechter, DateienEinesFenstersBildenEinenSortiertenStapel) {
    Beobachtung b;
    const Waechter::Zeiten zeiten{150ms, 500ms, 600ms};
    b.starte(zeiten);
    const Pfad zwei = b.schreibe("b.png");
    laufe(50ms);
    const Pfad eins = b.schreibe("a.png");
    ASSERT_TRUE(warteBis([&] { return !b.stapel.isEmpty(); }));
    EXPECT_EQ(b.stapel.first(), (QList<Pfad>{eins, zwei}));

    const Pfad drei = b.schreibe("c.png");
    ASSERT_TRUE(warteBis([&] { return b.stapel.size() == 2; }));
    EXPECT_EQ(b.stapel.last(), QList<Pfad>{drei});
}

TEST(Waechter, OrdnerVerschwindetUndKommtWieder) {
    Beobachtung b;
    b.schreibe("alt.png");
    b.starte();
    ASSERT_TRUE(warteBis([&] { return !b.status.isEmpty(); }));
    EXPECT_EQ(b.status, QList<bool>{true});

    std::filesystem::remove_all(b.pfad);
    ASSERT_TRUE(warteBis([&] { return b.status.last() == false; }));
    for (const auto& text : b.lesefehler)
        EXPECT_FALSE(text) << text->toStdString();

    // A file written right after the folder is back is found although no watch was on it yet.
    std::filesystem::create_directories(b.pfad);
    const Pfad neu = b.schreibe("neu.png");
    ASSERT_TRUE(warteBis([&] { return b.status.last() == true && b.uebergeben(neu); }));
    EXPECT_FALSE(b.lesefehler.last());
    b.wartePosten();
    EXPECT_EQ(b.alle().count(neu), 1);
}

TEST(Waechter, OrdnerFehltBeimStart) {
    Beobachtung b;
    std::filesystem::remove(b.pfad);
    b.starte(kurz, false);
    ASSERT_TRUE(warteBis([&] { return !b.status.isEmpty(); }));
    EXPECT_EQ(b.status, QList<bool>{false});
    EXPECT_EQ(b.gelesen, 0);

    std::filesystem::create_directories(b.pfad);
    const Pfad neu = b.schreibe("neu.png");
    ASSERT_TRUE(warteBis([&] { return b.status.last() == true && b.uebergeben(neu); }));
}

TEST(Waechter, UeberlaufLiestEinmalNeuOhneDoppelte) {
    Beobachtung b;
    const Pfad a = b.schreibe("a.png");
    const Pfad c = b.schreibe("c.png");
    altesDatum(a);
    altesDatum(c);
    b.starte();
    ASSERT_EQ(b.lesefehler.size(), 1);

    // Nothing reads the queue while this runs: alternating attribute changes are not merged, so the
    // kernel's queue runs over and drops what follows.
    const Pfad vorher = b.schreibe("vorher.png");
    int grenze = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> grenze;
    for (int i = 0; i < grenze / 2 + 100; ++i) {
        ASSERT_EQ(::chmod(a.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(c.c_str(), 0644), 0);
    }
    const Pfad verloren1 = b.schreibe("verloren1.png");
    const Pfad verloren2 = b.schreibe("verloren2.png");

    ASSERT_TRUE(
        warteBis([&] { return b.uebergeben(vorher) && b.uebergeben(verloren1) && b.uebergeben(verloren2); }));
    b.wartePosten();
    for (const Pfad& p : {vorher, verloren1, verloren2})
        EXPECT_EQ(b.alle().count(p), 1) << p;
    EXPECT_FALSE(b.uebergeben(a));
    EXPECT_FALSE(b.uebergeben(c));
    // The start's listing and one re-read, each reading the folder in full.
    EXPECT_EQ(b.lesefehler, (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
}

TEST(Waechter, ZurueckgelegteDateiIstKeineNeue) {
    Beobachtung b;
    const Pfad imKorb = b.ordner.schreibe("korb/zurueck.png", QByteArray(500, 'x'));
    b.starte();
    const Pfad ziel = b.basis / "zurueck.png";
    std::filesystem::rename(imKorb, ziel);
    b.waechter->uebergehe(ziel);
    b.wartePosten();
    EXPECT_FALSE(b.uebergeben(ziel));
}

TEST(Waechter, NachDemStoppKommtNichtsMehr) {
    Beobachtung b;
    b.starte();
    const Pfad datei = b.schreibe("spaet.png");
    laufe(kurz.ruhe / 2);
    b.waechter->stoppe();
    b.schreibe("danach.png");
    laufe(kurz.ruhe * 3 + kurz.buendel * 2);
    EXPECT_TRUE(b.stapel.isEmpty());
}

TEST(Waechter, LeereDateiErstNachDerLeerfrist) {
    Beobachtung b;
    b.starte();
    QElapsedTimer uhr;
    uhr.start();
    const Pfad leer = b.schreibe("leer.png", QByteArray());
    const Pfad voll = b.schreibe("voll.png");
    ASSERT_TRUE(warteBis([&] { return b.uebergeben(voll); }));
    EXPECT_FALSE(b.uebergeben(leer));
    ASSERT_TRUE(warteBis([&] { return b.uebergeben(leer); }));
    EXPECT_GE(uhr.elapsed(), kurz.leer.count());
    EXPECT_EQ(b.alle().count(leer), 1);
}

TEST(Waechter, Lesefehler) {
    {
        // Entries whose state cannot be taken although they are there (links that point at themselves).
        Beobachtung b;
        std::filesystem::create_symlink("schlaufe1.png", b.basis / "schlaufe1.png");
        b.starte();
        EXPECT_EQ(b.lesefehler, QList<std::optional<QString>>{QStringLiteral("1 Datei nicht lesbar")});
    }
    {
        const Sprache::Vorgabe deutsch(QStringLiteral("de"));
        Beobachtung b;
        std::filesystem::create_symlink("schlaufe1.png", b.basis / "schlaufe1.png");
        std::filesystem::create_symlink("schlaufe2.jpg", b.basis / "schlaufe2.jpg");
        b.starte();
        EXPECT_EQ(b.lesefehler, QList<std::optional<QString>>{QStringLiteral("2 Dateien nicht lesbar")});
        b.wartePosten();
        EXPECT_EQ(b.alle(), QList<Pfad>{b.basis / "posten-1.png"});
    }
    {
        // A file where the folder should be: it is there but cannot be listed.
        Beobachtung b;
        std::filesystem::remove(b.pfad);
        std::ofstream(b.pfad) << "x";
        b.starte(kurz, false);
        ASSERT_TRUE(warteBis([&] { return !b.lesefehler.isEmpty() && !b.status.isEmpty(); }));
        EXPECT_EQ(b.lesefehler, QList<std::optional<QString>>{QStringLiteral("Ordner nicht lesbar")});
        EXPECT_EQ(b.status, QList<bool>{false});
        EXPECT_EQ(b.gelesen, 0);
    }
}
