// The image road against its bare encoders: on a corpus made at run time (screenshot-like PNGs at 1440×900
// and 2880×1800, photo JPEGs at quality 95 re-saved from the Debian wallpaper package), each file is
// shrunk in place by `ersetze` and, on a copy, by running pngquant + oxipng or cjpegli by hand with the
// same arguments. Prints bytes before and after and the best time of both per file kind over the rounds,
// and of that the metadata transfer alone (a small screenshot five times a round). The small screenshot runs
// a second time through a journal that already holds 1,000 finished records, kept open across the rounds as
// the app keeps its own. Beside the times it prints the bytes the pipeline's own process read per file
// (rchar of /proc/self/io: every read call, page cache or not; the encoders are child processes and
// their reads are not in it), also as a multiple of the file's size.
//
//   zorvik_bench_bildweg [runden]      (default 3 rounds)

#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bild/Bytes.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Bildweg/JPEGKodierer.hpp"
#include "Bild/Metadaten.hpp"
#include "Bildweg/PNG.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Tausch/Tausch.hpp"
#include "VollesJournal.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

VipsImage* flaeche(int w, int h, double r, double g, double b) {
    VipsImage* s = nullptr;
    VipsImage* out = nullptr;
    pruefe(vips_black(&s, w, h, "bands", 3, nullptr), "black");
    double a[3] = {1, 1, 1}, c[3] = {r, g, b};
    pruefe(vips_linear(s, &out, a, c, 3, "uchar", TRUE, nullptr), "linear");
    g_object_unref(s);
    return out;
}

void einfuegen(VipsImage*& basis, VipsImage* teil, int x, int y) {
    VipsImage* out = nullptr;
    pruefe(vips_insert(basis, teil, &out, x, y, nullptr), "insert");
    g_object_unref(basis);
    g_object_unref(teil);
    basis = out;
}

// A window-like screenshot: title bar, sidebar, a coloured panel, lines of text.
void bildschirmfoto(const fs::path& ziel, int w, int h, double dpi) {
    VipsImage* bild = flaeche(w, h, 236, 236, 240);
    einfuegen(bild, flaeche(w, h / 18, 52, 56, 64), 0, 0);
    einfuegen(bild, flaeche(w / 5, h - h / 18, 246, 246, 248), 0, h / 18);
    einfuegen(bild, flaeche(w / 3, h / 4, 40, 110, 220), w / 2, h / 3);
    const int skala = std::max(1, w / 1440);
    int y = h / 18 + 12 * skala;
    for (int zeile = 0; y + 30 * skala < h && zeile < 60; ++zeile, y += 22 * skala) {
        const std::string t = "Zeile " + std::to_string(zeile) +
                              ": Die Ersparnis liegt bei 12.5 % · Datei 2026-12-12 um 14.15.07.png → 48KB";
        VipsImage* maske = nullptr;
        pruefe(vips_text(&maske, t.c_str(), "dpi", 72 * skala, "font", "DejaVu Sans", nullptr), "text");
        VipsImage* grau = nullptr;
        double a = -200.0 / 255.0, c = 236;
        pruefe(vips_linear(maske, &grau, &a, &c, 1, "uchar", TRUE, nullptr), "linear");
        g_object_unref(maske);
        VipsImage* ins[3] = {grau, grau, grau};
        VipsImage* rgb = nullptr;
        pruefe(vips_bandjoin(ins, &rgb, 3, nullptr), "bandjoin");
        g_object_unref(grau);
        const int x = zeile % 3 == 0 ? 8 * skala : w / 5 + 16 * skala;
        if (x + vips_image_get_width(rgb) < w)
            einfuegen(bild, rgb, x, y);
        else
            g_object_unref(rgb);
    }
    VipsImage* fertig = nullptr;
    pruefe(vips_copy(bild, &fertig, "interpretation", VIPS_INTERPRETATION_sRGB, "xres", dpi / 25.4, "yres",
                     dpi / 25.4, nullptr),
           "copy");
    g_object_unref(bild);
    pruefe(vips_pngsave(fertig, ziel.c_str(), "compression", 6, nullptr), "pngsave");
    g_object_unref(fertig);
}

