// The JPEG encoder's table and its mode, chosen by measurement. Phone-like photos made at run time from the
// Debian wallpaper package (package lomiri-wallpapers-20.04; plain grain under a gradient without it), each
// with a phone's sensor grain after its denoising (σ 2): 12 MP at quality 92 and 95, 24 MP at 90 and 93,
// 48 MP at 92 (4:2:0 and 4:4:4), a 12 MP 4:4:4 at 95 and a 12 MP greyscale at 92 (below 90 the app leaves a
// JPEG alone); and two screenshots of a 2× screen at 144 dpi, which the app halves. Each is shrunk by the
// app's way (`ersetze`, in place, with its checks, metadata and swap) and, on copies, by cjpegli by hand in
// its modes (chroma subsampling and progressive level beside the app's quality), by jpegoptim -m85 as many
// users run it, and, when ZORVIK_BENCH_MOZJPEG names a mozjpeg cjpeg, by it in the mode the app ran before
// cjpegli. A screenshot goes to the encoders by hand as its halved pixels. Prints per photo the best wall
// time of the rounds, the bytes and the SSIM against the source (ffmpeg's ssim filter), and in total the
// lowest SSIM; then cjpegli's modes over all photos with the rule's pick: the least CPU time within 1 % of
// the default's bytes (CPU time, as the wall time of a shared machine mostly measures the others). Beside
// the app's time, the share of it that is not the encoder: its own computing (reads, decodes, checks,
// metadata) and its waiting (fsync, disk, and on a busy machine a free CPU), from the process's and its
// children's CPU time.
//
//   zorvik_bench_jpegmodus [runden]      (default 3 rounds)

#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bild/JPEG.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Werkzeug/Werkzeug.hpp"
#include "Messen.hpp"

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

// A screenshot of a desktop as a 2× screen shows it: flat panels, a window with lines of text and a
// photo-like picture in it, saved as a JPEG at 144 dpi so the app's screenshot way halves it.
void schirmfoto(const fs::path& ziel, const fs::path& vorlage, int w, int h, int q, int saat) {
    VipsImage* grund = nullptr;
    pruefe(vips_black(&grund, w, h, "bands", 3, nullptr), "black");
    double hell[3] = {1, 1, 1}, hellAdd[3] = {236, 236, 238};
    VipsImage* flaeche = nullptr;
    pruefe(vips_linear(grund, &flaeche, hell, hellAdd, 3, nullptr), "linear");
    g_object_unref(grund);
    VipsImage* bild = nullptr;
    pruefe(vips_cast_uchar(flaeche, &bild, nullptr), "cast");
    g_object_unref(flaeche);
    VipsImage* speicher = vips_image_copy_memory(bild);
    bild = weg(bild, speicher);
    // A menu bar, a sidebar and a window.
    double leiste[3] = {250, 250, 250}, seite[3] = {222, 226, 232}, fenster[3] = {255, 255, 255};
    pruefe(vips_draw_rect(bild, leiste, 3, 0, 0, w, 48, "fill", TRUE, nullptr), "rect");
    pruefe(vips_draw_rect(bild, seite, 3, w / 8, h / 8, w / 5, h * 3 / 4, "fill", TRUE, nullptr), "rect");
    pruefe(vips_draw_rect(bild, fenster, 3, w / 8 + w / 5, h / 8, w / 2, h * 3 / 4, "fill", TRUE, nullptr),
           "rect");
    // A picture in the window.
    VipsImage* foto = motiv(vorlage, w / 3, h / 3, saat);
    pruefe(vips_draw_image(bild, foto, w / 8 + w / 5 + 40, h / 8 + 40, nullptr), "image");
    g_object_unref(foto);
    // Lines of text below it and in the sidebar.
    const std::string zeilen =
        "Zorvik makes media files smaller in place. The smaller file takes the original's place,\n"
        "the original goes to the Trash, and every swap can be undone, also after a crash.\n"
        "Screenshots, recordings, per-app volume and display brightness are one click away.\n"
        "Ordner: Bilder · Dokumente · Filme · Musik · Schreibtisch · Downloads · Papierkorb";
    VipsImage* text = nullptr;
    pruefe(vips_text(&text, zeilen.c_str(), "width", w / 2 - 80, "dpi", 144, nullptr), "text");
    VipsImage* tinte = nullptr;
    double schwarz[3] = {28, 28, 30};
    VipsImage* fensterText = nullptr;
    {
        VipsImage* ausschnitt = nullptr;
        const int tw = vips_image_get_width(text), th = vips_image_get_height(text);
        const int x = w / 8 + w / 5 + 40, y = h / 8 + h / 3 + 80;
        pruefe(vips_extract_area(bild, &ausschnitt, x, y, std::min(tw, w - x), std::min(th, h - y), nullptr),
               "extract");
        VipsImage* maske = nullptr;
        pruefe(vips_extract_area(text, &maske, 0, 0, vips_image_get_width(ausschnitt),
                                 vips_image_get_height(ausschnitt), nullptr),
               "extract");
        VipsImage* farbe = nullptr;
        pruefe(vips_black(&farbe, vips_image_get_width(ausschnitt), vips_image_get_height(ausschnitt),
                          "bands", 3, nullptr),
               "black");
        double eins[3] = {0, 0, 0};
        pruefe(vips_linear(farbe, &tinte, eins, schwarz, 3, nullptr), "linear");
        g_object_unref(farbe);
        pruefe(vips_ifthenelse(maske, tinte, ausschnitt, &fensterText, "blend", TRUE, nullptr), "ifthenelse");
        VipsImage* gecastet = nullptr;
        pruefe(vips_cast_uchar(fensterText, &gecastet, nullptr), "cast");
        pruefe(vips_draw_image(bild, gecastet, x, y, nullptr), "image");
        g_object_unref(gecastet);
        g_object_unref(maske);
        g_object_unref(ausschnitt);
    }
    g_object_unref(fensterText);
    g_object_unref(tinte);
    g_object_unref(text);
    VipsImage* srgb = nullptr;
    pruefe(vips_copy(bild, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, "xres", 144 / 25.4, "yres",
                     144 / 25.4, nullptr),
           "copy");
    bild = weg(bild, srgb);
    pruefe(vips_jpegsave(bild, ziel.c_str(), "Q", q, nullptr), "jpegsave");
    g_object_unref(bild);
}

