#include "PNG.hpp"

#include "Kodierer.hpp"

#include <system_error>

namespace zorvik::PNG {

std::vector<QString> pngquantArgumente(const Pfad& quelle, const Pfad& ziel) {
    return {QStringLiteral("--skip-if-larger"), QStringLiteral("--output"), pfadText(ziel),
            QStringLiteral("--"), pfadText(quelle)};
}

std::vector<QString> oxipngArgumente(const Pfad& ziel) {
    return {QStringLiteral("--quiet"), pfadText(ziel)};
}

Pfad kandidat(const Pfad& quelle, const Pfad& arbeit, bool verlustfrei) {
    const Pfad ziel = arbeit / "zorvik.png";
    // pngquant's 98: the quantised image would not be smaller, so the source goes on as it is.
    if (verlustfrei ||
        Kodierer::starte(QStringLiteral("pngquant"), pngquantArgumente(quelle, ziel), {0, 98}) == 98)
        std::filesystem::copy_file(quelle, ziel, std::filesystem::copy_options::overwrite_existing);
    Kodierer::starte(QStringLiteral("oxipng"), oxipngArgumente(ziel));
    return ziel;
}

} // namespace zorvik::PNG
