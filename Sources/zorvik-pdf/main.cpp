// zorvik-pdf: reads one PDF with poppler on behalf of Zorvik, in a process of its own. Poppler cannot be
// stopped inside a call, and some files keep it busy for minutes (a form whose fields share their kids over
// many levels is walked once per path); here such a file costs Zorvik one child that its runner kills.
//
//   zorvik-pdf stand    DATEI AUSGABE
//   zorvik-pdf vorschau DATEI AUSGABE BREITE HOEHE   the first page fitted into BREITE × HOEHE pixels
//   zorvik-pdf quadrat  DATEI AUSGABE KANTE          the top of the first page, a KANTE × KANTE square
//   zorvik-pdf pruefung DATEI AUSGABE                every page's character count; forms and outline
//
// AUSGABE gets "stand lesbar N", "stand geschuetzt" or "stand unlesbar" on the first line. A readable file
// then gets, for "pruefung", the lines "zeichen" with one count per page and "formular 0|1"; for the
// pictures "bild W H" and right after that line W × H pixels of 4 bytes each (QImage::Format_ARGB32, this
// machine's byte order), or no such line when the page does not render. Exit status 0 once AUSGABE is
// written, 2 on a wrong call or when it cannot be written.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTextBoundaryFinder>

#include <poppler-qt6.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using Dokument = std::unique_ptr<Poppler::Document>;

// Far above what a thumbnail or the text of a long document needs; a runaway fails its allocations and
// ends instead of pushing the desktop into swap.
constexpr rlim_t adressraum = rlim_t(2) << 30;
// A picture larger than any thumbnail Zorvik shows is a wrong call.
constexpr int groessteKante = 2048;

void begrenzeSpeicher() {
    rlimit grenze{};
    if (::getrlimit(RLIMIT_AS, &grenze) != 0)
        return;
    grenze.rlim_cur = std::min(grenze.rlim_cur, adressraum);
    ::setrlimit(RLIMIT_AS, &grenze);
}

// Poppler reports every damaged object on stderr; Zorvik's runner keeps what a program writes there, and a
// hostile file can make poppler write without end.
void schweige() {
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, {});
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

std::optional<int> zahl(const char* text, int bis) {
    bool ok = false;
    const int n = QByteArray(text).toInt(&ok);
    if (!ok || n < 1 || n > bis)
        return std::nullopt;
    return n;
}

// Opens, is not locked, has pages, and its form loads: poppler loads a form lazily, on the first look at
// any page's annotations, text or picture, so a form that never finishes loading shows here already.
QByteArray stand(const Dokument& dok) {
    if (!dok)
        return "stand unlesbar\n";
    // Locked documents are never touched further: poppler crashes on some of them.
    if (dok->isLocked())
        return "stand geschuetzt\n";
    const int seiten = dok->numPages();
    if (seiten < 1)
        return "stand unlesbar\n";
    (void)dok->formCalculateOrder();
    return "stand lesbar " + QByteArray::number(seiten) + "\n";
}

bool lesbar(const Dokument& dok) {
    return dok && !dok->isLocked() && dok->numPages() > 0;
}

// User-perceived characters (grapheme clusters) of each page's text; 0 for a page that does not load.
QByteArray zeichen(const Poppler::Document& dok) {
    QByteArray antwort = "zeichen";
    for (int i = 0; i < dok.numPages(); ++i) {
        int n = 0;
        if (const auto seite = dok.page(i)) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, seite->text(QRectF()));
            while (finder.toNextBoundary() > 0)
                ++n;
        }
        antwort += " " + QByteArray::number(n);
    }
    return antwort + "\n";
}

bool formularOderGliederung(const Poppler::Document& dok) {
    if (!dok.outline().isEmpty())
        return true;
    const QSet<Poppler::Annotation::SubType> nurWidgets{Poppler::Annotation::AWidget};
    for (int i = 0; i < dok.numPages(); ++i) {
        const auto seite = dok.page(i);
        if (!seite)
            continue;
        for (const auto& anmerkung : seite->annotations(nurWidgets))
            if (anmerkung && anmerkung->subType() == Poppler::Annotation::AWidget)
                return true;
    }
    return false;
}

void bereite(Poppler::Document& dok) {
    dok.setRenderHint(Poppler::Document::Antialiasing);
    dok.setRenderHint(Poppler::Document::TextAntialiasing);
}

