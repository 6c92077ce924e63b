// Shrinks one image in place, as the session does, and reports the outcome and the peak memory of this
// process and of the encoder programs it started, so that a test can weigh them together.
//
//   bild_speicher DATEI ORDNER [KANTE]
//       ORDNER takes the journal and the Trash; KANTE is the longest-edge limit (none without it).
//       Prints "ersetzt VORHER NACHHER", "belassen GRUND" or "fehler TEXT" on its first line, then
//       "speicher SELBST KINDER" in KB: this process's peak and the largest own peak of any program it
//       started, then the pipeline's own line about its memory
//       budget and the way it chose (empty when it chose none), then "spitze GESAMT" in KB: the highest
//       sum of this process's and its programs' resident memory, sampled every 10 milliseconds while the
//       image shrinks.

#include "Bild/Bilddaten.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"

#include "../Support/Prozessspeicher.hpp"

#include <QLoggingCategory>
#include <QUuid>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

using namespace zorvik;

namespace {
QString budgetZeile;

void fange(QtMsgType, const QMessageLogContext& kontext, const QString& text) {
    if (kontext.category && QByteArray(kontext.category) == "zorvik.speicher" &&
        text.startsWith(QLatin1String("Speicherbudget")))
        budgetZeile = text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4)
        return 2;
    Bilddaten::vipsVorbereiten(argv[0]);
    QLoggingCategory::setFilterRules(QStringLiteral("zorvik.speicher.debug=true"));
    qInstallMessageHandler(fange);
    const Pfad datei = argv[1];
    const Pfad ordner = argv[2];
    std::filesystem::create_directories(ordner / "korb");
    const std::optional<int> kante = argc == 4 ? std::optional<int>(std::stoi(argv[3])) : std::nullopt;
    test::Prozessspeicher messung;
    Journal journal(ordner / "journal.json", 1000, QStringLiteral("bild_speicher"));
    const OrdnerPapierkorb korb(ordner / "korb");
    std::string zeile;
    try {
        const Ersetzung r = ersetze(datei, true, false, kante, false, QUuid::createUuid(), korb, journal);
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
    std::printf("%s\nspeicher %ld %ld\n%s\nspitze %ld\n", zeile.c_str(), messung.selbstKb(),
                messung.kinderKb(), budgetZeile.toStdString().c_str(), messung.gesamtKb());
    return 0;
}
