// The quit's bound holds whatever is stuck, although another thread holds standard output's lock: a main
// thread that never takes up the quit a signal asks for, a quit step that never returns; the same signal
// again ends the process at once, another one (as a session sends SIGHUP after SIGTERM) does not. Each
// cut-short quit logs a line of its own, written with system calls only, where the app's log goes, and its
// status tells it from a clean end. A library's exit() while the app runs gets the quit first.

#include "Shell/Aufraeumung.hpp"
#include "Shell/Beenden.hpp"

#include "Testordner.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

// Standard error goes into a pipe while it lives.
class Fehlerausgabe {
public:
    Fehlerausgabe() {
        if (::pipe2(rohr_, O_CLOEXEC | O_NONBLOCK) != 0)
            ADD_FAILURE() << errno;
        alt_ = ::dup(STDERR_FILENO);
        ::dup2(rohr_[1], STDERR_FILENO);
    }
    ~Fehlerausgabe() {
        ::dup2(alt_, STDERR_FILENO);
        ::close(alt_);
        ::close(rohr_[0]);
        ::close(rohr_[1]);
    }
    std::string gelesen() {
        std::string text;
        char puffer[512];
        for (ssize_t n; (n = ::read(rohr_[0], puffer, sizeof puffer)) > 0;)
            text.append(puffer, std::size_t(n));
        return text;
    }

private:
    int rohr_[2] = {-1, -1};
    int alt_ = -1;
};

TEST(Notzeile, GehtInsJournalWoEsLaeuftSonstAufStderr) {
    test::Testordner ordner;
    const Pfad socketPfad = ordner / "journal.socket";
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(journal, 0);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    std::strcpy(adresse.sun_path, socketPfad.c_str());
    ASSERT_EQ(::bind(journal, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0) << errno;

    {
        Fehlerausgabe fehler;
        const Notzeile zeile("Einrichtung", zweitesSignal, socketPfad.c_str());
        zeile.schreibe();
        char eintrag[512] = {};
        const ssize_t n = ::recv(journal, eintrag, sizeof eintrag - 1, 0);
        EXPECT_EQ(std::string(eintrag, std::size_t(std::max<ssize_t>(n, 0))),
                  std::string("MESSAGE=") + zweitesSignal +
                      "\nPRIORITY=3\nSYSLOG_IDENTIFIER=ch.tarnivelle.zorvik\nZORVIK_KATEGORIE=Einrichtung\n");
        // Standard error is no terminal here: the line is in the journal only.
        EXPECT_EQ(fehler.gelesen(), "");
    }
    {
        Fehlerausgabe fehler;
        const Notzeile zeile("Einrichtung", fristAbgelaufen, (ordner / "kein.socket").c_str());
        zeile.schreibe();
        EXPECT_EQ(fehler.gelesen(), std::string("Einrichtung: ") + fristAbgelaufen + "\n");
    }
    ::close(journal);
}

// Another thread holds standard output's lock for good, as a thread stuck in the middle of a print would.
void halteStdout() {
    std::thread([] {
        ::flockfile(stdout);
        for (;;)
            ::pause();
    }).detach();
}

[[noreturn]] void halteFuerImmer() {
    int rohr[2];
    if (::pipe(rohr) != 0)
        std::_Exit(3);
    char zeichen;
    while (::read(rohr[0], &zeichen, 1) != 0) {
    }
    std::_Exit(2);
}

// In a child of its own: the main thread takes the quit, gets the signals and then stops for good in a read.
[[noreturn]] void haengtNachSignalen(const std::vector<int>& signale) {
    Beenden::uebernimm({});
    halteStdout();
    for (const int signal : signale)
        ::raise(signal);
    halteFuerImmer();
}

// In a child of its own: the quit begins, and one of its steps never returns (a sound server that stopped
// answering).
[[noreturn]] void haengtImSchritt() {
    Beenden::uebernimm(&halteFuerImmer);
    halteStdout();
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    std::_Exit(2);
}

TEST(Beenden, SignaleOhneAntwortDesHauptfadens) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string haengt = "Hauptfaden h.*ngt, Zorvik endet";
    const std::string sofort = "Zweites Signal, Zorvik endet sofort";
    struct Fall {
        std::vector<int> signale;
        int code;
        std::string zeile;
    };
    const std::vector<Fall> faelle{
        {{SIGTERM}, 128 + SIGTERM, haengt},
        // logind's SIGHUP right after its SIGTERM: the quit keeps its time.
        {{SIGTERM, SIGHUP}, 128 + SIGTERM, haengt},
        {{SIGTERM, SIGTERM}, 128 + SIGTERM, sofort},
        {{SIGINT, SIGINT}, 128 + SIGINT, sofort},
        {{SIGHUP, SIGTERM, SIGHUP}, 128 + SIGHUP, sofort},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::PrintToString(f.signale));
        EXPECT_EXIT(haengtNachSignalen(f.signale), testing::ExitedWithCode(f.code), f.zeile);
    }
}

TEST(Beenden, HaengenderSchrittEndetNachDerFrist) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(haengtImSchritt(), testing::ExitedWithCode(erzwungen), "Zorvik endet nach der Frist");
}

// In a child of its own: a library ends the process with exit() while the event loop runs, on the main
// thread (as Qt does when the X server goes) or on another one. The quit steps run first, and the process
// ends with the library's status.
[[noreturn]] void endetDurchExit(bool aufDemHauptfaden) {
    Beenden::uebernimm([] {
        const char zeile[] = "Schritte gelaufen\n";
        if (::write(STDERR_FILENO, zeile, sizeof zeile - 1) < 0) {
        }
    });
    QTimer::singleShot(0, [aufDemHauptfaden] {
        if (aufDemHauptfaden)
            std::exit(3);
        std::thread([] { std::exit(3); }).detach();
    });
    QCoreApplication::exec();
    std::_Exit(2);
}

TEST(Beenden, FremdesExitRaeumtZuvorAuf) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool hauptfaden : {true, false}) {
        SCOPED_TRACE(hauptfaden ? "main thread" : "another thread");
        EXPECT_EXIT(endetDurchExit(hauptfaden), testing::ExitedWithCode(3), "Schritte gelaufen");
    }
}

// A restore kept for a forced end that says on standard error when it ran, as the sound rules' and the
// gamma ramps' restores give back on connections of their own.
void legeRueckgabeBereit() {
    Aufraeumung::geteilt().hinterlege("Probe", [](std::chrono::steady_clock::time_point) {
        const char zeile[] = "Zurueckgegeben\n";
        return ::write(STDERR_FILENO, zeile, sizeof zeile - 1) > 0;
    });
}

// In a child of its own: the display goes while a quit step runs (Qt's exit() on a broken X connection),
// or the steps end without giving back all they changed (their sound server connection was down). Either
// way the restores kept for a forced end give it back before the process ends.
[[noreturn]] void endetMitRest(bool exitImSchritt) {
    legeRueckgabeBereit();
    Beenden::uebernimm([exitImSchritt] {
        if (exitImSchritt)
            std::exit(3);
    });
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    std::_Exit(4);
}

TEST(Beenden, WasDieSchritteNichtZurueckgabenGibtDieRueckgabeZurueck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endetMitRest(true), testing::ExitedWithCode(3), "Zurueckgegeben");
    EXPECT_EXIT(endetMitRest(false), testing::ExitedWithCode(4), "Zurueckgegeben");
}

} // namespace
} // namespace zorvik
