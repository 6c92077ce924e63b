/*
 * Checks how stored texts, desktop settings and the D-Bus settings portal decide the look, and how
 * surfaces and the segmented control follow it. The look lives in one shared object,
 * Darstellung::instanz(), which test::setzeErscheinung fixes to given values; tests set what they
 * need first, because an earlier one may have left something else. Widgets read that state when
 * they paint or are pressed, so a change shows without building them again. The portal test lifts
 * the fixed values, lets the object read a portal of its own, and fixes them again at the end. A
 * QObject class declared in a source file needs the moc include at the bottom.
 */
#include "Kit/Darstellung.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Segmente.hpp"

#include "KitHilfe.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Erscheinungsbild, RohwerteUndUnbekannteTexte) {
    for (Oberflaeche o : alleOberflaechen)
        EXPECT_EQ(oberflaeche(rohwert(o)), o);
    for (Reiter r : alleReiter)
        EXPECT_EQ(reiter(rohwert(r)), r);
    // The round trips above would pass with any set of distinct texts. These literals pin what is
    // actually stored, so renaming one would lose saved settings.
    EXPECT_EQ(rohwert(Reiter::pdf), QStringLiteral("pdf"));
    EXPECT_EQ(rohwert(Oberflaeche::getoent), QStringLiteral("getoent"));
    EXPECT_EQ(erscheinungsbild(QStringLiteral("dunkel")), Erscheinungsbild::dunkel);
    // The match is exact in upper and lower case, and a text that is unknown or null gives no
    // value rather than a default. The fallback is the caller's business.
    EXPECT_EQ(erscheinungsbild(QStringLiteral("Dunkel")), std::nullopt);
    EXPECT_EQ(oberflaeche(QString()), std::nullopt);
}

// wendeAn reads the stored text through the reader and returns whether the look changed by it.
TEST(Erscheinungsbild, WendeAnErzwingtHellOderDunkelNurBeiAenderung) {
    test::setzeErscheinung(true); // the desktop is dark
    Darstellung& d = Darstellung::instanz();
    QString gespeichert;
    // The reader holds gespeichert by reference, so each assignment below changes what the next
    // wendeAn sees. Other keys answer with an empty text, as if nothing were stored.
    const Leser leser = [&](const QString& schluessel) {
        return schluessel == QLatin1String("erscheinungsbild") ? gespeichert : QString();
    };
    gespeichert = QStringLiteral("hell");
    EXPECT_TRUE(d.wendeAn(leser));
    EXPECT_FALSE(d.erscheinung().dunkel);
    EXPECT_FALSE(d.wendeAn(leser)) << "the second \"hell\" changes nothing";

    // The look was forced to light and the desktop is dark, so falling back to the desktop is a
    // real change and the call returns true.
    gespeichert = QStringLiteral("irgendwas");
    EXPECT_TRUE(d.wendeAn(leser));
    EXPECT_EQ(d.erzwungen(), Erscheinungsbild::system);
    EXPECT_TRUE(d.erscheinung().dunkel) << "an unknown text follows the desktop";

    // The desktop goes light first; otherwise a dark result could come from it and not from the
    // stored text.
    test::setzeErscheinung(false);
    gespeichert = QStringLiteral("dunkel");
    d.wendeAn(leser);
    EXPECT_TRUE(d.erscheinung().dunkel);
    // An empty text ends the forced look. The object is shared with the tests that follow, which
    // would otherwise start out dark.
    gespeichert.clear();
    d.wendeAn(leser);
}

// Reduced transparency or a missing compositor makes every surface opaque, and that comes before
// contrast. Contrast only darkens a surface that is still translucent.
TEST(ZorvikGrund, FlaecheJeMaterialKontrastUndTransparenz) {
    using F = Flaechenart;
    struct Fall {
        Oberflaeche material;
        bool kontrast;
        bool reduziert;
        bool zusammensetzer;
        F erwartet;
    };
    // The row with getoent and both flags set fixes the order: contrast alone would give
    // getoentAbgedunkelt, but reduced transparency makes it deckend. In the last row nothing is
    // reduced, yet without a compositor translucency has nothing to blend with.
    const Fall faelle[] = {
        {Oberflaeche::glas, false, false, true, F::glas},
        {Oberflaeche::glas, true, false, true, F::glasAbgedunkelt},
        {Oberflaeche::getoent, false, false, true, F::getoent},
        {Oberflaeche::getoent, true, false, true, F::getoentAbgedunkelt},
        {Oberflaeche::deckend, false, false, true, F::deckend},
        {Oberflaeche::glas, false, true, true, F::deckend},
        {Oberflaeche::getoent, true, true, true, F::deckend},
        {Oberflaeche::glas, false, false, false, F::deckend},
    };
    for (const Fall& f : faelle) {
        Erscheinung e;
        e.kontrast = f.kontrast;
        e.transparenzReduziert = f.reduziert;
        e.zusammensetzer = f.zusammensetzer;
        EXPECT_EQ(flaechenart(f.material, e), f.erwartet)
            << rohwert(f.material).toStdString() << f.kontrast << f.reduziert << f.zusammensetzer;
    }
}

