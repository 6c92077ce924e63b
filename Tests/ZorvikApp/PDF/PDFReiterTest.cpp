// The PDF tab: the drag arithmetic and the card's buttons as tables, the tab drawn empty and with a list
// that holds a locked file, and drops.

#include "Kit/Fassungskarten.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Knoepfe.hpp"
#include "PDF/PDFReiter.hpp"
#include "Shell/Sprache.hpp"

#include "../Kit/KitHilfe.hpp"
#include "PDFfixtures.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QBoxLayout>
#include <QFile>
#include <QLabel>
#include <QFutureWatcher>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;

TEST(PDFZug, ZielUndLageJeVersatz) {
    struct Fall {
        PDFZug zug;
        int ziel;
        std::vector<double> lagen;
    };
    const double P = PDFZug::abstand;
    const Fall faelle[] = {
        // Row 0 of four down by 80: 80 / 52.5 = 1.52 gives two places; rows 1 and 2 move up.
        {{0, 4, 80}, 2, {80, -P, -P, 0}},
        // Exactly half a pitch counts as one place.
        {{0, 4, P / 2}, 1, {P / 2, -P, 0, 0}},
        {{2, 4, -P / 2}, 1, {0, P, -P / 2, 0}},
        // The first row cannot go up, the last not down.
        {{0, 4, -100}, 0, {0, 0, 0, 0}},
        {{3, 4, 200}, 3, {0, 0, 0, 0}},
        // Back where it began.
        {{1, 3, 10}, 1, {0, 10, 0}},
        {{3, 4, -3 * P}, 0, {P, P, P, -3 * P}},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(f.zug.ziel(), f.ziel) << f.zug.von << " " << f.zug.versatz;
        for (int i = 0; i < int(f.lagen.size()); ++i)
            EXPECT_DOUBLE_EQ(f.zug.lage(i), f.lagen[std::size_t(i)])
                << f.zug.von << " " << f.zug.versatz << " " << i;
    }
}

TEST(PDFReiter, KnoepfeNachLesbarenUndLauf) {
    const std::tuple<int, bool, PDFKnoepfe> faelle[] = {
        {0, false, {false, false}}, {1, false, {true, false}}, {2, false, {true, true}},
        {5, false, {true, true}},   {1, true, {false, false}}, {3, true, {false, false}},
    };
    for (const auto& [lesbar, laeuft, knoepfe] : faelle)
        EXPECT_EQ(pdfKnoepfe(lesbar, laeuft), knoepfe) << lesbar << laeuft;
    EXPECT_EQ(PDFReiter::seitenText(1), t(QStringLiteral("1 Seite")));
    EXPECT_EQ(PDFReiter::seitenText(0), t(QStringLiteral("%@ Seiten"), {QStringLiteral("0")}));
}

void warte(const QFuture<void>& zukunft) {
    QFutureWatcher<void> waechter;
    QEventLoop schleife;
    QObject::connect(&waechter, &QFutureWatcher<void>::finished, &schleife, &QEventLoop::quit);
    waechter.setFuture(zukunft);
    if (!zukunft.isFinished())
        schleife.exec();
}

Pfad schreibe(const Pfad& pfad, const PDFBau& bau) {
    QFile datei(QString::fromStdString(pfad.native()));
    datei.open(QIODevice::WriteOnly);
    datei.write(baueMinimalPDF(bau));
    return pfad;
}

QImage aufSchreibtisch(QWidget& tab, bool dunkel) {
    const QImage bild = tab.grab().toImage();
    QImage leinwand(QSize(int((tab.width() + 32) * bild.devicePixelRatio()),
                          int((tab.height() + 32) * bild.devicePixelRatio())),
                    QImage::Format_ARGB32_Premultiplied);
    leinwand.setDevicePixelRatio(bild.devicePixelRatio());
    QPainter maler(&leinwand);
    QLinearGradient verlauf(0, 0, tab.width() + 32, tab.height() + 32);
    verlauf.setColorAt(0, dunkel ? QColor(0x1B, 0x2A, 0x4E) : QColor(0x7F, 0xA6, 0xE8));
    verlauf.setColorAt(1, dunkel ? QColor(0x46, 0x22, 0x42) : QColor(0xF0, 0xA8, 0xBF));
    maler.fillRect(QRectF(0, 0, tab.width() + 32, tab.height() + 32), verlauf);
    maler.drawImage(QPointF(16, 16), bild);
    maler.end();
    return leinwand;
}

class PDFReiterBilder : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setzeErscheinung(GetParam()); }
    void TearDown() override { setzeErscheinung(false); }
};

