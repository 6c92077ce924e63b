// Shrinks images one after the other in place, as the image lane does with a batch, each when the test
// says so, and reports the pipeline's memory log as it comes.
//
//   bild_stapel ORDNER DATEI…
//       ORDNER takes the journal and the Trash. Before each file prints "bereit N" and waits for a line on
//       its input; after it "ersetzt VORHER NACHHER", "belassen GRUND" or "fehler TEXT". Every line of the
//       memory log (category "zorvik.speicher") is printed as "log TEXT" when it comes.

#include "Bild/Bilddaten.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"

#include <QLoggingCategory>
#include <QUuid>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

using namespace zorvik;

namespace {
void fange(QtMsgType, const QMessageLogContext& kontext, const QString& text) {
    if (kontext.category && QByteArray(kontext.category) == "zorvik.speicher") {
        std::printf("log %s\n", text.toStdString().c_str());
        std::fflush(stdout);
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Bilddaten::vipsVorbereiten(argv[0]);
    QLoggingCategory::setFilterRules(QStringLiteral("zorvik.speicher.debug=true"));
    qInstallMessageHandler(fange);
    const Pfad ordner = argv[1];
    std::filesystem::create_directories(ordner / "korb");
    Journal journal(ordner / "journal.json", 1000, QStringLiteral("bild_stapel"));
    const OrdnerPapierkorb korb(ordner / "korb");
    for (int i = 2; i < argc; ++i) {
        std::printf("bereit %d\n", i - 1);
        std::fflush(stdout);
        std::string weiter;
        if (!std::getline(std::cin, weiter))
            return 3;
        std::string zeile;
        try {
            const Ersetzung r =
                ersetze(argv[i], true, false, std::nullopt, false, QUuid::createUuid(), korb, journal);
            if (const auto* e = std::get_if<ersetzung::Ersetzt>(&r)) {
                zeile = "ersetzt " + std::to_string(e->vorher) + " " + std::to_string(e->nachher);
            } else if (const auto* b = std::get_if<ersetzung::Belassen>(&r)) {
                const auto* u = std::get_if<ergebnis::Unveraendert>(&b->ergebnis);
                zeile =
                    "belassen " + (u ? u->grund.toStdString() : "#" + std::to_string(b->ergebnis.index()));
            } else {
                zeile = "ort";
            }
        } catch (const std::exception& f) {
            zeile = std::string("fehler ") + f.what();
        }
        std::printf("%s\n", zeile.c_str());
        std::fflush(stdout);
    }
    return 0;
}