void fotoQ95(const fs::path& von, const fs::path& ziel) {
    VipsImage* bild = vips_image_new_from_file(von.c_str(), nullptr);
    if (!bild)
        pruefe(1, "load");
    pruefe(vips_jpegsave(bild, ziel.c_str(), "Q", 95, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, nullptr),
           "jpegsave");
    g_object_unref(bild);
}

double sekunden(Uhr::time_point a, Uhr::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void lauf(const fs::path& programm, const QStringList& argumente) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(pfadText(programm), argumente);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit ||
        (p.exitCode() != 0 && p.exitCode() != 98)) {
        std::fprintf(stderr, "%s: %s\n", programm.c_str(), p.readAllStandardError().constData());
        std::exit(2);
    }
}

QStringList liste(const std::vector<QString>& v) {
    return QStringList(v.begin(), v.end());
}

// The encoders by hand, as the pipeline would run them on this file.
std::int64_t vonHand(const fs::path& datei, const fs::path& arbeit) {
    fs::create_directories(arbeit);
    if (datei.extension() == ".png") {
        const fs::path ziel = arbeit / "zorvik.png";
        fs::remove(ziel);
        lauf(Werkzeug::url("pngquant"), liste(PNG::pngquantArgumente(datei, ziel)));
        if (!fs::exists(ziel))
            fs::copy_file(datei, ziel);
        lauf(Werkzeug::url("oxipng"), liste(PNG::oxipngArgumente(ziel)));
        return static_cast<std::int64_t>(fs::file_size(ziel));
    }
    const fs::path ziel = arbeit / "cjpegli.jpg";
    lauf(Werkzeug::url("cjpegli"),
         liste(JPEG::cjpegliArgumente(datei, ziel, std::nullopt,
                                      JPEG::unterabtastung(bytes::liesDatei(datei)))));
    return static_cast<std::int64_t>(fs::file_size(ziel));
}

// Bytes this process has passed through read calls so far (all its threads).
std::int64_t gelesen() {
    std::ifstream io("/proc/self/io");
    std::string schluessel;
    std::int64_t wert = 0;
    while (io >> schluessel >> wert)
        if (schluessel == "rchar:")
            return wert;
    return -1;
}

// The best of the rounds: on a shared machine the other processes only ever add time.
double bestes(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

struct Zeile {
    std::int64_t vorher = 0, nachher = 0, vonHandNachher = 0;
    std::vector<double> pipeline, bare, metadaten;
    std::vector<std::int64_t> gelesen;
};

// The metadata transfer alone, as the pipeline runs it on the encoder's output.
double metadatenZeit(const fs::path& quelle, const fs::path& arbeit) {
    const fs::path kandidat = arbeit / (quelle.extension() == ".png" ? "zorvik.png" : "cjpegli.jpg");
    const fs::path fertig = arbeit / ("fertig" + quelle.extension().string());
    fs::remove(fertig);
    const auto t0 = Uhr::now();
    Metadaten::uebertrage(quelle, kandidat, fertig, true, false);
    return sekunden(t0, Uhr::now());
}

} // namespace

