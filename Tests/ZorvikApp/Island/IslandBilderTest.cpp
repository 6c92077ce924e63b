// Renders every island content in every form, light and dark, through the real controller, stage and
// views, writes the pictures next to the test binary ("island-bilder", one sheet per form and appearance
// plus one picture per content) and checks pixels that only a right drawing has.

#include "Frist.hpp"
#include "Island/Inhalte.hpp"
#include "Island/Island.hpp"
#include "Island/IslandWurzel.hpp"
#include "Kit/Design.hpp"
#include "Kit/Vorschau.hpp"

#include "../Kit/KitHilfe.hpp"
#include "../Sitzung/Sitzungsaufbau.hpp"
#include "Kitfixtures.hpp"

#include <QAccessible>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineF>
#include <QDir>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace zorvik {
namespace {

// Sets up sample files and one case per content in Welt, lets zeige run each through an Island on
// virtual time until it rests, and draws the panel at double resolution. The thumbnails are loaded
// while Welt is built, before the first drawing, so pictures do not depend on loading speed.
// abgeschnitten then reads from the drawn widgets whether texts were cut, and the tests probe
// single pixels of the result. The two tests on accessibility and on the gliding thumbnail drive
// their own Island by hand, because they look at it in the middle of a change.
QByteArray pngDaten(const QColor& farbe) {
    QImage bild(640, 400, QImage::Format_RGB32);
    bild.fill(farbe);
    QByteArray daten;
    // The buffer writes straight into daten, so the bytes are complete once save has returned.
    QBuffer puffer(&daten);
    puffer.open(QIODevice::WriteOnly);
    bild.save(&puffer, "PNG");
    return daten;
}

// The name becomes part of the picture's file name, and the clipboard test looks its case up by
// it.
struct Fall {
    QString name;
    IslandInhalt inhalt;
};

struct Welt {
    test::Sitzungsaufbau sitzungen;
    // Built from sitzungen, so it has to be declared after it; members are also destroyed in
    // reverse order, which ends the session before its surroundings.
    std::unique_ptr<Sitzung> sitzung = sitzungen.sitzung();
    Pfad bild, foto, video, gif, pdf;
    std::vector<Fall> faelle;

