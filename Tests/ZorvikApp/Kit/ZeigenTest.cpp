// Showing files in the file manager: the desktop's service is called without the interface waiting for
// its answer, and only a missing service opens the folder instead.

#include "Kit/Zeigen.hpp"

#include "Eigenerbus.hpp"
#include "KitHilfe.hpp"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

class Dateimanager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList gezeigt;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { gezeigt = uris; }
};

TEST(Zeigen, DateimanagerOhneWartenUndOhneIhnDerOrdner) {
    test::EigenerBus bus;
    ASSERT_FALSE(bus.adresse.isEmpty());
    QDBusConnection dienst = QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zeigen-dienst"));
    Dateimanager verwalter;
    ASSERT_TRUE(dienst.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &verwalter,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(dienst.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    std::vector<Pfad> geoeffnet;
    Zeigen::Wege wege =
        Zeigen::wegeUeber(QDBusConnection::connectToBus(bus.adresse, QStringLiteral("zeigen-app")));
    wege.oeffneOrdner = [&](const Pfad& ordner) {
        geoeffnet.push_back(ordner);
        return true;
    };
    Zeigen::setzeWege(wege);

    // The service answers on this very thread: a call that waited for it would run into its time-out and
    // open the folder instead.
    Zeigen::imDateimanager({Pfad("/home/a/Bild 1.jpg")});
    EXPECT_TRUE(verwalter.gezeigt.isEmpty());
    ASSERT_TRUE(test::warteBis([&] { return !verwalter.gezeigt.isEmpty(); }));
    EXPECT_EQ(verwalter.gezeigt, QStringList{QStringLiteral("file:///home/a/Bild%201.jpg")});
    // Its answer has come back by the time the next call does.
    Zeigen::imDateimanager({Pfad("/home/a/Bild 2.jpg")});
    ASSERT_TRUE(test::warteBis([&] { return verwalter.gezeigt.first().endsWith(QStringLiteral("2.jpg")); }));
    EXPECT_TRUE(geoeffnet.empty());

    // Without the service the folder opens once the bus has said so.
    ASSERT_TRUE(dienst.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    Zeigen::imDateimanager({Pfad("/home/b/Film.mp4")});
    ASSERT_TRUE(test::warteBis([&] { return !geoeffnet.empty(); }));
    EXPECT_EQ(geoeffnet, std::vector<Pfad>{Pfad("/home/b")});
    Zeigen::setzeWege(Zeigen::standardWege());
}

} // namespace
} // namespace zorvik

#include "ZeigenTest.moc"
