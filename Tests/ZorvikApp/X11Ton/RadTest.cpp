// The real program's Ton tab with many apps playing, turned with a real mouse wheel on a test desktop:
// the wheel over the app list scrolls it and leaves every app's volume alone, also over a slider; a slider
// the user has clicked takes the wheel, a notch a step one hears.

#include "Kit/Darstellung.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Sprache.hpp"
#include "Tausch/Tausch.hpp"
#include "Ton/Pulse.hpp"

#include "../Kit/KitHilfe.hpp"
#include "../X11Panel/Leistenmenue.hpp"
#include "../X11Panel/Panelhilfe.hpp"
#include "Tonbuehne.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <map>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr int appAnzahl = 22;

QString appName(int i) {
    return QStringLiteral("App %1").arg(i);
}

// The app rows in sight, by their mute buttons as the panel's last listing of its buttons puts them.
std::map<int, QPoint> sichtbareZeilen(const QString& ausgabe) {
    const QString letzte = ausgabe.mid(ausgabe.lastIndexOf(QStringLiteral("Fenster bei")));
    std::map<int, QPoint> zeilen;
    for (int i = 1; i <= appAnzahl; ++i)
        if (const auto ort = knopfOrt(letzte, t(QStringLiteral("%@ stumm"), {appName(i)})))
            zeilen.emplace(i, *ort);
    return zeilen;
}

// How far the content of `bereich` moved up from `vorher` to `nachher`: the shift under which nearly
// every pixel row of it matches, none when no shift does.
std::optional<int> verschiebung(const QImage& vorher, const QImage& nachher, const QRect& bereich) {
    const QImage a = vorher.convertToFormat(QImage::Format_RGB32);
    const QImage b = nachher.convertToFormat(QImage::Format_RGB32);
    const auto zeile = [&](const QImage& bild, int y) {
        return reinterpret_cast<const char*>(bild.constScanLine(y)) + bereich.left() * 4;
    };
    const std::size_t breite = std::size_t(bereich.width()) * 4;
    for (int d = 0; d < bereich.height() - 20; ++d) {
        int gleich = 0;
        int alle = 0;
        for (int y = bereich.top(); y + d <= bereich.bottom(); ++y, ++alle)
            gleich += std::memcmp(zeile(b, y), zeile(a, y + d), breite) == 0;
        if (alle >= 20 && gleich >= alle * 95 / 100)
            return d;
    }
    return std::nullopt;
}

struct X11TonRad : testing::Test, Tonbuehne {
    const QString regeln = pfadText(Journal::standardOrt(bundleKennung()).parent_path() / "ton-regeln.json");

    // The apps whose volume is not their own full level.
    QStringList veraendert(const QString& ausser = {}) const {
        QStringList namen;
        for (const auto& [name, wert] : lautstaerken())
            if (name != ausser && wert != PA_VOLUME_NORM)
                namen << QStringLiteral("%1 at %2").arg(name).arg(wert);
        return namen;
    }
    void rad(QPoint ort, int knopf, int rasten, int pause) const {
        schreibtisch.xdotool(
            {QStringLiteral("mousemove"), QString::number(ort.x()), QString::number(ort.y())});
        schreibtisch.xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(rasten),
                              QStringLiteral("--delay"), QString::number(pause), QString::number(knopf)});
    }
};

