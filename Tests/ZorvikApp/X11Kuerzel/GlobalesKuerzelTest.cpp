// Global shortcuts on the real X server: presses from xdotool, and a second X client that holds keys.

#include "Frist.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/GlobalesKuerzel.hpp"

#include "AndererClient.hpp"

#include "../Automatik/Warten.hpp"

#include <QProcess>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using Zweck = GlobalesKuerzel::Zweck;
using namespace std::chrono_literals;

// The numbers are X keysyms of the unshifted letters, l and k, though the text beside them is a
// capital.
const Kuerzel strgAltL{0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")};
const Kuerzel strgAltK{0x6b, Kuerzel::control | Kuerzel::alt, QStringLiteral("K")};
constexpr std::uint32_t escape = 0xff1b;

// Returns once xdotool has exited, which doesn't mean the action has run, so callers wait for its
// effect. A failed ASSERT leaves only this helper; the test goes on.
void drueckeTasten(const char* tasten) {
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(tasten)}),
        0);
}

using test::AndererClient;

TEST(GlobalesKuerzel, DruckKommtAnAuchMitFeststelltaste) {
    GlobalesKuerzel kuerzel;
    ASSERT_FALSE(kuerzel.fehler) << kuerzel.fehler->toStdString();
    int gedrueckt = 0;
    ASSERT_TRUE(kuerzel.registriere(strgAltL, Zweck::automatik, [&] { ++gedrueckt; }));
    drueckeTasten("ctrl+alt+l");
    EXPECT_TRUE(test::warteBis([&] { return gedrueckt == 1; }, test::grosszuegig(30s)));

    // Caps Lock on: still the same shortcut.
    drueckeTasten("Caps_Lock");
    // X matches a grab's modifiers exactly and Caps Lock adds one of its own, so a grab for
    // Ctrl+Alt alone would miss this press.
    drueckeTasten("ctrl+alt+l");
    // The lock is state of the server: left on, it would colour the presses that follow.
    drueckeTasten("Caps_Lock");
    EXPECT_TRUE(test::warteBis([&] { return gedrueckt == 2; }, test::grosszuegig(30s)));

    // Other modifiers are another shortcut.
    drueckeTasten("ctrl+alt+shift+l");
    // A press that must not count can't be waited for; the pause gives a wrong one time to arrive.
    test::laufe(300ms);
    EXPECT_EQ(gedrueckt, 2);

    // Moving to K lets L go: another program can take it now.
    ASSERT_TRUE(kuerzel.registriere(strgAltK, Zweck::automatik, [&] { gedrueckt += 10; }));
    AndererClient anderer;
    EXPECT_TRUE(anderer.greife(0x6c, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    // X refuses a key and modifier pair that another client has grabbed, so this failure shows
    // that K is held.
    EXPECT_FALSE(anderer.greife(0x6b, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    drueckeTasten("ctrl+alt+k");
    // 2 + 10 = 12: the new action ran once and the old one not again.
    EXPECT_TRUE(test::warteBis([&] { return gedrueckt == 12; }, test::grosszuegig(30s)));
    anderer.lasseAllesLos();
}

TEST(GlobalesKuerzel, BelegtesKuerzelLaesstDasBisherigeStehen) {
    AndererClient anderer;
    ASSERT_TRUE(anderer.greife(0x6b, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    int meldungen = 0;
    // Counts each attempt and passes it on, so the grabs are still real.
    GlobalesKuerzel kuerzel({}, [&](const Kuerzel& k, Zweck z) {
        ++meldungen;
        return GlobalesKuerzel::meldeBeimXServer(k, z);
    });
    std::vector<int> gelaufen;
    ASSERT_TRUE(kuerzel.registriere(strgAltL, Zweck::automatik, [&] { gelaufen.push_back(1); }));
    ASSERT_TRUE(kuerzel.registriere(strgAltL, Zweck::automatik, [&] { gelaufen.push_back(2); }));
    EXPECT_EQ(meldungen, 1); // the same shortcut again does not touch the X server

    EXPECT_FALSE(kuerzel.registriere(strgAltK, Zweck::automatik, [&] { gelaufen.push_back(3); }));
    EXPECT_EQ(meldungen, 2);
    EXPECT_EQ(kuerzel.aktiv(Zweck::automatik), strgAltL);
    // The kept shortcut runs the newest action.
    drueckeTasten("ctrl+alt+l");
    // Action 3 came with the refused call for K, yet it now runs on L. Comparing the whole list
    // also rules out 1 and 2.
    EXPECT_TRUE(test::warteBis([&] { return gelaufen == std::vector<int>{3}; }, test::grosszuegig(30s)));
    anderer.lasseAllesLos();
}

TEST(GlobalesKuerzel, EscapeNurWaehrendEinerAufnahme) {
    AndererClient anderer;
    // Shows that Escape was free beforehand, so the refusal below comes from fangeEsc.
    ASSERT_TRUE(anderer.greife(escape, 0));
    anderer.lasseAllesLos();

    int gestoppt = 0;
    const std::function<void()> lasseLos = GlobalesKuerzel::fangeEsc([&] { ++gestoppt; });
    EXPECT_FALSE(anderer.greife(escape, 0));
    drueckeTasten("Escape");
    EXPECT_TRUE(test::warteBis([&] { return gestoppt == 1; }, test::grosszuegig(30s)));

    lasseLos();
    EXPECT_TRUE(anderer.greife(escape, 0));
    anderer.lasseAllesLos();
    // Besides the grab, the stored action must be gone too.
    EXPECT_EQ(GlobalesKuerzel::aktionen().count(std::uint32_t(Zweck::aufnahmeStoppen)), 0u);
}

TEST(GlobalesKuerzel, FolgtEinerNeuenTastaturbelegung) {
    GlobalesKuerzel kuerzel;
    int gedrueckt = 0;
    const Kuerzel strgAltZ{0x7a, Kuerzel::control | Kuerzel::alt, QStringLiteral("Z")};
    ASSERT_TRUE(kuerzel.registriere(strgAltZ, Zweck::letzteRueckgaengig, [&] { ++gedrueckt; }));
    // In the German layout Z sits where Y was.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("de")}), 0);
    // Grabs hold keycodes, not letters: z now has another keycode, and the grab needs time to move
    // there.
    test::laufe(300ms);
    drueckeTasten("ctrl+alt+z");
    // Kept for later instead of asserted here, so the US layout returns even when the press was
    // lost.
    const bool angekommen = test::warteBis([&] { return gedrueckt == 1; }, 5s);
    QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
    EXPECT_TRUE(angekommen);
    test::laufe(300ms);
    drueckeTasten("ctrl+alt+z");
    EXPECT_TRUE(test::warteBis([&] { return gedrueckt == 2; }, test::grosszuegig(30s)));
}

} // namespace
} // namespace zorvik
