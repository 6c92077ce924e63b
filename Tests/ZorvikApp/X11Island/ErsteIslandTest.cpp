// The first island after a start on a desktop without a compositor: a window manager frames the island's
// translucent window in black and cuts that frame only to the shape it finds when it takes the window, so
// a window mapped before its shape showed its whole canvas black for a moment. Twenty starts, each first
// island watched every 5 ms from before it appears until it rests.

#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Inselhilfe.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include <QElapsedTimer>
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

// Black pixels in a square of the screen, read straight from the X server.
int schwarze(xcb_connection_t* c, xcb_window_t wurzel, const QRect& r) {
    auto* bild = xcb_get_image_reply(c,
                                     xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, wurzel, std::int16_t(r.x()),
                                                   std::int16_t(r.y()), std::uint16_t(r.width()),
                                                   std::uint16_t(r.height()), ~0u),
                                     nullptr);
    if (!bild)
        return 0;
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(bild));
    const int anzahl = xcb_get_image_data_length(bild) / 4;
    int schwarz = 0;
    for (int i = 0; i < anzahl; ++i)
        schwarz += (pixel[i] & 0xFFFFFF) == 0;
    std::free(bild);
    return schwarz;
}

} // namespace

TEST(ErsteIsland, ZwanzigStartsZeigenNieEinSchwarzesBild) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.groesse = QSize(1280, 800);
    Testschreibtisch schreibtisch(wahl);
    ASSERT_FALSE(schreibtisch.zusammensetzerLaeuft());
    const Pfad desktop = echterPfad(ordner / "home/Desktop");
    std::filesystem::create_directories(desktop);
    std::filesystem::create_directories(ordner / "quelle");
    const auto umgebung = mitProtokoll(schreibtisch);

    // The first island's canvas lies at the top centre; its lower corners are never part of the pill.
    const QRect leinwand(1280 / 2 - 256, 8, 512, 296);
    const QRect ecken[] = {QRect(leinwand.left(), leinwand.bottom() - 23, 24, 24),
                           QRect(leinwand.right() - 23, leinwand.bottom() - 23, 24, 24)};
    xcb_connection_t* c = xcb_connect(schreibtisch.display().toLatin1().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The black looked for is the X server's own background: the desktop is blue before each start, else a
    // black corner would mean nothing. Painted again while it does not show (a loaded machine has been
    // seen to lose the first painting).
    const auto hintergrundDa = [&] {
        QElapsedTimer uhr;
        uhr.start();
        while (schwarze(c, wurzel, ecken[0]) + schwarze(c, wurzel, ecken[1]) > 0) {
            if (uhr.elapsed() > grosszuegig(30s).count())
                return false;
            faerbeHintergrund(schreibtisch.display());
            QThread::msleep(100);
        }
        return true;
    };

    for (int start = 1; start <= 20; ++start) {
        SCOPED_TRACE(start);
        const Pfad quelle =
            bildweg::pngMitGroesse(ordner / ("quelle/Schirm " + std::to_string(start) + ".png"), 60000);
        ASSERT_TRUE(hintergrundDa()) << "the desktop's background does not show";
        Zorviklauf lauf(umgebung);
        ASSERT_TRUE(lauf.meldet(QStringLiteral("Ordner gelesen: ") + pfadText(desktop), 120s))
            << lauf.ausgabe().toStdString();
        const qsizetype ab = lauf.ausgabe().size();
        std::filesystem::copy_file(quelle, desktop / quelle.filename());
        int bilder = 0;
        int schwarzeBilder = 0;
        int meisteSchwarze = 0;
        QElapsedTimer uhr;
        uhr.start();
        bool ruht = false;
        while (!ruht && uhr.elapsed() < grosszuegig(120s).count() && lauf.laeuft()) {
            int schwarz = 0;
            for (const QRect& ecke : ecken)
                schwarz += schwarze(c, wurzel, ecke);
            ++bilder;
            schwarzeBilder += schwarz > 0;
            meisteSchwarze = std::max(meisteSchwarze, schwarz);
            lauf.lies();
            ruht = lauf.ausgabe().indexOf(QStringLiteral("Zeigt: "), ab) >= 0;
            QThread::msleep(5);
        }
        ASSERT_TRUE(ruht) << lauf.ausgabe().toStdString();
        EXPECT_EQ(schwarzeBilder, 0) << "of " << bilder << " frames, up to " << meisteSchwarze
                                     << " black pixels in the canvas's lower corners";
        // The shrink ends before the quit: a quit that leaves work behind is a forced end, not a clean one.
        EXPECT_TRUE(lauf.meldet(QStringLiteral("Inhalt: erfolg-"), 120s)) << lauf.ausgabe().toStdString();
        EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
    }
    xcb_disconnect(c);
}
