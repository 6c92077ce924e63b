// Shrinks one film in place, as the session does, and reports the outcome and the peak memory of this
// process and of the programs it started, so that a test can weigh them against the budget it logged.
//
//   film_speicher DATEI ORDNER VOREINSTELLUNG
//       ORDNER takes the journal and the Trash; VOREINSTELLUNG is "teilen", "klein" or "zielgroesse"
//       (half the file's size). Prints "ersetzt VORHER NACHHER", "belassen GRUND" or "fehler TEXT" on its
//       first line, then "speicher SELBST KINDER RUHE" in KB: this process's peak, the largest own peak of
//       any program it started (sampled while it runs) and what this process held when the film's share
//       of the memory account was taken (the budget less the account's frame then; 0 without a share), then the
//       re-encoder's line about its memory budget (empty when it logged none).

#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Verkleinerung.hpp"

#include "../Support/Prozessspeicher.hpp"

#include "Speicherbudget.hpp"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

using namespace zorvik;

namespace {
QString budgetZeile;
std::int64_t rahmen = -1; // the account's frame when the film took its share

void fange(QtMsgType, const QMessageLogContext& kontext, const QString& text) {
    if (!kontext.category)
        return;
    if (QByteArray(kontext.category) == "zorvik.video")
        budgetZeile = text;
    static const QRegularExpression anteil(QStringLiteral("^Konto: Film nimmt .* von (\\d+) Bytes$"));
    if (const auto t = anteil.match(text); t.hasMatch() && rahmen < 0)
        rahmen = t.captured(1).toLongLong();
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    QLoggingCategory::setFilterRules(QStringLiteral("zorvik.speicher.debug=true"));
    qInstallMessageHandler(fange);
    const Pfad datei = argv[1];
    const Pfad ordner = argv[2];
    const std::string wahl = argv[3];
    std::filesystem::create_directories(ordner / "korb");
    Journal journal(ordner / "journal.json", 1000, QStringLiteral("film_speicher"));
    const OrdnerPapierkorb korb(ordner / "korb");
    const VideoVoreinstellung voreinstellung = wahl == "klein"         ? VideoVoreinstellung::klein
                                               : wahl == "zielgroesse" ? VideoVoreinstellung::zielgroesse
                                                                       : VideoVoreinstellung::teilen;
    const std::int64_t ziel = static_cast<std::int64_t>(std::filesystem::file_size(datei) / 2);
    test::Prozessspeicher messung;
    std::string zeile;
    try {
        const Ersetzung r = ersetzeVideo(datei, voreinstellung, VideoQualitaet::hoechste, ziel, false,
                                         QUuid::createUuid(), korb, journal, nullptr, {});
        if (const auto* e = std::get_if<ersetzung::Ersetzt>(&r)) {
            zeile = "ersetzt " + std::to_string(e->vorher) + " " + std::to_string(e->nachher);
        } else if (const auto* b = std::get_if<ersetzung::Belassen>(&r)) {
            const auto* u = std::get_if<ergebnis::Unveraendert>(&b->ergebnis);
            zeile = "belassen " + (u ? u->grund.toStdString() : "#" + std::to_string(b->ergebnis.index()));
        } else {
            zeile = "ort";
        }
    } catch (const std::exception& f) {
        zeile = std::string("fehler ") + f.what();
    }
    messung.beende();
    const long ruhe = rahmen < 0 ? 0 : long((Speicherbudget::jetzt().bytes - rahmen) / 1024);
    std::printf("%s\nspeicher %ld %ld %ld\n%s\n", zeile.c_str(), messung.selbstKb(), messung.kinderKb(), ruhe,
                budgetZeile.toStdString().c_str());
    return 0;
}
