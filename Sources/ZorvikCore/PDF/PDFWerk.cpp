#include "PDF/PDFWerk.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "PDF/PDFAblage.hpp"
#include "Speicherkonto.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorvik {

namespace {

QString alsText(const Pfad& pfad) {
    return QFile::decodeName(QByteArray::fromStdString(pfad.native()));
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

// What a smaller copy must keep of its original ("pruefung"), as the reader wrote it.
struct Wesen {
    QByteArray schutz;   // "E RECHTE": encrypted, and the owner's permissions
    QByteArray pdfa;     // "TEIL STUFE" of the PDF/A identification
    QByteArray anhaenge; // "N HASH" of the embedded files
    // Per page with visible annotations: its index and the grid of what they add to it.
    std::vector<std::pair<int, std::vector<int>>> ansicht;

    bool verschluesselt() const { return schutz.startsWith("1 "); }
};

// What the reader found out about one file. Unreadable unless it said otherwise.
struct Befund {
    PDFStand stand = pdfstand::Unlesbar{};
    std::vector<int> zeichen; // one character count per page ("pruefung")
    bool formularOderGliederung = false;
    Wesen wesen;
    QImage bild;
};

// One text line of the reader's answer from `stelle` on, which then points past it.
std::optional<QByteArray> zeile(const QByteArray& antwort, qsizetype& stelle) {
    const qsizetype ende = antwort.indexOf('\n', stelle);
    if (ende < 0)
        return std::nullopt;
    QByteArray text = antwort.mid(stelle, ende - stelle);
    stelle = ende + 1;
    return text;
}

std::optional<int> zahl(const QByteArray& text, int ab) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= ab ? std::optional<int>(n) : std::nullopt;
}

// The rest of the line after `wort` and a blank, or none when the line does not start so.
std::optional<QByteArray> nach(const std::optional<QByteArray>& text, const QByteArray& wort) {
    if (!text || !text->startsWith(wort + ' '))
        return std::nullopt;
    return text->mid(wort.size() + 1);
}

bool deuteWesen(const QByteArray& antwort, qsizetype& stelle, Wesen& wesen) {
    const auto schutz = nach(zeile(antwort, stelle), "schutz");
    const auto pdfa = nach(zeile(antwort, stelle), "pdfa");
    const auto anhaenge = nach(zeile(antwort, stelle), "anhaenge");
    const auto ansicht = nach(zeile(antwort, stelle), "ansicht");
    if (!schutz || !pdfa || !anhaenge || !ansicht)
        return false;
    wesen.schutz = *schutz;
    wesen.pdfa = *pdfa;
    wesen.anhaenge = *anhaenge;
    const auto seiten = zahl(*ansicht, 0);
    if (!seiten || *seiten > 64)
        return false;
    for (int i = 0; i < *seiten; ++i) {
        const auto werte = nach(zeile(antwort, stelle), "seite");
        if (!werte)
            return false;
        const QList<QByteArray> teile = werte->split(' ');
        const auto seite = zahl(teile.front(), 0);
        if (!seite)
            return false;
        std::vector<int> raster;
        for (qsizetype j = 1; j < teile.size(); ++j) {
            bool ok = false;
            const int w = teile[j].toInt(&ok);
            if (ok)
                raster.push_back(w);
        }
        wesen.ansicht.emplace_back(*seite, std::move(raster));
    }
    return true;
}

// The reader's answer, taken apart strictly: anything out of shape reads as no answer.
std::optional<Befund> deute(const QByteArray& antwort, const QString& auftrag, int breite, int hoehe) {
    qsizetype stelle = 0;
    const auto erste = zeile(antwort, stelle);
    if (!erste)
        return std::nullopt;
    const QList<QByteArray> wort = erste->split(' ');
    Befund befund;
    if (*erste == "stand unlesbar" || *erste == "stand geschuetzt") {
        if (*erste == "stand geschuetzt")
            befund.stand = pdfstand::Geschuetzt{};
        return stelle == antwort.size() ? std::optional(befund) : std::nullopt;
    }
    const auto seiten =
        wort.size() == 3 && wort[0] == "stand" && wort[1] == "lesbar" ? zahl(wort[2], 1) : std::nullopt;
    if (!seiten)
        return std::nullopt;
    befund.stand = pdfstand::Lesbar{*seiten};

    if (auftrag == QLatin1String("pruefung")) {
        const auto zaehlung = zeile(antwort, stelle);
        const auto formular = zeile(antwort, stelle);
        if (!zaehlung || !formular)
            return std::nullopt;
        const QList<QByteArray> zahlen = zaehlung->split(' ');
        if (zahlen.front() != "zeichen" || zahlen.size() != qsizetype(*seiten) + 1)
            return std::nullopt;
        for (qsizetype i = 1; i < zahlen.size(); ++i) {
            const auto n = zahl(zahlen[i], 0);
            if (!n)
                return std::nullopt;
            befund.zeichen.push_back(*n);
        }
        if (*formular != "formular 0" && *formular != "formular 1")
            return std::nullopt;
        befund.formularOderGliederung = *formular == "formular 1";
        if (!deuteWesen(antwort, stelle, befund.wesen) || stelle != antwort.size())
            return std::nullopt;
        return befund;
    }

    // A readable page that did not render: no picture line.
    if (stelle == antwort.size())
        return befund;
    const auto kopf = zeile(antwort, stelle);
    const QList<QByteArray> mass = kopf ? kopf->split(' ') : QList<QByteArray>();
    if (mass.size() != 3 || mass[0] != "bild")
        return std::nullopt;
    const auto w = zahl(mass[1], 1);
    const auto h = zahl(mass[2], 1);
    if (!w || !h || *w > breite + 1 || *h > hoehe + 1 || antwort.size() - stelle != qsizetype(*w) * *h * 4)
        return std::nullopt;
    QImage bild(*w, *h, QImage::Format_ARGB32);
    if (bild.isNull())
        return std::nullopt;
    for (int y = 0; y < *h; ++y)
        std::memcpy(bild.scanLine(y), antwort.constData() + stelle + qsizetype(y) * *w * 4,
                    std::size_t(*w) * 4);
    befund.bild = std::move(bild);
    return befund;
}

// What the reader is counted with in the memory account: a page rendered at most 2048 pixels square with
// poppler's caches beside it, generously; and the peak its address-space limit is reckoned from, which
// gives the 2 GB it sets itself.
constexpr std::int64_t pdfLeserBedarf = std::int64_t(384) << 20;
constexpr std::int64_t pdfLeserGrenze = std::int64_t(1024) << 20;

// qpdf pipes the streams it recompresses, but holds a stream it copies as it is, with its output, whole:
// twice the largest input at most, besides its object tables. Ghostscript's pdfwrite renders nothing and
// keeps no page: a few dozen MB on large scans, generously.
std::int64_t qpdfBedarf(std::int64_t groessteEingabe) {
    return (std::int64_t(64) << 20) + 2 * groessteEingabe;
}
constexpr std::int64_t gsBedarf = std::int64_t(256) << 20;

// The share of the memory account a PDF program runs under: the programs this thread starts while it
// lives get their address-space limit from it. None when the account holds no such room, also after its
// wait: the program is then not started, and its work fails as it would for want of memory.
std::optional<Speicherkonto::Anteil> pdfAnteil(const Pfad& datei, std::int64_t bedarf,
                                               std::int64_t kind = 0) {
    auto zuteilung = Speicherkonto::teileZu(QStringLiteral("PDF"), datei, {{bedarf, kind}});
    if (!zuteilung)
        return std::nullopt;
    return std::move(zuteilung->anteil);
}

// Runs the reader on one file under the time limit. A file the reader cannot finish in time, that makes it
// fail in any way, or a reader that is missing, reads as unreadable.
Befund frage(const Pfad& datei, const QString& auftrag, std::chrono::seconds zeitlimit, int breite = 0,
             int hoehe = 0) {
    if (!gewoehnlich(datei))
        return {};
    try {
        // In the cache's work folder, which the next start empties should Zorvik die meanwhile.
        const Ersatzordner arbeit(Ersatzordner::ImCache{});
        const Pfad ausgabe = arbeit / "befund";
        std::vector<QString> argumente{auftrag, alsText(absolut(datei)), alsText(ausgabe)};
        if (auftrag == QLatin1String("vorschau"))
            argumente.insert(argumente.end(), {QString::number(breite), QString::number(hoehe)});
        else if (auftrag == QLatin1String("quadrat"))
            argumente.push_back(QString::number(breite));
        // The reader renders at most a 2048-pixel square; a share of the memory account holds it, and its
        // own limit stays what it sets itself.
        auto anteil = pdfAnteil(datei, pdfLeserBedarf, pdfLeserGrenze);
        if (!anteil)
            return {};
        Werkzeug::starte(Werkzeug::url(QStringLiteral("zorvik-pdf")), argumente, {0}, zeitlimit);
        anteil->gibZurueck();
        // A page count in the millions makes a long line, a picture is at most 2049 × 2049 pixels.
        constexpr std::int64_t hoechstens = std::int64_t(64) << 20;
        const auto laenge = dateigroesse(ausgabe);
        if (!laenge || *laenge > hoechstens)
            return {};
        const auto antwort = liesGanz(ausgabe);
        if (!antwort)
            return {};
        return deute(*antwort, auftrag, breite, hoehe).value_or(Befund{});
    } catch (...) {
        return {};
    }
}

Befund pruefe(const Pfad& datei) {
    return frage(datei, QStringLiteral("pruefung"), PDFWerk::pruefzeit);
}

// How far what annotations add to a page may move, per cell of the grid, before they count as drawn
// differently: antialiasing and a recompressed picture under a translucent annotation stay well below,
// a fill that turns from white to grey or back lies far above.
constexpr int ansichtToleranz = 24;

bool gleicheAnsicht(const std::vector<std::pair<int, std::vector<int>>>& a,
                    const std::vector<std::pair<int, std::vector<int>>>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second.size() != b[i].second.size() || a[i].second.empty())
            return false;
        for (std::size_t z = 0; z < a[i].second.size(); ++z)
            if (std::abs(a[i].second[z] - b[i].second[z]) > ansichtToleranz)
                return false;
    }
    return true;
}