// The first page, when it has a size to render at.
std::unique_ptr<Poppler::Page> ersteSeite(Poppler::Document& dok) {
    auto seite = dok.page(0);
    if (!seite)
        return nullptr;
    const QSizeF blatt = seite->pageSizeF();
    if (!(blatt.width() > 0) || !(blatt.height() > 0))
        return nullptr;
    return seite;
}

// The first page fitted into the box, one pixel per point of the box.
QImage eingepasst(Poppler::Document& dok, int breite, int hoehe) {
    const auto seite = ersteSeite(dok);
    if (!seite)
        return {};
    const QSizeF blatt = seite->pageSizeF();
    const double massstab = std::min(breite / blatt.width(), hoehe / blatt.height());
    bereite(dok);
    return seite->renderToImage(72.0 * massstab, 72.0 * massstab);
}

// The top of the first page, where a reader recognises a document, as a square: only that part is
// rendered, so a page of odd proportions costs no more than a square one.
QImage quadrat(Poppler::Document& dok, int kante) {
    const auto seite = ersteSeite(dok);
    if (!seite)
        return {};
    const QSizeF blatt = seite->pageSizeF();
    const double dpi = 72.0 * kante / std::min(blatt.width(), blatt.height());
    const double breite = blatt.width() * dpi / 72.0;
    const int links = std::max(0, int((breite - kante) / 2));
    bereite(dok);
    const QImage bild = seite->renderToImage(dpi, dpi, links, 0, kante, kante);
    if (bild.isNull() || bild.size() == QSize(kante, kante))
        return bild;
    return bild.scaled(kante, kante, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray bildZeilen(const QImage& roh, int breite, int hoehe) {
    if (roh.isNull() || roh.width() > breite + 1 || roh.height() > hoehe + 1)
        return {};
    const QImage bild = roh.convertToFormat(QImage::Format_ARGB32);
    QByteArray aus = "bild " + QByteArray::number(bild.width()) + " " + QByteArray::number(bild.height()) + "\n";
    for (int y = 0; y < bild.height(); ++y)
        aus.append(reinterpret_cast<const char*>(bild.constScanLine(y)), qsizetype(bild.width()) * 4);
    return aus;
}

int falscherAufruf() {
    std::fputs("usage: zorvik-pdf stand|vorschau|quadrat|pruefung FILE OUTPUT [WIDTH HEIGHT | EDGE]\n", stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    begrenzeSpeicher();
    if (argc < 4)
        return falscherAufruf();
    const QByteArray auftrag = argv[1];
    int breite = 0;
    int hoehe = 0;
    if (auftrag == "vorschau") {
        const auto b = argc == 6 ? zahl(argv[4], groessteKante) : std::nullopt;
        const auto h = argc == 6 ? zahl(argv[5], groessteKante) : std::nullopt;
        if (!b || !h)
            return falscherAufruf();
        breite = *b;
        hoehe = *h;
    } else if (auftrag == "quadrat") {
        const auto k = argc == 5 ? zahl(argv[4], groessteKante) : std::nullopt;
        if (!k)
            return falscherAufruf();
        breite = hoehe = *k;
    } else if ((auftrag != "stand" && auftrag != "pruefung") || argc != 4) {
        return falscherAufruf();
    }
    schweige();

    // The caller hands over only regular files; a file swapped for anything else meanwhile runs into the
    // caller's time limit.
    const Dokument dok = Poppler::Document::load(QFile::decodeName(argv[2]));
    QByteArray aus = stand(dok);
    if (lesbar(dok)) {
        if (auftrag == "pruefung")
            aus += zeichen(*dok) + "formular " + (formularOderGliederung(*dok) ? "1" : "0") + "\n";
        else if (auftrag == "vorschau")
            aus += bildZeilen(eingepasst(*dok, breite, hoehe), breite, hoehe);
        else if (auftrag == "quadrat")
            aus += bildZeilen(quadrat(*dok, breite), breite, hoehe);
    }

    QFile ausgabe(QFile::decodeName(argv[3]));
    if (!ausgabe.open(QIODevice::WriteOnly | QIODevice::NewOnly) || ausgabe.write(aus) != aus.size() ||
        !ausgabe.flush())
        return 2;
    ausgabe.close();
    return ausgabe.error() == QFileDevice::NoError ? 0 : 2;
}
