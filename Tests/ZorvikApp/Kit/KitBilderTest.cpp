// Renders every kit element in light, dark, increased contrast and reduced transparency, writes the
// pictures next to the test binary ("kit-bilder") and checks pixels that only a right drawing has.

#include "Kit/Fassungskarten.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Segmente.hpp"
#include "Kit/Tastenkappen.hpp"
#include "Shell/Kuerzel.hpp"
#include "Kit/Vorschau.hpp"
#include "Kit/Zorviksymbol.hpp"

#include "KitHilfe.hpp"
#include "Kitfixtures.hpp"
#include "Testordner.hpp"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// A desktop wallpaper, so translucent glass has something to show through.
class Schreibtisch : public QWidget {
public:
    explicit Schreibtisch(bool dunkel) : dunkel_(dunkel) {}

protected:
    // Paints behind all child widgets on each repaint. Positions are mostly shares of the current
    // size, so the blobs move with the window: at 980 by 650 their centres lie at x 176, 784 and
    // 490, the last one at y 585.
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        QLinearGradient verlauf(0, 0, width(), height());
        verlauf.setColorAt(0, dunkel_ ? QColor(0x1B, 0x2A, 0x4E) : QColor(0x7F, 0xA6, 0xE8));
        verlauf.setColorAt(1, dunkel_ ? QColor(0x46, 0x22, 0x42) : QColor(0xF0, 0xA8, 0xBF));
        maler.fillRect(rect(), verlauf);
        // Draws a circle that fades to nothing at its rim. The colour comes in by value, so
        // clearing its alpha changes only the copy; this has to happen after the first stop is
        // set, or the centre would be transparent as well.
        const auto fleck = [&](QPointF mitte, qreal radius, QColor farbe) {
            QRadialGradient g(mitte, radius);
            g.setColorAt(0, farbe);
            farbe.setAlpha(0);
            g.setColorAt(1, farbe);
            maler.setBrush(g);
            maler.setPen(Qt::NoPen);
            maler.drawEllipse(mitte, radius, radius);
        };
        fleck({width() * 0.18, 90}, 220,
              dunkel_ ? QColor(0x2F, 0xC4, 0xA4, 150) : QColor(0x5E, 0xE6, 0xC8, 190));
        fleck({width() * 0.8, 120}, 260,
              dunkel_ ? QColor(0xE8, 0x91, 0x2F, 110) : QColor(0xFF, 0xD0, 0x70, 200));
        fleck({width() * 0.5, height() * 0.9}, 320, QColor(0x8A, 0x6C, 0xF0, dunkel_ ? 120 : 150));
    }

private:
    bool dunkel_;
};

// One material fixed, drawn with the kit's surface, to show all three side by side.
class Materialprobe : public QWidget {
public:
    explicit Materialprobe(Oberflaeche material) : material_(material) {}

protected:
    // The material is passed on as it was given, but the appearance is asked for at each paint.
    // That is how reduced transparency can still turn the glass sample opaque, which the test
    // checks further down.
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        zeichneGrund(maler, QRectF(rect()), 16, material_, erscheinungFuer(this));
    }

private:
    Oberflaeche material_;
};

class Symbolreihe : public QWidget {
public:
    // Tall enough for the 18 pixel symbols that start at y 4 and end at 22.
    Symbolreihe() { setFixedHeight(26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        const QColor farbe = Farbe::text.farbe(erscheinungFuer(this));
        // The symbols are requested for the screen's pixel ratio but drawn into an 18 by 18
        // logical rectangle, so they keep their size on a scaled display.
        const qreal skala = devicePixelRatioF();
        qreal x = 0;
        // Draws one symbol and moves on by 26, which leaves a gap of 8. The extra 14 between the
        // groups makes that gap 22, so the three groups start at x 0, 92 and 236.
        const auto male = [&](const SymbolbildZeiger& b, QColor f) {
            maler.drawImage(QRectF(x, 4, 18, 18), b->bild(skala, f));
            x += 26;
        };
        male(Zorviksymbol::an(), farbe);
        male(Zorviksymbol::aus(), farbe);
        male(Zorviksymbol::an(), Farbe::punkt.farbe(erscheinungFuer(this)));
        x += 14;
        // Five moments of the pulse as still pictures; the row has no timer, so the rendering is
        // the same in every run. The second loop repeats the same moments with the flag turned
        // off.
        for (double d : {0.0, 0.4, 0.6, 0.8, 0.95})
            male(Zorviksymbol::puls(true, d), farbe);
        x += 14;
        for (double d : {0.0, 0.4, 0.6, 0.8, 0.95})
            male(Zorviksymbol::puls(false, d), farbe);
    }
};

// The colour is looked up once and fixed in the label's palette. A later change of appearance does
// not reach it, so the appearance must be set before the gallery is built. The label has no parent
// until a layout of a widget takes it in.
QLabel* ueberschrift(const QString& text) {
    auto* label = new QLabel(text);
    QFont schrift = Schrift::label();
    schrift.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(schrift);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Farbe::textGedaempft.farbe(Darstellung::instanz().erscheinung()));
    label->setPalette(p);
    return label;
}

