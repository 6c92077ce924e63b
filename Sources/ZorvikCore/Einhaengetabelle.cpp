/*
 * Decodes the octal escapes of a mount table's path field in one pass over its bytes.
 */
#include "Einhaengetabelle.hpp"

namespace zorvik::Einhaengetabelle {

// "a\040b" becomes "a b": 0, 4, 0 give 32. A decoded backslash is not read again, so "\134040"
// yields "\040".
QByteArray pfad(const QByteArray& feld) {
    QByteArray ergebnis;
    ergebnis.reserve(feld.size());
    const auto oktal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < feld.size(); ++i) {
        if (feld[i] == '\\' && i + 3 < feld.size() && oktal(feld[i + 1]) && oktal(feld[i + 2]) &&
            oktal(feld[i + 3])) {
            ergebnis += char(((feld[i + 1] - '0') << 6) | ((feld[i + 2] - '0') << 3) | (feld[i + 3] - '0'));
            i += 3;
            continue;
        }
        ergebnis += feld[i];
    }
    return ergebnis;
}

} // namespace zorvik::Einhaengetabelle
