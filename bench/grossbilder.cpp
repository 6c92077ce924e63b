// The largest pictures against the same encoders by hand, in one run: a phone photo of 200 megapixels
// (16320×12240, JPEG quality 92, 4:2:0, standard Huffman tables as a phone writes them; a phone's
// "quality 90" is not libjpeg's, whose tables re-encoded at 90 give the same size) and a full-page
// screenshot of 67 megapixels (2880×23400 PNG of a text page). Each is shrunk by the image road in a
// process of its own, on this machine's memory budget and on a forced budget of 300 MB (the lean ways),
// and on a copy by cjpegli (as the road runs it, and sequential with fixed Huffman tables), pngquant and
// pngquant + oxipng. Then the photo and a 4K film (3840×2160, 10 s) at once,
// as the image lane and the film lane run them side by side, in one process on both budgets: the memory
// account lends to both, and the run prints the most it lent out at once beside the frame it had. Prints
// time, peak memory (the process and its encoders together: the larger of the two peaks each measured
// apart) and the size side by side.
//
//   zorvik_bench_grossbilder

#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bild/Bildinfo.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Speicherkonto.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Verkleinerung.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QUuid>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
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

// Grain under a soft gradient: compresses like a photo.
void foto(const fs::path& ziel, int w, int h) {
    VipsImage* kanaele[3];
    for (int i = 0; i < 3; ++i) {
        VipsImage* rauschen = nullptr;
        pruefe(vips_gaussnoise(&rauschen, w, h, "sigma", 14.0 + 4 * i, "mean", 110.0 + 20 * i, "seed", i + 1,
                               nullptr),
               "gaussnoise");
        pruefe(vips_gaussblur(rauschen, &kanaele[i], 0.8, nullptr), "gaussblur");
        g_object_unref(rauschen);
    }
    VipsImage* rgb = nullptr;
    pruefe(vips_bandjoin(kanaele, &rgb, 3, nullptr), "bandjoin");
    VipsImage* bytes = nullptr;
    pruefe(vips_cast_uchar(rgb, &bytes, nullptr), "cast");
    VipsImage* srgb = nullptr;
    pruefe(vips_copy(bytes, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
    pruefe(vips_jpegsave(srgb, ziel.c_str(), "Q", 92, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, nullptr),
           "jpegsave");
    for (VipsImage* b : {kanaele[0], kanaele[1], kanaele[2], rgb, bytes, srgb})
        g_object_unref(b);
}

// Lines of text from top to bottom on white.
void textseite(const fs::path& ziel, int w, int h) {
    std::string absatz;
    for (int zeile = 0; zeile < 24; ++zeile)
        absatz += "Zeile " + std::to_string(zeile) +
                  ": Die Ersparnis liegt bei 12.5 % · Datei 2026-12-12 um 14.15.07.png → 48KB · Lorem ipsum "
                  "dolor sit amet, consectetur adipiscing elit\n";
    VipsImage* maske = nullptr;
    pruefe(vips_text(&maske, absatz.c_str(), "dpi", 144, "font", "DejaVu Sans", nullptr), "text");
    VipsImage* tinte = nullptr;
    pruefe(vips_invert(maske, &tinte, nullptr), "invert");
    VipsImage* seite = nullptr;
    pruefe(vips_black(&seite, w, h, "bands", 1, nullptr), "black");
    VipsImage* weiss = nullptr;
    pruefe(vips_linear1(seite, &weiss, 1.0, 255.0, "uchar", TRUE, nullptr), "linear");
    g_object_unref(seite);
    seite = weiss;
    const int hoehe = vips_image_get_height(tinte) + 40;
    for (int y = 40; y + hoehe < h; y += hoehe) {
        VipsImage* neu = nullptr;
        pruefe(vips_insert(seite, tinte, &neu, 80, y, nullptr), "insert");
        g_object_unref(seite);
        seite = neu;
    }
    VipsImage* ins[3] = {seite, seite, seite};
    VipsImage* rgb = nullptr;
    pruefe(vips_bandjoin(ins, &rgb, 3, nullptr), "bandjoin");
    VipsImage* srgb = nullptr;
    pruefe(vips_copy(rgb, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
    pruefe(vips_pngsave(srgb, ziel.c_str(), "compression", 6, nullptr), "pngsave");
    for (VipsImage* b : {maske, tinte, seite, rgb, srgb})
        g_object_unref(b);
}

struct Lauf {
    double sekunden = 0;
    long spitzeKB = 0;
    std::uintmax_t bytes = 0;
    bool ok = false;
};

// One program under /usr/bin/time, which reports its peak.
Lauf miss(const QString& programm, const QStringList& argumente, const fs::path& ergebnis,
          const QProcessEnvironment& umgebung = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(umgebung);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const auto beginn = Uhr::now();
    p.start(QStringLiteral("/usr/bin/time"), QStringList{"-f", "zeit %M"} << programm << argumente);
    Lauf l;
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(programm), p.readAllStandardError().constData());
        return l;
    }
    l.sekunden = std::chrono::duration<double>(Uhr::now() - beginn).count();
    for (const QByteArray& zeile : p.readAllStandardError().split('\n'))
        if (zeile.startsWith("zeit "))
            l.spitzeKB = zeile.mid(5).trimmed().toLong();
    std::error_code fehler;
    l.bytes = fs::file_size(ergebnis, fehler);
    l.ok = !fehler;
    return l;
}

void zeile(const char* name, const Lauf& l, std::uintmax_t vorher) {
    if (!l.ok) {
        std::printf("  %-48s %9s\n", name, "fehlt");
        return;
    }
    std::printf("  %-48s %8.1f s %8ld MB %12ju B %+7.1f %%\n", name, l.sekunden, l.spitzeKB / 1024, l.bytes,
                100.0 * (double(l.bytes) - double(vorher)) / double(vorher));
}

// Runs in a process of its own: shrinks the file in place as the session does and prints the outcome.
int einzeln(const fs::path& datei, const fs::path& ordner) {
    fs::create_directories(ordner / "korb");
    Journal journal(ordner / "journal.json", 1000, QStringLiteral("bench"));
    const OrdnerPapierkorb korb(ordner / "korb");
    const Ersetzung r = ersetze(datei, true, false, std::nullopt, false, QUuid::createUuid(), korb, journal);
    const auto* e = std::get_if<ersetzung::Ersetzt>(&r);
    std::printf("%s\n", e ? "ersetzt" : "belassen");
    return e ? 0 : 1;
}

// The most the memory account lent out at once, and its frame then, from its log.
std::mutex kontoSperre;
long long hoechstVerliehen = 0, rahmenDabei = 0;

void fangeKonto(QtMsgType, const QMessageLogContext& kontext, const QString& text) {
    if (!kontext.category || QByteArray(kontext.category) != "zorvik.speicher")
        return;
    static const QRegularExpression muster(QStringLiteral("verliehen (\\d+) von (\\d+) Bytes$"));
    const auto t = muster.match(text);
    const std::lock_guard halt(kontoSperre);
    if (t.hasMatch() && t.captured(1).toLongLong() > hoechstVerliehen) {
        hoechstVerliehen = t.captured(1).toLongLong();
        rahmenDabei = t.captured(2).toLongLong();
    }
}

const char* ausgang(const Ersetzung& r) {
    return std::holds_alternative<ersetzung::Ersetzt>(r) ? "ersetzt" : "belassen";
}

// Runs in a process of its own: the photo on this thread and the film on another, as the two lanes do.
int zugleich(const fs::path& bild, const fs::path& film, const fs::path& ordner) {
    QLoggingCategory::setFilterRules(QStringLiteral("zorvik.speicher.debug=true"));
    qInstallMessageHandler(fangeKonto);
    fs::create_directories(ordner / "korb");
    Journal bildJournal(ordner / "bild.json", 1000, QStringLiteral("bench"));
    Journal filmJournal(ordner / "film.json", 1000, QStringLiteral("bench"));
    const OrdnerPapierkorb korb(ordner / "korb");
    auto filmLauf = std::async(std::launch::async, [&] {
        return ersetzeVideo(film, VideoVoreinstellung::teilen, VideoQualitaet::hoechste, 0, false,
                            QUuid::createUuid(), korb, filmJournal);
    });
    const Ersetzung b =
        ersetze(bild, true, false, std::nullopt, false, QUuid::createUuid(), korb, bildJournal);
    const Ersetzung f = filmLauf.get();
    const std::lock_guard halt(kontoSperre);
    std::printf("Foto %s, Film %s, verliehen höchstens %lld MB von %lld MB\n", ausgang(b), ausgang(f),
                hoechstVerliehen >> 20, rahmenDabei >> 20);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Bildinfo::bereite();
    if (argc == 4 && std::string(argv[1]) == "--einzeln")
        return einzeln(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "--zugleich")
        return zugleich(argv[2], argv[3], argv[4]);
    const fs::path selbst = fs::read_symlink("/proc/self/exe");
    const fs::path basis = selbst.parent_path() / "grossbilder-korpus";
    std::error_code fehler;
    fs::remove_all(basis, fehler);
    fs::create_directories(basis);
    ::setenv("XDG_CACHE_HOME", (basis / "cache").c_str(), 1);
    const fs::path jpeg = basis / "telefon-200mp.jpg";
    const fs::path png = basis / "seite-67mp.png";
    std::printf("Korpus wird erzeugt …\n");
    foto(jpeg, 16320, 12240);
    textseite(png, 2880, 23400);
    std::printf("Budget dieser Maschine: %s\n", qPrintable(Speicherbudget::text(Speicherbudget::jetzt())));

    const QString bin = pfadText(Werkzeug::binOrdner());
    int nummer = 0;
    const auto kopie = [&](const fs::path& von) {
        const fs::path ziel = basis / ("lauf-" + std::to_string(++nummer) + von.extension().string());
        fs::copy_file(von, ziel);
        return ziel;
    };
    const auto zorvik = [&](const fs::path& von, std::optional<int> budgetMB) {
        const fs::path d = kopie(von);
        QProcessEnvironment u = QProcessEnvironment::systemEnvironment();
        if (budgetMB)
            u.insert(QString::fromLatin1(Speicherbudget::vorgabeVariable), QString::number(*budgetMB));
        return miss(pfadText(selbst),
                    {QStringLiteral("--einzeln"), pfadText(d),
                     pfadText(basis / ("ordner-" + std::to_string(nummer)))},
                    d, u);
    };

    const std::uintmax_t jpegVorher = fs::file_size(jpeg);
    std::printf("\nJPEG 16320×12240 q92 4:2:0, %ju B\n", jpegVorher);
    zeile("Zorvik, Budget der Maschine", zorvik(jpeg, std::nullopt), jpegVorher);
    zeile("Zorvik, Budget 300 MB", zorvik(jpeg, 300), jpegVorher);
    const fs::path aus1 = basis / "cjpegli.jpg";
    zeile("cjpegli -d 1.0 --chroma_subsampling=420",
          miss(bin + "/cjpegli",
               {pfadText(jpeg), pfadText(aus1), "-d", "1.0", "--chroma_subsampling=420", "--quiet"}, aus1),
          jpegVorher);
    const fs::path aus2 = basis / "cjpegli-sequentiell.jpg";
    zeile("cjpegli -p 0 --fixed_code (sequentiell, feste Huffman-Tabellen)",
          miss(bin + "/cjpegli",
               {pfadText(jpeg), pfadText(aus2), "-d", "1.0", "--chroma_subsampling=420", "-p", "0",
                "--fixed_code", "--quiet"},
               aus2),
          jpegVorher);

    const std::uintmax_t pngVorher = fs::file_size(png);
    std::printf("\nPNG 2880×23400 Textseite, %ju B\n", pngVorher);
    zeile("Zorvik, Budget der Maschine", zorvik(png, std::nullopt), pngVorher);
    zeile("Zorvik, Budget 300 MB", zorvik(png, 300), pngVorher);
    const fs::path quant = basis / "pngquant.png";
    const Lauf q = miss(bin + "/pngquant",
                        {"--skip-if-larger", "--output", pfadText(quant), "--", pfadText(png)}, quant);
    zeile("pngquant", q, pngVorher);
    const fs::path optimiert = basis / "pngquant-oxipng.png";
    fs::copy_file(quant, optimiert, fehler);
    Lauf o = miss(bin + "/oxipng", {"--quiet", pfadText(optimiert)}, optimiert);
    o.sekunden += q.sekunden;
    o.spitzeKB = std::max(o.spitzeKB, q.spitzeKB);
    zeile("pngquant + oxipng", o, pngVorher);

    const fs::path film = basis / "film-4k.mp4";
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30", "-t", "10", "-c:v",
                      "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p", pfadText(film)});
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg: %s\n", ffmpeg.readAllStandardError().constData());
            return 2;
        }
    }
    std::printf("\nJPEG 16320×12240 und Film 3840×2160 (10 s) zugleich, %ju B + %ju B\n", jpegVorher,
                std::uintmax_t(fs::file_size(film)));
    for (const std::optional<int> budgetMB : {std::optional<int>(), std::optional<int>(300)}) {
        const fs::path bild = kopie(jpeg);
        const fs::path filmKopie = kopie(film);
        QProcessEnvironment u = QProcessEnvironment::systemEnvironment();
        if (budgetMB)
            u.insert(QString::fromLatin1(Speicherbudget::vorgabeVariable), QString::number(*budgetMB));
        QProcess p;
        p.setProcessEnvironment(u);
        const auto beginn = Uhr::now();
        p.start(QStringLiteral("/usr/bin/time"),
                {"-f", "zeit %M", pfadText(selbst), QStringLiteral("--zugleich"), pfadText(bild),
                 pfadText(filmKopie), pfadText(basis / ("ordner-" + std::to_string(nummer)))});
        p.waitForFinished(-1);
        const double sekunden = std::chrono::duration<double>(Uhr::now() - beginn).count();
        long spitzeKB = 0;
        for (const QByteArray& z : p.readAllStandardError().split('\n'))
            if (z.startsWith("zeit "))
                spitzeKB = z.mid(5).trimmed().toLong();
        std::printf("  %-28s %8.1f s %8ld MB  %s", budgetMB ? "Budget 300 MB" : "Budget der Maschine",
                    sekunden, spitzeKB / 1024, p.readAllStandardOutput().constData());
    }
    fs::remove_all(basis, fehler);
    return 0;
}