    Welt() {
        const Pfad desktop = sitzungen.ordner / "Desktop";
        std::filesystem::create_directories(desktop);
        bild = test::schreibeBild(desktop / "Bildschirmfoto 2026-03-05 um 15.02.11.png");
        foto = test::schreibeBild(desktop / "Ferien am See.jpg", 320, 200, QColor(0xD0, 0x6F, 0x2F));
        video = test::schreibeVideo(desktop / "Zorvik Aufnahme 2026-03-05 um 15.10.00.mp4");
        // Qt writes no GIF; the thumbnailer reads the picture by its content, not its name.
        gif = desktop / "Zorvik Aufnahme 2026-03-05 um 15.12.00.gif";
        // schreibeBild returns the path it wrote, which goes directly into the rename.
        std::filesystem::rename(test::schreibeBild(desktop / "gif.png", 320, 200, QColor(0x7F, 0x3F, 0xD0)),
                                gif);
        pdf = test::schreibePDF(desktop / "Vertrag.pdf");
        // Each thumbnail in the cache before the island looks for it. The answer comes only while its
        // receiver lives.
        QObject empfaenger;
        // One file after the other: each wait ends before the next load begins. The callback
        // ignores its argument, so an answer without a picture also counts as done.
        for (const Pfad& p : {bild, foto, video, gif, pdf}) {
            bool fertig = false;
            Vorschaubilder::lade(p, &empfaenger, [&](std::optional<QImage>) { fertig = true; });
            EXPECT_TRUE(test::warteBis([&] { return fertig; },
                                       int(test::grosszuegig(std::chrono::seconds(30)).count())))
                << p.filename();
        }

        Eintrag lauf = Eintrag::neu(bild, zustand::Laeuft{});
        lauf.fortschritt = 0.42;
        // Has no progress of its own, so in a batch with 3 of 10 done it reads "4 von 10".
        Eintrag imStapel = Eintrag::neu(foto, zustand::Laeuft{});
        // 2,480,000 to 912,000 bytes is a saving of 63.2%, shown as −63%.
        const Eintrag klein = Eintrag::neu(bild, zustand::Verkleinert{2'480'000, 912'000, desktop / "x"});
        Eintrag fehler = Eintrag::neu(foto, zustand::Fehler{QStringLiteral("Datei nicht lesbar")});
        // A copy of the successful entry with an undo error on top, so the picture shows the error
        // chip in place of the saving.
        Eintrag rueckFehler = klein;
        rueckFehler.rueckgaengigFehler = QStringLiteral("Original nicht mehr im Papierkorb");
        // Nothing writes this file, so the content is drawn with a placeholder in place of a
        // thumbnail.
        const Eintrag aufgenommen =
            Eintrag::neu(sitzungen.ordner / "Desktop/Zorvik Auswahl 2026-03-05 um 15.04.00.png",
                         zustand::Aufgenommen{1'200'000, 380'000});
        // One entry for each kind of outcome the summary line lists, so all of its parts appear
        // together and the line is as long as its kinds allow.
        QList<Eintrag> stapel{
            klein, Eintrag::neu(foto, zustand::OrtEntfernt{desktop / "y"}),
            Eintrag::neu(desktop / "c.png", zustand::Uebersprungen{QStringLiteral("zu klein")}),
            Eintrag::neu(desktop / "d.png", zustand::Fehler{QStringLiteral("kaputt")})};
        QList<Pfad> viele;
        // Only the first of the 51 paths has a file behind it; the others just raise the count.
        for (int i = 0; i < 51; ++i)
            viele << (i == 0 ? bild : desktop / ("Bild " + std::to_string(i) + ".png"));
        PDFErgebnis zusammen;
        zusammen.ziel = desktop / "Vertrag zusammengefügt.pdf";
        zusammen.dateien = 4;
        zusammen.seiten = 12;
        zusammen.groesse = 1'840'000;
        zusammen.aufSchreibtisch = true;
        zusammen.uebersprungen = {desktop / "a.pdf", desktop / "b.pdf"};
        // vorher is set here, so the line compares 9,800,000 with 2,100,000 bytes, where the merge
        // above gives its pages.
        PDFErgebnis verkleinert;
        verkleinert.ziel = desktop / "Vertrag verkleinert.pdf";
        verkleinert.dateien = 3;
        verkleinert.groesse = 2'100'000;
        verkleinert.vorher = 9'800'000;
        verkleinert.fehler = 1;
        const Videoergebnis mp4{video, Videoformat::video, 83.4, 48'000'000, 9'600'000};
        const Videoergebnis langesGif{gif, Videoformat::gif, 34, 0, 6'300'000};
        const Videoergebnis kurzesGif{gif, Videoformat::gif, 12, 0, 2'100'000};
        // A clipboard result: a name no file stands behind, and its picture's bytes.
        Eintrag ablage = Eintrag::neu(Pfad("Zwischenablage.png"), zustand::Aufgenommen{2'400'000, 610'000});
        // The path is only a name, so the picture has to come from the bytes set in the next line.
        // Its red, 208, 32, 32, is what the clipboard test looks for.
        ablage.ohneDatei = true;
        ablage.png = pngDaten(QColor(0xD0, 0x20, 0x20));
        // Captures the Desktop could not take, kept in the data folder of the home the user knows.
        const Pfad heim = QDir::homePath().toStdString();
        const Pfad daten = heim / ".local/share" / bundleKennung().toStdString();

        // Filled last, as the cases take in the entries and results prepared above. The running
        // recording gets a start 75 seconds in the past, so its clock is already at 1:15 when the
        // world is built, while the stop case has a clock without a start.
        faelle = {
            {"laeuft", inhalt::Laeuft{lauf}},
            {"laeuft-stapel", inhalt::Laeuft{imStapel, Stapel{10, 3, 0, 0}}},
            {"erfolg", inhalt::Erfolg{klein}},
            {"erfolg-fehler", inhalt::Erfolg{fehler}},
            {"erfolg-rueckgaengig-fehlgeschlagen", inhalt::Erfolg{rueckFehler}},
            {"erfolg-aufnahme", inhalt::Erfolg{aufgenommen}},
            {"erfolg-zwischenablage", inhalt::Erfolg{ablage}},
            {"zusammenfassung", inhalt::Zusammenfassung{stapel}},
            {"zusammenfassung-nichts",
             inhalt::Zusammenfassung{{Eintrag::neu(foto, zustand::SchonKomprimiert{})}}},
            {"ablegen", inhalt::Ablegen{3, bild, false}},
            {"ablegen-pdf", inhalt::Ablegen{2, pdf, true}},
            {"ablegen-ordner", inhalt::Ablegen{}},
            {"rueckfrage", inhalt::Rueckfrage{Rueckfrage{viele, QStringLiteral("auf dem Schreibtisch")}}},
            {"hinweis-knopf",
             inhalt::Hinweis{
                 Hinweis{QStringLiteral("Bildschirmaufnahme nicht erlaubt"), QStringLiteral("AUFNAHME"),
                         Hinweis::Knopf{QStringLiteral("Einstellungen"), QUrl("https://example.invalid")}}}},
            {"hinweis", inhalt::Hinweis{Sitzung::keinBildHinweis()}},
            {"hinweis-zwischenablage-laeuft",
             inhalt::Hinweis{Hinweis{QStringLiteral("Zwischenablage wird schon verkleinert"),
                                     QStringLiteral("ZWISCHENABLAGE")}}},
            {"hinweis-alle-rueckgaengig",
             inhalt::Hinweis{Sitzung::rueckgaengigHinweis(QList<Pfad>{bild, desktop / "Ferien.jpg"})}},
            {"hinweis-alle-rueckgaengig-viele",
             inhalt::Hinweis{Sitzung::rueckgaengigHinweis(
                 QList<Pfad>{bild, desktop / "Ferien.jpg", desktop / "Katze.heic", desktop / "Film.mp4"})}},
            {"hinweis-behalten-foto",
             inhalt::Hinweis{Sitzung::behaltenHinweis(heim / "Desktop", daten / "bildschirmfotos",
                                                      daten / "bildschirmfotos")}},
            {"hinweis-behalten-video", inhalt::Hinweis{Sitzung::behaltenHinweis(
                                           heim / "Desktop", daten / "bildschirmvideos",
                                           daten / "bildschirmvideos/3F2504E0-4F89-11D3-9A0C-0305E82C3301")}},
            {"helligkeit", inhalt::Helligkeit{QStringLiteral("DELL U2720Q"), 11}},
            {"pdf-zusammengefuegt", inhalt::PdfFertig{zusammen}},
            {"pdf-verkleinert", inhalt::PdfFertig{verkleinert}},
            {"video-laeuft",
             inhalt::VideoLaeuft{Aufnahmeuhr(Aufnahmeuhr::Uhr::now() - std::chrono::seconds(75))}},
            // Stop at once, the clock still at 0:00 until the film's first picture is on disk.
            {"video-stopp", inhalt::VideoLaeuft{Aufnahmeuhr()}},
            {"video-fertig", inhalt::VideoFertig{mp4}},
            {"gif-fertig-lang", inhalt::VideoFertig{langesGif}},
            {"gif-fertig", inhalt::VideoFertig{kurzesGif}},
        };
    }
};

struct Form {
    const char* name;
    const char* meldungsort;
    // Empty when the setting in meldungsort alone leads to the form. With a value, zeige puts the
    // stage into this form by hand.
    std::optional<IslandForm> notch;
};

// Texts that are cut although their row leaves room beside them, or that run out of their layer, where
// the shape cuts them mid-letter.
QStringList abgeschnitten(QWidget* panel) {
    QStringList befunde;
    for (QWidget* feld : panel->findChildren<QWidget*>(QStringLiteral("textfeld"))) {
        if (!feld->isVisibleTo(panel))
            continue;
        // Climbs from the text to the layer that holds it; a text outside any layer is passed
        // over, as there is no edge to measure it against.
        QWidget* schicht = feld->parentWidget();
        while (schicht && schicht->objectName() != QLatin1String("islandSchicht"))
            schicht = schicht->parentWidget();
        if (!schicht)
            continue;
        const QString name = feld->accessibleName();
        const QRect inSchicht(feld->mapTo(schicht, QPoint()), feld->size());
        // QRect::right is the last pixel inside, left + width − 1. In a layer 340 wide, a field at
        // 300 with width 40 ends at 339 and fits; with width 41 it ends at 340 and is reported.
        if (inSchicht.right() >= schicht->width() || inSchicht.left() < 0)
            befunde << QStringLiteral("\"%1\" ragt aus der Schicht").arg(name);
        // A line of parts goes on between its parts: each drawn line holds whole ones, but for a truncated
        // last line and a part too wide for a line of its own.
        const QString trenner = QStringLiteral(" · ");
        if (name.contains(trenner)) {
            const QStringList teile = name.split(trenner);
            const QFontMetricsF m(feld->font());
            // The lines as they were broken for drawing. Each is taken by value because the loop
            // shortens it.
            for (QString zeile : feld->property("zeilen").toStringList()) {
                // An ellipsis marks the truncated line, whose last part is incomplete by nature.
                if (zeile.contains(QChar(0x2026)))
                    continue;
                // A break after a separator leaves the dot at the end of the line. "3 PDF ·" has
                // to become "3 PDF" before it can match a part.
                if (zeile.endsWith(u'·'))
                    zeile.chop(1);
                for (QString stueck : zeile.trimmed().split(trenner)) {
                    stueck = stueck.trimmed();
                    if (teile.contains(stueck))
                        continue;
                    // A fragment is excused only if some part contains it and that part is wider
                    // than the whole field, so that it had to be broken somewhere.
                    const bool zuBreit = std::any_of(teile.begin(), teile.end(), [&](const QString& teil) {
                        return teil.contains(stueck) && m.horizontalAdvance(teil) > feld->width();
                    });
                    if (!zuBreit)
                        befunde << QStringLiteral("\"%1\" bricht in \"%2\"").arg(name, stueck);
                }
            }
        }
        // From here on only texts that were shortened matter: the question is whether they had to
        // be.
        if (!feld->property("gekuerzt").toBool())
            continue;
        QWidget* reihe = feld->parentWidget();
        // Starts with the room up to the row's right edge. In a row 300 wide, a field whose last
        // pixel is 249 has 300 − 250 = 50 free; neighbours can only make this smaller.
        int frei = reihe->width() - (feld->geometry().right() + 1);
        // Only what stands beside the drawn lines bounds their room, not what lies above or below them.
        const int hoehe =
            feld->hasHeightForWidth() ? feld->heightForWidth(feld->width()) : feld->sizeHint().height();
        // The height the text needs, but no more than the field has, so a field stretched taller
        // than its lines does not count neighbours further down as standing beside them.
        const int oben = feld->geometry().top(), unten = oben + std::min(hoehe, feld->height()) - 1;
        // Direct children share the row's coordinates, so their geometries can be compared without
        // mapping.
        for (QWidget* nachbar : reihe->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (nachbar != feld && nachbar->isVisibleTo(panel) &&
                nachbar->geometry().left() > feld->geometry().right() && nachbar->geometry().top() <= unten &&
                nachbar->geometry().bottom() >= oben)
                frei = std::min(frei, nachbar->geometry().left() - feld->geometry().right() - 1);
        // 12 points apart from the next item is the row's spacing, not room.
        if (frei > 14)
            befunde << QStringLiteral("\"%1\" gekürzt mit %2 pt frei daneben").arg(name).arg(frei);
    }
    return befunde;
}

// The controller on virtual time, showing one content and letting the springs settle.
// What a drawing is checked for besides its pixels.
struct Befund {
    // One sentence per finding; empty when each visible text is whole or was shortened for lack of
    // room.
    QStringList abgeschnitten;
    // The centre of the thumbnail on show, in the panel.
    std::optional<QPoint> vorschau;
};

QImage zeige(Welt& w, const Form& form, const IslandInhalt& inhalt, Befund* befund = nullptr) {
    // The clock function refers to this variable, so it is declared before the island and outlives
    // it.
    double jetzt = 0;
    Island::Aufbau aufbau;
    aufbau.bewegungReduziert = [] { return false; };
    // Thumbnails that exist are cached already; the others draw their placeholder.
    aufbau.gespeichert = [](const Pfad&) { return true; };
    aufbau.uhr = [&] { return jetzt; };
    // No timer beats the frames; the island moves only when schlage is called below.
    aufbau.taktVonHand = true;
    // A fixed pointer position keeps the real mouse from having a say in the drawing.
    aufbau.zeiger = [] { return QPoint(1, 1); };
    // The setting stays in the store that all drawings share, so it is written for each one, and
    // before the island is built.
    w.sitzungen.ablage.einstellungen->setze(QStringLiteral("meldungsort"),
                                            QString::fromLatin1(form.meldungsort));
    Island island(*w.sitzung, w.sitzungen.ablage.einstellungen, aufbau);
    island.zeige(inhalt, std::nullopt);
    // A clipboard result's picture is made from its bytes first, off the main thread.
    EXPECT_TRUE(test::warteBis([&] { return island.inhalt().has_value(); },
                               int(test::grosszuegig(std::chrono::seconds(30)).count())));
    if (form.notch) {
        // Linux screens have no camera housing; the notch form is drawn on the stage directly.
        island.buehne().beginne(*form.notch);
        island.buehne().zeige(inhalt, false);
    }
    // 240 frames are two seconds of virtual time. Time moves on before each beat, and the event
    // loop runs in between so that queued work is done before the next frame. The clock stops by
    // itself at rest, hence the check before each beat.
    for (int i = 0; i < 240; ++i) {
        jetzt += 1.0 / 120;
        QCoreApplication::processEvents();
        if (island.takt() && island.takt()->laeuft())
            island.takt()->schlage();
    }
    QWidget* panel = island.panel();
    // Twice the pixels with a device pixel ratio of 2: painting goes on in the panel's own points,
    // but pixelColor later counts real pixels.
    QImage bild(panel->size() * 2, QImage::Format_ARGB32_Premultiplied);
    bild.setDevicePixelRatio(2);
    // A new QImage has undefined contents. The transparent ground also lets the alpha test tell
    // the drawn shape from nothing.
    bild.fill(Qt::transparent);
    // Only the children are drawn, without the panel's own window background, which would
    // otherwise fill the area around the shape.
    panel->render(&bild, QPoint(), QRegion(), QWidget::DrawChildren);
    // After drawing: each text knows then what it showed.
    if (befund) {
        befund->abgeschnitten = abgeschnitten(panel);
        // The first visible thumbnail counts. Its centre is in the panel's points, so it must be
        // doubled to find the pixel.
        for (Vorschau* v : panel->findChildren<Vorschau*>())
            if (v->isVisibleTo(panel) && !befund->vorschau)
                befund->vorschau = v->mapTo(panel, v->rect().center());
    }
    return bild;
}

// A coloured ground for the saved pictures, so that translucent parts can be seen. The pixel tests
// read the drawing without it.
void hintergrund(QPainter& maler, const QRectF& r, bool dunkel) {
    QLinearGradient verlauf(r.topLeft(), r.bottomRight());
    verlauf.setColorAt(0, dunkel ? QColor(0x1B, 0x2A, 0x4E) : QColor(0x9F, 0xC6, 0xF8));
    verlauf.setColorAt(1, dunkel ? QColor(0x46, 0x22, 0x42) : QColor(0xF6, 0xD8, 0xDF));
    maler.fillRect(r, verlauf);
}

TEST(IslandBilder, JederInhaltInJederFormHellUndDunkel) {
    Welt welt;
    // The notch row uses the same setting as the first one; only its last value makes the
    // difference.
    const Form formen[] = {
        {"ohne-notch", "island", std::nullopt},
        {"karte-oben", "obenRechts", std::nullopt},
        {"karte-unten", "untenRechts", std::nullopt},
        {"notch", "island", IslandForm(form::Notch{37, 185})},
    };
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/island-bilder");
    QDir().mkpath(ordner);
    for (const bool dunkel : {false, true}) {
        // Has to come before the drawings, each of which builds a new island under this
        // appearance.
        test::setzeErscheinung(dunkel);
        for (const Form& form : formen) {
            std::vector<QImage> bilder;
            for (const Fall& fall : welt.faelle) {
                Befund befund;
                QImage b = zeige(welt, form, fall.inhalt, &befund);
                EXPECT_TRUE(befund.abgeschnitten.isEmpty())
                    << form.name << " " << fall.name.toStdString() << ": "
                    << befund.abgeschnitten.join(QStringLiteral("; ")).toStdString();
                // Gives names such as "notch-erfolg-dunkel.png". All values go into one arg call,
                // which replaces them in a single pass, so a percent sign in a value is not taken
                // for a placeholder.
                const QString datei = QStringLiteral("%1/%2-%3-%4.png")
                                          .arg(ordner, QLatin1String(form.name), fall.name,
                                               dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell"));
                QImage mitGrund(b.size(), QImage::Format_ARGB32_Premultiplied);
                mitGrund.setDevicePixelRatio(2);
                {
                    // The block ends the painter before the image is saved and copied.
                    QPainter maler(&mitGrund);
                    // b.size() counts pixels, the painter works in points, hence the half.
                    hintergrund(maler, QRectF(QPointF(), QSizeF(b.size()) / 2), dunkel);
                    maler.drawImage(QPointF(), b);
                }
                ASSERT_TRUE(mitGrund.save(datei)) << datei.toStdString();
                bilder.push_back(mitGrund);

                // The drawn shape: dark at the top centre for the pill and the notch; a card has its
                // surface at the top (or bottom) centre, light in the light appearance.
                const QSize g = b.size() / 2;
                // Judged by the setting, so the notch form counts as no card and has to be dark in
                // both appearances.
                const bool karte = QLatin1String(form.meldungsort) != QLatin1String("island");
                const bool unten = QLatin1String(form.meldungsort) == QLatin1String("untenRechts");
                // g.width() is half the pixel width and therefore the middle: a panel 400 points
                // wide gives an image of 800 pixels, probed at 400. The 8 are pixels as well, 4
                // points from the edge. A card at the bottom is probed from below, where its
                // surface lies.
                const QPoint probe(g.width(), unten ? b.height() - 8 : 8);
                const QColor farbe = b.pixelColor(probe);
                // Rules out an empty spot first: a transparent pixel is black too and would pass
                // the test for darkness.
                EXPECT_GT(farbe.alpha(), 150) << form.name << " " << fall.name.toStdString();
                if (!karte || dunkel)
                    EXPECT_LT(farbe.lightness(), 90) << form.name << " " << fall.name.toStdString();
                else
                    EXPECT_GT(farbe.lightness(), 160) << form.name << " " << fall.name.toStdString();
            }
            // One sheet of all contents of this form and appearance.
            const int spalten = 4;
            // Half the pixel size gives points, plus 8 on each side as a margin. The first picture
            // sets the tile for the whole sheet, so the pictures of one form need the same size to
            // fit.
            const QSize kachel = bilder.front().size() / 2 + QSize(16, 16);
            // Rounds up, so a last row that is not full still gets its place: 9 pictures need (9 +
            // 3) / 4 = 3 rows.
            const int zeilen = int((bilder.size() + spalten - 1) / spalten);
            QImage blatt(QSize(kachel.width() * spalten, kachel.height() * zeilen) * 2,
                         QImage::Format_ARGB32);
            blatt.setDevicePixelRatio(2);
            blatt.fill(dunkel ? QColor(0x20, 0x20, 0x24) : QColor(0xEE, 0xEE, 0xF2));
            {
                QPainter maler(&blatt);
                // Filled row by row: picture 5 goes to column 5 % 4 = 1 and row 5 / 4 = 1, both
                // counted from 0.
                for (std::size_t i = 0; i < bilder.size(); ++i)
                    maler.drawImage(QPointF(int(i % spalten) * kachel.width() + 8,
                                            int(i / spalten) * kachel.height() + 8),
                                    bilder[i]);
            }
            const QString datei = QStringLiteral("%1/blatt-%2-%3.png")
                                      .arg(ordner, QLatin1String(form.name),
                                           dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell"));
            ASSERT_TRUE(blatt.save(datei));
        }
    }
}

TEST(IslandBilder, ZwischenablageZeigtIhrBild) {
    Welt welt;
    const auto fall = std::find_if(welt.faelle.begin(), welt.faelle.end(), [](const Fall& f) {
        return f.name == QLatin1String("erfolg-zwischenablage");
    });
    // The case is found by its name; if that changes in Welt, the test stops here instead of
    // dereferencing the end.
    ASSERT_NE(fall, welt.faelle.end());
    for (const Form& form :
         {Form{"ohne-notch", "island", std::nullopt}, Form{"karte-oben", "obenRechts", std::nullopt}}) {
        Befund befund;
        const QImage bild = zeige(welt, form, fall->inhalt, &befund);
        // The red of the picture, not a file icon.
        ASSERT_TRUE(befund.vorschau) << form.name;
        // Points to pixels, as the image has twice the panel's resolution.
        const QColor mitte = bild.pixelColor(*befund.vorschau * 2);
        // The picture's red is 208, 32, 32. The limits leave room for scaling and colour rounding
        // but shut out a grey or white icon.
        EXPECT_GT(mitte.red(), 170) << form.name << " " << mitte.name().toStdString();
        EXPECT_LT(mitte.green(), 80) << form.name << " " << mitte.name().toStdString();
    }
}

TEST(IslandBilder, NurDerNeueInhaltSprichtZumLeser) {
    test::Sitzungsaufbau s;
    auto sitzung = s.sitzung();
    s.ablage.einstellungen->setze(QStringLiteral("meldungsort"), QStringLiteral("obenRechts"));
    double jetzt = 0;
    Island::Aufbau aufbau;
    aufbau.bewegungReduziert = [] { return false; };
    aufbau.gespeichert = [](const Pfad&) { return true; };
    aufbau.uhr = [&] { return jetzt; };
    aufbau.taktVonHand = true;
    aufbau.zeiger = [] { return QPoint(1, 1); };
    Island island(*sitzung, s.ablage.einstellungen, aufbau);
    // One frame by hand: time, then events, then a beat if the clock is running.
    const auto schritt = [&] {
        jetzt += 1.0 / 120;
        QCoreApplication::processEvents();
        if (island.takt() && island.takt()->laeuft())
            island.takt()->schlage();
    };
    island.zeige(inhalt::Hinweis{Sitzung::keinBildHinweis()}, std::nullopt);
    // The first content has to be at rest, so that only the change to the second is under way
    // afterwards.
    for (int i = 0; i < 240; ++i)
        schritt();

    // During a change of content only the incoming layer is heard.
    island.zeige(inhalt::Helligkeit{QStringLiteral("DELL U2720Q"), 11}, std::nullopt);
    // Six frames are 50 ms, early enough in the crossfade that the outgoing layer still exists;
    // the count of two layers below depends on it.
    for (int i = 0; i < 6; ++i)
        schritt();
    const QList<QWidget*> schichten = island.panel()->findChildren<QWidget*>(QStringLiteral("islandSchicht"));
    ASSERT_EQ(schichten.size(), 2);
    int gehoert = 0;
    for (QWidget* schicht : schichten) {
        QAccessibleInterface* zugang = QAccessible::queryAccessibleInterface(schicht);
        ASSERT_TRUE(zugang);
        // The incoming layer is recognised by its text, the display's name. A layer without a text
        // field counts as outgoing.
        const bool neu = schicht->findChild<QWidget*>(QStringLiteral("textfeld")) &&
                         schicht->findChild<QWidget*>(QStringLiteral("textfeld"))->accessibleName() ==
                             QLatin1String("DELL U2720Q");
        // The incoming layer is as visible as its window; the outgoing one never.
        EXPECT_EQ(bool(zugang->state().invisible), neu ? !schicht->isVisible() : true);
        // The outgoing layer must offer a reader no children, so its texts cannot be reached one
        // by one either.
        EXPECT_EQ(zugang->childCount() > 0, neu);
        gehoert += neu;
    }
    // Without this count the loop would also pass if neither layer were recognised as the new one.
    EXPECT_EQ(gehoert, 1);
}

TEST(IslandBilder, VorschauGleitetVomKompaktenZumOffenenPlatz) {
    test::Sitzungsaufbau s;
    auto sitzung = s.sitzung();
    std::filesystem::create_directories(s.ordner / "Desktop");
    const Pfad datei = test::schreibeBild(s.ordner / "Desktop/gleiten.png");
    for (const bool reduziert : {false, true}) {
        double jetzt = 0;
        Island::Aufbau aufbau;
        aufbau.bewegungReduziert = [reduziert] { return reduziert; };
        aufbau.gespeichert = [](const Pfad&) { return true; };
        aufbau.uhr = [&] { return jetzt; };
        aufbau.taktVonHand = true;
        Island island(*sitzung, s.ablage.einstellungen, aufbau);
        // Runs n frames of virtual time, each a 1/120 s; unlike the waits below, it lets hardly
        // any real time pass.
        const auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                jetzt += 1.0 / 120;
                QCoreApplication::processEvents();
                if (island.takt() && island.takt()->laeuft())
                    island.takt()->schlage();
            }
        };
        Eintrag e = Eintrag::neu(datei, zustand::Laeuft{});
        e.fortschritt = 0.5;
        island.zeige(inhalt::Laeuft{e}, std::nullopt);
        frames(240);
        auto* wurzel = island.panel()->findChild<IslandWurzel*>();
        ASSERT_TRUE(wurzel && wurzel->vorschauBild());
        // The place in the compact form, taken at rest as one end of the way.
        const QPointF kompakt = QRectF(wurzel->vorschauBild()->geometry()).center();
        // A copy keeps the entry's identity, so the island sees the same file finish and not a new
        // one arrive.
        Eintrag fertig = e;
        fertig.zustand = zustand::Verkleinert{1000, 400, Pfad("/p")};
        island.zeige(inhalt::Erfolg{fertig}, std::nullopt);
        frames(240);
        QElapsedTimer uhr;
        uhr.start();
        // This wait is in real time, which the virtual clock does not advance: it lasts until a
        // second has passed since uhr was started.
        test::warteBis([&] { return uhr.elapsed() > 1000; }, 2000);
        const QPointF offen = QRectF(wurzel->vorschauBild()->geometry()).center();
        // The two places must differ, or the distances measured below would say nothing.
        EXPECT_NE(kompakt, offen);
        // Right after the switch the picture is on its way (or, reduced, already there).
        island.zeige(inhalt::Laeuft{e}, std::nullopt);
        frames(240);
        // Still counted from the same start of uhr, so this waits until 2.2 s in all, not for
        // another 2.2 s.
        test::warteBis([&] { return uhr.elapsed() > 2200; }, 3000);
        island.zeige(inhalt::Erfolg{fertig}, std::nullopt);
        // Two frames are about 17 ms: enough for the picture to have left, too little to arrive.
        frames(2);
        const QPointF unterwegs = QRectF(wurzel->vorschauBild()->geometry()).center();
        if (reduziert) {
            // With reduced motion there is no way to travel, so after two frames the picture
            // already has the size of the open place.
            EXPECT_EQ(wurzel->vorschauBild()->size(), QSize(44, 44));
        } else {
            // The two distances together prove movement: more than 5 points short of the goal, and
            // more than half a point away from the start.
            EXPECT_GT(QLineF(unterwegs, offen).length(), 5) << "schon am Ziel";
            EXPECT_GT(QLineF(unterwegs, kompakt).length(), 0.5) << "noch nicht losgegangen";
        }
    }
}

} // namespace
} // namespace zorvik
