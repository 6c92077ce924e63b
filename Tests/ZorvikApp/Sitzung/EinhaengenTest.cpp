#include "Sitzung/Einhaengen.hpp"
#include "Testordner.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

namespace zorvik {
namespace {

TEST(Einhaengen, MeldetEinNeuesDateisystem) {
    // A private mount namespace keeps the mount away from the rest of the machine.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no permission to mount here";
    test::Testordner ordner;
    std::filesystem::create_directories(ordner / "laufwerk");
    Einhaengen einhaengen;
    QEventLoop schleife;
    int meldungen = 0;
    QObject::connect(&einhaengen, &Einhaengen::geaendert, [&] {
        ++meldungen;
        schleife.quit();
    });
    ASSERT_EQ(::mount("zorvik-test", (ordner / "laufwerk").c_str(), "tmpfs", 0, "size=64k"), 0);
    QTimer::singleShot(10'000, &schleife, &QEventLoop::quit); // a guard against hanging, not a wait
    schleife.exec();
    ::umount((ordner / "laufwerk").c_str());
    EXPECT_GE(meldungen, 1);
}

} // namespace
} // namespace zorvik
