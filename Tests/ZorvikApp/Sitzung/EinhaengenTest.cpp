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
    QStringList punkte;
    QObject::connect(&einhaengen, &Einhaengen::geaendert, [&](const QStringList& p) {
        ++meldungen;
        punkte += p;
        schleife.quit();
    });
    ASSERT_EQ(::mount("zorvik-test", (ordner / "laufwerk").c_str(), "tmpfs", 0, "size=64k"), 0);
    QTimer::singleShot(10'000, &schleife, &QEventLoop::quit); // a guard against hanging, not a wait
    schleife.exec();
    ::umount((ordner / "laufwerk").c_str());
    EXPECT_GE(meldungen, 1);
    // It names the new mount point, and only that one.
    EXPECT_EQ(punkte, QStringList{QString::fromStdString((ordner / "laufwerk").string())});
}

// The mount points of the kernel's table, blanks and tabs in names written as octal escapes.
TEST(Einhaengen, PunkteAusDerTabelle) {
    const QByteArray tabelle =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "61 22 8:17 / /media/ich/USB\\040Stick rw,nosuid shared:30 - vfat /dev/sdb1 rw\n"
        "62 22 0:50 / /mnt/a\\011b rw - tmpfs tmpfs rw\n"
        "kaputt\n";
    EXPECT_EQ(Einhaengen::punkte(tabelle),
              (QStringList{QStringLiteral("/"), QStringLiteral("/media/ich/USB Stick"), QStringLiteral("/mnt/a\tb")}));
}

} // namespace
} // namespace zorvik
