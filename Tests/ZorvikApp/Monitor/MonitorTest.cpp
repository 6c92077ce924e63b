// The brightness model: read-in, remembered levels, the per-display chain that writes only the newest
// level, software dimming and its base ramps, restores with their retry, the record that survives a
// crash, and the brightness keys' 16 steps.

#include "Monitor/Monitor.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Dateischreiber.hpp"

#include "Anzeigenhilfe.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::hardware;
using test::kurve;
using test::software;
using Welt = test::Anzeigenwelt;

float faktor(int stufe) {
    return static_cast<float>(double(stufe) * 0.85 / 100.0 + 0.15);
}

TEST(Monitorliste, GleicheBildschirmeBekommenIhreIDInDenSchluessel) {
    const auto liste = Monitor::anzeigen({{1, "A", "1-2-3"}, {2, "B", "1-2-3"}, {3, "C", "4-5-6"}});
    ASSERT_EQ(liste.size(), 3u);
    EXPECT_EQ(liste[0].kennung, QStringLiteral("1-2-3@1"));
    EXPECT_EQ(liste[1].kennung, QStringLiteral("1-2-3@2"));
    EXPECT_EQ(liste[2].kennung, QStringLiteral("4-5-6"));
    EXPECT_FALSE(liste[0].eindeutig);
    EXPECT_TRUE(liste[2].eindeutig);
    for (const Anzeige& a : liste) {
        EXPECT_EQ(a.wert, 100);
        EXPECT_EQ(a.hoechstwert, 100);
        EXPECT_FALSE(a.software);
    }
}

TEST(Einlesen, HardwarestufeOderSoftwareUndDanachDieGemerkteStufe) {
    Welt w;
    w.einstellungen->setze(QStringLiteral("helligkeitJeBildschirm"),
                           QVariantMap{{"4268-41156-1", 25}, {"0-0-0", 40}});
    w.eingelesen();
    // 30 of 60 is read as 50 %, then the remembered 25 % is written as 15 of 60.
    EXPECT_EQ(w.hw.geschrieben(), std::vector<int>{15});
    EXPECT_EQ(w.anzeige(hardware).hoechstwert, 60);
    EXPECT_EQ(w.anzeige(hardware).wert, 25);
    EXPECT_FALSE(w.anzeige(hardware).software);
    // No channel: software dimming to the remembered level.
    EXPECT_TRUE(w.anzeige(software).software);
    EXPECT_EQ(w.anzeige(software).wert, 40);
    EXPECT_EQ(w.rampen.tabellen[software], kurve().mal(faktor(40)));

    // A display that stays listed keeps its state through a refresh and is not read again.
    w.hw.leere();
    w.monitor->aktualisiere();
    EXPECT_TRUE(w.monitor->einlesen().empty());
    EXPECT_EQ(w.anzeige(hardware).wert, 25);
}

TEST(Einlesen, OhneGemerkteStufeBleibtDieGeleseneUndFehlendeRechteWerdenGenannt) {
    Welt w;
    w.einstellungen->setze(QStringLiteral("helligkeitJeBildschirm"), QStringLiteral("kein Verzeichnis"));
    w.hw.gesperrt = true;
    w.eingelesen();
    EXPECT_EQ(w.anzeige(hardware).wert, 50);
    EXPECT_EQ(w.anzeige(hardware).ohneRecht, std::nullopt);
    EXPECT_TRUE(w.hw.geschrieben().empty());

    Welt z;
    z.hw.gesperrt = true;
    z.hw.muell = 3;
    z.eingelesen();
    EXPECT_TRUE(z.anzeige(hardware).software);
    EXPECT_EQ(z.anzeige(hardware).ohneRecht, QStringLiteral("/dev/i2c-5"));

    Welt null;
    null.hw.hoechstwert = 0;
    null.eingelesen();
    EXPECT_TRUE(null.anzeige(hardware).software);
}

TEST(Einlesen, GleicheBildschirmeWerdenWederGemerktNochWiederhergestellt) {
    Welt w;
    w.gefunden = Monitor::anzeigen({{software, "A", "0-0-0"}, {71, "B", "0-0-0"}});
    w.rampen.tabellen[71] = kurve();
    w.einstellungen->setze(QStringLiteral("helligkeitJeBildschirm"), QVariantMap{{"0-0-0", 40}});
    Monitor& m = w.eingelesen();
    EXPECT_EQ(w.anzeige(software).wert, 100);
    EXPECT_EQ(w.rampen.tabellen[software], kurve());
    EXPECT_EQ(m.setze(software, 60), nullptr);
    EXPECT_EQ(w.anzeige(software).wert, 60);
    EXPECT_EQ(m.gemerkt(), (std::map<QString, int>{{"0-0-0", 40}}));
}

