// Runs the move of an app folder into ~/Applications the way the app does and kills itself in a chosen
// step, for tests of what the next start finds. Arguments: the app folder, the step: "kopie" (halfway
// through the copy), "sync" (all bytes written, before the sync), "platzieren" (the checked copy under
// the swap name), "verweise" (placed, its entries not yet written; also after the swap with an older app).

#include "Installation/Verschieben.hpp"

#include <QCoreApplication>

#include <csignal>
#include <memory>

using namespace zorvik;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QByteArray schritt(argv[2]);
    const auto stirb = [] { ::raise(SIGKILL); };
    Verschiebeschicht schicht = Verschiebeschicht::standard();
    schicht.bundleID = QString::fromLatin1(releaseKennung);
    if (schritt == "kopie") {
        schicht.fortschritt = [stirb](int prozent) {
            if (prozent >= 15)
                stirb();
        };
    } else if (schritt == "sync") {
        schicht.kopiere = [stirb](const Pfad& quelle, const Pfad& ziel, const Verschiebeschicht::Melde&) {
            const std::uintmax_t alle = Verschieben::groesse(quelle);
            auto bisher = std::make_shared<std::uintmax_t>(0);
            Verschieben::kopiereOrdner(quelle, ziel, [stirb, alle, bisher](std::uintmax_t bytes) {
                if ((*bisher += bytes) >= alle)
                    stirb();
            });
        };
    } else if (schritt == "platzieren") {
        schicht.setzeEin = [stirb](const Pfad& neu, const Pfad& ziel) {
            Verschieben::setzeEin(neu, ziel);
            if (ziel.filename() == Verschieben::ersatzName)
                stirb();
        };
    } else if (schritt == "verweise") {
        schicht.verweise = [stirb](const Pfad&) { stirb(); };
    } else {
        return 2;
    }
    schicht.neustart = [](const Pfad&, const std::optional<Pfad>&) {};
    schicht.beende = [] {};
    const auto fehler = Verschieben::fuehreAus(Pfad(argv[1]), schicht);
    if (fehler)
        std::fprintf(stderr, "%s\n", qPrintable(*fehler));
    return 1;
}
