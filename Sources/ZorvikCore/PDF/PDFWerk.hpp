#pragma once

// The PDF engine: classifies PDFs, renders a first-page thumbnail, merges PDFs with qpdf and shrinks one
// PDF by the smaller of two verified rewrites. Stateless, synchronous, no logging. Every result is a new
// file created exclusively under a free name; the user's files are only ever read. Every look into a PDF
// goes through the reader program "zorvik-pdf" under a time limit: poppler cannot be stopped inside a call,
// and a file it cannot read in time counts as unreadable.

#include "Zorvik.hpp"

#include <QtGui/QImage> // the thumbnails, as the views draw them
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace zorvik {

// State of one PDF file.
namespace pdfstand {
struct Lesbar {
    int seiten = 0;
    bool operator==(const Lesbar&) const = default;
};
struct Geschuetzt {
    bool operator==(const Geschuetzt&) const = default;
};
struct Unlesbar {
    bool operator==(const Unlesbar&) const = default;
};
} // namespace pdfstand

using PDFStand = std::variant<pdfstand::Lesbar, pdfstand::Geschuetzt, pdfstand::Unlesbar>;

// Result of one merge, or the summary of one shrink job. `vorher` absent means a merge.
struct PDFErgebnis {
    Pfad ziel;
    int dateien = 0;
    int seiten = 0;
    std::int64_t groesse = 0;
    bool aufSchreibtisch = false;
    std::vector<Pfad> uebersprungen;
    std::optional<std::int64_t> vorher;
    std::vector<Pfad> weitere;
    int fehler = 0;
    bool operator==(const PDFErgebnis&) const = default;
};

class PDFFehler : public std::exception {
public:
    // The last four: a smaller copy could only be had by giving up something the file has, so none was
    // made.
    enum class Fall { zuWenige, nichtGeschrieben, unlesbar, schutz, pdfa, anhang, ansicht };
    explicit PDFFehler(Fall fall) : fall_(fall) {}
    Fall fall() const { return fall_; }
    const char* what() const noexcept override;
    // What the file's row says for the four cases of a copy not made, as a German source text; none for
    // the others, which the row shows as an unreadable file.
    std::optional<QString> grund() const;
    static const std::vector<Fall>& verluste();
    bool operator==(const PDFFehler&) const = default;

private:
    Fall fall_;
};

// Outcome of shrinking one file.
namespace pdfkleiner {
struct Kleiner {
    Pfad ziel;
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    int weg = 0; // 1 lossless, 2 screen-optimised
    bool aufSchreibtisch = false;
    bool operator==(const Kleiner&) const = default;
};
struct Belassen {
    bool operator==(const Belassen&) const = default;
};
} // namespace pdfkleiner

using PDFKleiner = std::variant<pdfkleiner::Kleiner, pdfkleiner::Belassen>;

// Where the engine finds its outside programs and how long each may run. The application always uses
// `standard()` (the core's bin folder, 300 s); tests point it at stand-in programs.
struct PDFProgramme {
    std::function<Pfad(const QString& name)> url;
    std::chrono::milliseconds zeitlimit{std::chrono::seconds(300)};
    static PDFProgramme standard();
};

// What the collection learns of a new file in one look: its state and, when readable, its thumbnail.
struct PDFBlick {
    PDFStand stand;
    QImage vorschau;
};

class PDFWerk final {
public:
    PDFWerk() = delete;

    using Weg1 = std::function<void(const Pfad& ein, const Pfad& aus)>;
    using Weg2 = std::function<bool(const Pfad& ein, const Pfad& aus)>;

    // How long the reader may take to open a file with its form and render a thumbnail of it. The tab
    // waits for this, one file after the other; a file that takes longer counts as unreadable.
    static constexpr std::chrono::seconds ladezeit{5};
    // How long it may take to read the text of every page of a file to shrink, or of a candidate.
    static constexpr std::chrono::seconds pruefzeit{300};

    // Unreadable also when the reader does not finish within `ladezeit`.
    static PDFStand stand(const Pfad& datei);

    // The first page fitted into `groesse` (points, one pixel per point); a null image when the file
    // does not open, is locked, has no page or does not render within `ladezeit`.
    static QImage vorschau(const Pfad& datei, QSizeF groesse);

    // `stand` and `vorschau` in one run of the reader.
    static PDFBlick blick(const Pfad& datei, QSizeF groesse);

    // The top of the first page as a `kante` × `kante` square, for the file thumbnails of lists and cards;
    // null as `vorschau`.
    static QImage vorschauQuadrat(const Pfad& datei, int kante);

    // Merges the readable inputs in order into one new file named after the first readable one.
    // Throws PDFFehler.
    static PDFErgebnis fuegeZusammen(const std::vector<Pfad>& dateien, const Pfad& schreibtisch,
                                     const QString& zusatz,
                                     const PDFProgramme& programme = PDFProgramme::standard());

    // Writes the smaller verified rewrite next to the file when it is at least 1 % smaller. The work folder
    // goes inside `arbeitsordner`. Throws PDFFehler, or std::system_error when it cannot be made.
    static PDFKleiner verkleinere(const Pfad& datei, const Pfad& schreibtisch, const QString& zusatz,
                                  const Pfad& arbeitsordner, const Weg1& weg1 = standardWeg1(),
                                  const Weg2& weg2 = standardWeg2());

    // Lossless rewrite by qpdf; throws the tool runner's error.
    static void qpdfVerlustfrei(const Pfad& ein, const Pfad& aus,
                                const PDFProgramme& programme = PDFProgramme::standard());

    // Puts a copy of `ein` under the encryption of `vorbild` (its permissions, keys and owner password, all
    // taken from that file and never known here); throws the tool runner's error.
    static void verschluesseleWie(const Pfad& ein, const Pfad& vorbild, const Pfad& aus,
                                  const PDFProgramme& programme = PDFProgramme::standard());

    // Screen-optimised rewrite (Ghostscript's pdfwrite with the /screen settings); true when the output
    // was written.
    static bool pdfkitFuerBildschirm(const Pfad& ein, const Pfad& aus,
                                     const PDFProgramme& programme = PDFProgramme::standard());

private:
    static Weg1 standardWeg1();
    static Weg2 standardWeg2();
};

} // namespace zorvik