TEST(ZorvikGrund, FolgtReduzierterTransparenzSofort) {
    test::setzeErscheinung(false);
    ZorvikGrund grund(12);
    grund.resize(80, 40);
    // grab paints the widget afresh on each call, so every check sees the current look of the same
    // widget. In 80 by 40 the pixel (40, 20) is the centre, clear of the corners with their radius
    // of 12.
    const auto mitte = [&] { return grund.grab().toImage().pixelColor(40, 20); };
    EXPECT_LT(mitte().alpha(), 255) << "glass is translucent";
    // The third argument is reduced transparency, the fourth reduced motion and the fifth the
    // stored material.
    test::setzeErscheinung(false, false, true);
    EXPECT_EQ(mitte(), Farbe::deckend.hell);
    test::setzeErscheinung(false);
    EXPECT_LT(mitte().alpha(), 255) << "switching back restores the glass";
    test::setzeErscheinung(false, false, false, false, QStringLiteral("deckend"));
    EXPECT_EQ(mitte(), Farbe::deckend.hell) << "a stored material applies at once";
    test::setzeErscheinung(false);
}

TEST(ZorvikGrund, EinTeilNeuGezeichnetGleichtDemGanzenBild) {
    // A running picture repaints small parts of its window, and the surface is then drawn for that part
    // only (clipped to it, as a paint event is): inside, on the edge or in a corner it must match the
    // whole surface there, for every material.
    const QRectF rahmen(0, 0, 200, 120);
    for (const bool dunkel : {false, true})
        for (const Oberflaeche material : alleOberflaechen) {
            test::setzeErscheinung(dunkel, false, false, false, rohwert(material));
            const Erscheinung e = erscheinungFuer(nullptr);
            QImage ganz(rahmen.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            // A new QImage has undefined content. Without clearing both pictures the translucent
            // pixels would blend with leftovers and differ at random.
            ganz.fill(Qt::transparent);
            {
                // The inner block ends the painter before the picture is read or copied.
                QPainter maler(&ganz);
                zeichneGrund(maler, rahmen, 12, material, e);
            }
            // The first part lies wholly inside, the second runs along the top between the
            // corners, and the third covers the top left corner. The fourth ends at (200, 120),
            // the bottom right corner, and the last starts one pixel in from the left edge.
            for (const QRect& teil : {QRect(40, 30, 90, 50), QRect(20, 3, 160, 10), QRect(0, 0, 30, 30),
                                      QRect(150, 100, 50, 20), QRect(1, 40, 20, 40)}) {
                QImage bild(ganz.size(), QImage::Format_ARGB32_Premultiplied);
                bild.fill(Qt::transparent);
                {
                    QPainter maler(&bild);
                    maler.setClipRect(teil);
                    // The part is given twice: as clip, as a paint event would set it, and as an
                    // argument, so that the drawing can limit its own work to it.
                    zeichneGrund(maler, rahmen, 12, material, e, QRectF(teil));
                }
                // Only the part is compared, since the rest of bild was never painted.
                EXPECT_TRUE(bild.copy(teil) == ganz.copy(teil))
                    << rohwert(material).toStdString() << ", dark " << dunkel << ", part " << teil.x() << ","
                    << teil.y() << " " << teil.width() << "x" << teil.height();
            }
        }
    test::setzeErscheinung(false);
}

TEST(Segmente, ReiterWahlFolgtDemGespeichertenReiter) {
    test::setzeErscheinung(false);
    QStringList geschrieben;
    const auto schreibe = [&](const QString& roh) { geschrieben << roh; };
    std::unique_ptr<Segmente> pdf(reiterWahl(false, QStringLiteral("pdf"), schreibe));
    EXPECT_EQ(pdf->gewaehlt(), 1);
    // An unknown stored text selects the first segment, so the control always starts with a valid
    // choice.
    std::unique_ptr<Segmente> unbekannt(reiterWahl(false, QStringLiteral("weg"), schreibe));
    EXPECT_EQ(unbekannt->gewaehlt(), 0);
    // Segment 3 is pressed twice but written once: a press on the segment already chosen writes
    // nothing.
    pdf->druecke(3);
    pdf->druecke(3);
    EXPECT_EQ(geschrieben, QStringList{QStringLiteral("ton")});
}

TEST(Segmente, SymboleSindVierunddreissigBreitMitNamenAlsTooltip) {
    test::setzeErscheinung(false);
    std::unique_ptr<Segmente> wahl(reiterWahl(true, QStringLiteral("kompression"), [](const QString&) {}));
    ASSERT_TRUE(wahl->mitSymbolen());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(wahl->segmentRahmen(i).width(), 34) << i;
    // Five segments of 34 make 170, and 4 more for the frame around them give 174.
    EXPECT_EQ(wahl->sizeHint().width(), 5 * 34 + 4);
    EXPECT_EQ(wahl->accessibleName(), QStringLiteral("Reiter"));
    EXPECT_EQ(reiterName(Reiter::ton), QStringLiteral("Ton"));
    EXPECT_EQ(reiterSymbol(Reiter::ton), QStringLiteral("speaker.wave.2"));
}

TEST(Segmente, KleineVarianteHatWenigerPolster) {
    test::setzeErscheinung(false);
    const std::vector<Segmente::Segment> werte{{QStringLiteral("Region"), {}},
                                               {QStringLiteral("Fenster"), {}}};
    Segmente gross(QStringLiteral("Art"), werte, 0, false);
    Segmente klein(QStringLiteral("Art"), werte, 0, true);
    const QFontMetricsF masseGross(Schrift::text());
    const QFontMetricsF masseKlein(Schrift::fuss());
    // The text width is a fraction and is rounded up before the padding: 41.3 would give 42 + 24 =
    // 66. Both sides are whole numbers, so comparing for equality is sound.
    EXPECT_EQ(gross.segmentRahmen(0).width(),
              std::ceil(masseGross.horizontalAdvance(QStringLiteral("Region"))) + 24);
    // The small variant measures with its own font, Schrift::fuss, so both the text and the
    // padding of 20 instead of 24 make it narrower.
    EXPECT_EQ(klein.segmentRahmen(0).width(),
              std::ceil(masseKlein.horizontalAdvance(QStringLiteral("Region"))) + 20);
    EXPECT_EQ(klein.segmentRahmen(0).height(), std::ceil(masseKlein.height()) + 6);
    EXPECT_EQ(gross.segmentRahmen(0).height(), std::ceil(masseGross.height()) + 8);
}

TEST(Segmente, MarkierungGleitetNurOhneReduzierteBewegung) {
    test::setzeErscheinung(false);
    Segmente wahl(QStringLiteral("Art"), {{QStringLiteral("Eins"), {}}, {QStringLiteral("Zwei"), {}}}, 0,
                  false);
    wahl.druecke(1);
    EXPECT_TRUE(wahl.bewegtSich());
    // No event loop runs between the press and this check, so the marking cannot have arrived yet.
    EXPECT_NE(wahl.markierung(), wahl.segmentRahmen(1));

    // The glide from the first press is still running. With reduced motion the next press must end
    // it and put the marking straight on its target.
    test::setzeErscheinung(false, false, false, true);
    wahl.druecke(0);
    EXPECT_FALSE(wahl.bewegtSich());
    EXPECT_EQ(wahl.markierung(), wahl.segmentRahmen(0));
}

// A stand-in desktop portal on the session bus: the provider must read it and follow its changes.
class Portal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // In the portal's setting 1 means prefer dark and 2 prefer light. The type must stay unsigned,
    // since that is what the portal sends.
    uint farbschema = 1;
public slots:
    // Qt exports the slot under its own name, so name and parameters must match the portal's
    // method. The value sits in a variant inside the returned variant, as Read delivers it, so the
    // reader has to unwrap twice.
    QDBusVariant Read(const QString& bereich, const QString& schluessel) {
        if (bereich == QLatin1String("org.freedesktop.appearance") &&
            schluessel == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(farbschema)));
        if (bereich == QLatin1String("org.freedesktop.appearance") && schluessel == QLatin1String("contrast"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1))));
        // Other keys get a boolean and no error, so the reader must cope with values it did not
        // expect.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(true)));
    }
};

