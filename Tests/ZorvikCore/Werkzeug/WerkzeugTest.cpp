#include "Werkzeug/Werkzeug.hpp"

#include "Testordner.hpp"

#include <QList>

#include <gtest/gtest.h>

#include <poll.h>
#include <atomic>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <system_error>

using namespace zorvik;
using namespace std::chrono_literals;
using test::testprogramm;

namespace {

QString fehlerText(const std::function<void()>& tue) {
    try {
        tue();
    } catch (const ZorvikFehler& f) {
        return f.text();
    }
    ADD_FAILURE() << "kein ZorvikFehler";
    return {};
}

// The slow cjpegli stand-in, told to wait, and the process ids it and its own child wrote (both once there).
class Zauderer {
public:
    Zauderer() { qputenv("ZORVIK_ZAUDERN", QByteArray::fromStdString(ordner_.pfad().native())); }
    ~Zauderer() { qunsetenv("ZORVIK_ZAUDERN"); }
    Zauderer(const Zauderer&) = delete;
    Zauderer& operator=(const Zauderer&) = delete;

    std::vector<pid_t> pids(std::chrono::milliseconds grenze = 20s) const {
        const auto ende = std::chrono::steady_clock::now() + grenze;
        for (;;) {
            std::vector<pid_t> liste;
            for (const QByteArray& zeile : test::liesDatei(ordner_ / "pids").split('\n'))
                if (!zeile.isEmpty())
                    liste.push_back(zeile.toInt());
            if (liste.size() >= 2 || std::chrono::steady_clock::now() > ende)
                return liste;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    test::Testordner ordner_;
};

// Gone, or a zombie left for init to reap.
bool weg(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        const QByteArray stat = test::liesDatei(Pfad("/proc/" + std::to_string(pid) + "/stat"));
        const int klammer = stat.lastIndexOf(')');
        if (klammer > 0 && stat.mid(klammer + 2, 1) == "Z")
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

TEST(Werkzeug, ExitCodesErlaubtUndAbgelehnt) {
    const Pfad beende = testprogramm("beende");
    struct Fall {
        std::vector<QString> argumente;
        std::set<std::int32_t> erlaubt;
        std::optional<std::int32_t> ergebnis;
        QString text;
    };
    const Fall faelle[] = {
        {{"0"}, {0}, 0, {}},
        {{"98", "zu schlecht"}, {0, 98}, 98, {}},
        {{"1"}, {0}, std::nullopt, "beende endete mit Exit-Code 1: "},
        // Standard error is kept whole, untrimmed; invalid UTF-8 becomes the replacement character.
        {{"3", "  zwei\nZeilen \xff\n"},
         {0},
         std::nullopt,
         QString::fromUtf8("beende endete mit Exit-Code 3:   zwei\nZeilen \xEF\xBF\xBD\n")},
        {{"255", "x"}, {0, 98}, std::nullopt, "beende endete mit Exit-Code 255: x"},
    };
    for (const Fall& fall : faelle) {
        if (fall.ergebnis) {
            EXPECT_EQ(Werkzeug::starte(beende, fall.argumente, fall.erlaubt, 300s), *fall.ergebnis);
        } else {
            EXPECT_EQ(fehlerText([&] { Werkzeug::starte(beende, fall.argumente, fall.erlaubt, 300s); }),
                      fall.text);
        }
    }
}

// A child that asks for more address space than the limit is refused and ends; one within it runs.
TEST(Werkzeug, AdressraumBegrenzt) {
    const Pfad verschlinge = testprogramm("verschlinge");
    const auto gib = [](std::uint64_t bytes) { return QString::number(bytes >> 30); };
    EXPECT_EQ(
        fehlerText([&] { Werkzeug::starte(verschlinge, {gib(Werkzeug::adressraum) + "0"}, {0}, 300s); }),
        "verschlinge endete mit Exit-Code 1: zu viel Speicher\n");
    EXPECT_EQ(Werkzeug::starte(verschlinge, {gib(Werkzeug::adressraum / 2)}, {0}, 300s), 0);
}

TEST(Werkzeug, ArgumenteOhneShell) {
    // Shell syntax reaches the program as it is.
    EXPECT_EQ(fehlerText([] {
                  Werkzeug::starte(testprogramm("beende"), {"4", "$(echo x); *"}, {0}, 300s);
              }),
              "beende endete mit Exit-Code 4: $(echo x); *");
}

TEST(Werkzeug, ZeitlimitToetetNachGanzenSekunden) {
    const auto start = std::chrono::steady_clock::now();
    // 1.9 s: the fraction is dropped for the timer, kept in the text.
    EXPECT_EQ(fehlerText([] { Werkzeug::starte(testprogramm("schlafe"), {"3600"}, {0}, 1.9s); }),
              "schlafe endete mit Exit-Code 9: nach 1.9 seconds abgebrochen");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

    EXPECT_EQ(fehlerText([] {
                  Werkzeug::starte(testprogramm("schlafe"), {"3600"}, {0, 9}, 1s);
              }),
              "schlafe endete mit Exit-Code 9: nach 1.0 seconds abgebrochen");
}

// A program that started one of its own: the time limit ends both, not just the one it waited for. On a
// busy machine the limit can strike before the child is there; the run is then repeated with a longer one.
TEST(Werkzeug, ZeitlimitNimmtDieGanzeGruppe) {
    for (std::chrono::seconds grenze = 1s;; grenze *= 2) {
        SCOPED_TRACE(grenze.count());
        const Zauderer zauderer;
        const QString text =
            fehlerText([&] { Werkzeug::starte(testprogramm("fake_cjpegli_zaudert"), {}, {0}, grenze); });
        // Each of the two wrote its line before the limit struck, or never will.
        const auto pids = zauderer.pids(0ms);
        if (pids.size() < 2 && grenze < 64s)
            continue;
        EXPECT_EQ(text, "fake_cjpegli_zaudert endete mit Exit-Code 9: nach " +
                            Werkzeug::zeitlimitText(grenze) + " abgebrochen");
        ASSERT_EQ(pids.size(), 2u);
        for (const pid_t pid : pids)
            EXPECT_TRUE(weg(pid)) << pid;
        return;
    }
}

// At quit the running program and everything it started die at once, the waiting run ends with the
// runner's error, and no program starts any more. Once done, the runner stays shut: in a process of its own.
TEST(WerkzeugDeathTest, BeendenToetetLaufendeGruppenUndLehntNeueAb) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const Zauderer zauderer;
            static std::atomic<bool> abgebrochen{false};
            std::thread([] {
                try {
                    Werkzeug::starte(testprogramm("fake_cjpegli_zaudert"), {}, {0}, 3600s);
                } catch (const ZorvikFehler&) {
                    abgebrochen = true;
                }
            }).detach();
            const auto pids = zauderer.pids();
            Werkzeug::beendeAlle();
            for (int i = 0; i < 1000 && !abgebrochen; ++i)
                std::this_thread::sleep_for(10ms);
            bool gut = pids.size() == 2 && abgebrochen;
            for (const pid_t pid : pids)
                gut = gut && weg(pid);
            try {
                Werkzeug::starte(testprogramm("beende"), {"0"}, {0}, 300s);
                gut = false;
            } catch (const ZorvikFehler& f) {
                gut = gut && f.text() == "beende endete mit Exit-Code 9: Zorvik endet";
            }
            std::_Exit(gut ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Werkzeug, EndeVorDemLimitZaehltMitEigenemCode) {
    EXPECT_EQ(Werkzeug::starte(testprogramm("schlafe"), {"0"}, {0}, 30s), 0);
}

TEST(Werkzeug, ZeitlimitText) {
    EXPECT_EQ(Werkzeug::zeitlimitText(300s), "300.0 seconds");
    EXPECT_EQ(Werkzeug::zeitlimitText(1.5s), "1.5 seconds");
}

TEST(Werkzeug, DienstguetePerBindung) {
    test::Testordner ordner;
    const auto messe = [&](const std::string& name) {
        const Pfad datei = ordner / name;
        Werkzeug::starte(testprogramm("prioritaet"), {QString::fromStdString(datei.string())}, {0}, 300s);
        return test::liesDatei(datei).toStdString();
    };
    errno = 0;
    const int eigene = getpriority(PRIO_PROCESS, 0);
    if (eigene >= 10)
        GTEST_SKIP() << "the test process already runs at nice " << eigene << ": a lowered child cannot be told apart";

    EXPECT_FALSE(Werkzeug::dienstguete());
    EXPECT_EQ(messe("ohne").substr(0, messe("ohne").find(' ')), std::to_string(eigene));
    {
        Werkzeug::Bindung utility(Werkzeug::Dienstguete::utility);
        EXPECT_EQ(Werkzeug::dienstguete(), Werkzeug::Dienstguete::utility);
        // Nice 10 and best-effort I/O at its lowest level (class 2 << 13 | 7).
        EXPECT_EQ(messe("utility"), "10 " + std::to_string((2 << 13) | 7));
        {
            Werkzeug::Bindung keine(std::nullopt);
            EXPECT_EQ(messe("innen").substr(0, messe("innen").find(' ')), std::to_string(eigene));
        }
        // Another thread has no binding of its own.
        std::string dort;
        std::thread([&] { dort = messe("thread"); }).join();
        EXPECT_EQ(dort.substr(0, dort.find(' ')), std::to_string(eigene));
    }
    EXPECT_FALSE(Werkzeug::dienstguete());
}

TEST(Werkzeug, FehlendesProgramm) {
    EXPECT_EQ(fehlerText([] { Werkzeug::url("gibtsnicht"); }), "Werkzeug fehlt im Paket: gibtsnicht");
    EXPECT_EQ(fehlerText([] { Werkzeug::url("../bin/cjpegli"); }), "Werkzeug fehlt im Paket: ../bin/cjpegli");

    test::Testordner ordner;
    const Pfad nichtAusfuehrbar = ordner.schreibe("skript", "#!/bin/sh\nexit 0\n");
    try {
        Werkzeug::starte(nichtAusfuehrbar, {}, {0}, 300s);
        ADD_FAILURE() << "gestartet";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
    }
    try {
        Werkzeug::starte(ordner / "fehlt", {}, {0}, 300s);
        ADD_FAILURE() << "gestartet";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(Werkzeug, EncoderImBinOrdner) {
    // Every program the core runs is laid out by the build; none is taken from PATH.
    for (const char* name : {"cjpegli", "pngquant", "oxipng", "qpdf"}) {
        const Pfad pfad = Werkzeug::url(name);
        EXPECT_EQ(pfad.parent_path(), Werkzeug::binOrdner()) << name;
        EXPECT_EQ(::access(pfad.c_str(), X_OK), 0) << name;
    }
    EXPECT_EQ(Werkzeug::starte(Werkzeug::url("cjpegli"), {"--help"}, {0}, 300s), 0);
    EXPECT_EQ(Werkzeug::starte(Werkzeug::url("oxipng"), {"--version"}, {0}, 300s), 0);
    EXPECT_EQ(Werkzeug::starte(Werkzeug::url("pngquant"), {"--version"}, {0}, 300s), 0);
}

TEST(Werkzeug, KindUeberlebtDasProgrammNicht) {
    test::Testordner ordner;
    const Pfad pidDatei = ordner / "pid";
    EXPECT_EQ(Werkzeug::starte(testprogramm("verlasse"),
                               {QString::fromStdString(testprogramm("schlafe").string()),
                                QString::fromStdString(pidDatei.string())},
                               {0}, 300s),
              0);
    const QByteArray pidText = test::liesDatei(pidDatei);
    ASSERT_FALSE(pidText.isEmpty());
    const pid_t pid = pidText.toInt();
    // The pidfd becomes readable when that process has ended (a gone process counts as ended).
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd f{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&f, 1, 30000), 1) << "the sleeping child outlived its parent";
        ::close(pidfd);
    } else {
        EXPECT_EQ(errno, ESRCH);
    }
}
