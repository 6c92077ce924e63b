// A disk that stalls every fsync of the process for 2 s (as a frozen or remote home folder does) while the
// user moves an app's slider in the Ton tab ten steps: each step reaches the sound server while a write is
// stalled, and the GUI thread answers its events throughout.

#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Dateischreiber.hpp"
#include "Ton/Pulse.hpp"
#include "Ton/Regelbuch.hpp"
#include "Ton/Ton.hpp"
#include "Ton/TonReiter.hpp"

#include "../Kit/KitHilfe.hpp"
#include "Testordner.hpp"
#include "Tonserver.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// Every fsync and fdatasync of this test program, whoever calls it (Qt's QSaveFile, our own writers), waits
// 2 s while `stau` is on.
std::atomic<bool> stau{false};
std::atomic<int> gestautBegonnen{0};
std::atomic<int> gestautFertig{0};

int gestaut(int (*echt)(int), int fd) {
    if (!stau)
        return echt(fd);
    ++gestautBegonnen;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int ergebnis = echt(fd);
    ++gestautFertig;
    return ergebnis;
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto echt = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return gestaut(echt, fd);
}

extern "C" int fdatasync(int fd) {
    static const auto echt = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    return gestaut(echt, fd);
}

namespace zorvik {
namespace {

// Reads one stream's volume from the server about every millisecond on a connection of its own, and notes
// when each new volume first shows and whether a stalled fsync was under way at that moment.
class Ohr {
public:
    struct Ankunft {
        std::uint32_t volumen;
        std::chrono::steady_clock::time_point wann;
        bool imStau;
    };
    explicit Ohr(std::uint32_t strom) : strom_(strom), faden_([this] { laufe(); }) {}
    ~Ohr() {
        halt_ = true;
        faden_.join();
    }
    std::optional<Ankunft> erstes(std::uint32_t volumen) {
        const std::lock_guard sperre(sperre_);
        for (const Ankunft& a : ankuenfte_)
            if (a.volumen == volumen)
                return a;
        return std::nullopt;
    }

private:
    void laufe() {
        pa_mainloop* schleife = pa_mainloop_new();
        pa_context* kontext = pa_context_new(pa_mainloop_get_api(schleife), "ohr");
        pa_context_connect(kontext, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
        while (!halt_ && pa_context_get_state(kontext) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(kontext)))
            pa_mainloop_iterate(schleife, 1, nullptr);
        while (!halt_ && pa_context_get_state(kontext) == PA_CONTEXT_READY) {
            pa_operation* op = pa_context_get_sink_input_info(
                kontext, strom_,
                [](pa_context*, const pa_sink_input_info* info, int ende, void* selbst) {
                    auto* o = static_cast<Ohr*>(selbst);
                    if (ende != 0 || !info || info->volume.channels == 0)
                        return;
                    const bool imStau = gestautBegonnen > gestautFertig;
                    const std::lock_guard sperre(o->sperre_);
                    if (o->ankuenfte_.empty() || o->ankuenfte_.back().volumen != info->volume.values[0])
                        o->ankuenfte_.push_back(
                            {info->volume.values[0], std::chrono::steady_clock::now(), imStau});
                },
                this);
            while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_mainloop_iterate(schleife, 1, nullptr);
            if (op)
                pa_operation_unref(op);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pa_context_disconnect(kontext);
        pa_context_unref(kontext);
        pa_mainloop_free(schleife);
    }
    std::uint32_t strom_;
    std::atomic<bool> halt_{false};
    std::mutex sperre_;
    std::vector<Ankunft> ankuenfte_;
    std::thread faden_;
};

TEST(Stau, SliderStepsReachTheServerAndTheGuiAnswersWhileEveryFsyncStalls) {
    test::Testordner umgebung;
    test::Tonserver server{{QStringLiteral("eins")}};
    server.spiele(QStringLiteral("eins"),
                  {QStringLiteral("application.id=test.radio"), QStringLiteral("application.name=Radio")});
    // The settings and the record of the sound rules on disk, as the program keeps them.
    test::Testordner ordner(false);
    auto einstellungen = std::make_shared<Einstellungen>(QString::fromStdString((ordner / "e").string()));
    std::shared_ptr<Pulse> pulse = Pulse::verbinde();
    auto buch = std::make_shared<Regelbuch>(QString::fromStdString((ordner / "ton-regeln.json").string()));
    Aufraeumung aufraeumung;
    Ton ton(Tonsystem::system(pulse, buch), einstellungen, true, aufraeumung);
    ASSERT_TRUE(test::warteBis([&] { return ton.apps().size() == 1; }));
    TonReiter reiter(ton);
    reiter.show();
    ASSERT_TRUE(test::warteBis([&] { return reiter.appZeilen().size() == 1; }));
    Regler* regler = reiter.appZeilen()[0]->regler();
    Ohr ohr(ton.apps()[0].quelle.prozesse.front());

    // The GUI thread's pulse: a timer every 5 ms, and the longest gap between two of its ticks.
    QElapsedTimer uhr;
    qint64 letzter = 0;
    qint64 groessteLuecke = 0;
    QTimer takt;
    takt.setInterval(5);
    QObject::connect(&takt, &QTimer::timeout, [&] {
        const qint64 jetzt = uhr.elapsed();
        groessteLuecke = std::max(groessteLuecke, jetzt - letzter);
        letzter = jetzt;
    });

    stau = true;
    // A write already stalled when the first step comes: the disk hangs from the start.
    Dateischreiber::geteilt().lege(ordner / "vorher", QByteArray("x"));
    ASSERT_TRUE(test::warteBis([] { return gestautBegonnen > 0; }));
    uhr.start();
    takt.start();
    std::vector<qint64> ankunftMs;
    qint64 laengsterSchritt = 0;
    for (int schritt = 1; schritt <= 10; ++schritt) {
        SCOPED_TRACE(schritt);
        const auto los = std::chrono::steady_clock::now();
        QElapsedTimer schrittUhr;
        schrittUhr.start();
        regler->setValue(1000 - 50 * schritt);
        laengsterSchritt = std::max(laengsterSchritt, schrittUhr.elapsed());
        const std::uint32_t soll = pa_sw_volume_from_linear((100 - 5 * schritt) / 100.0);
        std::optional<Ohr::Ankunft> ankunft;
        ASSERT_TRUE(test::warteBis([&] { return (ankunft = ohr.erstes(soll)).has_value(); }, 5000));
        ankunftMs.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(ankunft->wann - los).count());
        // Causally: the step was on the server while a write was held by the disk.
        EXPECT_TRUE(ankunft->imStau);
        // Generous beside the 2 s a stalled write takes: a step that waited for one would take that long.
        EXPECT_LT(ankunftMs.back(), 1500);
    }
    takt.stop();
    stau = false;
    std::cout << "steps reached the server after (ms):";
    for (const qint64 ms : ankunftMs)
        std::cout << ' ' << ms;
    std::cout << "\nlongest step on the GUI thread: " << laengsterSchritt
              << " ms, longest gap between GUI ticks: " << groessteLuecke
              << " ms, stalled fsyncs begun during the test: " << gestautBegonnen << '\n';
    EXPECT_LT(laengsterSchritt, 1000);
    EXPECT_LT(groessteLuecke, 1000);
    // The rules' record was asked to be written during the steps and reaches the disk once the disk does.
    ton.beende();
    EXPECT_TRUE(Dateischreiber::geteilt().leere());
}

} // namespace
} // namespace zorvik