// What a rewrite lost of its original, the first thing in the order the row names them; none when it kept
// it all.
std::optional<PDFFehler::Fall> verlust(const Wesen& original, const Wesen& kopie) {
    if (kopie.schutz != original.schutz)
        return PDFFehler::Fall::schutz;
    if (kopie.pdfa != original.pdfa)
        return PDFFehler::Fall::pdfa;
    if (kopie.anhaenge != original.anhaenge)
        return PDFFehler::Fall::anhang;
    if (!gleicheAnsicht(original.ansicht, kopie.ansicht))
        return PDFFehler::Fall::ansicht;
    return std::nullopt;
}

// One rewrite as a candidate: its bytes when it reads as a PDF with the same pages, the same text and all
// the original has; else, when it lost something of that, what it lost and how large it was.
struct Kandidat {
    std::optional<QByteArray> bytes;
    std::optional<PDFFehler::Fall> verlust;
    std::int64_t groesse = 0;
};

Kandidat kandidat(const Pfad& datei, const Befund& original) {
    auto bytes = liesGanz(datei);
    if (!bytes || bytes->isEmpty())
        return {};
    const Befund befund = pruefe(datei);
    const auto* lesbar = std::get_if<pdfstand::Lesbar>(&befund.stand);
    const auto* soll = std::get_if<pdfstand::Lesbar>(&original.stand);
    if (!lesbar || !soll || lesbar->seiten != soll->seiten || befund.zeichen != original.zeichen)
        return {};
    if (const auto fehlt = verlust(original.wesen, befund.wesen))
        return {std::nullopt, fehlt, bytes->size()};
    return {std::move(bytes), std::nullopt, 0};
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
    case Fall::schutz:
        return "Schutz des PDFs ginge verloren";
    case Fall::pdfa:
        return "PDF/A-Kennung ginge verloren";
    case Fall::anhang:
        return "Ein Anhang ginge verloren";
    case Fall::ansicht:
        return "Anmerkungen sähen anders aus";
    }
    return "PDF-Fehler";
}

