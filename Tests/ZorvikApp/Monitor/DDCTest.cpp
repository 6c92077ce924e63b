// DDC/CI messages and replies, EDID identities, the matching of displays to DRM connectors, and the
// request–pause–reply sequence against a fake monitor behind the i2c seam.

#include "Monitor/DDC.hpp"
#include "Monitor/I2C.hpp"

#include "Anzeigenhilfe.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The checksum also covers two bytes absent from the message: destination 0x6e and source 0x51.
// For the request, 6e ^ 51 ^ 82 ^ 01 ^ 10 = ac. The value 300 goes out as 01 2c, high byte first,
// and ends in 85.
TEST(DDCNachrichten, TragenIhrePruefsumme) {
    struct Fall {
        const char* name;
        QByteArray nachricht;
        QByteArray erwartet;
    };
    const Fall faelle[] = {
        {"Pruefsumme", DDC::mitPruefsumme(hex("820110")), hex("820110ac")},
        {"Frage Helligkeit", DDC::frage(0x10), hex("820110ac")},
        {"Setzen 300", DDC::setzen(0x10, 300), hex("840310012c85")},
        {"Setzen 0", DDC::setzen(0x10, 0), hex("8403100000a8")},
        {"Setzen 100", DDC::setzen(0x10, 100), hex("8403100064cc")},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(f.nachricht.toHex(' '), f.erwartet.toHex(' ')) << f.name;
}

// A valid reply: max 100, current 50.
QByteArray gueltig() {
    QByteArray a = hex("6e88020010000064"
                       "0032");
    // Replies start their checksum from 0x50, unlike the messages sent to the monitor. XORed over
    // these ten bytes it gives 0xf2, which becomes the eleventh byte.
    std::uint8_t summe = 0x50;
    for (char c : a)
        summe ^= std::uint8_t(c);
    return a + char(summe);
}

TEST(DDCAntwort, NimmtNurGueltigeAntworten) {
    ASSERT_EQ(DDC::antwort(gueltig(), 0x10), (DDC::Helligkeit{50, 100}));

    // Changes one byte and leaves the old checksum in place. Wrapped in `mitSumme` the reply adds
    // up again, so a rejection must come from the changed field and not from the checksum.
    const auto geaendert = [](int stelle, char wert) {
        QByteArray a = gueltig();
        a[stelle] = wert;
        return a;
    };
    const auto mitSumme = [](QByteArray a) {
        std::uint8_t summe = 0x50;
        // Covers bytes 0 to 9 only; including the old checksum at index 10 would give a wrong
        // result.
        for (int i = 0; i < 10; ++i)
            summe ^= std::uint8_t(a[i]);
        a[10] = char(summe);
        return a;
    };
    struct Fall {
        const char* name;
        QByteArray antwort;
    };
    // Offset 2 is the reply opcode, 3 the result code and 4 the feature code. The short case lacks
    // just its checksum, and the wrong checksum differs by a single bit, f3 instead of f2.
    const Fall abgelehnt[] = {
        {"zehn Bytes", gueltig().left(10)},
        {"Fehlercode", mitSumme(geaendert(3, 1))},
        {"anderer Code", mitSumme(geaendert(4, 0x12))},
        {"keine Antwort auf VCP", mitSumme(geaendert(2, 0x03))},
        {"falsche Pruefsumme", geaendert(10, char(gueltig()[10] ^ 0x01))},
        {"Nullen", QByteArray(11, '\0')},
    };
    for (const Fall& f : abgelehnt)
        EXPECT_EQ(DDC::antwort(f.antwort, 0x10), std::nullopt) << f.name;
}

TEST(Farbtabellen, MalVervielfachtJedenEintrag) {
    // The three channels have different lengths, so the product has to keep each one's own length.
    const Farbtabellen::Tabelle t{{0.0f, 0.5f, 1.0f}, {0.2f, 0.4f}, {1.0f}};
    EXPECT_EQ(t.mal(0.5f), (Farbtabellen::Tabelle{{0.0f, 0.25f, 0.5f}, {0.1f, 0.2f}, {0.5f}}));
    // Unclamped: a factor above one may leave the range.
    EXPECT_FLOAT_EQ(t.mal(2.0f).rot[2], 2.0f);
}

TEST(EDID, IdentitaetAusHerstellerUndModell) {
    // The serial number 7 does not appear in the expected identity: two units of the same model
    // are equal here, which is why matching has to deal with duplicates.
    EXPECT_EQ(I2C::identitaet(test::edid(0x10AC, 0xA0C4, 7)), (I2C::Identitaet{0x10AC, 0xA0C4}));
    EXPECT_EQ(I2C::identitaet(test::edid(0, 0xA0C4, 7)), std::nullopt);
    QByteArray kaputt = test::edid(0x10AC, 1, 1);
    // Breaks the fixed header. The checksum no longer fits either, as the last byte is not
    // computed again.
    kaputt[1] = 0;
    EXPECT_EQ(I2C::identitaet(kaputt), std::nullopt);
    EXPECT_EQ(I2C::identitaet(QByteArray()), std::nullopt);
}

TEST(Zuordnung, NurEindeutigeIdentitaeten) {
    using I = I2C::Identitaet;
    const I dell{1, 10}, lg{2, 20};
    struct Fall {
        const char* name;
        std::map<std::uint32_t, I> bildschirme;
        std::vector<std::optional<I>> dienste;
        std::optional<std::size_t> erwartet;
    };
    // The expected number is an index into the connector list, asked for display 7. In the first
    // case its identity stands at index 2, behind another display's connector and one without
    // identity. Duplicates on either side give no match, since picking one could send a level to
    // the wrong monitor.
    const Fall faelle[] = {
        {"eindeutig", {{7, dell}, {8, lg}}, {lg, std::nullopt, dell}, 2},
        {"zwei gleiche Bildschirme", {{7, dell}, {8, dell}}, {dell, dell}, std::nullopt},
        {"zwei passende Anschluesse", {{7, dell}}, {dell, dell}, std::nullopt},
        {"kein passender Anschluss", {{7, dell}}, {lg}, std::nullopt},
        {"Bildschirm ohne Identitaet", {{8, lg}}, {lg}, std::nullopt},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(I2C::zuordne(7, f.bildschirme, f.dienste), f.erwartet) << f.name;
}

TEST(Sysfs, FindetDieAdapterExternerAnschluesse) {
    test::Testordner ordner;
    const QByteArray hdmi = test::edid(0x10AC, 0xA0C4, 1);
    const QByteArray dp = test::edid(0x1E6D, 0x5B11, 2);
    // The first two connectors qualify, one by link and one by child entry. The others drop out as
    // a built-in panel, a disconnected port, a port without an adapter, and the card's own entry.
    test::baueSysfs(ordner, {
                                {"card0-HDMI-A-1", hdmi, "i2c-5"},
                                {"card0-DP-1", dp, "i2c-7", true},
                                {"card0-eDP-1", test::edid(0x30E4, 1, 3), "i2c-2"},
                                {"card0-HDMI-A-2", test::edid(0x4C2D, 1, 4), "i2c-6", false, false},
                                {"card0-DP-2", test::edid(0x4C2D, 2, 5), ""},
                                {"card1", {}, ""},
                            });
    // DP-1 comes first although it was created second, so the result does not follow creation
    // order. Names lose their card prefix, and the bus path joins the given device folder with the
    // adapter's name.
    const auto liste = I2C::anschluesse(ordner / "sys", "/dev");
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0].name, QStringLiteral("DP-1"));
    EXPECT_EQ(liste[0].bus, Pfad("/dev/i2c-7"));
    EXPECT_EQ(liste[0].identitaet, I2C::identitaet(dp));
    EXPECT_EQ(liste[1].name, QStringLiteral("HDMI-A-1"));
    EXPECT_EQ(liste[1].bus, Pfad("/dev/i2c-5"));
    EXPECT_EQ(liste[1].identitaet, I2C::identitaet(hdmi));
}

