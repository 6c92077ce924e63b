// A read-only image is the user's to replace as long as its folder is writable: the swap must not trip
// over the mode it carries over onto its own result.

#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <exception>
#include <thread>

using namespace zorvik;
using zorvik::test::Testordner;

namespace {

// Runs the work on a thread of its own whose effective capabilities lack the overrides that let root
// write any file, so the permission checks an ordinary user meets apply. Capabilities belong to a thread.
void ohneVorrechte(const std::function<void()>& arbeit) {
    std::exception_ptr fehler;
    std::thread faden([&] {
        __user_cap_header_struct kopf{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct daten[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &kopf, daten), 0);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            daten[cap / 32].effective &= ~(1u << (cap % 32));
        ASSERT_EQ(::syscall(SYS_capset, &kopf, daten), 0);
        try {
            arbeit();
        } catch (...) {
            fehler = std::current_exception();
        }
    });
    faden.join();
    if (fehler)
        std::rethrow_exception(fehler);
}

} // namespace

TEST(Schreibgeschuetzt, OriginalMitNurLeserechtWirdGetauschtUndZurueckgeholt) {
    Testordner o;
    Journal journal(o / "home/.local/share/zorvik/journal.json", 1000, QStringLiteral("test"));
    const SystemPapierkorb korb;
    const Pfad original = o.schreibe("Bilder/Bild.png", QByteArray(5000, 'o'));
    ASSERT_EQ(::setxattr(original.c_str(), "user.xdg.origin.url", "https://x", 9, 0), 0);
    ASSERT_EQ(::chmod(original.c_str(), 0444), 0);
    const Pfad fertig = o.schreibe("werk/Bild.png", QByteArray(1000, 'e'));
    const Stand stand = *Stand::von(original);
    const QUuid id = QUuid::createUuid();

    Pfad imKorb;
    ohneVorrechte(
        [&] { imKorb = tausche(fertig, original, original, stand, 5000, 1000, id, false, korb, journal); });

    struct stat st {};
    ASSERT_EQ(::stat(original.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(ergebnisMarkeWert(original), id.toString(QUuid::WithoutBraces).toUpper());
    char wert[16] = {};
    EXPECT_EQ(::getxattr(original.c_str(), "user.xdg.origin.url", wert, sizeof wert), 9);
    EXPECT_EQ(Stand::von(imKorb), stand);

    ohneVorrechte([&] { stelleWiederHer(id, journal, korb); });
    EXPECT_EQ(Stand::von(original), stand);
    EXPECT_TRUE(journal.alle().empty());
}

TEST(Schreibgeschuetzt, AttributeEinerNurLesbarenQuelleKommenAn) {
    // Also the copy of a move across file systems takes this road.
    Testordner o;
    const Pfad von = o.schreibe("a/Bild.png", QByteArray(300, 'x'));
    const Pfad auf = o.schreibe("b/Bild.png", QByteArray(300, 'x'));
    ASSERT_EQ(::setxattr(von.c_str(), "user.xdg.origin.url", "https://x", 9, 0), 0);
    ASSERT_EQ(::chmod(von.c_str(), 0444), 0);
    ohneVorrechte([&] { uebernehmeAttribute(von, auf); });
    char wert[16] = {};
    EXPECT_EQ(::getxattr(auf.c_str(), "user.xdg.origin.url", wert, sizeof wert), 9);
    struct stat st {};
    ASSERT_EQ(::stat(auf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}
