// The JPEG encoder's mode, chosen by measurement. Phone-like photos made at run time from the Debian
// wallpaper package (package lomiri-wallpapers-20.04; plain grain under a gradient without it), each with a
// phone's sensor grain after its denoising (σ 2): 12 MP at quality 92 and 95, 24 MP at 90 and 93, a 12 MP
// 4:4:4 at 95 and a 12 MP greyscale at 92 (below 90 the app leaves a JPEG alone). Each is shrunk by the app's
// photo way (`ersetze`, in place, with its checks, metadata and swap) and, on copies, by cjpegli by hand in
// its modes (chroma subsampling and progressive level beside the app's distance), by jpegoptim -m85 as many
// users run it, and, when ZORVIK_BENCH_MOZJPEG names a mozjpeg cjpeg, by it in the mode the app ran before
// cjpegli. Prints the best wall time of the rounds and the bytes of each, then the modes over all photos with
// the rule's pick: the least CPU time within 1 % of the default's bytes (CPU time, as the wall time of a
// shared machine mostly measures the others). Beside the app's time, the share of it that is not the encoder:
// its own computing (reads, decodes, checks, metadata) and its waiting (fsync, disk, and on a busy machine a
// free CPU), from the process's and its children's CPU time.
//
//   zorvik_bench_jpegmodus [runden]      (default 3 rounds)

#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// A wallpaper at the size of a phone's picture with its sensor's grain, or grain under a gradient.
VipsImage* motiv(const fs::path& vorlage, int w, int h, int saat) {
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
    return weg(bild, srgb);
}

void foto(const fs::path& ziel, const fs::path& vorlage, int w, int h, int q, bool voll, bool grau,
          int saat) {
    VipsImage* bild = motiv(vorlage, w, h, saat);
    if (grau) {
        VipsImage* bw = nullptr;
        pruefe(vips_colourspace(bild, &bw, VIPS_INTERPRETATION_B_W, nullptr), "colourspace");
        bild = weg(bild, bw);
    }
    pruefe(vips_jpegsave(bild, ziel.c_str(), "Q", q, "subsample_mode",
                         voll ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_ON, nullptr),
           "jpegsave");
    g_object_unref(bild);
}