// A display with output ID 60 on HDMI-A-1 (i2c-5), behind a fake monitor.
struct Aufbau {
    test::Testordner ordner;
    test::FalscherMonitor monitor;
    DDC ddc;

    Aufbau() {
        const QByteArray e = test::edid(0x10AC, 0xA0C4, 1);
        test::baueSysfs(ordner, {{"card0-HDMI-A-1", e, "i2c-5"}});
        I2C::Wege wege;
        wege.online = [e] { return std::map<std::uint32_t, I2C::Identitaet>{{60, *I2C::identitaet(e)}}; };
        wege.sys = ordner / "sys";
        // Only shapes the path: the fake device opens nothing and logs just the file name.
        wege.dev = "/dev";
        wege.geraet = monitor.geraet();
        ddc = I2C::ddc(std::move(wege));
        // Logs the pause as well as sleeping it, which lets the tests below check its length and
        // its place between request and reply.
        ddc.warte = monitor.warte();
    }
};

TEST(DDCFolge, FrageWartetVierzigMillisekundenVorDerAntwort) {
    Aufbau a;
    EXPECT_EQ(a.ddc.liesHelligkeit(60), (DDC::Helligkeit{30, 60}));
    // The read asks for 11 bytes, the full length of a brightness reply including its checksum.
    EXPECT_EQ(a.monitor.protokoll(),
              (QStringList{"schreibe i2c-5 37: 51 82 01 10 ac", "warte 40", "lies i2c-5 37: 11"}));

    // An unknown display reaches no bus at all.
    a.monitor.leere();
    EXPECT_EQ(a.ddc.liesHelligkeit(61), std::nullopt);
    EXPECT_FALSE(a.ddc.schreibe(61, DDC::setzen(0x10, 5)));
    EXPECT_TRUE(a.monitor.protokoll().isEmpty());

    // The source address goes in front of the message on the wire.
    EXPECT_TRUE(a.ddc.schreibe(60, DDC::setzen(0x10, 50)));
    // Setting a level is a single write with no pause or read after it. 50 is 00 32 on the wire.
    EXPECT_EQ(a.monitor.protokoll(), QStringList{"schreibe i2c-5 37: 51 84 03 10 00 32 9a"});
    EXPECT_EQ(a.monitor.wert, 50);
}