TEST_F(X11TonRad, WheelOverTheAppListScrollsItAndAFocusedSliderTakesIt) {
    ASSERT_TRUE(test::warteBis([&] { return pulse->verbunden(); }));
    for (int i = 1; i <= appAnzahl; ++i)
        server.spiele(QString(), {QStringLiteral("application.id=test.app%1").arg(i),
                                  QStringLiteral("application.name=%1").arg(appName(i))});
    ASSERT_TRUE(test::warteBis([&] { return lautstaerken().size() == std::size_t(appAnzahl); }));

    Zorviklauf lauf(panelUmgebung(schreibtisch));
    const auto symbol = leistensymbol(schreibtisch, lauf);
    ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
    klick(schreibtisch, symbol->center());
    ASSERT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 30s))
        << lauf.ausgabe().toStdString();
    const auto reiter = panelknopf(lauf, schreibtisch, t(reiterName(Reiter::ton)));
    ASSERT_TRUE(reiter) << lauf.ausgabe().toStdString();
    const qsizetype ab = lauf.ausgabe().size();
    klick(schreibtisch, *reiter);
    ASSERT_TRUE(panelknopf(lauf, schreibtisch, t(QStringLiteral("%@ stumm"), {appName(1)}), ab))
        << lauf.ausgabe().mid(ab).toStdString();
    const std::map<int, QPoint> zeilen = sichtbareZeilen(lauf.ausgabe());
    ASSERT_GE(zeilen.size(), 3u) << lauf.ausgabe().mid(ab).toStdString();
    ASSERT_LT(zeilen.size(), std::size_t(appAnzahl)) << "the list scrolls";

    // The pointer on the slider of the second row in sight: the mute button's row, one line lower.
    const auto [app, stumm] = *std::next(zeilen.begin());
    const QPoint regler = stumm + QPoint(-120, 27);
    // The rows in sight but the last, which may stand at the list's lower edge.
    const int oberkante = zeilen.begin()->second.y() - 15;
    const QRect liste(stumm.x() - 260, oberkante, 230,
                      std::prev(zeilen.end(), 2)->second.y() + 40 - oberkante);
    schreibtisch.xdotool(
        {QStringLiteral("mousemove"), QString::number(regler.x()), QString::number(regler.y())});
    lauf.warteBis([] { return false; }, 500ms);
    const QImage oben = schreibtisch.bildschirm();
    bild(schreibtisch, QStringLiteral("ton-rad-vorher"));

    rad(regler, 5, 3, 80);
    lauf.warteBis([] { return false; }, 700ms);
    const QImage gerollt = schreibtisch.bildschirm();
    bild(schreibtisch, QStringLiteral("ton-rad-drei-rasten"));
    const auto weg = verschiebung(oben, gerollt, liste);
    ASSERT_TRUE(weg) << "the list's content moved as a whole";
    EXPECT_GT(*weg, 0) << "three notches scroll the list";
    EXPECT_TRUE(veraendert().isEmpty()) << veraendert().join(u',').toStdString();

    // Thirty fast notches down, then back to the top.
    rad(regler, 5, 30, 10);
    lauf.warteBis([] { return false; }, 700ms);
    EXPECT_TRUE(veraendert().isEmpty()) << veraendert().join(u',').toStdString();
    rad(regler, 4, 40, 10);
    lauf.warteBis([] { return false; }, 700ms);
    EXPECT_EQ(verschiebung(oben, schreibtisch.bildschirm(), liste), 0) << "back at the top";
    EXPECT_TRUE(veraendert().isEmpty()) << veraendert().join(u',').toStdString();
    EXPECT_FALSE(QFile::exists(regeln)) << "no rule was made";

    // A click on the slider focuses it (and sets the app's level, which makes a rule), End sets it back to
    // full (the rule goes); then one gesture of five notches. The note on the rule that each change brings
    // or takes away waits until the pointer leaves the tab, so the panel keeps its size and place and every
    // notch reaches the slider it was aimed at: 5 % each, 25 points in all.
    const QString name = appName(app);
    klick(schreibtisch, regler);
    ASSERT_TRUE(lauf.warteBis([&] { return lautstaerken()[name] < PA_VOLUME_NORM; }, 20s))
        << lauf.ausgabe().mid(ab).toStdString();
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("End")});
    ASSERT_TRUE(lauf.warteBis([&] { return lautstaerken()[name] == PA_VOLUME_NORM; }, 20s))
        << "End sets the focused slider to full";
    rad(regler, 5, 5, 80);
    const auto pegel = [&] { return pa_sw_volume_to_linear(lautstaerken()[name]); };
    EXPECT_TRUE(lauf.warteBis([&] { return std::abs(pegel() - 0.75) < 0.01; }, 10s))
        << name.toStdString() << " at " << pegel();
    lauf.warteBis([] { return false; }, 700ms);
    EXPECT_NEAR(pegel(), 0.75, 0.01) << "no notch more, none less";
    EXPECT_TRUE(veraendert(name).isEmpty()) << veraendert(name).join(u',').toStdString();
    bild(schreibtisch, QStringLiteral("ton-rad-fokus"));

    // Once the pointer has left the tab the note comes in: the panel grows upward from the bar, and the
    // rows with it.
    const qsizetype vorDemGehen = lauf.ausgabe().size();
    schreibtisch.xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    const auto danach = panelknopf(lauf, schreibtisch, t(QStringLiteral("%@ stumm"), {name}), vorDemGehen);
    ASSERT_TRUE(danach) << lauf.ausgabe().mid(vorDemGehen).toStdString();
    EXPECT_LT(danach->y(), stumm.y());
    bild(schreibtisch, QStringLiteral("ton-rad-danach"));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