int main(int argc, char** argv) {
    const int runden = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The heap as the program sets it up.
    Hintergrund::begrenzeSpeicher();
    Bildinfo::bereite();
    std::error_code fehler;
    const fs::path basis = fs::read_symlink("/proc/self/exe").parent_path() / "bildweg-korpus";
    fs::remove_all(basis, fehler);
    fs::create_directories(basis / "korpus");
    // Work folders and the cache on disk, beside the corpus.
    ::setenv("XDG_CACHE_HOME", (basis / "cache").c_str(), 1);

    std::vector<std::pair<std::string, fs::path>> korpus;
    bildschirmfoto(basis / "korpus" / "bildschirm-1440.png", 1440, 900, 72);
    bildschirmfoto(basis / "korpus" / "bildschirm-2880.png", 2880, 1800, 144);
    korpus.push_back({"PNG 1440×900", basis / "korpus" / "bildschirm-1440.png"});
    const std::string mitVollemJournal = "PNG 1440×900, 1000 im Journal";
    korpus.push_back({mitVollemJournal, basis / "korpus" / "bildschirm-1440.png"});
    Journal voll(basis / "voll" / "journal.json", 1000, QStringLiteral("bench"));
    bench::fuelleJournal(voll, 1000);
    voll.alle();
    korpus.push_back({"PNG 2880×1800", basis / "korpus" / "bildschirm-2880.png"});
    const fs::path hintergruende = "/usr/share/backgrounds";
    int n = 0;
    for (const auto& e : fs::directory_iterator(hintergruende, fehler)) {
        if (e.path().extension() != ".jpg")
            continue;
        const fs::path ziel = basis / "korpus" / ("foto-" + std::to_string(++n) + ".jpg");
        fotoQ95(e.path(), ziel);
        korpus.push_back({"JPEG q95 " + e.path().stem().string().substr(0, 18), ziel});
    }
    if (n == 0)
        std::fprintf(stderr, "no photo JPEGs in %s (package lomiri-wallpapers-20.04); PNGs only\n",
                     hintergruende.c_str());

    // A small screenshot takes a quarter of a second and its encoder times scatter by more than the few
    // milliseconds the pipeline adds: it runs five times a round, so that its best time is as settled as a
    // large file's.
    const auto mal = [](const std::string& art) { return art.rfind("PNG 1440", 0) == 0 ? 5 : 1; };
    std::map<std::string, Zeile> zeilen;
    for (int runde = 0; runde < runden; ++runde) {
        for (const auto& [art, quelle] : korpus)
            for (int m = 0; m < mal(art); ++m) {
                Zeile& z = zeilen[art];
                const fs::path ordner = basis / ("runde-" + std::to_string(runde) + "-" + std::to_string(m));
                fs::create_directories(ordner / "korb");
                const fs::path datei = ordner / quelle.filename();
                fs::copy_file(quelle, datei, fs::copy_options::overwrite_existing);
                z.vorher = static_cast<std::int64_t>(fs::file_size(quelle));

                const auto t0 = Uhr::now();
                z.vonHandNachher = vonHand(quelle, ordner / "hand");
                Journal frisch(ordner / "journal.json", 1000, QStringLiteral("bench"));
                const OrdnerPapierkorb korb(ordner / "korb");
                const std::int64_t vorLesen = gelesen();
                const auto t1 = Uhr::now();
                const Ersetzung r = ersetze(datei, true, false, std::nullopt, false, QUuid::createUuid(),
                                            korb, art == mitVollemJournal ? voll : frisch);
                const auto t2 = Uhr::now();
                z.gelesen.push_back(gelesen() - vorLesen);
                z.nachher = std::holds_alternative<ersetzung::Ersetzt>(r)
                                ? std::get<ersetzung::Ersetzt>(r).nachher
                                : z.vorher;
                z.bare.push_back(sekunden(t0, t1));
                z.metadaten.push_back(metadatenZeit(quelle, ordner / "hand"));
                z.pipeline.push_back(sekunden(t1, t2));
            }
    }

    std::printf("%-28s %11s %11s %11s %10s %10s %9s %10s %11s %7s\n", "file kind", "bytes", "pipeline",
                "by hand", "pipe s", "hand s", "overhead", "of it meta", "read", "× size");
    double summePipe = 0, summeHand = 0;
    for (const auto& [art, quelle] : korpus) {
        const Zeile& z = zeilen[art];
        const double p = bestes(z.pipeline), h = bestes(z.bare);
        summePipe += p;
        summeHand += h;
        const std::int64_t lesen = *std::min_element(z.gelesen.begin(), z.gelesen.end());
        std::printf("%-28s %11lld %11lld %11lld %10.3f %10.3f %8.1f%% %9.3fs %11lld %7.2f\n", art.c_str(),
                    (long long)z.vorher, (long long)z.nachher, (long long)z.vonHandNachher, p, h,
                    100.0 * (p - h) / h, bestes(z.metadaten), (long long)lesen,
                    static_cast<double>(lesen) / static_cast<double>(z.vorher));
    }
    std::printf("%-28s %11s %11s %11s %10.3f %10.3f %8.1f%%  (goal: under 10%%)\n", "all", "", "", "",
                summePipe, summeHand, 100.0 * (summePipe - summeHand) / summeHand);
    fs::remove_all(basis, fehler);
    return 0;
}