std::optional<QString> PDFFehler::grund() const {
    const auto& v = verluste();
    if (std::find(v.begin(), v.end(), fall_) == v.end())
        return std::nullopt;
    return QString::fromUtf8(what());
}

const std::vector<PDFFehler::Fall>& PDFFehler::verluste() {
    static const std::vector<Fall> faelle{Fall::schutz, Fall::pdfa, Fall::anhang, Fall::ansicht};
    return faelle;
}

PDFProgramme PDFProgramme::standard() {
    return PDFProgramme{[](const QString& name) { return Werkzeug::url(name); }, std::chrono::seconds(300)};
}

PDFStand PDFWerk::stand(const Pfad& datei) {
    return frage(datei, QStringLiteral("stand"), ladezeit).stand;
}

namespace {
// One pixel per point of the box; none for an empty box or one beyond any thumbnail.
std::optional<QSize> pixel(QSizeF groesse) {
    const int breite = int(std::lround(groesse.width()));
    const int hoehe = int(std::lround(groesse.height()));
    if (!(groesse.width() > 0) || !(groesse.height() > 0) || breite < 1 || hoehe < 1 || breite > 2048 ||
        hoehe > 2048)
        return std::nullopt;
    return QSize(breite, hoehe);
}
} // namespace

QImage PDFWerk::vorschau(const Pfad& datei, QSizeF groesse) {
    return blick(datei, groesse).vorschau;
}