// Like the heading, this fixes its colour at creation from the appearance that holds at that
// moment; only the font and the choice between muted and normal text differ.
QLabel* zeile(const QString& text, const QFont& schrift, bool gedaempft) {
    auto* label = new QLabel(text);
    label->setFont(schrift);
    const Erscheinung e = Darstellung::instanz().erscheinung();
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, gedaempft ? Farbe::textGedaempft.farbe(e) : Farbe::text.farbe(e));
    label->setPalette(p);
    return label;
}

// The window owns the whole widget tree. The other members are plain pointers into that tree, kept
// for the pixel checks and valid only as long as the window lives. Moving the struct does not
// invalidate them, since the window stays at its place on the heap.
struct Galerie {
    std::unique_ptr<Schreibtisch> fenster;
    std::vector<Materialprobe*> proben;
    ZorvikGrund* panel = nullptr;
    Segmente* reiter = nullptr;
    Kartenknopf* hauptknopf = nullptr;
    Vorschau* foto = nullptr;
    Vorschau* fehlt = nullptr;
    std::vector<Vorschau*> vorschauen;
};

// Builds the complete window but does not show it. The sample files are written into the folder
// given here and the previews report their loading later, so the folder must outlive that wait.
// The caller declares it before the gallery, so it is also destroyed after it.
Galerie baue(bool dunkel, const test::Testordner& ordner) {
    Galerie g;
    g.fenster = std::make_unique<Schreibtisch>(dunkel);
    auto* aussen = new QVBoxLayout(g.fenster.get());
    aussen->setContentsMargins(28, 28, 28, 28);
    aussen->setSpacing(20);

    auto* probenReihe = new QHBoxLayout;
    probenReihe->setSpacing(20);
    // The order counts: samples are stored in the same sequence, and the test takes index 0 as
    // glass and index 2 as opaque.
    const std::pair<Oberflaeche, const char*> materialien[] = {
        {Oberflaeche::glas, "Glas"}, {Oberflaeche::getoent, "Getönt"}, {Oberflaeche::deckend, "Deckend"}};
    for (auto [material, name] : materialien) {
        auto* probe = new Materialprobe(material);
        probe->setFixedHeight(96);
        auto* innen = new QVBoxLayout(probe);
        innen->setContentsMargins(16, 14, 16, 14);
        innen->setSpacing(2);
        innen->addWidget(ueberschrift(QStringLiteral("MATERIAL")));
        innen->addWidget(zeile(QString::fromUtf8(name), Schrift::titel(), false));
        innen->addWidget(zeile(QStringLiteral("2,4 MB → 780 KB"), Schrift::zahl(), true));
        innen->addStretch(1);
        probenReihe->addWidget(probe, 1);
        g.proben.push_back(probe);
    }
    aussen->addLayout(probenReihe);

    g.panel = new ZorvikGrund(18);
    auto* raster = new QHBoxLayout(g.panel);
    raster->setContentsMargins(18, 18, 18, 18);
    raster->setSpacing(22);
    auto* links = new QVBoxLayout;
    links->setSpacing(10);
    auto* rechts = new QVBoxLayout;
    rechts->setSpacing(10);
    // The columns share the width 11 to 10. Of 980 pixels, 866 remain after the outer margins, the
    // panel's margins and the gap, so about 454 go to the left and 412 to the right, as far as the
    // minimum widths of the contents allow.
    raster->addLayout(links, 11);
    raster->addLayout(rechts, 10);

    links->addWidget(ueberschrift(QStringLiteral("SEGMENTE")));
    // Kept for the highlight check. The callback does nothing because the test never switches a
    // segment.
    g.reiter = reiterWahl(false, QStringLiteral("pdf"), [](const QString&) {});
    links->addWidget(g.reiter);
    auto* segmentReihe = new QHBoxLayout;
    segmentReihe->setSpacing(12);
    segmentReihe->addWidget(reiterWahl(true, QStringLiteral("ton"), [](const QString&) {}));
    segmentReihe->addWidget(new Segmente(
        QStringLiteral("Art"), {{QStringLiteral("Auswahl"), {}}, {QStringLiteral("Fenster"), {}}}, 0, true));
    segmentReihe->addStretch(1);
    links->addLayout(segmentReihe);
    links->addSpacing(6);

    links->addWidget(ueberschrift(QStringLiteral("KARTEN")));
    Fassungskarte::Angaben pdf;
    pdf.symbol = QStringLiteral("doc.on.doc");
    pdf.titel = QStringLiteral("3 PDFs zusammenfügen");
    pdf.unter = QStringLiteral("Bericht.pdf, Anhang.pdf und Rechnung.pdf werden zu einem Dokument.");
    pdf.knoepfe = {{QStringLiteral("Leeren"), false, {}},
                   {QStringLiteral("Verkleinern"), false, {}},
                   {QStringLiteral("Zusammenfügen"), true, {}}};
    // Refers to the second button by its label, so the two strings must stay identical.
    pdf.gesperrt = {QStringLiteral("Verkleinern")};
    pdf.chip =
        new Chip(QStringLiteral("checkmark"), QStringLiteral("−38 %"), Farbe::Chips::verkleinert, true);
    auto* karte = new Fassungskarte(std::move(pdf));
    // Relies on the primary button being the last one in the list above. With another button at
    // the end, the check for the accent fill would look at the wrong one.
    g.hauptknopf = karte->knoepfe().back();
    links->addWidget(karte);
    Fassungskarte::Angaben hinweis;
    hinweis.symbol = QStringLiteral("sparkles");
    hinweis.neutral = true;
    hinweis.titel = QStringLiteral("Update bereit: Zorvik 2.4 mit schnellerer Videoverkleinerung");
    hinweis.unter = QStringLiteral("Wird beim nächsten Beenden installiert.");
    hinweis.knoepfe = {{QStringLiteral("Jetzt neu starten"), true, {}}};
    hinweis.ausblenden = [] {};
    links->addWidget(new Fassungskarte(std::move(hinweis)));
    Fassungskarte::Angaben leiste;
    leiste.ohneSymbol = true;
    leiste.titel = QStringLiteral("Kurzbefehl");
    leiste.unter = QStringLiteral("Verkleinert das Bild in der Zwischenablage.");
    leiste.leiste =
        new Tastenkappen(Tastenkappen::Foto::auswahl, std::nullopt, true, Tastenname::fuerKappen());
    links->addWidget(new Fassungskarte(std::move(leiste)));
    links->addStretch(1);

    rechts->addWidget(ueberschrift(QStringLiteral("TASTENKAPPEN")));
    rechts->addWidget(
        new Tastenkappen(Tastenkappen::Foto::fenster, std::nullopt, false, Tastenname::fuerKappen()));
    rechts->addWidget(
        new Tastenkappen(Tastenkappen::Foto::auswahl, std::nullopt, false, Tastenname::fuerKappen()));
    auto* kappenReihe = new QHBoxLayout;
    kappenReihe->setSpacing(16);
    kappenReihe->addWidget(new Tastenkappen(Tastenkappen::Foto::auswahl, Tastenkappen::Helligkeit::mitControl,
                                            false, Tastenname::fuerKappen()));
    kappenReihe->addWidget(new Tastenkappen(Tastenkappen::Foto::auswahl, Tastenkappen::Helligkeit::allein,
                                            false, Tastenname::fuerKappen()));
    kappenReihe->addStretch(1);
    rechts->addLayout(kappenReihe);
    // The same key caps as at the top of this column, but held to 150 pixels, so the picture shows
    // how they cope with little room. No pixel check covers this.
    auto* schmal =
        new Tastenkappen(Tastenkappen::Foto::fenster, std::nullopt, false, Tastenname::fuerKappen());
    schmal->setFixedWidth(150);
    rechts->addWidget(schmal);
    rechts->addSpacing(6);

    rechts->addWidget(ueberschrift(QStringLiteral("CHIPS UND KNÖPFE")));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    chips->addWidget(
        new Chip(QStringLiteral("checkmark"), QStringLiteral("−62 %"), Farbe::Chips::verkleinert, true));
    chips->addWidget(new Chip(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("läuft"),
                              Farbe::Chips::laeuft));
    chips->addWidget(new Chip(QStringLiteral("clock"), QStringLiteral("wartet"), Farbe::Chips::neutral));
    chips->addWidget(
        new Chip(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Fehler"), Farbe::Chips::fehler));
    chips->addStretch(1);
    rechts->addLayout(chips);
    auto* knoepfe = new QHBoxLayout;
    knoepfe->setSpacing(6);
    knoepfe->addWidget(new Knopf(QStringLiteral("Rückgängig"), QStringLiteral("arrow.uturn.backward"),
                                 Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::textGedaempft), false));
    knoepfe->addWidget(
        new Knopf(QStringLiteral("Erneut"), {}, Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::text), false));
    knoepfe->addWidget(new Knopf(QStringLiteral("Pausieren"), QStringLiteral("pause.fill"),
                                 Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::text), true));
    knoepfe->addWidget(new Knopf(QStringLiteral("Abbrechen"), QStringLiteral("xmark"),
                                 Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::text), true));
    knoepfe->addWidget(new Kartenknopf(QStringLiteral("Öffnen"), false, false));
    knoepfe->addStretch(1);
    rechts->addLayout(knoepfe);
    rechts->addSpacing(6);

    rechts->addWidget(ueberschrift(QStringLiteral("STATUSSYMBOLE UND PULS")));
    rechts->addWidget(new Symbolreihe);
    rechts->addSpacing(6);

    rechts->addWidget(ueberschrift(QStringLiteral("VORSCHAUEN")));
    auto* bilder = new QHBoxLayout;
    bilder->setSpacing(12);
    // The sample's red is 224 and its blue 64. This distance of 160 is what lets the test
    // recognise the photo in the rendering.
    g.foto = new Vorschau(
        test::schreibeBild(ordner / "Sonnenuntergang.jpeg", 400, 260, QColor(0xE0, 0x70, 0x40)), 44, 8, true);
    // No file is written under this name, so the preview points at something that does not exist.
    // It still has to report that it has finished, because the test waits for it too.
    g.fehlt = new Vorschau(ordner / "verschoben.heic", 44, 8, true);
    // The test waits for every entry of this list. A preview added here must emit its loaded
    // signal, or the wait runs into its time limit.
    g.vorschauen = {g.foto,
                    new Vorschau(test::schreibeVideo(ordner / "Bildschirmaufnahme 1.mp4"), 44, 8, true),
                    new Vorschau(test::schreibePDF(ordner / "Bericht.pdf"), 44, 8, true),
                    new Vorschau(test::schreibeBild(ordner / "Notiz.png", 200, 300, QColor(0x40, 0x90, 0x70)),
                                 44, 10, false),
                    g.fehlt,
                    new Vorschau(ordner.pfad() / "", 44, 8, false),
                    new Vorschau(test::schreibeBild(ordner / "klein.png", 80, 80, QColor(0x50, 0x60, 0xE0)),
                                 20, 5, false)};
    // Bottom alignment puts the small 20 pixel preview on the same lower edge as the 44 pixel
    // ones.
    for (Vorschau* v : g.vorschauen)
        bilder->addWidget(v, 0, Qt::AlignBottom);
    bilder->addStretch(1);
    rechts->addLayout(bilder);
    rechts->addStretch(1);

    // Only here does the panel get its place in the window. As the samples have a fixed height,
    // the stretch hands it the remaining height: 650 less margins, samples and gap leaves 478.
    aussen->addWidget(g.panel, 1);
    g.fenster->resize(980, 650);
    return g;
}

