// zorvik-pdf: reads one PDF with poppler on behalf of Zorvik, in a process of its own. Poppler cannot be
// stopped inside a call, and some files keep it busy for minutes (a form whose fields share their kids over
// many levels is walked once per path); here such a file costs Zorvik one child that its runner kills.
//
//   zorvik-pdf stand    DATEI AUSGABE
//   zorvik-pdf vorschau DATEI AUSGABE BREITE HOEHE   the first page fitted into BREITE × HOEHE pixels
//   zorvik-pdf quadrat  DATEI AUSGABE KANTE          the top of the first page, a KANTE × KANTE square
//   zorvik-pdf pruefung DATEI AUSGABE                every page's character count; forms and outline;
//                                                    what a rewrite must keep (see `wesen`)
//
// AUSGABE gets "stand lesbar N", "stand geschuetzt" or "stand unlesbar" on the first line. A readable file
// then gets, for "pruefung", the lines "zeichen" with one count per page, "formular 0|1" and the lines of
// `wesen`; for the
// pictures "bild W H" and right after that line W × H pixels of 4 bytes each (QImage::Format_ARGB32, this
// machine's byte order), or no such line when the page does not render. Exit status 0 once AUSGABE is
// written, 2 on a wrong call or when it cannot be written.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QTextBoundaryFinder>

#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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

// What a smaller copy must keep of the file, line by line, so that the caller can compare a rewrite with
// its original and name what went missing:
//   "schutz E RECHTE"   encrypted (0|1) and the owner's permissions as a bit set (one bit per okTo… test)
//   "pdfa TEIL STUFE"   the PDF/A identification of the document's XMP, "-" for each part it lacks
//   "anhaenge N HASH"   the embedded files, of the document and of file attachment annotations: their
//                       count and a hash over names and contents ("-" without any)
//   "ansicht N"         then N lines "seite I W1 … W256": for each page with visible annotations (at most
//                       `ansichtSeiten`), what the annotations add to a grey rendering of the page, as a
//                       16 × 16 grid of cell means (with annotations minus without, −255…255). The
//                       difference leaves the page's own content out, so a recompressed picture beneath does
//                       not count, while annotations drawn differently do.
constexpr int ansichtSeiten = 8;
constexpr int ansichtRaster = 16;
constexpr int ansichtBreite = 128;

QByteArray schutz(const Poppler::Document& dok) {
    const bool rechte[] = {dok.okToPrint(),
                           dok.okToPrintHighRes(),
                           dok.okToChange(),
                           dok.okToCopy(),
                           dok.okToAddNotes(),
                           dok.okToFillForm(),
                           dok.okToCreateFormFields(),
                           dok.okToExtractForAccessibility(),
                           dok.okToAssemble()};
    int bits = 0;
    for (std::size_t i = 0; i < std::size(rechte); ++i)
        bits |= rechte[i] ? 1 << i : 0;
    return "schutz " + QByteArray(dok.isEncrypted() ? "1" : "0") + " " + QByteArray::number(bits) + "\n";
}

// pdfaid:part and pdfaid:conformance, written as attributes or as elements.
QByteArray pdfaKennung(const Poppler::Document& dok) {
    const QString xmp = dok.metadata();
    const auto wert = [&](const QString& name) -> QByteArray {
        const QRegularExpression muster(
            QStringLiteral("pdfaid:%1\\s*(?:=\\s*[\"']\\s*|>\\s*)([A-Za-z0-9]+)").arg(name));
        const auto treffer = muster.match(xmp);
        return treffer.hasMatch() ? treffer.captured(1).toUpper().toLatin1() : QByteArray("-");
    };
    return "pdfa " + wert(QStringLiteral("part")) + " " + wert(QStringLiteral("conformance")) + "\n";
}

