/*
 * Checks how a shortcut is read from its stored text, written back, shown to people and handed to
 * Qt and X11. The stored form is key code, modifier bits and character, joined by "|"; the first
 * test runs a table of such texts through Kuerzel::aus and then writes one value back. The second
 * test starts from ready-made values and compares display text, Qt key sequence and X modifier
 * mask, with the language set for one block at a time.
 */
#include "Shell/Kuerzel.hpp"
#include "Shell/Sprache.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Kuerzel, LiestDieGespeicherteForm) {
    // An empty erwartet means the text must be refused.
    struct Fall {
        const char* gespeichert;
        std::optional<Kuerzel> erwartet;
    };
    const Kuerzel strgAltL{0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")};
    // The character decides whether a key code is corrected: 37 with "L" becomes 0x6c (108), but
    // 37 with "%" stays, as 37 is that character's own code. 851968 is 786432 plus 65536, and that
    // extra bit goes. 4294967295 still fits 32 bits; 4294967296 is refused.
    const Fall faelle[] = {
        {"108|786432|L", strgAltL},
        // Letters and digits stored under the other keyboard family's key codes.
        {"37|786432|L", strgAltL},
        {"6|786432|Z", Kuerzel{0x7a, 786432, QStringLiteral("Z")}},
        {"9|786432|v", Kuerzel{0x76, 786432, QStringLiteral("v")}},
        {"29|1048576|0", Kuerzel{0x30, Kuerzel::super, QStringLiteral("0")}},
        // A key code that is not the character's key stays as it is.
        {"37|0|%", Kuerzel{37, 0, QStringLiteral("%")}},
        {"65293|262144|Return", Kuerzel{65293, Kuerzel::control, QStringLiteral("Return")}},
        // Caps Lock and other flags are dropped.
        {"37|851968|L", strgAltL},
        {"108|18446744073709551615|L",
         Kuerzel{0x6c, Kuerzel::shift | Kuerzel::control | Kuerzel::alt | Kuerzel::super,
                 QStringLiteral("L")}},
        // The third part keeps everything after the second "|", also empty.
        {"53|0||", Kuerzel{53, 0, QStringLiteral("|")}},
        {"65307|0|", Kuerzel{65307, 0, QString()}},
        {"37|786432", std::nullopt},
        {"|786432|L", std::nullopt},
        {"37||L", std::nullopt},
        {"x|0|L", std::nullopt},
        {"-1|0|L", std::nullopt},
        {"+37|0|L", std::nullopt},
        {"4294967296|0|L", std::nullopt},
        {"4294967295|0|L", Kuerzel{4294967295u, 0, QStringLiteral("L")}},
        {"37|18446744073709551616|L", std::nullopt},
        {"", std::nullopt},
    };
    for (const Fall& f : faelle) {
        const auto k = Kuerzel::aus(QString::fromUtf8(f.gespeichert));
        EXPECT_EQ(k.has_value(), f.erwartet.has_value()) << f.gespeichert;
        // A mismatch in presence is already reported above; reading through an empty optional
        // would be undefined.
        if (k && f.erwartet) {
            EXPECT_EQ(k->taste, f.erwartet->taste) << f.gespeichert;
            EXPECT_EQ(k->modifikatoren, f.erwartet->modifikatoren) << f.gespeichert;
            EXPECT_EQ(k->zeichen, f.erwartet->zeichen) << f.gespeichert;
        }
    }
    // What is written back reads as the same shortcut.
    EXPECT_EQ(strgAltL.rawValue(), QStringLiteral("108|786432|L"));
    EXPECT_EQ(Kuerzel::aus(strgAltL.rawValue()), strgAltL);
}

TEST(Kuerzel, ZeigtLinuxTastennamenInFesterReihenfolge) {
    // OR-ed bits carry no order, so the order in the display text has to come from anzeige.
    const Kuerzel alle{0x6b, Kuerzel::super | Kuerzel::shift | Kuerzel::alt | Kuerzel::control,
                       QStringLiteral("K")};
    const Kuerzel leer{0x20, Kuerzel::control, QStringLiteral(" ")};
    {
        const Sprache::Vorgabe deutsch(QStringLiteral("de"));
        EXPECT_EQ(alle.anzeige(), QStringLiteral("Strg+Alt+Umschalt+Super+K"));
        EXPECT_EQ(leer.anzeige(), QStringLiteral("Strg+Leertaste"));
    }
    {
        const Sprache::Vorgabe englisch(QStringLiteral("en"));
        EXPECT_EQ(alle.anzeige(), QStringLiteral("Ctrl+Alt+Shift+Super+K"));
        EXPECT_EQ(leer.anzeige(), QStringLiteral("Ctrl+Space"));
    }
    // Menus show it the way Qt writes shortcuts.
    EXPECT_EQ(alle.tastenfolge(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::META | Qt::Key_K));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Kuerzel{0xffc9, Kuerzel::alt, QStringLiteral("F12")}.tastenfolge()),
              QKeySequence(Qt::ALT | Qt::Key_F12));
    EXPECT_EQ(leer.tastenfolge(), QKeySequence(Qt::CTRL | Qt::Key_Space));
    EXPECT_FALSE((Kuerzel{0xfe03, 0, QString()}.tastenfolge()));
    // ShiftMask, ControlMask, Mod1, Mod4.
    EXPECT_EQ(alle.xModifikatoren(), 1 | 4 | 8 | 64);
    EXPECT_EQ((Kuerzel{0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")}.xModifikatoren()), 4 | 8);
}

} // namespace
} // namespace zorvik