TEST_P(PDFReiterBilder, LeerUndMitListe) {
    Testordner ordner;
    PDFSammlung sammlung;
    int verkleinert = 0;
    // On the panel's surface, as wide as the panel leaves it.
    ZorvikGrund grund(18);
    auto* huelle = new QVBoxLayout(&grund);
    huelle->setContentsMargins(8, 8, 8, 8);
    auto* reiter = new PDFReiter(
        sammlung, [&] { ++verkleinert; }, [] {});
    huelle->addWidget(reiter);
    grund.setFixedWidth(340);
    grund.show();
    PDFReiter& tab = *reiter;
    const QString bilder = QCoreApplication::applicationDirPath() + QStringLiteral("/panel-bilder");
    QDir().mkpath(bilder);
    const QString art = GetParam() ? QStringLiteral("dunkel") : QStringLiteral("hell");
    ASSERT_TRUE(tab.ablage());
    grund.adjustSize();
    ASSERT_TRUE(
        aufSchreibtisch(grund, GetParam()).save(bilder + QStringLiteral("/pdf-leer-%1.png").arg(art)));

    PDFBau bericht;
    bericht.seiten = {{"Quartalsbericht"}, {"Zahlen"}, {"Anhang"}};
    const Pfad a = schreibe(ordner / "Quartalsbericht 2026.pdf", bericht);
    const Pfad b = schreibe(ordner / "Rechnung.pdf", PDFBau{});
    const Pfad gesperrt = verschluesselePDF(b, ordner / "Vertrag.pdf");
    warte(sammlung.lege({a, b, gesperrt}));
    ASSERT_EQ(tab.zeilen().size(), 3);
    QCoreApplication::processEvents();
    grund.adjustSize();
    ASSERT_TRUE(
        aufSchreibtisch(grund, GetParam()).save(bilder + QStringLiteral("/pdf-liste-%1.png").arg(art)));

    // The locked file shows its chip; two readable files make both actions available.
    EXPECT_FALSE(tab.zeilen()[0]->chip());
    ASSERT_TRUE(tab.zeilen()[2]->chip());
    EXPECT_EQ(static_cast<QLabel*>(tab.zeilen()[2]->chip())->text(), t(QString::fromUtf8("geschützt")));
    EXPECT_EQ(tab.karte()->titelText()->text(), PDFReiter::seitenText(4));
    EXPECT_EQ(tab.karte()->unterText()->text(), PDFReiter::ziel(sammlung.zielname()));
    for (Kartenknopf* k : tab.karte()->knoepfe())
        EXPECT_TRUE(k->isEnabled()) << k->accessibleName().toStdString();
    tab.karte()->knoepfe()[1]->click();
    EXPECT_EQ(verkleinert, 1);
}

INSTANTIATE_TEST_SUITE_P(Erscheinungen, PDFReiterBilder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dunkel" : "hell"; });

TEST(PDFReiter, ZiehenOrdnetUmUndAblegenNimmtNurPDFs) {
    Testordner ordner;
    PDFSammlung sammlung;
    int gezeigt = 0;
    sammlung.zeige = [&] { ++gezeigt; };
    PDFReiter tab(
        sammlung, [] {}, [] {});
    tab.show();
    QList<Pfad> dateien;
    for (const char* name : {"A.pdf", "B.pdf", "C.pdf", "D.pdf"})
        dateien << schreibe(ordner / name, PDFBau{});
    warte(sammlung.lege(dateien));
    ASSERT_EQ(tab.zeilen().size(), 4);

    // A drag that ends where it began changes nothing.
    tab.ziehe(1, 10);
    tab.lasseLos();
    EXPECT_EQ(sammlung.eintraege()[1].url, dateien[1]);
    // Row 0 down by 80 lands at index 2.
    tab.ziehe(0, 40);
    tab.ziehe(0, 80);
    EXPECT_EQ(tab.zug()->ziel(), 2);
    tab.lasseLos();
    EXPECT_FALSE(tab.zug());
    QList<Pfad> reihe;
    for (const PDFEintrag& e : sammlung.eintraege())
        reihe << e.url;
    EXPECT_EQ(reihe, (QList<Pfad>{dateien[1], dateien[2], dateien[0], dateien[3]}));

    // Only non-PDFs: not accepted, nothing added, and still the tab comes forward.
    const int vorher = gezeigt;
    EXPECT_FALSE(tab.ablegen({QUrl::fromLocalFile(QStringLiteral("/tmp/bild.png"))}));
    EXPECT_EQ(sammlung.eintraege().size(), 4);
    EXPECT_GT(gezeigt, vorher);
    EXPECT_TRUE(tab.ablegen({QUrl::fromLocalFile(QString::fromStdString(dateien[0].native())),
                             QUrl::fromLocalFile(QStringLiteral("/tmp/bild.png"))}));
}

} // namespace
} // namespace zorvik