QByteArray anhaenge(Poppler::Document& dok) {
    std::multiset<std::pair<QString, QByteArray>> dateien;
    const auto nimm = [&](Poppler::EmbeddedFile* datei) {
        if (!datei)
            return;
        const QByteArray daten = datei->isValid() ? datei->data() : QByteArray();
        dateien.insert({datei->name(), QCryptographicHash::hash(daten, QCryptographicHash::Sha256)});
    };
    for (Poppler::EmbeddedFile* datei : dok.embeddedFiles())
        nimm(datei);
    const QSet<Poppler::Annotation::SubType> nurAnhaenge{Poppler::Annotation::AFileAttachment};
    for (int i = 0; i < dok.numPages(); ++i)
        if (const auto seite = dok.page(i))
            for (const auto& anmerkung : seite->annotations(nurAnhaenge))
                if (anmerkung && anmerkung->subType() == Poppler::Annotation::AFileAttachment)
                    nimm(static_cast<Poppler::FileAttachmentAnnotation*>(anmerkung.get())->embeddedFile());
    if (dateien.empty())
        return "anhaenge 0 -\n";
    QCryptographicHash summe(QCryptographicHash::Sha256);
    for (const auto& [name, hash] : dateien) {
        summe.addData(name.toUtf8());
        summe.addData(QByteArrayView("\0", 1));
        summe.addData(hash);
    }
    return "anhaenge " + QByteArray::number(qsizetype(dateien.size())) + " " + summe.result().toHex() + "\n";
}

bool sichtbareAnmerkungen(Poppler::Page& seite) {
    for (const auto& anmerkung : seite.annotations())
        if (anmerkung && anmerkung->subType() != Poppler::Annotation::ALink &&
            anmerkung->subType() != Poppler::Annotation::AWidget &&
            !(anmerkung->flags() & Poppler::Annotation::Hidden))
            return true;
    return false;
}

std::vector<int> zellen(const QImage& bild) {
    const QImage grau = bild.convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::int64_t> summe(ansichtRaster * ansichtRaster, 0);
    std::vector<std::int64_t> anzahl(ansichtRaster * ansichtRaster, 0);
    for (int y = 0; y < grau.height(); ++y) {
        const uchar* zeile = grau.constScanLine(y);
        const int zy = y * ansichtRaster / grau.height();
        for (int x = 0; x < grau.width(); ++x) {
            const int z = zy * ansichtRaster + x * ansichtRaster / grau.width();
            summe[z] += zeile[x];
            ++anzahl[z];
        }
    }
    std::vector<int> mittel;
    for (std::size_t z = 0; z < summe.size(); ++z)
        mittel.push_back(anzahl[z] ? int(summe[z] / anzahl[z]) : 0);
    return mittel;
}

QByteArray ansicht(Poppler::Document& dok) {
    QByteArray zeilen;
    int seiten = 0;
    for (int i = 0; i < dok.numPages() && seiten < ansichtSeiten; ++i) {
        const auto seite = dok.page(i);
        if (!seite || !sichtbareAnmerkungen(*seite))
            continue;
        const QSizeF blatt = seite->pageSizeF();
        if (!(blatt.width() > 0) || !(blatt.height() > 0))
            continue;
        const double dpi = 72.0 * ansichtBreite / blatt.width();
        bereite(dok);
        dok.setRenderHint(Poppler::Document::HideAnnotations, false);
        const QImage mit = seite->renderToImage(dpi, dpi);
        dok.setRenderHint(Poppler::Document::HideAnnotations, true);
        const QImage ohne = seite->renderToImage(dpi, dpi);
        dok.setRenderHint(Poppler::Document::HideAnnotations, false);
        QByteArray zeile = "seite " + QByteArray::number(i);
        if (mit.isNull() || ohne.isNull() || mit.size() != ohne.size()) {
            zeile += " -";
        } else {
            const std::vector<int> a = zellen(mit);
            const std::vector<int> b = zellen(ohne);
            for (std::size_t z = 0; z < a.size(); ++z)
                zeile += " " + QByteArray::number(a[z] - b[z]);
        }
        zeilen += zeile + "\n";
        ++seiten;
    }
    return "ansicht " + QByteArray::number(seiten) + "\n" + zeilen;
}

QByteArray wesen(Poppler::Document& dok) {
    return schutz(dok) + pdfaKennung(dok) + anhaenge(dok) + ansicht(dok);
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
    QByteArray aus =
        "bild " + QByteArray::number(bild.width()) + " " + QByteArray::number(bild.height()) + "\n";
    for (int y = 0; y < bild.height(); ++y)
        aus.append(reinterpret_cast<const char*>(bild.constScanLine(y)), qsizetype(bild.width()) * 4);
    return aus;
}

int falscherAufruf() {
    std::fputs("usage: zorvik-pdf stand|vorschau|quadrat|pruefung FILE OUTPUT [WIDTH HEIGHT | EDGE]\n",
               stdout);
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
            aus +=
                zeichen(*dok) + "formular " + (formularOderGliederung(*dok) ? "1" : "0") + "\n" + wesen(*dok);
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
