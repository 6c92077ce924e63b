/*
 * Checks what assistive technology gets from a segmented control, by asking Qt for the control's
 * accessible interface and walking from that group to its children. The first test compares
 * structure, names, states and hit testing, the second the translated names, and the third drives
 * the control through the press action and a mouse event, then reads the selection back from the
 * tree. Appearance and translator are set outside the control, so they are in place before it is
 * built.
 */
#include "Kit/Segmente.hpp"
#include "Shell/Sprache.hpp"

#include "KitHilfe.hpp"

#include <QAccessible>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

namespace zorvik {
namespace {

// Walks the tree a screen reader sees: the control is a group named by its title, each segment a button
// under it with its own name, the chosen one selected, and a hit test that finds the segment under a point.
TEST(SegmenteZugang, JederReiterIstEinKnopfMitSeinemNamen) {
    test::setzeErscheinung(false);
    // Both looks run the same checks: a segment drawn as a symbol must report the same name as one
    // drawn as text.
    for (const bool symbole : {true, false}) {
        SCOPED_TRACE(symbole ? "symbols" : "names");
        std::unique_ptr<Segmente> wahl(reiterWahl(symbole, QStringLiteral("pdf"), [](const QString&) {}));
        wahl->show();
        QAccessibleInterface* gruppe = QAccessible::queryAccessibleInterface(wahl.get());
        ASSERT_NE(gruppe, nullptr);
        EXPECT_EQ(gruppe->role(), QAccessible::Grouping);
        EXPECT_EQ(gruppe->text(QAccessible::Name), QStringLiteral("Reiter"));
        const QStringList namen{QStringLiteral("Kompression"), QStringLiteral("PDF"),
                                QStringLiteral("Aufnahme"), QStringLiteral("Ton"), QStringLiteral("Monitor")};
        // Stops here on a mismatch, because the loop runs to childCount() and indexes namen with
        // it.
        ASSERT_EQ(gruppe->childCount(), int(namen.size()));
        for (int i = 0; i < gruppe->childCount(); ++i) {
            QAccessibleInterface* segment = gruppe->child(i);
            ASSERT_NE(segment, nullptr) << i;
            // The later comparisons with parent(), indexOfChild() and childAt() go by pointer, so
            // a repeated query has to return the same object.
            EXPECT_EQ(segment, gruppe->child(i)) << "one interface per segment, not one per query";
            EXPECT_EQ(segment->text(QAccessible::Name), namen[i]);
            EXPECT_EQ(segment->role(), QAccessible::Button) << i;
            EXPECT_EQ(segment->parent(), gruppe) << i;
            EXPECT_EQ(gruppe->indexOfChild(segment), i);
            // The control was built with "pdf" chosen, which is entry 1 of namen.
            EXPECT_EQ(segment->state().selected, i == 1) << i;
            EXPECT_FALSE(segment->state().invisible) << i;
            // rect() and childAt() both use screen coordinates, so a segment's centre can be
            // passed back unconverted.
            EXPECT_EQ(gruppe->childAt(segment->rect().center().x(), segment->rect().center().y()), segment)
                << i;
        }
        EXPECT_EQ(gruppe->childAt(-50, -50), nullptr);
    }
}

TEST(SegmenteZugang, SymbolSegmenteTragenIhrenUebersetztenNamen) {
    test::setzeErscheinung(false);
    // The destructor resets the translator even when an ASSERT leaves the test early. Declared
    // first, it is destroyed last, after the control and the language setting.
    struct Uebersetzer {
        Uebersetzer() {
            setzeUebersetzer([](const QString& text) { return t(text); });
        }
        ~Uebersetzer() { setzeUebersetzer({}); }
    } uebersetzer;
    Sprache::Vorgabe englisch(QStringLiteral("en"));
    Segmente wahl(QStringLiteral("Auswahl"),
                  {{QStringLiteral("Auswahl"), QStringLiteral("rectangle.dashed")},
                   {QStringLiteral("Fenster"), QStringLiteral("macwindow")}},
                  0, true);
    QAccessibleInterface* gruppe = QAccessible::queryAccessibleInterface(&wahl);
    ASSERT_EQ(gruppe->childCount(), 2);
    EXPECT_EQ(gruppe->text(QAccessible::Name), QStringLiteral("Selection"));
    EXPECT_EQ(gruppe->child(0)->text(QAccessible::Name), QStringLiteral("Selection"));
    EXPECT_EQ(gruppe->child(1)->text(QAccessible::Name), QStringLiteral("Window"));
}

// The press action chooses its segment as a click does, and the selected state follows every choice. A
// disabled control takes no press, as it takes no click.
TEST(SegmenteZugang, DrueckenWaehltDasSegment) {
    test::setzeErscheinung(false, false, false, true);
    Segmente wahl(QStringLiteral("Art"),
                  {{QStringLiteral("Eins"), {}}, {QStringLiteral("Zwei"), {}}, {QStringLiteral("Drei"), {}}},
                  0, true);
    wahl.show();
    std::vector<int> gewaehlt;
    QObject::connect(&wahl, &Segmente::gewaehltGeaendert, [&](int i) { gewaehlt.push_back(i); });

    QAccessibleInterface* gruppe = QAccessible::queryAccessibleInterface(&wahl);
    // Reads the selection from the accessible tree instead of gewaehlt(), and as a list, so two
    // segments selected at once would show up.
    const auto gewaehlteSegmente = [&] {
        std::vector<int> ergebnis;
        for (int i = 0; i < gruppe->childCount(); ++i)
            if (gruppe->child(i)->state().selected)
                ergebnis.push_back(i);
        return ergebnis;
    };
    QAccessibleActionInterface* aktion = gruppe->child(2)->actionInterface();
    ASSERT_NE(aktion, nullptr);
    ASSERT_TRUE(aktion->actionNames().contains(QAccessibleActionInterface::pressAction()));
    aktion->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(wahl.gewaehlt(), 2);
    EXPECT_EQ(gewaehlteSegmente(), std::vector<int>{2});

    // A click on the middle segment moves the state with it.
    const QPointF mitte = wahl.segmentRahmen(1).center();
    // A press without a release is enough to choose. sendEvent delivers it before returning, so
    // the state can be checked right after.
    QMouseEvent klick(QEvent::MouseButtonPress, mitte, wahl.mapToGlobal(mitte), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&wahl, &klick);
    EXPECT_EQ(gewaehlteSegmente(), std::vector<int>{1});

    // Pressing the chosen segment again changes nothing.
    gruppe->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(gewaehlteSegmente(), std::vector<int>{1});
    // Press on 2, click on 1; the repeated press on 1 emitted no further signal.
    EXPECT_EQ(gewaehlt, (std::vector<int>{2, 1}));

    wahl.setEnabled(false);
    EXPECT_TRUE(gruppe->child(0)->state().disabled);
    // Segment 0 is not the chosen one, so a press that got through would move the choice from 1 to
    // 0.
    gruppe->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(wahl.gewaehlt(), 1);
    test::setzeErscheinung(false);
}

} // namespace
} // namespace zorvik
