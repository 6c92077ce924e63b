// The tray's pure decisions: where the panel opens, which click closes it, what the icon says and how
// it pulses.

#include "Menueleiste/Klickwache.hpp"
#include "Menueleiste/Platzierung.hpp"
#include "Menueleiste/Statussymbol.hpp"
#include "Kit/Zorviksymbol.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zorvik {
namespace {

// Checks the decisions behind the tray icon and its panel as plain calls, without opening a
// window. Most tests run a table of cases through one function and stream the case's name, so a
// failure tells which row broke. `schirm` and `panel` are the screen and panel size that the
// placement cases share; the icon's frame test uses `schirm` as well. State between calls matters
// only for `Klickwache`, which gets a fresh object per case and then a sequence of clicks in
// order. One test paints the symbol onto bar colours and counts pixels, because contrast there
// depends on the drawn shape.
const QRect schirm(0, 0, 1920, 1080);
const QSize panel(340, 500);

// One placement case: the first fields are the arguments of `panellage`, the last two its expected
// result. An empty `symbol` means that only the pointer is known; a set one outranks the pointer,
// which is why the icon cases carry pointers such as {5, 5} that would lead elsewhere.
struct Platzfall {
    const char* name;
    std::optional<QRect> symbol;
    QPoint zeiger;
    QRect verfuegbar;
    QSize groesse;
    QRect erwartet;
    bool untenFest;
};

// `QRect` centres are whole numbers: an icon from 1000 with width 24 ends at pixel 1023, so its
// centre is (1000 + 1023) / 2 = 1011 and the panel starts at 1011 - 170 = 841. Near a side edge
// the centred position gives way to an 8 px margin: pointer 1910 would put the left edge at 1740,
// but 1920 - 8 - 340 = 1572 is the furthest right allowed. With the bar on the left, pointer 1050
// gives 1050 - 250 = 800 down the screen, held at 572.
TEST(Platzierung, AnDerLeisteUndMitAbstandZudenRaendern) {
    // A bar is described only by what it takes away: the free area starts at 28 and is 1052 high,
    // which together make the 1080 of `schirm`. The three areas must keep adding up to the screen
    // if a size is changed.
    const QRect obenLeiste(0, 28, 1920, 1052);  // a 28 px bar at the top
    const QRect untenLeiste(0, 0, 1920, 1040);  // a 40 px bar at the bottom (tint2)
    const QRect linksLeiste(48, 0, 1872, 1080); // a 48 px bar on the left
    const Platzfall faelle[] = {
        // Under an icon whose place the tray tells: centred, 4 px below it.
        {"mitte unter dem Symbol",
         QRect(1000, 2, 24, 24),
         {5, 5},
         obenLeiste,
         panel,
         QRect(1011 - 170, 26 + 4, 340, 500),
         false},
        // Only the pointer is known: centred on it, 4 px off the bar's edge.
        {"Zeiger an der oberen Leiste",
         std::nullopt,
         {900, 10},
         obenLeiste,
         panel,
         QRect(730, 32, 340, 500),
         false},
        {"rechter Rand",
         std::nullopt,
         {1910, 10},
         obenLeiste,
         panel,
         QRect(1920 - 8 - 340, 32, 340, 500),
         false},
        {"linker Rand", std::nullopt, {3, 10}, obenLeiste, panel, QRect(8, 32, 340, 500), false},
        // Wider than the screen: the right margin wins.
        {"breiter als der Schirm",
         std::nullopt,
         {600, 10},
         obenLeiste,
         QSize(2000, 300),
         QRect(1920 - 8 - 2000, 32, 2000, 300),
         false},
        // A bar at the bottom: the panel opens upward and keeps its bottom edge.
        {"untere Leiste, Zeiger",
         std::nullopt,
         {1800, 1060},
         untenLeiste,
         panel,
         QRect(1920 - 8 - 340, 1040 - 4 - 500, 340, 500),
         true},
        {"untere Leiste, Symbol",
         QRect(1700, 1048, 24, 24),
         {0, 0},
         untenLeiste,
         panel,
         QRect(1711 - 170, 1048 - 4 - 500, 340, 500),
         true},
        // A bar at the side: beside it, centred on the pointer, kept on the screen.
        {"linke Leiste",
         std::nullopt,
         {20, 1050},
         linksLeiste,
         panel,
         QRect(48 + 4, 1080 - 8 - 500, 340, 500),
         false},
        // No bar at all: the screen edge nearest to the pointer.
        {"ohne Leiste, unten",
         std::nullopt,
         {500, 1075},
         schirm,
         panel,
         QRect(330, 1080 - 4 - 500, 340, 500),
         true},
        {"ohne Leiste, oben", std::nullopt, {500, 3}, schirm, panel, QRect(330, 4, 340, 500), false},
    };
    // `schirm` goes in unchanged for every case, so the bar's side follows from `verfuegbar`
    // alone. Where both are equal there is no bar to find, and the pointer's nearer edge decides.
    for (const Platzfall& f : faelle) {
        const Panellage lage = panellage(f.symbol, f.zeiger, schirm, f.verfuegbar, f.groesse);
        EXPECT_EQ(lage.rahmen, f.erwartet) << f.name;
        EXPECT_EQ(lage.untenFest, f.untenFest) << f.name;
    }
}

// The flag names the edge that stays. With false the top remains at 32 while the height grows to
// 620; with true the bottom remains at 536 + 500 = 1036, so a height of 300 moves the top to 1036
// - 300 = 736.
TEST(Platzierung, WachsenVonDerFestenKanteWeg) {
    const QRect jetzt(100, 32, 340, 500);
    EXPECT_EQ(neuerRahmen(jetzt, QSize(340, 620), false), QRect(100, 32, 340, 620));
    EXPECT_EQ(neuerRahmen(QRect(100, 536, 340, 500), QSize(340, 300), true), QRect(100, 736, 340, 300));
}

TEST(Platzierung, DasOffenePanelBleibtAnDerKanteSeinerOeffnung) {
    // Opened above a bottom bar on a 1920×1080 screen whose bar takes 30 px.
    const QRect frei(0, 0, 1920, 1050);
    // The anchor ends at 744 + 302 = 1046, 4 px above the bar. Growing to 420 from that fixed
    // bottom gives the top 1046 - 420 = 626, and shrinking to 120 gives 926.
    const QRect anker(790, 744, 340, 302);
    struct Fall {
        const char* name;
        QSize groesse;
        bool untenFest;
        QRect erwartet;
    };
    // The top bar cases keep 744 as long as the panel fits: 744 + 305 = 1049 is within 1050. A
    // height of 600 would reach 1344, so the panel moves up to 1050 - 600 = 450, flush with the
    // free area and without a margin.
    const Fall faelle[] = {
        {"grows upward", {340, 420}, true, {790, 626, 340, 420}},
        {"shrinks downward", {340, 120}, true, {790, 926, 340, 120}},
        {"same height", {340, 302}, true, anker},
        {"top bar: grows down from its top", {340, 305}, false, {790, 744, 340, 305}},
        {"top bar: held inside the free area", {340, 600}, false, {790, 450, 340, 600}},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(panelrahmen(anker, f.groesse, f.untenFest, frei), f.erwartet) << f.name;
    // Taller than the free area: the edge at the bar wins.
    EXPECT_EQ(panelrahmen(anker, QSize(340, 1200), true, frei).bottom(), frei.bottom());
}

// 4.5:1 is the contrast WCAG asks of normal text. Each bar is tried with both appearances of the
// app, since a known bar has to be readable whichever one is set.
TEST(Statussymbol, FarbeHebtSichVonDerLeisteAb) {
    struct Fall {
        const char* name;
        QColor leiste;
    };
    const Fall faelle[] = {
        {"tint2's default", QColor(0x2b, 0x2b, 0x2b)},
        {"black top bar", QColor(0, 0, 0)},
        {"light bar", QColor(0xee, 0xee, 0xee)},
        {"white", QColor(255, 255, 255)},
        {"mid grey", QColor(0x80, 0x80, 0x80)},
        {"dark blue", QColor(0x1b, 0x2a, 0x4e)},
    };
    for (const Fall& f : faelle)
        for (const bool dunkel : {false, true})
            EXPECT_GE(kontrastverhaeltnis(symbolfarbe(f.leiste, dunkel, false), f.leiste), 4.5)
                << f.name << " app dark " << dunkel;
    // Without a known bar the app's own appearance decides.
    EXPECT_EQ(symbolfarbe(std::nullopt, true, false), symbolfarbe(QColor(0, 0, 0), false, false));
    // The two calls carry opposite appearance flags: an unknown bar under the light appearance
    // must give the same colour as a white bar under the dark one. The known bar therefore has to
    // win over the flag.
    EXPECT_EQ(symbolfarbe(std::nullopt, false, false), symbolfarbe(QColor(255, 255, 255), true, false));
    // The WCAG ratio adds 0.05 to both luminances: (1 + 0.05) / (0 + 0.05) = 21. The darker colour
    // comes first here, so the function must put the lighter one on top itself and not return
    // 1/21.
    EXPECT_NEAR(kontrastverhaeltnis(Qt::black, Qt::white), 21, 1e-9);
}

// Where the bar is unknown, the two-toned symbol stands out from dark, mid and light bars alike: a good
// share of its pixels reaches 3:1 against the bar, for both symbols, with and without the update tint.
TEST(Statussymbol, ZweifarbigLesbarAufJederLeiste) {
    const QColor leisten[] = {QColor(0, 0, 0),          QColor(0x2b, 0x2b, 0x2b), QColor(0x3c, 0x3f, 0x41),
                              QColor(0x1b, 0x2a, 0x4e), QColor(0x80, 0x80, 0x80), QColor(0xde, 0xdd, 0xda),
                              QColor(0xf6, 0xf5, 0xf4), QColor(255, 255, 255)};
    for (const bool an : {true, false})
        for (const bool update : {false, true}) {
            const QImage symbol =
                symbolbildFuerLeiste(*Zorviksymbol::puls(an, 1), 22 / 18.0, Qt::black, zweifarbig(update));
            for (const QColor& leiste : leisten) {
                // RGB32 has no transparency, so the filled bar is opaque and each pixel read later
                // is the blend of symbol and bar that the user would see.
                QImage bild(symbol.size(), QImage::Format_RGB32);
                bild.fill(leiste);
                QPainter maler(&bild);
                QImage ohneSkala = symbol;
                // A pixel ratio above 1 would make the painter draw the symbol at its smaller
                // logical size, leaving part of the picture as bare bar. With 1 each symbol pixel
                // lands on one pixel of `bild`, which was created in the same pixel size.
                ohneSkala.setDevicePixelRatio(1);
                maler.drawImage(0, 0, ohneSkala);
                // Painting has to be finished before the pixels are read back from the same image.
                maler.end();
                int genug = 0;
                for (int y = 0; y < bild.height(); ++y)
                    for (int x = 0; x < bild.width(); ++x)
                        genug += kontrastverhaeltnis(bild.pixelColor(x, y), leiste) >= 3;
                // The share is taken over the whole picture, including the empty surroundings of
                // the symbol, hence the low figure. An image of 22 by 22 pixels would need 73 of
                // its 484 to reach 3:1.
                EXPECT_GE(double(genug) / (bild.width() * bild.height()), 0.15)
                    << leiste.name().toStdString() << " an " << an << " update " << update;
            }
        }
}

// The tray's report of the icon's place counts only where the icon shows on a bar.
TEST(Statussymbol, RahmenNurWoDasSymbolAufDerLeisteSteht) {
    const QRect frei(0, 0, 1920, 1050); // a 30 px bar at the bottom
    struct Fall {
        const char* name;
        QRect geometrie;
        bool sichtbar;
        QRect verfuegbar;
        bool zaehlt;
    };
    const Fall faelle[] = {
        {"docked in the bar", QRect(1880, 1053, 24, 24), true, frei, true},
        {"hidden container", QRect(1880, 1053, 24, 24), false, frei, false},
        {"stand-in at the origin", QRect(0, 0, 128, 128), true, frei, false},
        {"no geometry (StatusNotifierItem)", QRect(), true, frei, false},
        {"bar that reserves nothing", QRect(1880, 1053, 24, 24), true, schirm, true},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(symbolrahmen(f.geometrie, f.sichtbar, schirm, f.verfuegbar).has_value(), f.zaehlt)
            << f.name;
}

struct Klickfall {
    const char* name;
    // The clicks are fed in this order, each with the situation at its own moment, so a press and
    // its release may meet different situations.
    std::vector<std::pair<Klick, Klickwache::Lage>> klicks;
    bool schliesst; // after the last click
};

// `zaehler` is the drag counter at the time of the click. A press remembers it so that the release
// can tell whether a new drag began in between.
Klick druck(double zeit, std::uint64_t zaehler = 0) {
    return {Klick::Art::linksDruck, zeit, zaehler, false};
}
// `dateien` alone does not mean a drag of files: with the counter at 3 for press and release the
// click still closes the panel, while 3 followed by 4 keeps it open.
Klick los(double zeit, std::uint64_t zaehler = 0, bool dateien = false) {
    return {Klick::Art::linksLos, zeit, zaehler, dateien};
}
Klick rechts(double zeit) {
    return {Klick::Art::rechtsDruck, zeit, 0, false};
}

// `sonst` is the situation left at its defaults, a visible panel and a click elsewhere; each other
// situation changes one flag. A right click clears a pending left press even when it is itself too
// early to close anything: press at 11, right click at 9, release at 12 keeps the panel open. A
// press in an own window leaves the earlier press standing.
TEST(Klickwache, WelcherKlickDasPanelSchliesst) {
    const Klickwache::Lage sonst{};
    Klickwache::Lage aufSymbol{};
    aufSymbol.aufSymbol = true;
    Klickwache::Lage pdf{};
    pdf.pdfLaeuft = true;
    Klickwache::Lage eigen{};
    eigen.eigenesFenster = true;
    Klickwache::Lage verborgen{};
    verborgen.sichtbar = false;
    const Klickfall faelle[] = {
        {"Klick anderswo schliesst beim Loslassen", {{druck(11), sonst}, {los(11.1), sonst}}, true},
        {"Drücken allein schliesst nicht", {{druck(11), sonst}}, false},
        {"Druck vor dem Öffnen zählt nicht", {{druck(9), sonst}, {los(11), sonst}}, false},
        {"Loslassen ohne Druck", {{los(11), sonst}}, false},
        {"Dateien gezogen zwischen Druck und Loslassen",
         {{druck(11, 3), sonst}, {los(12, 4, true), sonst}},
         false},
        {"Ziehen ohne neue Ziehquelle", {{druck(11, 3), sonst}, {los(12, 3, true), sonst}}, true},
        {"PDF-Auftrag läuft", {{druck(11), pdf}, {los(11.1), pdf}}, false},
        {"Rechtsklick anderswo schliesst sofort", {{rechts(11), sonst}}, true},
        {"Rechtsklick vor dem Öffnen", {{rechts(9), sonst}}, false},
        {"Rechtsklick während PDF-Auftrag", {{rechts(11), pdf}}, false},
        {"Rechtsklick löscht den Druck", {{druck(11), sonst}, {rechts(9), sonst}, {los(12), sonst}}, false},
        {"Klick auf das Symbol bleibt dem Symbol", {{druck(11), aufSymbol}, {los(11.1), aufSymbol}}, false},
        {"Klick in ein eigenes Fenster", {{druck(11), eigen}, {los(11.1), eigen}}, false},
        {"eigenes Fenster lässt den Druck stehen",
         {{druck(11), sonst}, {druck(11.2), eigen}, {los(11.3), sonst}},
         true},
        {"schon verborgen", {{druck(11), verborgen}, {los(11.1), verborgen}}, false},
    };
    for (const Klickfall& f : faelle) {
        // A new guard for each case, since it remembers the last press and would carry it into the
        // next row.
        Klickwache wache;
        // The panel opened at 10, so clicks at 9 came before it and those from 11 on came after
        // it.
        wache.offenSeit = 10;
        bool schliesst = false;
        // Each answer overwrites the one before it, so the row's expectation is about its last
        // click.
        for (const auto& [klick, lage] : f.klicks)
            schliesst = wache.nimm(klick, lage);
        EXPECT_EQ(schliesst, f.schliesst) << f.name;
    }
}

TEST(Statussymbol, BeschriftungNachZustand) {
    struct Fall {
        Symbolzustand zustand;
        const char* text;
    };
    // The order of the four flags shows in the rows: the first wins over the next two, the third
    // matters only while the second is set, and the fourth appends the update note to whatever the
    // others gave.
    const Fall faelle[] = {
        {{true, true, true, false}, "Zorvik, arbeitet"},
        {{true, false, false, true}, "Zorvik, arbeitet, Update bereit"},
        {{false, true, false, false}, "Zorvik, Automatik nicht aktiv"},
        {{false, true, false, true}, "Zorvik, Automatik nicht aktiv, Update bereit"},
        {{false, true, true, false}, "Zorvik, Automatik an"},
        {{false, false, false, false}, "Zorvik, Automatik aus"},
        {{false, false, true, true}, "Zorvik, Automatik aus, Update bereit"},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(f.zustand.beschriftung(), QString::fromUtf8(f.text));
}

// The expected curve is (cos(2π·t / 1.2) · 0.5 + 0.5) · 0.6 + 0.4. At 0.3 s the cosine is 0, which
// gives 0.5 · 0.6 + 0.4 = 0.7; at 0.6 s it is -1, which gives 0.4.
TEST(Statussymbol, PulsZwischenVollUndVierZehnteln) {
    struct Fall {
        const char* name;
        double sekunden;
        bool timer, reduziert, aus;
        double deckkraft;
        bool stoppe;
    };
    const double halb = 0.6; // the trough of the 1.2 s period
    const Fall faelle[] = {
        {"ohne Timer voll", 0.3, false, false, false, 1, false},
        {"Beginn voll", 0, true, false, false, 1, false},
        {"Tal", halb, true, false, false, 0.4, false},
        {"Viertel", 0.3, true, false, false, 0.7, false},
        {"reduzierte Bewegung hält an", 0.3, true, true, false, 1, true},
        {"Ende im Tal läuft weiter", halb, true, false, true, 0.4, false},
        {"Ende nahe voll hält an", 1.19, true, false, true, 1, true},
        {"Arbeit nahe voll läuft weiter", 1.19, true, false, false,
         (std::cos(2 * std::numbers::pi * 1.19 / 1.2) * 0.5 + 0.5) * 0.6 + 0.4, false},
    };
    for (const Fall& f : faelle) {
        const Pulsschritt s = pulsSchritt(f.sekunden, f.timer, f.reduziert, f.aus);
        // At 1.19 s the curve itself is about 0.9996. The tolerance tells that from 1, so a pulse
        // that stops there must return full opacity and not the last value of the curve.
        EXPECT_NEAR(s.deckkraft, f.deckkraft, 1e-9) << f.name;
        EXPECT_EQ(s.stoppe, f.stoppe) << f.name;
    }
}

} // namespace
} // namespace zorvik
