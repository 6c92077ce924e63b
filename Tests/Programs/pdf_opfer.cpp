// A process that merges or shrinks PDFs as the PDF tab does and can be killed at a chosen point inside.
//
//   pdf_opfer zusammen N SCHREIBTISCH EINGABE...
//   pdf_opfer verkleinere N SCHREIBTISCH ARBEITSORDNER DATEI
//       N > 0: SIGKILL at the N-th named point of the PDF engine. Prints "fertig PATH" and the number of
//       points passed ("punkte K") when it gets through, "fehler TEXT" when the engine fails.

#include "Tausch/Dateien.hpp"
#include "PDF/PDFWerk.hpp"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace zorvik;

namespace {

long haltNach = 0;
long passiert = 0;

void zaehle(const char*) {
    if (++passiert == haltNach)
        ::kill(::getpid(), SIGKILL);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    const std::string modus = argv[1];
    haltNach = std::stol(argv[2]);
    haltepunkt::aktiv = zaehle;
    const Pfad schreibtisch = argv[3];
    try {
        Pfad ziel;
        if (modus == "zusammen") {
            std::vector<Pfad> eingaben(argv + 4, argv + argc);
            ziel = PDFWerk::fuegeZusammen(eingaben, schreibtisch, QString::fromUtf8("zusammengefügt")).ziel;
        } else if (modus == "verkleinere" && argc == 6) {
            const PDFKleiner k =
                PDFWerk::verkleinere(argv[5], schreibtisch, QStringLiteral("verkleinert"), argv[4]);
            if (const auto* kleiner = std::get_if<pdfkleiner::Kleiner>(&k))
                ziel = kleiner->ziel;
        } else {
            return 2;
        }
        std::printf("fertig %s\npunkte %ld\n", ziel.c_str(), passiert);
    } catch (const std::exception& e) {
        std::printf("fehler %s\n", e.what());
        return 1;
    }
    return 0;
}
