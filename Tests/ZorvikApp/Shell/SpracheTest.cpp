/*
 * Checks the path from a German text to what the user reads: filling placeholders, looking up the
 * English table, choosing language and region from the environment, parsing the table format and
 * writing dates. Sprache::Vorgabe fixes the language for the current thread while it lives, so
 * tests scope it with blocks. Environment lookups are passed in as a function, except in the date
 * test, which changes the real process environment and restores it.
 */
#include "QtDruck.hpp"
#include "Shell/Sprache.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

namespace zorvik {
namespace {

TEST(Sprache, EinsetzenNummeriertUndFortlaufend) {
    struct Fall {
        QString text;
        QStringList werte;
        QString erwartet;
    };
    // Numbered placeholders do not advance the running count: in "%@, %2$@, %@" the last one still
    // takes the second value, giving "A, B, B". A number or position without a value yields
    // nothing, while the two-digit "%12$@" is left as text.
    const std::vector<Fall> faelle = {
        {"%2$@ und %1$@", {"A", "B"}, "B und A"},
        {"%@ von %@", {"A"}, "A von "},
        {"%@, %2$@, %@", {"A", "B"}, "A, B, B"},
        {"[%0$@][%3$@]", {"A", "B"}, "[][]"},
        {"%12$@ bleibt", {"A", "B"}, "%12$@ bleibt"},
        {"%%@ und 100%", {"A"}, "%A und 100%"},
        {"kein Platzhalter", {"A"}, "kein Platzhalter"},
        // A value that itself holds a placeholder is inserted as it is, never filled again.
        {"%@ und %@", {"%@", "B"}, "%@ und B"},
        {"%1$@%1$@", {"%2$@", "B"}, "%2$@%2$@"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(Sprache::einsetzen(f.werte, f.text), f.erwartet) << f.text.toStdString();
}

TEST(Sprache, UebersetzenNurAusserhalbDesDeutschen) {
    {
        Sprache::Vorgabe deutsch(QStringLiteral("de"));
        EXPECT_EQ(t(QStringLiteral("Auswahl")), "Auswahl");
        EXPECT_EQ(t(QStringLiteral("Pausiert bei %@"), {"7%"}), "Pausiert bei 7%");
    }
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    EXPECT_EQ(t(QStringLiteral("Auswahl")), "Selection");
    EXPECT_EQ(t(QStringLiteral("Pausiert bei %@"), {"7%"}), "Paused at 7%");
    // Missing from the table: the German text, placeholders filled.
    EXPECT_EQ(t(QStringLiteral("Nicht im Katalog: %@"), {"x"}), "Nicht im Katalog: x");
    // Without values the placeholder stays as it is.
    EXPECT_EQ(t(QStringLiteral("%@ Bilder/s")), "%@ fps");
    EXPECT_EQ(t(QStringLiteral("Nur %@")), "Nur %@");
    // The English text reorders its values with numbered placeholders.
    EXPECT_EQ(t(QStringLiteral("%@ neue Bilder %@. Alle verkleinern?"), {"3", "here"}),
              "3 new images here. Shrink them all?");
}

TEST(Sprache, VorgabeGiltNurImEigenenFaden) {
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    QString drueben;
    std::thread faden([&] {
        Sprache::Vorgabe deutsch(QStringLiteral("de"));
        drueben = Sprache::aktuell();
    });
    // Joining first makes drueben ready to read; destroying a thread that is still joinable would
    // end the program.
    faden.join();
    EXPECT_EQ(drueben, "de");
    // The other thread's Vorgabe has come and gone by now and must not have touched this one.
    EXPECT_EQ(Sprache::aktuell(), "en");
}

// The returned function owns its copy of the map, so it can be used after werte is gone. An unset
// name gives a null QString.
Sprache::Umgebung umgebung(std::map<std::string, QString> werte) {
    return [werte](const char* name) {
        const auto it = werte.find(name);
        return it == werte.end() ? QString() : it->second;
    };
}

TEST(Sprache, ErsteBevorzugteSpracheAusDerUmgebung) {
    struct Fall {
        std::map<std::string, QString> werte;
        QString sprache;
    };
    // The first preference decides: "fr_CH:de_CH" gives "en", although German comes second and
    // LANG is German too. An empty LANGUAGE is passed over, so LC_ALL gets its turn.
    const std::vector<Fall> faelle = {
        {{{"LANG", "de_CH.UTF-8"}}, "de"},
        {{{"LANG", "de_AT.UTF-8"}}, "de"},
        {{{"LANGUAGE", "DE"}}, "de"},
        {{{"LANG", "fr_CH.UTF-8"}}, "en"},
        {{}, "en"},
        {{{"LANGUAGE", "fr_CH:de_CH"}, {"LANG", "de_CH.UTF-8"}}, "en"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "de"},
        {{{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "de_CH.UTF-8"}}, "en"},
        {{{"LANG", "C.UTF-8"}}, "en"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(Sprache::ausUmgebung(umgebung(f.werte)), f.sprache);

    // The language comes from the argument and the region from the environment, with LC_TIME ahead
    // of LANG: "en" with de_AT gives "en_AT". "C" names no region, so it ends at "en_US".
    EXPECT_EQ(Sprache::localeFuer("de", umgebung({{"LANG", "en_CH.UTF-8"}})), "de_CH");
    EXPECT_EQ(Sprache::localeFuer("en", umgebung({{"LANG", "en_CH.UTF-8"}})), "en_CH");
    EXPECT_EQ(Sprache::localeFuer("en", umgebung({{"LC_TIME", "de_AT.UTF-8"}, {"LANG", "en_US.UTF-8"}})),
              "en_AT");
    EXPECT_EQ(Sprache::localeFuer("en", umgebung({{"LANG", "C.UTF-8"}})), "en_US");
    EXPECT_EQ(Sprache::localeFuer("en", umgebung({})), "en_US");
}

TEST(Sprache, TabelleLesen) {
    const auto gut = Sprache::leseTabelle(R"(/* Kommentar */
// Zeile
"A \"B\"" = "C\nD";
"Grüsse" = "Greetings \U2026";
)");
    // Must be an ASSERT, since the next lines read through gut.
    ASSERT_TRUE(gut);
    EXPECT_EQ(gut->value("A \"B\""), "C\nD");
    EXPECT_EQ(gut->value(QString::fromUtf8("Grüsse")), QString::fromUtf8("Greetings …"));
    // One fault rejects the whole table: a missing semicolon, an unquoted value, or an unclosed
    // comment even after a complete entry.
    EXPECT_FALSE(Sprache::leseTabelle(R"("a" = "b")"));
    EXPECT_FALSE(Sprache::leseTabelle(R"("a" = 3;)"));
    EXPECT_FALSE(Sprache::leseTabelle(R"("a" = "b"; /* offen)"));
    // The shipped table reads in full.
    EXPECT_EQ(Sprache::katalog().value(QStringLiteral("Fenster")), "Window");
}

// Sets one environment variable while it lives.
class Umgebungswert {
public:
    // name is kept as a pointer and must outlive the object. The old value is copied, because
    // setenv may invalidate what getenv returned.
    Umgebungswert(const char* name, const char* wert) : name_(name) {
        if (const char* alt = std::getenv(name))
            alt_ = alt;
        ::setenv(name, wert, 1);
    }
    // An empty alt_ means the variable was not set before, which differs from being set to an
    // empty string.
    ~Umgebungswert() {
        if (alt_)
            ::setenv(name_, alt_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> alt_;
};

TEST(Ablauf, DatumstextJeSpracheUndRegion) {
    const QDateTime datum(QDate(2026, 3, 5), QTime(12, 0));
    {
        Sprache::Vorgabe deutsch(QStringLiteral("de"));
        // A US region must not change the German date form.
        Umgebungswert region("LC_ALL", "en_US.UTF-8");
        EXPECT_EQ(Ablauf::text(datum), "05.03.2026");
    }
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    // The region picks the form within English: the US puts the month first, while de_CH gives
    // English words with the day first.
    const std::vector<std::pair<const char*, QString>> faelle = {
        {"en_US.UTF-8", "Mar 5, 2026"}, {"en_GB.UTF-8", "5 Mar 2026"}, {"de_CH.UTF-8", "5 Mar 2026"}};
    for (const auto& [region, text] : faelle) {
        Umgebungswert wert("LC_ALL", region);
        EXPECT_EQ(Ablauf::text(datum), text) << region;
    }
}

} // namespace
} // namespace zorvik