TEST(DDCFolge, WiederholtOhnePauseNachFehlschreibenUndGibtNachDreiVersuchenAuf) {
    Aufbau a;
    // Uses up one attempt for each fault: the first write fails and is repeated at once, the
    // second request gets a garbled reply after its pause, and the third succeeds.
    a.monitor.fehlschreiben = 1;
    a.monitor.muell = 1;
    EXPECT_EQ(a.ddc.liesHelligkeit(60), (DDC::Helligkeit{30, 60}));
    const QString frage = QStringLiteral("schreibe i2c-5 37: 51 82 01 10 ac");
    const QString lies = QStringLiteral("lies i2c-5 37: 11");
    EXPECT_EQ(a.monitor.protokoll(), (QStringList{frage, frage, "warte 40", lies, frage, "warte 40", lies}));

    a.monitor.leere();
    // Three garbled replies use up the attempts. The request is sent again before each read,
    // because the fake answers once per request.
    a.monitor.muell = 3;
    EXPECT_EQ(a.ddc.liesHelligkeit(60), std::nullopt);
    EXPECT_EQ(a.monitor.protokoll().count(frage), 3);
    EXPECT_EQ(a.monitor.protokoll().count(QStringLiteral("warte 40")), 3);
}

TEST(DDCFolge, NenntDasGeraetOhneBerechtigung) {
    Aufbau a;
    EXPECT_EQ(a.ddc.gesperrt(60), std::nullopt);
    a.monitor.gesperrt = true;
    EXPECT_EQ(a.ddc.gesperrt(60), QStringLiteral("/dev/i2c-5"));
    // The fake reports every bus as locked now, so an empty result here means that the unknown
    // display was never matched to a bus.
    EXPECT_EQ(a.ddc.gesperrt(61), std::nullopt);
}

} // namespace
} // namespace zorvik