PDFBlick PDFWerk::blick(const Pfad& datei, QSizeF groesse) {
    const auto box = pixel(groesse);
    if (!box)
        return {stand(datei), QImage()};
    Befund befund = frage(datei, QStringLiteral("vorschau"), ladezeit, box->width(), box->height());
    return {befund.stand, std::move(befund.bild)};
}

QImage PDFWerk::vorschauQuadrat(const Pfad& datei, int kante) {
    if (!pixel(QSizeF(kante, kante)))
        return {};
    return frage(datei, QStringLiteral("quadrat"), ladezeit, kante, kante).bild;
}

PDFErgebnis PDFWerk::fuegeZusammen(const std::vector<Pfad>& dateien, const Pfad& schreibtisch,
                                   const QString& zusatz, const PDFProgramme& programme) {
    std::vector<Pfad> lesbare;
    int seitenSumme = 0;
    for (const Pfad& datei : dateien) {
        // Entries the tab knows as unreadable come along too: the same limit as there, so that a file
        // the reader cannot finish holds up a merge no longer than it held up the tab.
        const PDFStand s = stand(datei);
        if (const auto* lesbar = std::get_if<pdfstand::Lesbar>(&s)) {
            lesbare.push_back(datei);
            seitenSumme += lesbar->seiten;
        }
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
    std::int64_t groesste = 0;
    for (const Pfad& datei : lesbare)
        groesste = std::max(groesste, dateigroesse(datei).value_or(0));
    try {
        const auto anteil = pdfAnteil(lesbare.front(), qpdfBedarf(groesste));
        if (!anteil)
            throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
        Werkzeug::starte(programme.url("qpdf"), argumente, {0, 3}, programme.zeitlimit);
    } catch (...) {
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    }
    haltepunkt::hier("pdf-zusammengefuegt");

    const auto bytes = liesGanz(ausgabe);
    if (!bytes)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    if (frage(ausgabe, QStringLiteral("stand"), pruefzeit).stand != PDFStand(pdfstand::Lesbar{seitenSumme}))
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
    // First the quick look the tab takes, so that a file the reader cannot open in that time fails as
    // quickly as it did there; then pages, text and forms in one look.
    if (!std::holds_alternative<pdfstand::Lesbar>(stand(datei)))
        throw PDFFehler(PDFFehler::Fall::unlesbar);
    const Befund befund = pruefe(datei);
    const auto* lesbar = std::get_if<pdfstand::Lesbar>(&befund.stand);
    if (!lesbar)
        throw PDFFehler(PDFFehler::Fall::unlesbar);
    const auto vorher = dateigroesse(datei);
    if (!vorher)
        throw PDFFehler(PDFFehler::Fall::unlesbar);

    // Listed with this process, so that a clean-up while it runs leaves it be and the next start removes
    // what a crash left. Throws the file system's error.
    const Ersatzordner arbeit(absolut(arbeitsordner), Ersatzordner::Darin{});
    const Pfad& ordner = arbeit.pfad();
    haltepunkt::hier("pdf-arbeitsordner");

    Kandidat weg1Ergebnis;
    try {
        weg1(datei, ordner / "1.pdf");
        weg1Ergebnis = kandidat(ordner / "1.pdf", befund);
    } catch (...) {
    }

    Kandidat weg2Ergebnis;
    if (!befund.formularOderGliederung) {
        try {
            if (weg2(datei, ordner / "2.pdf")) {
                Pfad zweiter = ordner / "2.pdf";
                // A rewrite that drops the encryption goes back under the original's, which keeps its
                // permissions and its owner password without either passing through here. Should that fail,
                // the check below finds the protection gone.
                if (befund.wesen.verschluesselt()) {
                    try {
                        verschluesseleWie(zweiter, datei, ordner / "2-geschuetzt.pdf");
                        zweiter = ordner / "2-geschuetzt.pdf";
                    } catch (...) {
                    }
                }
                weg2Ergebnis = kandidat(zweiter, befund);
            }
        } catch (...) {
        }
    }

    const auto& kandidat1 = weg1Ergebnis.bytes;
    const auto& kandidat2 = weg2Ergebnis.bytes;
    // A rewrite that would have been smaller, had it not lost something of the file: when nothing else
    // is, the row says what stood in the way rather than that there was nothing to gain.
    const auto zuKlein = [&](std::int64_t n) { return n * 100 <= *vorher * 99; };
    const auto verlustGrund = [&]() -> std::optional<PDFFehler::Fall> {
        for (const Kandidat* k : {&weg1Ergebnis, &weg2Ergebnis})
            if (k->verlust && zuKlein(k->groesse))
                return k->verlust;
        return std::nullopt;
    };
    if (!kandidat1 && !kandidat2) {
        for (const Kandidat* k : {&weg1Ergebnis, &weg2Ergebnis})
            if (k->verlust)
                throw PDFFehler(*k->verlust);
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    }
    const bool zweiterGewinnt = kandidat2 && (!kandidat1 || kandidat2->size() < kandidat1->size());
    const QByteArray& sieger = zweiterGewinnt ? *kandidat2 : *kandidat1;
    const std::int64_t nachher = sieger.size();
    if (!zuKlein(nachher)) {
        if (const auto fall = verlustGrund())
            throw PDFFehler(*fall);
        return pdfkleiner::Belassen{};
    }

    const auto platz = legeAb(sieger, datei, schreibtisch, zusatz);
    if (!platz)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    return pdfkleiner::Kleiner{platz->ziel, *vorher, nachher, zweiterGewinnt ? 2 : 1, platz->aufSchreibtisch};
}

void PDFWerk::qpdfVerlustfrei(const Pfad& ein, const Pfad& aus, const PDFProgramme& programme) {
    const auto anteil = pdfAnteil(ein, qpdfBedarf(dateigroesse(ein).value_or(0)));
    if (!anteil)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    Werkzeug::starte(programme.url("qpdf"),
                     {"--recompress-flate", "--compression-level=9", "--object-streams=generate",
                      alsText(absolut(ein)), alsText(absolut(aus))},
                     {0, 3}, programme.zeitlimit);
}

void PDFWerk::verschluesseleWie(const Pfad& ein, const Pfad& vorbild, const Pfad& aus,
                                const PDFProgramme& programme) {
    const auto anteil = pdfAnteil(ein, qpdfBedarf(dateigroesse(ein).value_or(0)));
    if (!anteil)
        throw PDFFehler(PDFFehler::Fall::nichtGeschrieben);
    // The original opens without a password (a locked one is never shrunk): its empty user password is
    // all qpdf needs to read its encryption.
    Werkzeug::starte(programme.url("qpdf"),
                     {"--copy-encryption=" + alsText(absolut(vorbild)),
                      "--encryption-file-password=", alsText(absolut(ein)), alsText(absolut(aus))},
                     {0, 3}, programme.zeitlimit);
}

bool PDFWerk::pdfkitFuerBildschirm(const Pfad& ein, const Pfad& aus, const PDFProgramme& programme) {
    // Ghostscript expands "%d" and friends in the output name; "%%" is a literal percent sign.
    QString ziel = alsText(absolut(aus));
    ziel.replace('%', "%%");
    try {
        const auto anteil = pdfAnteil(ein, gsBedarf);
        if (!anteil)
            return false;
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
