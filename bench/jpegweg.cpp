// The photo way of the real zorvik against its encoder by hand and against the mode the app ran before.
// Phone-like photos of 12 MP are made at run time (quality 92, every second one 4:4:4, from the Debian
// wallpaper package or plain grain under a gradient, with a phone's sensor grain). The program runs on the
// bench's display with a fresh home; each photo is handed to it as a file manager's "Open with" does (one
// Open call on the session bus) and is done when its original lies in the Trash. Photo by photo, and in
// alternating order so that the load of a shared machine hits both alike, the same photo is encoded by
// cjpegli by hand with the app's arguments and, when ZORVIK_BENCH_MOZJPEG names a mozjpeg cjpeg, by it as
// `-quality 90 -fastcrush -notrellis-dc` with the photo's own subsampling. Prints per photo and in total
// the wall time, bytes and SSIM against the original (ffmpeg's ssim filter), and beside the program's wall
// time its own computing (its threads' CPU time: reads, decodes, checks, metadata, journal) and its
// encoder's CPU time.
// A shared machine's neighbours slow single runs by a third and more: each photo runs `runden` times
// (default 3) through the app and by hand, in turns, and each side keeps its fastest run; the program's CPU
// times and the strace shares are those of its fastest run.
// With ZORVIK_BENCH_STRACE set the program runs under strace (execve and the fsync family traced), which
// adds the encoder's wall time and the fsyncs split by what they make durable; strace slows the program,
// so its times are not the table's.
//
//   zorvik_bench_jpegweg [fotos [runden]]      (default 8 photos, 3 rounds)

#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Heim.hpp"
#include "Messen.hpp"
#include "Sitzung/Dienst.hpp"
#include "Werkzeug/Werkzeug.hpp"
#include "Zorvik.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace zorvik;
namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

void pruefe(int rc, const char* was) {
    if (rc != 0) {
        std::fprintf(stderr, "vips %s: %s\n", was, vips_error_buffer());
        std::exit(2);
    }
}

VipsImage* weg(VipsImage* alt, VipsImage* neu) {
    g_object_unref(alt);
    return neu;
}

// A wallpaper at a phone's picture size with its sensor's grain after denoising, or grain under a gradient.
void foto(const fs::path& ziel, const fs::path& vorlage, int w, int h, bool voll, int saat) {
    VipsImage* bild = nullptr;
    if (!vorlage.empty()) {
        bild = vips_image_new_from_file(vorlage.c_str(), nullptr);
        if (!bild)
            pruefe(1, "load");
        VipsImage* gross = nullptr;
        pruefe(vips_resize(bild, &gross, double(w) / vips_image_get_width(bild), "vscale",
                           double(h) / vips_image_get_height(bild), nullptr),
               "resize");
        bild = weg(bild, gross);
    } else {
        VipsImage* xy = nullptr;
        pruefe(vips_xyz(&xy, w, h, nullptr), "xyz");
        VipsImage* x = nullptr;
        pruefe(vips_extract_band(xy, &x, 0, nullptr), "band");
        g_object_unref(xy);
        VipsImage* verlauf = nullptr;
        double a = 200.0 / w, c = 30;
        pruefe(vips_linear(x, &verlauf, &a, &c, 1, nullptr), "linear");
        g_object_unref(x);
        VipsImage* ins[3] = {verlauf, verlauf, verlauf};
        pruefe(vips_bandjoin(ins, &bild, 3, nullptr), "bandjoin");
        g_object_unref(verlauf);
    }
    VipsImage* rauschen = nullptr;
    pruefe(vips_gaussnoise(&rauschen, w, h, "sigma", 2.0, "mean", 0.0, "seed", saat, nullptr), "gaussnoise");
    VipsImage* mit = nullptr;
    pruefe(vips_add(bild, rauschen, &mit, nullptr), "add");
    g_object_unref(rauschen);
    bild = weg(bild, mit);
    VipsImage* bytes = nullptr;
    pruefe(vips_cast_uchar(bild, &bytes, nullptr), "cast");
    bild = weg(bild, bytes);
    VipsImage* srgb = nullptr;
    pruefe(vips_copy(bild, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
    bild = weg(bild, srgb);
    pruefe(vips_jpegsave(bild, ziel.c_str(), "Q", 92, "subsample_mode",
                         voll ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_ON, nullptr),
           "jpegsave");
    g_object_unref(bild);
}

double sekunden(Uhr::time_point a, Uhr::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Seconds since the epoch, as strace stamps its lines.
double epoche() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void lauf(const QString& programm, const QStringList& argumente) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(programm, argumente);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(programm), p.readAllStandardError().constData());
        std::exit(2);
    }
}

