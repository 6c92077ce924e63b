/*
 * Tests the check that lets one thread pause, resume or cancel work running on another, then the
 * cleanup of a working folder and the exact lookup of video presets, qualities and codecs. A job
 * thread calls the check before each step; a pause makes it park there, and the callback given to
 * the controller reports the parking through a semaphore. The tests wait on that semaphore instead
 * of sleeping, so a job is known to stand still before its counters are read.
 */
#include "Video/Video.hpp"
#include "Video/Videosteuerung.hpp"

#include "Testordner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

using namespace zorvik;

namespace {

// A job on its own thread that does `schritte` steps, each behind a check; it records how far it got and
// whether it ended by cancellation.
struct Auftrag {
    Videosteuerung& steuerung;
    int schritte;
    std::atomic<int> getan{0};
    std::atomic<bool> abgebrochen{false};
    // Declared last: the thread starts once the counters exist, and the destructor joins it before
    // they go. That join ignores nothing parked, so a job must be resumed or cancelled first or
    // the test hangs.
    std::jthread faden;

    Auftrag(Videosteuerung& s, int n) : steuerung(s), schritte(n) {
        faden = std::jthread([this] {
            try {
                for (int i = 0; i < schritte; ++i) {
                    steuerung.pruefe();
                    ++getan;
                }
            } catch (const Abbruch&) {
                abgebrochen = true;
            }
        });
    }
    void warte() { faden.join(); }
};

// Counts parkings and lets the test wait for the next one.
struct Parkmelder {
    std::atomic<int> anzahl{0};
    std::counting_semaphore<16> geparkt{0};
    std::atomic<std::thread::id> faden{};
    // The callback keeps a pointer to this object, so each test declares it before the controller
    // that holds the callback.
    std::function<void()> rueckruf() {
        return [this] {
            // Thread id and count are stored before the release, so a test returning from acquire
            // sees both.
            faden = std::this_thread::get_id();
            ++anzahl;
            geparkt.release();
        };
    }
};

} // namespace

TEST(Videosteuerung, PauseDieVorDerPruefungEndetParktNicht) {
    Parkmelder melder;
    Videosteuerung steuerung(melder.rueckruf());
    steuerung.pausiere();
    steuerung.setzeFort();
    Auftrag auftrag(steuerung, 3);
    auftrag.warte();
    EXPECT_EQ(auftrag.getan, 3);
    EXPECT_EQ(melder.anzahl, 0);
}

TEST(Videosteuerung, ParktFaehrtFortParktNeuUndEndetBeimAbbruch) {
    Parkmelder melder;
    Videosteuerung steuerung(melder.rueckruf());
    steuerung.pausiere();
    // Far more steps than can run before the second pause, so the job is still going when that
    // pause comes.
    Auftrag auftrag(steuerung, 1 << 30);

    melder.geparkt.acquire();
    // The callback came from the job's own thread, which stands at its first check.
    EXPECT_EQ(melder.faden.load(), auftrag.faden.get_id());
    EXPECT_EQ(auftrag.getan, 0);
    EXPECT_EQ(melder.anzahl, 1);

    steuerung.setzeFort();
    steuerung.pausiere();
    melder.geparkt.acquire();
    EXPECT_EQ(melder.anzahl, 2);
    // Stable because the job is parked again. It may be 0 if the new pause came before the job
    // took a step.
    const int stand = auftrag.getan;
    EXPECT_LT(stand, 1 << 30);

    steuerung.brichAb();
    auftrag.warte();
    EXPECT_TRUE(auftrag.abgebrochen);
    EXPECT_EQ(auftrag.getan, stand); // woken and thrown, no further step
    EXPECT_TRUE(steuerung.abgebrochen());
    EXPECT_THROW(steuerung.pruefe(), Abbruch);
    EXPECT_EQ(melder.anzahl, 2);
}

