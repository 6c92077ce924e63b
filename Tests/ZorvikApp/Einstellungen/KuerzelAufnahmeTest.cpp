// The shortcut recorder: which keys it takes, what it stores, and that it lets go of the keyboard.

#include "Einstellungen/KuerzelAufnahme.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Kuerzel.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

namespace {

void druecke(QWidget* w, int taste, Qt::KeyboardModifiers m, quint32 keysym) {
    QKeyEvent ereignis(QEvent::KeyPress, taste, m, 0, keysym, 0);
    QCoreApplication::sendEvent(w, &ereignis);
}

} // namespace

TEST(KuerzelAufnahme, NimmtNurTastenMitStrgAltOderSuper) {
    Testordner ordner;
    auto e = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e.ini").native()));
    e->setze(QStringLiteral("kuerzelFehler"), QStringLiteral("ist schon belegt"));
    KuerzelAufnahme aufnahme(e);
    aufnahme.show();
    EXPECT_EQ(aufnahme.anzeige(),
              (Kuerzel{0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")}.anzeige()));

    // Escape ends the recording and stores nothing.
    aufnahme.click();
    EXPECT_TRUE(aufnahme.nimmtAuf());
    EXPECT_EQ(aufnahme.anzeige(), t(QStringLiteral("Tasten drücken …")));
    druecke(&aufnahme, Qt::Key_Escape, Qt::NoModifier, 0xff1b);
    EXPECT_FALSE(aufnahme.nimmtAuf());
    EXPECT_FALSE(e->wert(QStringLiteral("kuerzel")));
    EXPECT_EQ(e->text(QStringLiteral("kuerzelFehler")), QStringLiteral("ist schon belegt"));

    // K alone, Shift+K and a lone modifier keep it recording.
    aufnahme.click();
    druecke(&aufnahme, Qt::Key_K, Qt::NoModifier, 0x6b);
    druecke(&aufnahme, Qt::Key_K, Qt::ShiftModifier, 0x4b);
    druecke(&aufnahme, Qt::Key_Control, Qt::ControlModifier, 0xffe3);
    EXPECT_TRUE(aufnahme.nimmtAuf());
    EXPECT_FALSE(e->wert(QStringLiteral("kuerzel")));

    // Ctrl+Shift+K: stored with the letter's keysym, only the four modifiers, and the message cleared.
    druecke(&aufnahme, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, 0x4b);
    EXPECT_FALSE(aufnahme.nimmtAuf());
    EXPECT_EQ(e->text(QStringLiteral("kuerzel")),
              (Kuerzel{0x6b, Kuerzel::control | Kuerzel::shift, QStringLiteral("K")}.rawValue()));
    EXPECT_EQ(e->text(QStringLiteral("kuerzelFehler")), QString());
    EXPECT_EQ(aufnahme.anzeige(), Kuerzel::aus(*e->text(QStringLiteral("kuerzel")))->anzeige());

    // Hiding the view (another tab, the window closed) ends a recording.
    aufnahme.click();
    aufnahme.hide();
    EXPECT_FALSE(aufnahme.nimmtAuf());
}