double ssim(const fs::path& a, const fs::path& b) {
    return bench::ssim(pfadText(a), pfadText(b));
}

// The processor time of a process's own threads so far and of its children it waited for (the encoders),
// in seconds.
std::pair<double, double> rechenzeiten(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const QList<QByteArray> felder = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (felder.size() <= 14)
        return {};
    return {double(felder[11].toLong() + felder[12].toLong()) / 100.0,
            double(felder[13].toLong() + felder[14].toLong()) / 100.0};
}

// The one process strace started.
qint64 kindVon(qint64 pid) {
    for (int i = 0; i < 200; ++i) {
        QFile kinder(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (kinder.open(QIODevice::ReadOnly)) {
            const QByteArray k = kinder.readAll().trimmed();
            if (!k.isEmpty())
                return k.split(' ').front().toLongLong();
        }
        QThread::msleep(50);
    }
    return 0;
}

// What strace saw in one photo's window: the encoder's runs and the fsyncs by what they make durable.
struct Spur {
    double kodierer = 0;
    // From the Open call to the encoder's start, and from its end to the original in the Trash.
    double vorher = 0, nachher = 0;
    std::map<std::string, double> syncs;
    std::map<std::string, int> anzahl;
};

std::string syncArt(const std::string& zeile) {
    if (zeile.find("journal") != std::string::npos)
        return "journal";
    if (zeile.find("Trash") != std::string::npos)
        return "Trash";
    if (zeile.find(".jpg>") != std::string::npos || zeile.find(".jpeg>") != std::string::npos)
        return "files";
    return "other (folders, the swap's own names, settings)";
}

Spur spur(const fs::path& protokoll, double von, double bis) {
    Spur s;
    QFile f(pfadText(protokoll));
    if (!f.open(QIODevice::ReadOnly))
        return s;
    std::map<long, double> start;
    double erste = 0, letzte = 0;
    const QRegularExpression zeileMuster(QStringLiteral(R"(^(\d+)\s+(\d+\.\d+) (.*)$)"));
    const QRegularExpression kindMuster(QStringLiteral(R"(^--- SIGCHLD .*si_pid=(\d+))"));
    const QRegularExpression dauerMuster(QStringLiteral(R"(<(\d+\.\d+)>$)"));
    for (const QByteArray& roh : f.readAll().split('\n')) {
        const auto m = zeileMuster.match(QString::fromUtf8(roh));
        if (!m.hasMatch())
            continue;
        const long pid = m.captured(1).toLong();
        const double t = m.captured(2).toDouble();
        const QString rest = m.captured(3);
        if (t < von || t > bis)
            continue;
        if (rest.startsWith(QLatin1String("execve(")) && rest.contains(QLatin1String("cjpegli"))) {
            start[pid] = t;
            if (erste == 0)
                erste = t;
        } else if (const auto ende = kindMuster.match(rest); ende.hasMatch()) {
            // strace -qq shows no exits: the program's SIGCHLD names the child that ended.
            const auto lief = start.find(ende.captured(1).toLong());
            if (lief != start.end()) {
                s.kodierer += t - lief->second;
                letzte = t;
                start.erase(lief);
            }
        } else if (rest.contains(QLatin1String("sync("))) {
            const auto d = dauerMuster.match(rest);
            // A call strace shows split in two (resumed) is counted at its end.
            if (!d.hasMatch())
                continue;
            const std::string art = syncArt(rest.toStdString());
            s.syncs[art] += d.captured(1).toDouble();
            ++s.anzahl[art];
        }
    }
    if (erste > 0 && letzte > 0) {
        s.vorher = erste - von;
        s.nachher = bis - letzte;
    }
    return s;
}

struct Zeile {
    std::int64_t vorher = 0, app = 0, hand = 0, moz = 0;
    double appZeit = 0, handZeit = 0, mozZeit = 0, eigen = 0, kinder = 0;
    double appSsim = 0, handSsim = 0, mozSsim = 0;
    double von = 0, bis = 0;
    Spur spur;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int anzahl = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int runden = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Bildinfo::bereite();
    std::error_code fehler;
    const fs::path hier = fs::read_symlink("/proc/self/exe");
    const fs::path programm = hier.parent_path().parent_path() / "Sources/zorvik/zorvik";
    const fs::path basis = hier.parent_path() / "jpegweg-lauf";
    fs::remove_all(basis, fehler);
    fs::create_directories(basis / "korpus");
    fs::create_directories(basis / "hand");

    std::vector<fs::path> vorlagen;
    for (const auto& e : fs::directory_iterator("/usr/share/backgrounds", fehler))
        if (e.path().extension() == ".jpg")
            vorlagen.push_back(e.path());
    std::sort(vorlagen.begin(), vorlagen.end());
    if (vorlagen.empty())
        std::fprintf(stderr,
                     "no wallpapers in /usr/share/backgrounds (lomiri-wallpapers-20.04): grain only\n");
    std::vector<fs::path> fotos;
    for (int i = 0; i < anzahl; ++i) {
        fotos.push_back(basis / "korpus" / ("IMG_20261216_1" + std::to_string(1000 + i) + ".jpg"));
        foto(fotos.back(), vorlagen.empty() ? fs::path() : vorlagen[std::size_t(i / 2) % vorlagen.size()],
             4032, 3024, i % 2 == 1, i + 1);
    }

    const QString cjpegli = pfadText(Werkzeug::url(QStringLiteral("cjpegli")));
    const QString mozjpeg = QString::fromLocal8Bit(qgetenv("ZORVIK_BENCH_MOZJPEG"));
    if (mozjpeg.isEmpty())
        std::fprintf(stderr, "ZORVIK_BENCH_MOZJPEG unset: no column for the mode the app ran before\n");

    bench::Heim heim(basis / "home");
    const fs::path bilder = heim.ordner() / "Bilder";
    fs::create_directories(bilder);
    const fs::path korb = heim.ordner() / ".local/share/Trash/files";
    const fs::path protokoll = basis / "strace.txt";

    QProcess zorvik;
    zorvik.setProcessEnvironment(heim.umgebung());
    zorvik.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const bool mitStrace = !qEnvironmentVariableIsEmpty("ZORVIK_BENCH_STRACE");
    if (mitStrace)
        zorvik.start(QStringLiteral("strace"), {"-f", "--seccomp-bpf", "-qq", "-y", "-ttt", "-T", "-e",
                                                "trace=execve,fsync,fdatasync,syncfs,sync_file_range", "-o",
                                                pfadText(protokoll), pfadText(programm)});
    else
        zorvik.start(pfadText(programm), {});
    if (!zorvik.waitForStarted(10000)) {
        std::fprintf(stderr, "the program does not start\n");
        return 2;
    }
    const qint64 pid = mitStrace ? kindVon(zorvik.processId()) : zorvik.processId();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto warteBis = [&](auto&& bedingung, int sekunden, int pauseMs = 10) {
        const QDeadlineTimer frist(sekunden * 1000);
        while (!bedingung()) {
            if (frist.hasExpired() || zorvik.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(pauseMs);
        }
        return true;
    };
    if (!warteBis([&] { return bus.interface()->isServiceRegistered(bundleKennung()).value(); }, 120)) {
        std::fprintf(stderr, "the program did not take its bus name\n");
        return 2;
    }
    // Start-up work (journal, tray, sound server, displays) settles first.
    QThread::sleep(5);

    std::vector<Zeile> zeilen(fotos.size());
    for (std::size_t i = 0; i < fotos.size(); ++i) {
        Zeile& z = zeilen[i];
        const fs::path& quelle = fotos[i];
        z.vorher = std::int64_t(fs::file_size(quelle));
        const QString sample = JPEG::unterabtastung(bytes::liesDatei(quelle));

        // Each round's copy has a name of its own: a new file, and a name of its own in the Trash.
        const auto appDatei = [&](int runde) {
            return runde == 0 ? bilder / quelle.filename()
                              : bilder / (quelle.stem().native() + "-" + std::to_string(runde) +
                                          quelle.extension().native());
        };
        z.appZeit = z.handZeit = z.mozZeit = 1e9;
        const auto durchApp = [&](int runde) {
            const fs::path datei = appDatei(runde);
            fs::copy_file(quelle, datei, fs::copy_options::overwrite_existing);
            // The swap puts the result in the original's place: done once that name holds another file
            // and the original lies in the Trash.
            struct stat alt {};
            ::stat(datei.c_str(), &alt);
            const auto ersetzt = [&] {
                struct stat jetzt {};
                return fs::exists(korb / datei.filename()) && ::stat(datei.c_str(), &jetzt) == 0 &&
                       jetzt.st_ino != alt.st_ino;
            };
            const auto [eigen0, kinder0] = rechenzeiten(pid);
            const double von = epoche();
            const auto t0 = Uhr::now();
            auto oeffne = QDBusMessage::createMethodCall(bundleKennung(), Dienst::objektpfad(bundleKennung()),
                                                         QStringLiteral("org.freedesktop.Application"),
                                                         QStringLiteral("Open"));
            oeffne << QStringList{QUrl::fromLocalFile(pfadText(datei)).toString(QUrl::FullyEncoded)}
                   << QVariantMap{};
            if (bus.call(oeffne, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage) {
                std::fprintf(stderr, "Open was not answered\n");
                std::exit(2);
            }
            // Looked at every millisecond: the pace of looking would otherwise count as the program's time.
            if (!warteBis(ersetzt, 300, 1)) {
                std::fprintf(stderr, "%s never reached the Trash\n", datei.filename().c_str());
                std::exit(2);
            }
            const double zeit = sekunden(t0, Uhr::now());
            const double bis = epoche();
            const auto [eigen1, kinder1] = rechenzeiten(pid);
            z.app = std::int64_t(fs::file_size(datei));
            if (zeit >= z.appZeit)
                return;
            z.appZeit = zeit;
            z.von = von;
            z.bis = bis;
            z.eigen = eigen1 - eigen0;
            z.kinder = kinder1 - kinder0;
        };
        const auto vonHand = [&] {
            const fs::path ziel = basis / "hand" / ("cjpegli-" + std::to_string(i) + ".jpg");
            const auto a = JPEG::cjpegliArgumente(quelle, ziel, std::nullopt, sample);
            const auto t0 = Uhr::now();
            lauf(cjpegli, QStringList(a.begin(), a.end()));
            z.handZeit = std::min(z.handZeit, sekunden(t0, Uhr::now()));
            z.hand = std::int64_t(fs::file_size(ziel));
        };
        const auto alterModus = [&] {
            if (mozjpeg.isEmpty())
                return;
            const fs::path ziel = basis / "hand" / ("mozjpeg-" + std::to_string(i) + ".jpg");
            const auto t0 = Uhr::now();
            lauf(mozjpeg, {"-quality", "90", "-sample", sample, "-fastcrush", "-notrellis-dc", "-outfile",
                           pfadText(ziel), pfadText(quelle)});
            z.mozZeit = std::min(z.mozZeit, sekunden(t0, Uhr::now()));
            z.moz = std::int64_t(fs::file_size(ziel));
        };
        for (int runde = 0; runde < runden; ++runde) {
            if ((i + std::size_t(runde)) % 2 == 0) {
                durchApp(runde);
                vonHand();
                alterModus();
            } else {
                alterModus();
                vonHand();
                durchApp(runde);
            }
        }
        if (mozjpeg.isEmpty())
            z.mozZeit = 0;
        z.appSsim = ssim(quelle, appDatei(runden - 1));
        z.handSsim = ssim(quelle, basis / "hand" / ("cjpegli-" + std::to_string(i) + ".jpg"));
        if (!mozjpeg.isEmpty())
            z.mozSsim = ssim(quelle, basis / "hand" / ("mozjpeg-" + std::to_string(i) + ".jpg"));
        std::fprintf(stderr, "photo %zu: app %.2f s, cjpegli %.2f s, mozjpeg %.2f s\n", i, z.appZeit,
                     z.handZeit, z.mozZeit);
    }
    zorvik.terminate();
    zorvik.waitForFinished(20000);
    if (mitStrace)
        for (Zeile& z : zeilen)
            z.spur = spur(protokoll, z.von, z.bis);

    std::printf("%-26s %5s %10s | %10s %6s %7s | %10s %6s %7s | %10s %6s %7s\n", "photo", "chroma", "before",
                "app", "s", "SSIM", "cjpegli", "s", "SSIM", "old mode", "s", "SSIM");
    Zeile summe;
    double appMin = 1, handMin = 1, mozMin = 1;
    std::map<std::string, double> syncs;
    std::map<std::string, int> syncAnzahl;
    for (std::size_t i = 0; i < zeilen.size(); ++i) {
        const Zeile& z = zeilen[i];
        std::printf("%-26s %5s %10lld | %10lld %6.2f %7.4f | %10lld %6.2f %7.4f | %10lld %6.2f %7.4f\n",
                    fotos[i].filename().c_str(), i % 2 ? "4:4:4" : "4:2:0", (long long)z.vorher,
                    (long long)z.app, z.appZeit, z.appSsim, (long long)z.hand, z.handZeit, z.handSsim,
                    (long long)z.moz, z.mozZeit, z.mozSsim);
        summe.vorher += z.vorher;
        summe.app += z.app;
        summe.hand += z.hand;
        summe.moz += z.moz;
        summe.appZeit += z.appZeit;
        summe.handZeit += z.handZeit;
        summe.mozZeit += z.mozZeit;
        summe.eigen += z.eigen;
        summe.kinder += z.kinder;
        summe.spur.kodierer += z.spur.kodierer;
        summe.spur.vorher += z.spur.vorher;
        summe.spur.nachher += z.spur.nachher;
        for (const auto& [art, t] : z.spur.syncs)
            syncs[art] += t;
        for (const auto& [art, n] : z.spur.anzahl)
            syncAnzahl[art] += n;
        appMin = std::min(appMin, z.appSsim);
        handMin = std::min(handMin, z.handSsim);
        mozMin = std::min(mozMin, z.mozSsim);
    }
    std::printf(
        "%-26s %5s %10lld | %10lld %6.2f %7.4f | %10lld %6.2f %7.4f | %10lld %6.2f %7.4f  (lowest SSIM)\n",
        "all", "", (long long)summe.vorher, (long long)summe.app, summe.appZeit, appMin,
        (long long)summe.hand, summe.handZeit, handMin, (long long)summe.moz, summe.mozZeit, mozMin);
    if (!mozjpeg.isEmpty())
        std::printf("app against the old mode: %.2f× the time (goal: at most 0.60×), %+.2f%% bytes (goal: "
                    "no more)\n",
                    summe.appZeit / summe.mozZeit,
                    100.0 * (double(summe.app) - double(summe.moz)) / double(summe.moz));
    std::printf(
        "app against cjpegli by hand: %.2f× the time (goal: at most 1.10×), %+.2f%% bytes; each time the "
        "fastest of %d runs\n",
        summe.appZeit / summe.handZeit, 100.0 * (double(summe.app) - double(summe.hand)) / double(summe.hand),
        runden);
    const auto anteil = [&](double t) { return 100.0 * t / summe.appZeit; };
    // strace stops the program at every traced call: its CPU times say nothing then.
    if (!mitStrace)
        std::printf("the app's wall time, %.2f s, against CPU time: the encoder's %.1f%%, the program's own "
                    "threads (reads, decodes, checks, metadata, journal, overlay) %.1f%%\n",
                    summe.appZeit, anteil(summe.kinder), anteil(summe.eigen));
    if (mitStrace) {
        double syncSumme = 0;
        std::printf("under strace: Open to the encoder's start %.1f%%, encoder run %.1f%%, its end to the "
                    "Trash %.1f%% of the wall time",
                    anteil(summe.spur.vorher), anteil(summe.spur.kodierer), anteil(summe.spur.nachher));
        for (const auto& [art, t] : syncs) {
            std::printf(", fsync %s %.1f%% (%d calls)", art.c_str(), anteil(t), syncAnzahl[art]);
            syncSumme += t;
        }
        // The program's threads compute while the encoder runs too: its CPU time overlaps the run.
        std::printf("; outside the encoder's run %.1f%%, of it fsyncs %.1f%%\n",
                    anteil(summe.appZeit - summe.spur.kodierer), anteil(syncSumme));
    }
    if (qEnvironmentVariableIsEmpty("ZORVIK_BENCH_BEHALTEN"))
        fs::remove_all(basis, fehler);
    return 0;
}
