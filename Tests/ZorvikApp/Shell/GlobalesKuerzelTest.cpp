// Registration rules of the global shortcuts, with the system behind `melde` replaced by a recorder.

#include "Shell/Aufraeumung.hpp"
#include "Shell/GlobalesKuerzel.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using Zweck = GlobalesKuerzel::Zweck;

const Kuerzel strgAltL{0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")};
const Kuerzel strgAltK{0x6b, Kuerzel::control | Kuerzel::alt, QStringLiteral("K")};

TEST(GlobalesKuerzel, FreigabeDieScheitertGehtInDieAufraeumung) {
    Aufraeumung aufraeumung;
    std::vector<QString> protokoll;
    bool freigabeGelingt = false;
    GlobalesKuerzel kuerzel([] { return 0; },
                            [&](const Kuerzel& k, Zweck) -> GlobalesKuerzel::Abmelden {
                                protokoll.push_back(QStringLiteral("melde ") + k.zeichen);
                                return [&, z = k.zeichen] {
                                    protokoll.push_back(QStringLiteral("frei ") + z);
                                    return freigabeGelingt;
                                };
                            },
                            &aufraeumung);
    EXPECT_FALSE(kuerzel.fehler);
    ASSERT_TRUE(kuerzel.registriere(strgAltL, Zweck::automatik, [] {}));
    ASSERT_TRUE(kuerzel.registriere(strgAltK, Zweck::automatik, [] {}));
    // The new key is taken before the old one is let go.
    EXPECT_EQ(protokoll, (std::vector<QString>{"melde L", "melde K", "frei L"}));
    EXPECT_EQ(aufraeumung.ausstehend(), QStringList{QStringLiteral("Kürzel")});

    // The retry runs under the registry's lock and succeeds without calling back into it.
    freigabeGelingt = true;
    aufraeumung.versuche();
    EXPECT_TRUE(aufraeumung.ausstehend().isEmpty());
    EXPECT_EQ(protokoll.back(), QStringLiteral("frei L"));
}

TEST(GlobalesKuerzel, OhneXServerSagtEsDass) {
    // Tests of this folder run on Qt's offscreen platform: no X connection.
    GlobalesKuerzel kuerzel;
    ASSERT_TRUE(kuerzel.fehler);
    EXPECT_EQ(*kuerzel.fehler,
              QStringLiteral("Tastenkürzel nicht verfügbar: Diese Sitzung hat keinen X-Server."));
    EXPECT_FALSE(kuerzel.registriere(strgAltL, Zweck::automatik, [] {}));
    EXPECT_FALSE(kuerzel.aktiv(Zweck::automatik));

    GlobalesKuerzel kaputt([] { return 7; });
    EXPECT_EQ(
        *kaputt.fehler,
        QStringLiteral("Tastenkürzel nicht verfügbar: Ereignisbehandlung nicht eingerichtet (Status 7)."));
}

TEST(GlobalesKuerzel, BehandleFuehrtDieGespeicherteAktionAus) {
    QStringList gemeldet;
    GlobalesKuerzel::meldeFehler = [&](const QString& text) { gemeldet << text; };
    int gelaufen = 0;
    GlobalesKuerzel::aktionen()[4] = [&] { ++gelaufen; };
    EXPECT_EQ(GlobalesKuerzel::behandle(0, 4), 0);
    EXPECT_EQ(GlobalesKuerzel::behandle(0, 99), 0);
    EXPECT_EQ(GlobalesKuerzel::behandle(-9870, 4), -9870);
    EXPECT_EQ(gelaufen, 1);
    EXPECT_EQ(gemeldet, QStringList{QStringLiteral("Tastendruck nicht gelesen (Status -9870).")});
    GlobalesKuerzel::aktionen().erase(4);
    GlobalesKuerzel::meldeFehler = [](const QString&) {};
}

} // namespace
} // namespace zorvik