TEST(Setzen, EinSchubSchreibtNurDieNeuesteStufe) {
    Welt w;
    Monitor& m = w.eingelesen();
    w.hw.leere();
    std::shared_ptr<Aufgabe> letzte;
    for (int stufe : {10, 20, 30, 40, 50})
        letzte = m.setze(hardware, stufe);
    EXPECT_EQ(w.anzeige(hardware).wert, 50);
    Welt::warte(letzte);
    EXPECT_EQ(w.hw.geschrieben(), std::vector<int>{30});
    EXPECT_EQ(m.gemerkt().at("4268-41156-1"), 50);

    // While one write hangs, later requests lead to one more write, with the newest level.
    w.hw.leere();
    w.hw.halteAn();
    m.setze(hardware, 10);
    ASSERT_TRUE(test::warteBis([&] { return w.hw.wartet(); }));
    for (int stufe : {20, 30, 40})
        letzte = m.setze(hardware, stufe);
    w.hw.lasse();
    Welt::warte(letzte);
    EXPECT_EQ(w.hw.geschrieben(), (std::vector<int>{6, 24}));

    // Levels are clamped.
    Welt::warte(m.setze(hardware, 150));
    EXPECT_EQ(w.anzeige(hardware).wert, 100);
    Welt::warte(m.setze(hardware, -5));
    EXPECT_EQ(w.anzeige(hardware).wert, 0);
    EXPECT_EQ(m.setze(99, 50), nullptr);
}

TEST(Setzen, ScheiterndeHardwareDimmtPerSoftware) {
    Welt w;
    Monitor& m = w.eingelesen();
    w.hw.fehlschreiben = 1;
    Welt::warte(m.setze(hardware, 50));
    EXPECT_TRUE(w.anzeige(hardware).software);
    EXPECT_EQ(w.anzeige(hardware).wert, 50);
    EXPECT_EQ(w.rampen.tabellen[hardware], kurve().mal(faktor(50)));

    // Hardware and ramps both fail: the level before the request comes back, with the failure.
    Welt z;
    Monitor& n = z.eingelesen();
    Welt::warte(n.setze(hardware, 75));
    z.hw.fehlschreiben = 1;
    z.rampen.setzenScheitert = true;
    Welt::warte(n.setze(hardware, 20));
    EXPECT_EQ(z.anzeige(hardware).wert, 75);
    EXPECT_EQ(z.anzeige(hardware).fehler, Monitor::dimmenGescheitert);
}

TEST(Software, DieErstenRampenBleibenDieGrundlage) {
    Welt w;
    Monitor& m = w.eingelesen();
    EXPECT_EQ(m.setze(software, 50), nullptr);
    EXPECT_EQ(m.setze(software, 0), nullptr);
    EXPECT_EQ(w.rampen.tabellen[software], kurve().mal(0.15f));
    EXPECT_EQ(m.setze(software, 100), nullptr);
    EXPECT_EQ(w.rampen.tabellen[software], kurve());
    EXPECT_EQ(m.gemerkt().at("0-0-0"), 100);

    m.setze(software, 30);
    m.stelleGammaWiederHer();
    EXPECT_EQ(w.rampen.tabellen[software], kurve());
    EXPECT_TRUE(m.gesichert().empty());
}

TEST(Software, GescheiterteWiederherstellungWirdWiederholt) {
    Welt w;
    Monitor& m = w.eingelesen();
    m.setze(software, 30);
    w.rampen.setzenScheitert = true;
    m.stelleGammaWiederHer(std::set<std::uint32_t>{software});
    EXPECT_EQ(w.anzeige(software).fehler, Monitor::nichtZurueckgesetzt);
    EXPECT_EQ(m.gesichert().size(), 1u);
    const int bisher = w.rampen.setzungen;
    ASSERT_TRUE(test::warteBis([&] { return w.rampen.setzungen > bisher; }));

    w.rampen.setzenScheitert = false;
    ASSERT_TRUE(test::warteBis([&] { return m.gesichert().empty(); }));
    EXPECT_EQ(w.rampen.tabellen[software], kurve());
    EXPECT_EQ(w.anzeige(software).fehler, std::nullopt);
}