TEST(Videosteuerung, PauseNachAbbruchBewirktNichts) {
    Parkmelder melder;
    Videosteuerung steuerung(melder.rueckruf());
    steuerung.brichAb();
    steuerung.pausiere();
    EXPECT_THROW(steuerung.pruefe(), Abbruch);
    steuerung.setzeFort();
    EXPECT_THROW(steuerung.pruefe(), Abbruch);
    EXPECT_EQ(melder.anzahl, 0);
}

TEST(Videosteuerung, EinAufrufWecktAlleGeparkten) {
    for (const bool abbrechen : {false, true}) {
        SCOPED_TRACE(abbrechen ? "brichAb" : "setzeFort");
        Parkmelder melder;
        Videosteuerung steuerung(melder.rueckruf());
        steuerung.pausiere();
        Auftrag ton(steuerung, 5);
        Auftrag bild(steuerung, 5);
        // One acquire per job: both must be parked before the single call below, or it would not
        // show that one call wakes both.
        melder.geparkt.acquire();
        melder.geparkt.acquire();
        abbrechen ? steuerung.brichAb() : steuerung.setzeFort();
        ton.warte();
        bild.warte();
        EXPECT_EQ(ton.abgebrochen, abbrechen);
        EXPECT_EQ(bild.abgebrochen, abbrechen);
        // Resumed, both jobs finish: 5 + 5 = 10. Cancelled at their first check, neither takes a
        // step.
        EXPECT_EQ(ton.getan + bild.getan, abbrechen ? 0 : 10);
        EXPECT_EQ(melder.anzahl, 2);
    }
}

TEST(Videosteuerung, RaeumtDenArbeitsordnerAuf) {
    test::Testordner ordner;
    Videosteuerung steuerung;
    steuerung.raeumeAuf(); // nothing recorded: nothing happens

    const Pfad arbeit = ordner / ".zorvik-arbeit";
    ordner.schreibe(".zorvik-arbeit/bild.mov", "x");
    steuerung.setzeArbeitsordner(arbeit);
    steuerung.raeumeAuf();
    EXPECT_FALSE(std::filesystem::exists(arbeit));
    steuerung.raeumeAuf(); // already gone: no failure
    // The path stays recorded after the folder is deleted, which is why a repeated cleanup has to
    // tolerate a missing folder.
    EXPECT_EQ(steuerung.arbeitsordner(), arbeit);
    EXPECT_TRUE(std::filesystem::exists(ordner.pfad()));
}

TEST(VideoVoreinstellungen, RohwerteGenauUndCodecs) {
    EXPECT_EQ(videoVoreinstellung("teilen"), VideoVoreinstellung::teilen);
    EXPECT_EQ(videoVoreinstellung("klein"), VideoVoreinstellung::klein);
    EXPECT_EQ(videoVoreinstellung("zielgroesse"), VideoVoreinstellung::zielgroesse);
    for (const char* falsch : {"Teilen", " teilen", "teilen ", "", "zielgrösse"})
        EXPECT_EQ(videoVoreinstellung(falsch), std::nullopt) << falsch;
    EXPECT_EQ(videoQualitaet("kleiner"), VideoQualitaet::kleiner);
    EXPECT_EQ(videoQualitaet("hoechste"), VideoQualitaet::hoechste);
    EXPECT_EQ(videoQualitaet("Hoechste"), std::nullopt);
    for (const auto fall : alleVideoVoreinstellungen)
        EXPECT_EQ(videoVoreinstellung(rohwert(fall)), fall);

    EXPECT_EQ(codec(VideoVoreinstellung::teilen), "H.264");
    EXPECT_EQ(codec(VideoVoreinstellung::klein), "HEVC");
    EXPECT_EQ(codec(VideoVoreinstellung::zielgroesse), "H.264");

    EXPECT_EQ(Video::endungen(), (std::set<QString>{"mov", "mp4"}));
    // The first character lands in the highest byte: d, v, h, 1 are 0x64, 0x76, 0x68, 0x31.
    static_assert(Video::fourcc("dvh1") == 0x64766831u);
}
