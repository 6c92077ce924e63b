// The settings window under a window manager: decorated by it, and its height springing with the top edge
// where it was.

#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Einstellungsfenster, FensterverwalterDekoriertUndOberkanteBleibt) {
    test::Testordner ordner;
    test::Testschreibtisch tisch;
    QProcess fenster;
    fenster.setProcessEnvironment(tisch.umgebung());
    fenster.start(QString::fromStdString(test::testprogramm("app_einstellungsfenster").native()), {});
    ASSERT_TRUE(fenster.waitForReadyRead(20000));
    const quint32 id = fenster.readLine().trimmed().toUInt();
    ASSERT_NE(id, 0u);

    const auto warte = [](const std::function<bool()>& bedingung) {
        QElapsedTimer uhr;
        uhr.start();
        while (!bedingung()) {
            if (uhr.elapsed() > 10000)
                return false;
            QThread::msleep(20);
        }
        return true;
    };
    // The window manager draws its frame around it (left, right, top, bottom).
    QString rand;
    ASSERT_TRUE(warte(
        [&] { return !(rand = tisch.eigenschaft(id, QStringLiteral("_NET_FRAME_EXTENTS"))).isEmpty(); }));
    EXPECT_GT(rand.split(QStringLiteral(", ")).value(2).toInt(), 0) << rand.toStdString();
    ASSERT_TRUE(warte([&] { return tisch.lage(id).height() == 760; }));
    const QRect vorher = tisch.lage(id);
    EXPECT_EQ(vorher.width(), 560);

    fenster.write("500\n");
    fenster.waitForBytesWritten(5000);
    std::vector<int> hoehen;
    ASSERT_TRUE(warte([&] {
        const QRect jetzt = tisch.lage(id);
        hoehen.push_back(jetzt.height());
        EXPECT_EQ(jetzt.top(), vorher.top());
        return jetzt.height() == 500;
    }));
    // On its way, not in one jump.
    EXPECT_TRUE(std::any_of(hoehen.begin(), hoehen.end(), [](int h) { return h > 500 && h < 760; }));

    fenster.closeWriteChannel();
    EXPECT_TRUE(fenster.waitForFinished(10000));
}

} // namespace
} // namespace zorvik