// The ramps the record on disk holds for a display, none without a record.
std::optional<Farbtabellen::Tabelle> aufgezeichnet(const Pfad& ablage, std::uint32_t id) {
    QFile datei(pfadText(ablage));
    if (!datei.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto kurve = [](const QJsonValue& wert) {
        std::vector<float> k;
        for (const QJsonValue& v : wert.toArray())
            k.push_back(float(v.toDouble()));
        return k;
    };
    for (const QJsonValue& wert :
         QJsonDocument::fromJson(datei.readAll()).object().value(QStringLiteral("anzeigen")).toArray()) {
        const QJsonObject e = wert.toObject();
        if (std::uint32_t(e.value(QStringLiteral("id")).toDouble()) == id)
            return Farbtabellen::Tabelle{kurve(e.value(QStringLiteral("rot"))),
                                         kurve(e.value(QStringLiteral("gruen"))),
                                         kurve(e.value(QStringLiteral("blau")))};
    }
    return std::nullopt;
}

// The ramps a display has when first seen are on disk before any step changes them: a kill right after the
// first step still finds them. A step asked for before then is made as soon as they are; ramps someone
// else set meanwhile are recorded before a step dims from them.
TEST(Absturz, DieRampenSindVorDemErstenSchrittAufPlatte) {
    Welt w;
    const Pfad ablage = w.ordner / "daten/gamma.json";
    std::vector<std::optional<Farbtabellen::Tabelle>> vorJederSetzung;
    w.rampen.vorSetzen = [&](std::uint32_t id) {
        if (id == software)
            vorJederSetzung.push_back(aufgezeichnet(ablage, software));
    };
    Monitor& m = w.baue(ablage);
    // Asked for in the same turn as the display was first seen.
    m.aktualisiere();
    m.setze(software, 50);
    ASSERT_TRUE(test::warteBis([&] { return w.rampen.tabellen[software] == kurve().mal(faktor(50)); }));
    // Once recorded, each step goes at once.
    m.setze(software, 30);
    EXPECT_EQ(w.rampen.tabellen[software], kurve().mal(faktor(30)));
    ASSERT_EQ(vorJederSetzung.size(), 2u);
    for (const auto& aufPlatte : vorJederSetzung)
        EXPECT_EQ(aufPlatte, kurve());

    // Killed while dimmed: the next start gives the display back its ramps.
    w.monitor.reset();
    w.baue(ablage);
    EXPECT_EQ(w.rampen.tabellen[software], kurve());

    // Someone else sets other ramps after the display was seen: they are recorded before a step dims
    // from them, and a kill gives back theirs. Without a remembered level the start only sees the display
    // (a display we have dimmed keeps the ramps we dim from).
    w.einstellungen->entferne(QStringLiteral("helligkeitJeBildschirm"));
    Monitor& n = w.eingelesen(ablage);
    // However slow the machine, the display is seen and recorded before they change it.
    ASSERT_TRUE(test::warteBis([&] { return aufgezeichnet(ablage, software) == kurve(); }));
    ASSERT_TRUE(Dateischreiber::geteilt().leere());
    QCoreApplication::processEvents();
    Farbtabellen::Tabelle fremd = kurve().mal(0.8f);
    w.rampen.tabellen[software] = fremd;
    vorJederSetzung.clear();
    EXPECT_EQ(n.setze(software, 40), nullptr);
    // Not before the record holds them.
    EXPECT_EQ(w.rampen.tabellen[software], fremd);
    EXPECT_EQ(w.anzeige(software).wert, 40);
    ASSERT_TRUE(test::warteBis([&] { return w.rampen.tabellen[software] == fremd.mal(faktor(40)); }));
    ASSERT_EQ(vorJederSetzung.size(), 1u);
    EXPECT_EQ(vorJederSetzung[0], fremd);
    w.monitor.reset();
    w.baue(ablage);
    EXPECT_EQ(w.rampen.tabellen[software], fremd);
}

TEST(Absturz, DieAbgelegtenRampenKommenBeimNaechstenStartZurueck) {
    Welt w;
    const Pfad ablage = w.ordner / "daten/gamma.json";
    w.eingelesen(ablage).setze(software, 50);
    ASSERT_TRUE(test::warteBis([&] { return w.rampen.tabellen[software] == kurve().mal(faktor(50)); }));
    ASSERT_TRUE(std::filesystem::exists(ablage));
    // The process ends without restoring: the X server keeps the dimmed ramps.
    w.monitor.reset();
    ASSERT_EQ(w.rampen.tabellen[software], kurve().mal(faktor(50)));

    w.baue(ablage);
    EXPECT_EQ(w.rampen.tabellen[software], kurve());
    ASSERT_TRUE(Dateischreiber::geteilt().leere());
    EXPECT_FALSE(std::filesystem::exists(ablage));

    // Ramps someone else changed meanwhile are left alone, and the record goes.
    w.eingelesen(ablage).setze(software, 50);
    ASSERT_TRUE(test::warteBis([&] { return w.rampen.tabellen[software] == kurve().mal(faktor(50)); }));
    w.monitor.reset();
    Farbtabellen::Tabelle fremd = kurve().mal(0.5f);
    fremd.gruen[1] = 0.9f;
    w.rampen.tabellen[software] = fremd;
    w.baue(ablage);
    EXPECT_EQ(w.rampen.tabellen[software], fremd);
    ASSERT_TRUE(Dateischreiber::geteilt().leere());
    EXPECT_FALSE(std::filesystem::exists(ablage));
}

TEST(Tasten, SechzehnStufen) {
    struct Fall {
        int wert;
        bool heller;
        int stufe;
        int erwartet;
    };
    const Fall faelle[] = {{50, true, 9, 56}, {50, false, 7, 44},   {97, true, 16, 100},
                           {0, false, 0, 0},  {100, true, 16, 100}, {6, true, 2, 13}};
    for (const Fall& f : faelle) {
        Welt w;
        w.unter = software;
        Monitor& m = w.eingelesen();
        m.setze(software, f.wert);
        EXPECT_TRUE(m.taste(f.heller, {}, false, false));
        EXPECT_EQ(w.anzeige(software).wert, f.erwartet) << f.wert;
        ASSERT_EQ(w.meldungen.size(), 1u);
        const auto& gemeldet = std::get<meldung::Helligkeit>(w.meldungen.front());
        EXPECT_EQ(gemeldet.name, QStringLiteral("screen"));
        EXPECT_EQ(gemeldet.stufe, f.stufe) << f.wert;
    }
}

TEST(Tasten, WelcherBildschirm) {
    struct Fall {
        const char* name;
        bool eingebaut;
        std::optional<std::uint32_t> unter;
        bool control;
        bool andere;
        std::optional<bool> einstellung;
        std::optional<std::uint32_t> erwartet;
    };
    const Fall faelle[] = {
        {"unter dem Zeiger", false, software, false, false, {}, software},
        {"Control ohne eingebauten", false, hardware, true, false, {}, hardware},
        {"Umschalt, Alt oder Super", false, software, false, true, {}, std::nullopt},
        {"ausgeschaltet", false, software, false, false, false, std::nullopt},
        {"eingeschaltet", false, software, false, false, true, software},
        {"ungelisteter Bildschirm", false, 5, false, false, {}, std::nullopt},
        {"eingebauter ohne Control", true, software, false, false, {}, std::nullopt},
        {"eingebauter mit Control", true, software, true, false, {}, software},
        {"Control, zwei externe, Zeiger auf dem eingebauten", true, 5, true, false, {}, std::nullopt},
    };
    for (const Fall& f : faelle) {
        Welt w;
        w.eingebaut = f.eingebaut;
        w.unter = f.unter;
        if (f.einstellung)
            w.einstellungen->setze(QStringLiteral("helligkeitstasten"), *f.einstellung);
        Monitor& m = w.baue();
        m.aktualisiere();
        EXPECT_EQ(m.ziel({}, f.control, f.andere), f.erwartet) << f.name;
        EXPECT_EQ(m.taste(true, {}, f.control, f.andere), f.erwartet.has_value()) << f.name;
    }

    // With a built-in display and only one external one, Control reaches that one from anywhere.
    Welt w;
    w.eingebaut = true;
    w.gefunden = Monitor::anzeigen({{software, "screen", "0-0-0"}});
    Monitor& m = w.baue();
    m.aktualisiere();
    EXPECT_EQ(m.ziel({}, true, false), software);
}

} // namespace
} // namespace zorvik
