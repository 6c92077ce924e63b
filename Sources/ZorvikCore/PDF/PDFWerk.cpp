#include "PDF/PDFWerk.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "PDF/PDFAblage.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <poppler-qt6.h>

#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorvik {

namespace {

using Dokument = std::unique_ptr<Poppler::Document>;

QString alsText(const Pfad& pfad) {
    return QFile::decodeName(QByteArray::fromStdString(pfad.native()));
}

void stilleFehlermeldungen() {
    // Poppler reports every damaged object on stderr; the engine's callers only need the outcome.
    static std::once_flag einmal;
    std::call_once(einmal,
                   [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, {}); });
}

// Only a regular file is read: opening a FIFO would wait for a writer for good, a device may never end.
bool gewoehnlich(const Pfad& datei) {
    const int fd = ::open(datei.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ja = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ja;
}

Dokument oeffne(const Pfad& datei) {
    if (!gewoehnlich(datei))
        return nullptr;
    stilleFehlermeldungen();
    return Poppler::Document::load(alsText(datei));
}

Dokument oeffne(const QByteArray& bytes) {
    stilleFehlermeldungen();
    return Poppler::Document::loadFromData(bytes);
}

// Open, not locked, at least one page. Locked documents are never touched further: poppler crashes on
// some of them.
bool brauchbar(const Dokument& dok) {
    return dok && !dok->isLocked() && dok->numPages() > 0;
}

std::vector<int> zeichen(const Poppler::Document& dok) {
    std::vector<int> zaehlung;
    const int seiten = dok.numPages();
    zaehlung.reserve(static_cast<std::size_t>(std::max(seiten, 0)));
    for (int i = 0; i < seiten; ++i) {
        const auto seite = dok.page(i);
        if (!seite) {
            zaehlung.push_back(0);
            continue;
        }
        const QString text = seite->text(QRectF());
        int n = 0;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        while (finder.toNextBoundary() > 0)
            ++n;
        zaehlung.push_back(n);
    }
    return zaehlung;
}

bool hatFormularOderGliederung(const Poppler::Document& dok) {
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

std::optional<std::int64_t> dateigroesse(const Pfad& datei) {
    try {
        return groesse(datei);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> liesGanz(const Pfad& datei) {
    QFile f(alsText(datei));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// qpdf reads a relative "@name" as a response file and Ghostscript a leading "%" or "|" as a device or
// pipe: programs only ever see absolute paths.
Pfad absolut(const Pfad& pfad) {
    std::error_code fehler;
    Pfad a = std::filesystem::absolute(pfad, fehler);
    return fehler ? pfad : a.lexically_normal();
}

QString neueKennung() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A candidate counts only when it opens from its bytes with the same pages and the same text.
std::optional<QByteArray> kandidat(const Pfad& datei, int seiten, const std::vector<int>& signatur) {
    auto bytes = liesGanz(datei);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const Dokument dok = oeffne(*bytes);
    if (!brauchbar(dok) || dok->numPages() != seiten || zeichen(*dok) != signatur)
        return std::nullopt;
    return bytes;
}

} // namespace

const char* PDFFehler::what() const noexcept {
    switch (fall_) {
    case Fall::zuWenige:
        return "Zu wenige lesbare PDFs";
    case Fall::nichtGeschrieben:
        return "PDF nicht geschrieben";
    case Fall::unlesbar:
        return "PDF nicht lesbar";
    }
    return "PDF-Fehler";
}

PDFProgramme PDFProgramme::standard() {
    return PDFProgramme{[](const QString& name) { return Werkzeug::url(name); }, std::chrono::seconds(300)};
}

PDFStand PDFWerk::stand(const Pfad& datei) {
    const Dokument dok = oeffne(datei);
    if (!dok)
        return pdfstand::Unlesbar{};
    if (dok->isLocked())
        return pdfstand::Geschuetzt{};
    if (const int seiten = dok->numPages(); seiten > 0)
        return pdfstand::Lesbar{seiten};
    return pdfstand::Unlesbar{};
}

QImage PDFWerk::vorschau(const Pfad& datei, QSizeF groesse) {
    const Dokument dok = oeffne(datei);
    if (!brauchbar(dok) || groesse.width() <= 0 || groesse.height() <= 0)
        return {};
    const auto seite = dok->page(0);
    if (!seite)
        return {};
    const QSizeF blatt = seite->pageSizeF();
    if (blatt.width() <= 0 || blatt.height() <= 0)
        return {};
    const double massstab = std::min(groesse.width() / blatt.width(), groesse.height() / blatt.height());
    dok->setRenderHint(Poppler::Document::Antialiasing);
    dok->setRenderHint(Poppler::Document::TextAntialiasing);
    return seite->renderToImage(72.0 * massstab, 72.0 * massstab);
}

PDFErgebnis PDFWerk::fuegeZusammen(const std::vector<Pfad>& dateien, const Pfad& schreibtisch,
                                   const QString& zusatz, const PDFProgramme& programme) {
    std::vector<Pfad> lesbare;
    int seitenSumme = 0;
    for (const Pfad& datei : dateien) {
        const Dokument dok = oeffne(datei);
        if (!brauchbar(dok))
            continue;
        lesbare.push_back(datei);
        seitenSumme += dok->numPages();
    }
    if (lesbare.size() < 2)
        throw PDFFehler(PDFFehler::Fall::zuWenige);

    // In the cache's work folder, which the next start empties should the process die before this ends.
    std::optional<Ersatzordner> arbeit;
    try {
        arbeit.emplace(Ersatzordner::ImCache{});
    } catch (const std::exception&) {
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    }
    const Pfad ausgabe = *arbeit / ("zorvik-pdf-" + neueKennung().toStdString() + ".pdf");

    std::vector<QString> argumente{"--stream-data=preserve", "--empty", "--pages"};
    for (const Pfad& datei : lesbare)
        argumente.push_back(alsText(absolut(datei)));
    argumente.push_back("--");
    argumente.push_back(alsText(ausgabe));
    try {
        Werkzeug::starte(programme.url("qpdf"), argumente, {0, 3}, programme.zeitlimit);
    } catch (...) {
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    }
    haltepunkt::hier("pdf-zusammengefuegt");

    const auto bytes = liesGanz(ausgabe);
    if (!bytes)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    const Dokument ergebnis = oeffne(*bytes);
    if (!ergebnis || ergebnis->isLocked() || ergebnis->numPages() != seitenSumme)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);

    const auto platz = legeAb(*bytes, lesbare.front(), schreibtisch, zusatz);
    if (!platz)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);

    PDFErgebnis e;
    e.ziel = platz->ziel;
    e.dateien = static_cast<int>(lesbare.size());
    e.seiten = seitenSumme;
    e.groesse = bytes->size();
    e.aufSchreibtisch = platz->aufSchreibtisch;
    for (const Pfad& datei : dateien)
        if (std::find(lesbare.begin(), lesbare.end(), datei) == lesbare.end())
            e.uebersprungen.push_back(datei);
    return e;
}

PDFKleiner PDFWerk::verkleinere(const Pfad& datei, const Pfad& schreibtisch, const QString& zusatz,
                                const Pfad& arbeitsordner, const Weg1& weg1, const Weg2& weg2) {
    const Dokument dok = oeffne(datei);
    if (!brauchbar(dok))
        throw PDFFehler(PDFFehler::Fall::unlesbar);
    const auto vorher = dateigroesse(datei);
    if (!vorher)
        throw PDFFehler(PDFFehler::Fall::unlesbar);
    const int seiten = dok->numPages();
    const std::vector<int> signatur = zeichen(*dok);

    // Listed with this process, so that a clean-up while it runs leaves it be and the next start removes
    // what a crash left. Throws the file system's error.
    const Ersatzordner arbeit(absolut(arbeitsordner), Ersatzordner::Darin{});
    const Pfad& ordner = arbeit.pfad();
    haltepunkt::hier("pdf-arbeitsordner");

    std::optional<QByteArray> kandidat1;
    try {
        weg1(datei, ordner / "1.pdf");
        kandidat1 = kandidat(ordner / "1.pdf", seiten, signatur);
    } catch (...) {
    }

    std::optional<QByteArray> kandidat2;
    if (!hatFormularOderGliederung(*dok)) {
        try {
            if (weg2(datei, ordner / "2.pdf"))
                kandidat2 = kandidat(ordner / "2.pdf", seiten, signatur);
        } catch (...) {
        }
    }

    if (!kandidat1 && !kandidat2)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    const bool zweiterGewinnt = kandidat2 && (!kandidat1 || kandidat2->size() < kandidat1->size());
    const QByteArray& sieger = zweiterGewinnt ? *kandidat2 : *kandidat1;
    const std::int64_t nachher = sieger.size();
    if (nachher * 100 > *vorher * 99)
        return pdfkleiner::Belassen{};

    const auto platz = legeAb(sieger, datei, schreibtisch, zusatz);
    if (!platz)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    return pdfkleiner::Kleiner{platz->ziel, *vorher, nachher, zweiterGewinnt ? 2 : 1, platz->aufSchreibtisch};
}

void PDFWerk::qpdfVerlustfrei(const Pfad& ein, const Pfad& aus, const PDFProgramme& programme) {
    Werkzeug::starte(programme.url("qpdf"),
                     {"--recompress-flate", "--compression-level=9", "--object-streams=generate",
                      alsText(absolut(ein)), alsText(absolut(aus))},
                     {0, 3}, programme.zeitlimit);
}

bool PDFWerk::pdfkitFuerBildschirm(const Pfad& ein, const Pfad& aus, const PDFProgramme& programme) {
    // Ghostscript expands "%d" and friends in the output name; "%%" is a literal percent sign.
    QString ziel = alsText(absolut(aus));
    ziel.replace('%', "%%");
    try {
        Werkzeug::starte(programme.url("gs"),
                         {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dPDFSTOPONERROR", "-sDEVICE=pdfwrite",
                          "-dPDFSETTINGS=/screen", "-sOutputFile=" + ziel, alsText(absolut(ein))},
                         {0}, programme.zeitlimit);
    } catch (...) {
        return false;
    }
    const auto geschrieben = dateigroesse(aus);
    return geschrieben && *geschrieben > 0;
}

PDFWerk::Weg1 PDFWerk::standardWeg1() {
    return [](const Pfad& ein, const Pfad& aus) { qpdfVerlustfrei(ein, aus); };
}

PDFWerk::Weg2 PDFWerk::standardWeg2() {
    return [](const Pfad& ein, const Pfad& aus) { return pdfkitFuerBildschirm(ein, aus); };
}

} // namespace zorvik