// Translates a point inside a widget into window coordinates, which the picture uses. The widget
// must be a descendant of the gallery's window, as mapTo requires.
QPoint punkt(const Galerie& g, QWidget* w, QPoint ort) {
    return w->mapTo(g.fenster.get(), ort);
}

// Takes logical coordinates, while the picture is stored in device pixels. Fractions are cut off:
// at a ratio of 1.5 the point (3, 11) reads pixel (4, 16). The point has to lie inside the
// picture.
QColor pixel(const QImage& bild, QPoint logisch) {
    const qreal skala = bild.devicePixelRatio();
    return bild.pixelColor(int(logisch.x() * skala), int(logisch.y() * skala));
}

// One run of the test. The name goes into the picture's file name and, with its hyphens replaced,
// into the test's name, so it must be unique.
struct Modus {
    const char* name;
    bool dunkel;
    bool kontrast;
    bool reduziert;
};

class KitBilder : public ::testing::TestWithParam<Modus> {};

TEST_P(KitBilder, RendertAlleElemente) {
    const Modus m = GetParam();
    // Has to come before the gallery is built, because the labels fix their colours when they are
    // created.
    test::setzeErscheinung(m.dunkel, m.kontrast, m.reduziert);
    test::Testordner ordner;
    Vorschaubilder::leere();
    Galerie g = baue(m.dunkel, ordner);
    g.fenster->show();
    int geladen = 0;
    // Connected before the wait runs the event loop, and exactly one signal is expected from each
    // preview. One emitted before this point would not be counted.
    for (Vorschau* v : g.vorschauen)
        QObject::connect(v, &Vorschau::geladen, [&] { ++geladen; });
    ASSERT_TRUE(test::warteBis([&] { return geladen == int(g.vorschauen.size()); }, 20000));
    // Taken only after all previews have reported, so that the thumbnails are in the picture and
    // not just their state while loading.
    const QImage bild = g.fenster->grab().toImage();

    const QString ordnerBilder = QCoreApplication::applicationDirPath() + QStringLiteral("/kit-bilder");
    QDir().mkpath(ordnerBilder);
    // For example "kit-hell-kontrast.png". The prefix keeps these pictures apart from the "stil-"
    // ones that the test of the standard widgets puts into the same folder.
    const QString datei = ordnerBilder + QStringLiteral("/kit-%1.png").arg(QLatin1String(m.name));
    ASSERT_TRUE(bild.save(datei)) << datei.toStdString();

    const Erscheinung e = Darstellung::instanz().erscheinung();
    // The selected segment's highlight is the accent colour.
    const QRectF markiert = g.reiter->markierung();
    // Three pixels in from the left edge at mid-height stays clear of the rounded corners. Here
    // and below, rgb() leaves alpha out of the comparison.
    EXPECT_EQ(
        pixel(bild, punkt(g, g.reiter, QPoint(int(markiert.left()) + 3, int(markiert.center().y())))).rgb(),
        Farbe::steuerung.farbe(e).rgb());
    // The primary card button is filled with the accent too.
    EXPECT_EQ(pixel(bild, punkt(g, g.hauptknopf, QPoint(3, g.hauptknopf->height() / 2))).rgb(),
              Farbe::steuerung.farbe(e).rgb());
    // The photo thumbnail shows the photo, the missing file the placeholder tile.
    const QColor foto = pixel(bild, punkt(g, g.foto, QPoint(22, 12)));
    // A margin instead of an exact colour, since JPEG compression and scaling may shift the values
    // a little.
    EXPECT_GT(foto.red(), foto.blue() + 40);
    // For the missing file only the absence of a picture is checked; how the placeholder looks is
    // left to the saved rendering.
    ASSERT_FALSE(g.fehlt->bild());

    // Glass lets the wallpaper through; reduced transparency makes every material the opaque colour.
    const QColor glasMitte = pixel(bild, punkt(g, g.proben[0], QPoint(g.proben[0]->width() - 20, 20)));
    const QColor deckendMitte = pixel(bild, punkt(g, g.proben[2], QPoint(g.proben[2]->width() - 20, 20)));
    EXPECT_EQ(deckendMitte.rgb(), Farbe::deckend.farbe(e).rgb());
    if (m.reduziert) {
        EXPECT_EQ(glasMitte.rgb(), Farbe::deckend.farbe(e).rgb());
        // Six pixels from the right edge falls into the panel's margin of 18, where no child
        // widget covers its surface.
        EXPECT_EQ(pixel(bild, punkt(g, g.panel, QPoint(g.panel->width() - 6, g.panel->height() / 2))).rgb(),
                  Farbe::deckend.farbe(e).rgb());
    } else {
        EXPECT_NE(glasMitte.rgb(), Farbe::deckend.farbe(e).rgb());
        // Bounds instead of exact values, because the glass mixes with the gradient behind it. For
        // comparison, the wallpaper's first colour has a lightness of about 52 in dark and 179 in
        // light.
        if (m.dunkel)
            EXPECT_LT(glasMitte.lightness(), 90);
        else
            EXPECT_GT(glasMitte.lightness(), 170);
    }
    // The appearance lives in a shared instance and would carry over into later tests, so it goes
    // back to light with the helper's defaults.
    test::setzeErscheinung(false);
}

// Contrast and reduced transparency are each combined with light and dark, but not with each
// other.
INSTANTIATE_TEST_SUITE_P(Erscheinungen, KitBilder,
                         ::testing::Values(Modus{"hell", false, false, false},
                                           Modus{"dunkel", true, false, false},
                                           Modus{"hell-kontrast", false, true, false},
                                           Modus{"dunkel-kontrast", true, true, false},
                                           Modus{"hell-ohne-transparenz", false, false, true},
                                           Modus{"dunkel-ohne-transparenz", true, false, true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "hell-kontrast" becomes "hell_kontrast".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace zorvik