TEST(Darstellung, LiestDasPortalUndFolgtSeinenAenderungen) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    // The portal lives on a connection of its own, as it would in its own process.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    ASSERT_TRUE(bus.isConnected());
    Portal portal;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots));
    // The object is registered before the name, so it can answer as soon as the name appears. Only
    // one owner can hold the name, and a desktop that is running may already have it.
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        GTEST_SKIP() << "a real portal holds the name";
    Darstellung& d = Darstellung::instanz();
    // Values fixed by an earlier test would hide what the portal says, so they are lifted before
    // the reading starts.
    d.ueberschreibe(std::nullopt);
    d.beobachtePortal();
    // Answers over the bus arrive only while events are handled, hence the wait. Dark comes from
    // farbschema 1 and contrast from the value 1 in Read.
    ASSERT_TRUE(test::warteBis([&] { return d.erscheinung().dunkel && d.erscheinung().kontrast; }));

    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    // The signal carries namespace, key and value, and here the value is wrapped only once, unlike
    // in the answer of Read.
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(uint(2)));
    // farbschema still holds 1, so asking Read again would keep the look dark. Turning light shows
    // that the value in the signal is what counts.
    ASSERT_TRUE(bus.send(signal));
    EXPECT_TRUE(test::warteBis([&] { return !d.erscheinung().dunkel; })) << "prefer light";
    // The name goes first, so no new call is sent to an object that is about to leave. The portal
    // is a local and must not stay registered beyond this test.
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    test::setzeErscheinung(false);
}

} // namespace
} // namespace zorvik

#include "DarstellungTest.moc"
