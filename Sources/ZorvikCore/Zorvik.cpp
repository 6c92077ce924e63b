/*
 * Turns each error case into its German text. The constructor stores the case, builds the text
 * once and keeps it as UTF-8, so what() can return a pointer without allocating.
 */
#include "Zorvik.hpp"

#include <QFile>

namespace zorvik {

// Bytes that do not decode are replaced, so the text may not lead back to the file;
// Kodierer::alsArgument tests for that.
QString pfadText(const Pfad& pfad) { return QFile::decodeName(QByteArray::fromStdString(pfad.native())); }

namespace {
// Merges the lambdas' call operators into one overload set for std::visit; a case added to Fall
// without a lambda in text() does not compile.
template <class... F> struct Ueberladen : F... { using F::operator()...; };
} // namespace

// text() reads fall_, so fall_ must stay declared before utf8_ in the class.
ZorvikFehler::ZorvikFehler(Fall fall) : fall_(std::move(fall)), utf8_(text().toStdString()) {}

QString ZorvikFehler::text() const {
    return std::visit(
        Ueberladen{
            [](const ZielExistiert& f) { return QStringLiteral("Ziel existiert schon: ") + pfadText(f.pfad); },
            [](const WerkzeugFehlt& f) { return QStringLiteral("Werkzeug fehlt im Paket: ") + f.name; },
            [](const WerkzeugFehler& f) {
                // The code can be a signal number: a run refused at quit reads "<name> endete mit
                // Exit-Code 9: Zorvik endet".
                return f.name + QStringLiteral(" endete mit Exit-Code ") + QString::number(f.code) +
                       QStringLiteral(": ") + f.detail;
            },
            [](const Metadaten& f) { return QStringLiteral("Metadaten-Nachzug fehlgeschlagen: ") + f.detail; },
            [](const UnklarerZustand& f) {
                return QStringLiteral("Tausch nicht eindeutig, nichts angefasst: ") + pfadText(f.pfad);
            },
            [](const NichtErreichbar& f) {
                return QStringLiteral("Laufwerk oder Ordner nicht erreichbar: ") + pfadText(f.pfad);
            },
            [](const KeinZugriff& f) { return QStringLiteral("Kein Zugriff auf den Ordner: ") + pfadText(f.pfad); },
            [](const ZielgroesseNichtErreicht&) {
                return QStringLiteral("Zielgrösse auch nach 3 Durchgängen nicht erreicht");
            },
            [](const DateiGeaendert&) { return QStringLiteral("Datei wurde inzwischen geändert"); },
            [](const ErgebnisVeraendert&) { return QStringLiteral("Am Ort liegt nicht mehr Zorviks Ergebnis"); },
            [](const OriginalNichtImPapierkorb&) { return QStringLiteral("Original nicht mehr im Papierkorb"); },
            [](const KeinTausch&) { return QStringLiteral("Kein Tausch im Journal"); },
        },
        fall_);
}

} // namespace zorvik