// The halved pixels a by-hand encoder gets for a screenshot, as PPM (both encoders read it).
void halbiere(const fs::path& quelle, const fs::path& ziel) {
    VipsImage* bild = vips_image_new_from_file(quelle.c_str(), nullptr);
    if (!bild)
        pruefe(1, "load");
    VipsImage* klein = nullptr;
    pruefe(vips_resize(bild, &klein, 0.5, nullptr), "resize");
    g_object_unref(bild);
    pruefe(vips_ppmsave(klein, ziel.c_str(), nullptr), "ppmsave");
    g_object_unref(klein);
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

double ssim(const fs::path& a, const fs::path& b) {
    return bench::ssim(pfadText(a), pfadText(b));
}

struct Modus {
    std::string name;
    std::vector<QString> argumente;
};

// cjpegli's modes after input, output and the app's quality: its default (4:4:4, progressive level 2), the
// app's (the source's subsampling kept) first after it, then the others measured.
std::vector<Modus> modi(const QString& sample) {
    const QString behalten = QStringLiteral("--chroma_subsampling=") + JPEG::cjpegliUnterabtastung(sample);
    const auto alle = JPEG::cjpegliArgumente("e", "a", std::nullopt, sample);
    const std::vector<QString> app(alle.begin() + 4, alle.end());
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
    double ssim = 0;
};

struct Zeile {
    std::int64_t vorher = 0;
    Messung app, jpegoptim;
    std::vector<double> eigen, warten; // of the app's run whose time was best
    std::map<std::string, Messung> modus;
};

const std::string altName = "mozjpeg -quality 90 -fastcrush -notrellis-dc";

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
        bool voll, grau, schirm;
    };
    const std::vector<Foto> fotos{
        {"12 MP q92 4:2:0", 4032, 3024, 92, false, false, false},
        {"12 MP q95 4:2:0", 4032, 3024, 95, false, false, false},
        {"24 MP q90 4:2:0", 6000, 4000, 90, false, false, false},
        {"24 MP q93 4:2:0", 6000, 4000, 93, false, false, false},
        {"48 MP q92 4:2:0", 8064, 6048, 92, false, false, false},
        {"12 MP q95 4:4:4", 4032, 3024, 95, true, false, false},
        {"48 MP q92 4:4:4", 8064, 6048, 92, true, false, false},
        {"12 MP q92 grey", 4032, 3024, 92, false, true, false},
        {"screen 2880 q92 ½", 2880, 1800, 92, false, false, true},
        {"screen 3456 q95 ½", 3456, 2234, 95, false, false, true},
    };
    std::vector<fs::path> dateien, eingaben;
    for (std::size_t i = 0; i < fotos.size(); ++i) {
        const Foto& f = fotos[i];
        dateien.push_back(basis / "korpus" / ("foto-" + std::to_string(i) + ".jpg"));
        if (f.schirm) {
            schirmfoto(dateien.back(), vorlage(i), f.w, f.h, f.q, int(i) + 1);
            eingaben.push_back(basis / "korpus" / ("halbiert-" + std::to_string(i) + ".ppm"));
            halbiere(dateien.back(), eingaben.back());
        } else {
            foto(dateien.back(), vorlage(i), f.w, f.h, f.q, f.voll, f.grau, int(i) + 1);
            eingaben.push_back(dateien.back());
        }
    }

    const QString cjpegli = pfadText(Werkzeug::url(QStringLiteral("cjpegli")));
    const QString mozjpeg = QString::fromLocal8Bit(qgetenv("ZORVIK_BENCH_MOZJPEG"));
    if (mozjpeg.isEmpty())
        std::fprintf(stderr, "ZORVIK_BENCH_MOZJPEG unset: no column for the mode the app ran before\n");
    const QString jpegoptim = QStandardPaths::findExecutable(QStringLiteral("jpegoptim"));
    if (jpegoptim.isEmpty())
        std::fprintf(stderr, "jpegoptim not installed: its columns stay empty\n");
    const std::string appModus = "app";

    std::vector<Zeile> zeilen(fotos.size());
    for (int runde = 0; runde < runden; ++runde) {
        const bool letzte = runde == runden - 1;
        for (std::size_t i = 0; i < fotos.size(); ++i) {
            Zeile& z = zeilen[i];
            const fs::path& quelle = dateien[i];
            // What the encoders get by hand, and what each result is compared with: a screenshot's halved
            // pixels, or the photo itself.
            const fs::path& eingabe = eingaben[i];
            const bool schirm = fotos[i].schirm;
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
                    ersetze(datei, false, schirm, std::nullopt, false, QUuid::createUuid(), korb, journal);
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
                if (letzte)
                    z.app.ssim = ssim(eingabe, datei);
            }

            // cjpegli by hand in each mode with the app's quality (its cap for a halved screenshot), and
            // mozjpeg as the app ran it before.
            const QByteArray original = bytes::liesDatei(quelle);
            const QString sample = JPEG::unterabtastung(original);
            const auto stufe = jpegStufe(schirm ? Eingabeart::halbiert : Eingabeart::vollGross,
                                         JPEG::schaetzeQualitaet(original));
            std::optional<int> deckel;
            if (const auto* d = std::get_if<std::optional<int>>(&stufe); d && d->has_value())
                deckel = **d;
            std::vector<Modus> alleModi = modi(sample);
            if (!mozjpeg.isEmpty())
                alleModi.push_back({altName,
                                    {QStringLiteral("-quality"), QString::number(deckel.value_or(90)),
                                     QStringLiteral("-sample"), sample, QStringLiteral("-fastcrush"),
                                     QStringLiteral("-notrellis-dc")}});
            for (const Modus& m : alleModi) {
                const bool moz = m.name == altName;
                const fs::path ziel = ordner / "hand" / (std::to_string(&m - alleModi.data()) + ".jpg");
                QStringList a;
                if (!moz) {
                    a << pfadText(eingabe) << pfadText(ziel);
                    if (deckel)
                        a << QStringLiteral("-q") << QString::number(*deckel);
                    else
                        a << QStringLiteral("-d") << QStringLiteral("1.0");
                    a << QStringLiteral("--quiet");
                }
                for (const QString& s : m.argumente)
                    if (s != QLatin1String("--quiet"))
                        a << s;
                if (moz)
                    a << QStringLiteral("-outfile") << pfadText(ziel) << pfadText(eingabe);
                const double kinder0 = cpu(RUSAGE_CHILDREN);
                const auto t0 = Uhr::now();
                lauf(moz ? mozjpeg : cjpegli, a);
                Messung& messung = z.modus[m.name];
                messung.zeiten.push_back(sekunden(t0, Uhr::now()));
                messung.rechnen.push_back(cpu(RUSAGE_CHILDREN) - kinder0);
                messung.bytes = static_cast<std::int64_t>(fs::file_size(ziel));
                if (letzte && (moz || m.name == appModus))
                    messung.ssim = ssim(eingabe, ziel);
            }
            // jpegoptim cannot scale: a screenshot goes to it at its full size, as users run it.
            if (!jpegoptim.isEmpty()) {
                const auto t0 = Uhr::now();
                const QByteArray aus = lauf(
                    jpegoptim, {QStringLiteral("-m85"), QStringLiteral("--stdout"), pfadText(quelle)}, true);
                z.jpegoptim.zeiten.push_back(sekunden(t0, Uhr::now()));
                z.jpegoptim.bytes = aus.size();
                if (letzte) {
                    const fs::path ziel = ordner / "hand" / "jpegoptim.jpg";
                    bytes::schreibeDatei(ziel, aus);
                    z.jpegoptim.ssim = ssim(quelle, ziel);
                }
            }
            fs::remove_all(ordner, fehler);
        }
    }

    const std::vector<std::string> modusNamen = [&] {
        std::vector<std::string> n;
        for (const auto& [name, m] : zeilen.front().modus)
            if (name != altName)
                n.push_back(name);
        std::stable_partition(n.begin(), n.end(), [](const std::string& x) { return x == "default"; });
        return n;
    }();
    const Modus standard{"default", {}};
    std::printf("Per photo: best wall time of %d rounds, bytes after (before: the file), SSIM against the "
                "photo (a screenshot: its halved pixels; jpegoptim: the full screenshot). app = the app's "
                "way; cjpegli by hand in mode '%s'; old = %s; own/wait: shares of the app's time.\n",
                runden, appModus.c_str(), altName.c_str());
    std::printf("%-18s %9s | %9s %6s %6s %5s %5s | %9s %6s %6s | %9s %6s %6s | %9s %6s %6s\n", "photo",
                "before", "app", "s", "SSIM", "own", "wait", "cjpegli", "s", "SSIM", "old", "s", "SSIM",
                "jpegoptim", "s", "SSIM");
    double appSumme = 0, handSumme = 0, altSumme = 0, joSumme = 0, eigenSumme = 0, wartenSumme = 0;
    std::int64_t vorherSumme = 0, appBytes = 0, handBytes = 0, altBytes = 0, joBytes = 0;
    double appMin = 1, handMin = 1, altMin = 1, joMin = 1;
    double fotoApp = 0, fotoAlt = 0;
    std::int64_t fotoAppBytes = 0, fotoAltBytes = 0;
    const Messung leer;
    for (std::size_t i = 0; i < fotos.size(); ++i) {
        const Zeile& z = zeilen[i];
        const Messung& h = z.modus.at(appModus);
        const Messung& alt = z.modus.count(altName) ? z.modus.at(altName) : leer;
        const double app = bestes(z.app.zeiten);
        std::printf(
            "%-18s %9lld | %9lld %6.2f %6.4f %4.0f%% %4.0f%% | %9lld %6.2f %6.4f | %9lld %6.2f %6.4f | "
            "%9lld %6.2f %6.4f\n",
            fotos[i].name.c_str(), (long long)z.vorher, (long long)z.app.bytes, app, z.app.ssim,
            100 * bestes(z.eigen) / app, 100 * bestes(z.warten) / app, (long long)h.bytes, bestes(h.zeiten),
            h.ssim, (long long)alt.bytes, bestes(alt.zeiten), alt.ssim, (long long)z.jpegoptim.bytes,
            bestes(z.jpegoptim.zeiten), z.jpegoptim.ssim);
        appSumme += app;
        handSumme += bestes(h.zeiten);
        altSumme += bestes(alt.zeiten);
        joSumme += bestes(z.jpegoptim.zeiten);
        eigenSumme += bestes(z.eigen);
        wartenSumme += bestes(z.warten);
        vorherSumme += z.vorher;
        appBytes += z.app.bytes;
        handBytes += h.bytes;
        altBytes += alt.bytes;
        joBytes += z.jpegoptim.bytes;
        appMin = std::min(appMin, z.app.ssim);
        handMin = std::min(handMin, h.ssim);
        altMin = std::min(altMin, alt.ssim);
        joMin = std::min(joMin, z.jpegoptim.ssim);
        if (!fotos[i].schirm) {
            fotoApp += app;
            fotoAlt += bestes(alt.zeiten);
            fotoAppBytes += z.app.bytes;
            fotoAltBytes += alt.bytes;
        }
    }
    std::printf("%-18s %9lld | %9lld %6.2f %6.4f %4.0f%% %4.0f%% | %9lld %6.2f %6.4f | %9lld %6.2f %6.4f | "
                "%9lld %6.2f %6.4f  (SSIM: lowest)\n",
                "all", (long long)vorherSumme, (long long)appBytes, appSumme, appMin,
                100 * eigenSumme / appSumme, 100 * wartenSumme / appSumme, (long long)handBytes, handSumme,
                handMin, (long long)altBytes, altSumme, altMin, (long long)joBytes, joSumme, joMin);
    std::printf("own: the app's own computing (reads, decodes, checks, metadata); wait: neither it nor the "
                "encoder (fsync, disk, a free CPU); the rest is the encoder.\n");
    if (!mozjpeg.isEmpty()) {
        std::printf("photos, app against the old mode: %.2f× the time (goal: at most 0.60×), %+.2f%% bytes "
                    "(goal: no more)\n",
                    fotoApp / fotoAlt,
                    100.0 * (double(fotoAppBytes) - double(fotoAltBytes)) / double(fotoAltBytes));
        std::printf("all, app against the old mode: %.2f× the time, %+.2f%% bytes\n", appSumme / altSumme,
                    100.0 * (double(appBytes) - double(altBytes)) / double(altBytes));
    }
    std::printf("all, app against cjpegli by hand: %.2f× the time, %+.2f%% bytes\n\n", appSumme / handSumme,
                100.0 * (double(appBytes) - double(handBytes)) / double(handBytes));

    std::printf("cjpegli's modes over all photos, against its default, by wall time and by the encoder's CPU "
                "time; the rule takes the least CPU time within +1%% bytes.\n");
    std::printf("%-32s %12s %8s %9s %8s %9s %8s\n", "mode", "bytes", "bytes Δ", "s", "× time", "cpu s",
                "× cpu");
    double defCpu = 0, defSumme = 0;
    std::int64_t defBytes = 0;
    for (const Zeile& z : zeilen) {
        defCpu += bestes(z.modus.at(standard.name).rechnen);
        defSumme += bestes(z.modus.at(standard.name).zeiten);
        defBytes += z.modus.at(standard.name).bytes;
    }
    std::string wahl = standard.name;
    double wahlZeit = defCpu;
    for (const std::string& name : modusNamen) {
        std::int64_t bytes = 0;
        double wand = 0, zeit = 0;
        for (const Zeile& z : zeilen) {
            bytes += z.modus.at(name).bytes;
            wand += bestes(z.modus.at(name).zeiten);
            zeit += bestes(z.modus.at(name).rechnen);
        }
        const double delta = (double(bytes) - double(defBytes)) / double(defBytes);
        if (delta <= 0.01 && zeit < wahlZeit) {
            wahl = name;
            wahlZeit = zeit;
        }
        std::printf("%-32s %12lld %+7.2f%% %9.2f %7.2f× %9.2f %7.2f×\n", name.c_str(), (long long)bytes,
                    100 * delta, wand, wand / defSumme, zeit, zeit / defCpu);
    }
    std::printf("rule's pick: %s; the app runs: %s\n", wahl.c_str(), appModus.c_str());
    fs::remove_all(basis, fehler);
    return 0;
}