double sekunden(Uhr::time_point a, Uhr::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double cpu(int wer) {
    rusage r{};
    ::getrusage(wer, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

QByteArray lauf(const QString& programm, const QStringList& argumente, bool ausgabe = false) {
    QProcess p;
    if (!ausgabe)
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start(programm, argumente);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(programm), p.readAllStandardError().constData());
        std::exit(2);
    }
    return ausgabe ? p.readAllStandardOutput() : QByteArray();
}

struct Modus {
    std::string name;
    std::vector<QString> argumente;
};

// cjpegli's modes after input, output and the distance: its default (4:4:4, progressive level 2), the
// app's (the source's subsampling kept) first after it, then the others measured.
std::vector<Modus> modi(const QString& sample) {
    const QString behalten = QStringLiteral("--chroma_subsampling=") + JPEG::cjpegliUnterabtastung(sample);
    const std::vector<QString> app(JPEG::cjpegliArgumente("e", "a", std::nullopt, sample).begin() + 4,
                                   JPEG::cjpegliArgumente("e", "a", std::nullopt, sample).end());
    std::vector<Modus> m{{"default", {}}, {"app", app}};
    m.push_back({"kept subsampling -p 1", {behalten, QStringLiteral("-p"), QStringLiteral("1")}});
    m.push_back({"kept subsampling -p 0", {behalten, QStringLiteral("-p"), QStringLiteral("0")}});
    m.push_back({"420 -p 2", {QStringLiteral("--chroma_subsampling=420")}});
    return m;
}

double bestes(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

struct Messung {
    std::vector<double> zeiten;
    std::vector<double> rechnen; // the encoder's CPU time: steadier than the wall on a shared machine
    std::int64_t bytes = 0;
};

struct Zeile {
    std::int64_t vorher = 0;
    Messung app, jpegoptim;
    std::vector<double> eigen, warten; // of the app's run whose time was best
    std::map<std::string, Messung> modus;
};

} // namespace

int main(int argc, char** argv) {
    const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Hintergrund::begrenzeSpeicher();
    Bildinfo::bereite();
    std::error_code fehler;
    const fs::path basis = fs::read_symlink("/proc/self/exe").parent_path() / "jpegmodus-korpus";
    fs::remove_all(basis, fehler);
    fs::create_directories(basis / "korpus");
    ::setenv("XDG_CACHE_HOME", (basis / "cache").c_str(), 1);

    std::vector<fs::path> vorlagen;
    for (const auto& e : fs::directory_iterator("/usr/share/backgrounds", fehler))
        if (e.path().extension() == ".jpg")
            vorlagen.push_back(e.path());
    std::sort(vorlagen.begin(), vorlagen.end());
    if (vorlagen.empty())
        std::fprintf(stderr,
                     "no wallpapers in /usr/share/backgrounds (lomiri-wallpapers-20.04): grain only\n");
    const auto vorlage = [&](std::size_t i) {
        return vorlagen.empty() ? fs::path() : vorlagen[i % vorlagen.size()];
    };

    struct Foto {
        std::string name;
        int w, h, q;
        bool voll, grau;
    };
    const std::vector<Foto> fotos{
        {"12 MP q92 4:2:0", 4032, 3024, 92, false, false}, {"12 MP q95 4:2:0", 4032, 3024, 95, false, false},
        {"24 MP q90 4:2:0", 6000, 4000, 90, false, false}, {"24 MP q93 4:2:0", 6000, 4000, 93, false, false},
        {"12 MP q95 4:4:4", 4032, 3024, 95, true, false},  {"12 MP q92 grau", 4032, 3024, 92, false, true},
    };
    std::vector<fs::path> dateien;
    for (std::size_t i = 0; i < fotos.size(); ++i) {
        const Foto& f = fotos[i];
        dateien.push_back(basis / "korpus" / ("foto-" + std::to_string(i) + ".jpg"));
        foto(dateien.back(), vorlage(i), f.w, f.h, f.q, f.voll, f.grau, int(i) + 1);
    }

    const QString cjpegli = pfadText(Werkzeug::url(QStringLiteral("cjpegli")));
    const QString mozjpeg = QString::fromLocal8Bit(qgetenv("ZORVIK_BENCH_MOZJPEG"));
    const QString jpegoptim = QStandardPaths::findExecutable(QStringLiteral("jpegoptim"));
    if (jpegoptim.isEmpty())
        std::fprintf(stderr, "jpegoptim not installed: its columns stay empty\n");
    const std::string appModus = "app";

    std::vector<Zeile> zeilen(fotos.size());
    for (int runde = 0; runde < runden; ++runde) {
        for (std::size_t i = 0; i < fotos.size(); ++i) {
            Zeile& z = zeilen[i];
            const fs::path& quelle = dateien[i];
            z.vorher = static_cast<std::int64_t>(fs::file_size(quelle));
            const fs::path ordner = basis / ("runde-" + std::to_string(runde) + "-" + std::to_string(i));
            fs::create_directories(ordner / "korb");
            fs::create_directories(ordner / "hand");

            // The app's way, in place on a copy.
            const fs::path datei = ordner / quelle.filename();
            fs::copy_file(quelle, datei, fs::copy_options::overwrite_existing);
            {
                Journal journal(ordner / "journal.json", 1000, QStringLiteral("bench"));
                const OrdnerPapierkorb korb(ordner / "korb");
                const double kinder0 = cpu(RUSAGE_CHILDREN), selbst0 = cpu(RUSAGE_SELF);
                const auto t0 = Uhr::now();
                const Ersetzung r =
                    ersetze(datei, false, false, std::nullopt, false, QUuid::createUuid(), korb, journal);
                const double t = sekunden(t0, Uhr::now());
                const double kinder = cpu(RUSAGE_CHILDREN) - kinder0, selbst = cpu(RUSAGE_SELF) - selbst0;
                if (!std::holds_alternative<ersetzung::Ersetzt>(r)) {
                    std::fprintf(stderr, "%s: the app left it as it was\n", fotos[i].name.c_str());
                    z.app.bytes = z.vorher;
                } else {
                    z.app.bytes = std::get<ersetzung::Ersetzt>(r).nachher;
                }
                if (z.app.zeiten.empty() || t < bestes(z.app.zeiten)) {
                    z.app.rechnen = {selbst + kinder};
                    z.eigen = {selbst};
                    z.warten = {std::max(0.0, t - selbst - kinder)};
                }
                z.app.zeiten.push_back(t);
            }

            // cjpegli by hand in each mode at the app's distance, and mozjpeg as the app ran it before.
            const QString sample = JPEG::unterabtastung(bytes::liesDatei(quelle));
            std::vector<Modus> alleModi = modi(sample);
            if (!mozjpeg.isEmpty())
                alleModi.push_back(
                    {"mozjpeg -quality 90 -fastcrush -notrellis-dc",
                     {QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("-sample"), sample,
                      QStringLiteral("-fastcrush"), QStringLiteral("-notrellis-dc")}});
            for (const Modus& m : alleModi) {
                const bool moz = m.name.rfind("mozjpeg", 0) == 0;
                const fs::path ziel = ordner / "hand" / "aus.jpg";
                QStringList a;
                if (!moz)
                    a << pfadText(quelle) << pfadText(ziel) << QStringLiteral("-d") << QStringLiteral("1.0")
                      << QStringLiteral("--quiet");
                for (const QString& s : m.argumente)
                    if (s != QLatin1String("--quiet"))
                        a << s;
                if (moz)
                    a << QStringLiteral("-outfile") << pfadText(ziel) << pfadText(quelle);
                const double kinder0 = cpu(RUSAGE_CHILDREN);
                const auto t0 = Uhr::now();
                lauf(moz ? mozjpeg : cjpegli, a);
                Messung& messung = z.modus[m.name];
                messung.zeiten.push_back(sekunden(t0, Uhr::now()));
                messung.rechnen.push_back(cpu(RUSAGE_CHILDREN) - kinder0);
                messung.bytes = static_cast<std::int64_t>(fs::file_size(ziel));
            }
            if (!jpegoptim.isEmpty()) {
                const auto t0 = Uhr::now();
                const QByteArray aus = lauf(
                    jpegoptim, {QStringLiteral("-m85"), QStringLiteral("--stdout"), pfadText(quelle)}, true);
                z.jpegoptim.zeiten.push_back(sekunden(t0, Uhr::now()));
                z.jpegoptim.bytes = aus.size();
            }
            fs::remove_all(ordner, fehler);
        }
    }

    const std::vector<std::string> modusNamen = [&] {
        std::vector<std::string> n;
        for (const auto& [name, m] : zeilen.front().modus)
            n.push_back(name);
        std::stable_partition(n.begin(), n.end(), [](const std::string& x) { return x == "default"; });
        return n;
    }();
    const Modus standard{"default", {}};
    std::printf(
        "Per photo: best wall time of %d rounds, bytes after (before: the photo). app = the app's way, "
        "cjpegli in mode '%s'.\n",
        runden, appModus.c_str());
    std::printf("%-17s %10s | %10s %7s %6s %6s | %10s %7s | %10s %7s | %10s %7s\n", "photo", "before", "app",
                "app s", "own", "wait", "default", "def s", "app mode", "mode s", "jpegoptim", "jo s");
    double appSumme = 0, defSumme = 0, modusSumme = 0, joSumme = 0, eigenSumme = 0, wartenSumme = 0;
    std::int64_t vorherSumme = 0, appBytes = 0, defBytes = 0, modusBytes = 0, joBytes = 0;
    for (std::size_t i = 0; i < fotos.size(); ++i) {
        const Zeile& z = zeilen[i];
        const Messung& d = z.modus.at(standard.name);
        const Messung& m = z.modus.at(appModus);
        const double app = bestes(z.app.zeiten);
        std::printf(
            "%-17s %10lld | %10lld %7.2f %5.1f%% %5.1f%% | %10lld %7.2f | %10lld %7.2f | %10lld %7.2f\n",
            fotos[i].name.c_str(), (long long)z.vorher, (long long)z.app.bytes, app,
            100 * bestes(z.eigen) / app, 100 * bestes(z.warten) / app, (long long)d.bytes, bestes(d.zeiten),
            (long long)m.bytes, bestes(m.zeiten), (long long)z.jpegoptim.bytes, bestes(z.jpegoptim.zeiten));
        appSumme += app;
        defSumme += bestes(d.zeiten);
        modusSumme += bestes(m.zeiten);
        joSumme += bestes(z.jpegoptim.zeiten);
        eigenSumme += bestes(z.eigen);
        wartenSumme += bestes(z.warten);
        vorherSumme += z.vorher;
        appBytes += z.app.bytes;
        defBytes += d.bytes;
        modusBytes += m.bytes;
        joBytes += z.jpegoptim.bytes;
    }
    std::printf("%-17s %10lld | %10lld %7.2f %5.1f%% %5.1f%% | %10lld %7.2f | %10lld %7.2f | %10lld %7.2f\n",
                "all", (long long)vorherSumme, (long long)appBytes, appSumme, 100 * eigenSumme / appSumme,
                100 * wartenSumme / appSumme, (long long)defBytes, defSumme, (long long)modusBytes,
                modusSumme, (long long)joBytes, joSumme);
    std::printf("own: the app's own computing (reads, decodes, checks, metadata); wait: neither it nor the "
                "encoder (fsync, disk, a free CPU); the rest is the encoder.\n");
    double appCpu = 0, defCpuSumme = 0;
    for (const Zeile& z : zeilen) {
        appCpu += bestes(z.app.rechnen);
        defCpuSumme += bestes(z.modus.at(standard.name).rechnen);
    }
    std::printf(
        "app against cjpegli's default: %.2f× the wall time, %.2f× the CPU time (goal: at most 0.60×), "
        "%+.2f%% bytes (goal: at most +1%%)\n\n",
        appSumme / defSumme, appCpu / defCpuSumme,
        100.0 * (double(appBytes) - double(defBytes)) / double(defBytes));

    std::printf("Modes over all photos, against the default, by wall time and by the encoder's CPU time; the "
                "rule takes the least CPU time within +1%% bytes.\n");
    std::printf("%-32s %12s %8s %9s %8s %9s %8s\n", "mode", "bytes", "bytes Δ", "s", "× time", "cpu s",
                "× cpu");
    double defCpu = 0;
    for (const Zeile& z : zeilen)
        defCpu += bestes(z.modus.at(standard.name).rechnen);
    std::string wahl = standard.name;
    double wahlZeit = defCpu;
    for (const std::string& name : modusNamen) {
        const Modus m{name, {}};
        std::int64_t bytes = 0;
        double wand = 0, zeit = 0;
        for (const Zeile& z : zeilen) {
            bytes += z.modus.at(m.name).bytes;
            wand += bestes(z.modus.at(m.name).zeiten);
            zeit += bestes(z.modus.at(m.name).rechnen);
        }
        const double delta = (double(bytes) - double(defBytes)) / double(defBytes);
        if (delta <= 0.01 && zeit < wahlZeit) {
            wahl = m.name;
            wahlZeit = zeit;
        }
        std::printf("%-32s %12lld %+7.2f%% %9.2f %7.2f× %9.2f %7.2f×\n", m.name.c_str(), (long long)bytes,
                    100 * delta, wand, wand / defSumme, zeit, zeit / defCpu);
    }
    std::printf("rule's pick: %s; the app runs: %s\n", wahl.c_str(), appModus.c_str());
    fs::remove_all(basis, fehler);
    return 0;
}
