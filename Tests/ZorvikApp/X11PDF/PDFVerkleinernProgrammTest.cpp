// The real program shrinks PDFs that carry more than pages, handed over in one "open with" and shrunk
// from the PDF tab with default settings: a restricted file's copy keeps its permissions under the
// original's encryption and owner password, a PDF/A file's copy its identification and output intent, an
// attachment-bearing one its attachments, an annotated one its look; a file whose smaller copy could only
// be had by losing one of these gets none and stays in the list as a readable file.

#include "Frist.hpp"
#include "PDF/PDFWerk.hpp"
#include "PDFfixtures.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "../X11Panel/Panelhilfe.hpp"

#include <QColor>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

Testschreibtisch::Wahl mitLeiste() {
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    return wahl;
}

// Whether the program runs its PDF reader now.
bool liestGerade(qint64 programm) {
    std::error_code fehler;
    const Pfad aufgaben = "/proc/" + std::to_string(programm) + "/task";
    for (std::filesystem::directory_iterator it(aufgaben, fehler), ende; !fehler && it != ende;
         it.increment(fehler))
        for (const QByteArray& kind : liesDatei(it->path() / "children").split(' '))
            if (const int pid = kind.trimmed().toInt();
                pid > 0 &&
                liesDatei(Pfad("/proc/" + std::to_string(pid) + "/comm")).trimmed() == "zorvik-pdf")
                return true;
    return false;
}

// Pixels of the unreadable chip's red text in the stretch of a row left of its remove button.
int rotImChipFeld(const QImage& schirm, QPoint entfernen) {
    int rot = 0;
    const QRect feld(entfernen.x() - 130, entfernen.y() - 10, 110, 20);
    for (int y = feld.top(); y <= feld.bottom(); ++y)
        for (int x = feld.left(); x <= feld.right(); ++x) {
            const QColor c = schirm.pixelColor(x, y);
            rot += c.red() > 120 && c.red() > c.green() + 60 && c.red() > c.blue() + 60;
        }
    return rot;
}

enum class Art { beschraenkt, pdfa, anhang, anmerkungen };
struct Fall {
    std::string name;
    Art art;
    int zahl; // key bits, or the PDF/A part
};

TEST(X11PDFVerkleinern, KopienBehaltenSchutzKennungAnhaengeUndAnsichtOderEsGibtKeine) {
    Testordner ordner;
    Testschreibtisch schreibtisch{mitLeiste()};
    Zorviklauf lauf{panelUmgebung(schreibtisch)};

    const std::vector<Fall> faelle{
        {"Beschraenkt40", Art::beschraenkt, 40},
        {"Beschraenkt128", Art::beschraenkt, 128},
        {"Beschraenkt256", Art::beschraenkt, 256},
        {"PDFA1b", Art::pdfa, 1},
        {"PDFA2b", Art::pdfa, 2},
        {"Anhang", Art::anhang, 0},
        {"Anmerkungen", Art::anmerkungen, 0},
    };
    std::vector<Pfad> dateien;
    std::filesystem::create_directories(ordner / "eingang");
    for (const Fall& f : faelle) {
        // A large noise image on the first page: only the screen rewrite makes these files much smaller.
        PDFBau bau{{{QString::fromStdString(f.name + " Seite eins")}, {"Seite zwei"}}, true};
        bau.anhang = f.art == Art::anhang;
        bau.anmerkungen = f.art == Art::anmerkungen;
        const Pfad roh = ordner.schreibe("roh/" + f.name + ".pdf", baueMinimalPDF(bau));
        const Pfad datei = ordner / ("eingang/" + f.name + ".pdf");
        if (f.art == Art::beschraenkt)
            beschraenkePDF(roh, datei, f.zahl);
        else if (f.art == Art::pdfa)
            pdfaPDF(roh, datei, f.zahl);
        else
            std::filesystem::copy_file(roh, datei);
        dateien.push_back(datei);
    }

    QDBusConnection bus =
        QDBusConnection::connectToBus(schreibtisch.busAdresse(), QStringLiteral("x11pdf-verkleinern"));
    ASSERT_TRUE(
        lauf.warteBis([&] { return bus.interface()->isServiceRegistered(bundleKennung()).value(); }, 60s))
        << lauf.ausgabe().toStdString();
    ASSERT_TRUE(oeffneUeberBus(schreibtisch, QStringLiteral("x11pdf-verkleinern-1"), dateien));

    // The tab reads the files one after the other; a job takes only the ones read.
    const auto knopf = panelknopf(lauf, schreibtisch, t(QStringLiteral("Verkleinern")));
    ASSERT_TRUE(knopf) << lauf.ausgabe().toStdString();
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            if (liestGerade(lauf.pid()))
                still.restart();
            return still.elapsed() > 2000;
        },
        60s));
    const qsizetype ab = lauf.ausgabe().size();
    klick(schreibtisch, *knopf);

    const auto kopie = [&](const Fall& f) {
        return ordner / ("eingang/" + f.name + " " + t(QStringLiteral("verkleinert")).toStdString() + ".pdf");
    };
    const auto entfernen = [&](const Fall& f) {
        return t(QStringLiteral("%@ entfernen"), {QString::fromStdString(f.name + ".pdf")});
    };
    // The job ends with one change of the list: the rows of the files it made smaller go, and the panel
    // lays out anew. Every file is then either shrunk or still listed.
    const auto erledigt = [&](const Fall& f) {
        const QString neu = lauf.ausgabe().mid(ab);
        const qsizetype letzte = neu.lastIndexOf(QStringLiteral("Fenster bei"));
        return std::filesystem::exists(kopie(f)) || (letzte >= 0 && neu.indexOf(entfernen(f), letzte) >= 0);
    };
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            const QString neu = lauf.ausgabe().mid(ab);
            const qsizetype letzte = neu.lastIndexOf(QStringLiteral("Fenster bei"));
            const bool listeGeaendert = letzte >= 0 && neu.indexOf(entfernen(faelle.front()), letzte) < 0 &&
                                        neu.indexOf(QStringLiteral("Knopf: "), letzte) >= 0;
            return listeGeaendert && std::all_of(faelle.begin(), faelle.end(), erledigt);
        },
        grosszuegig(300s)))
        << lauf.ausgabe().mid(ab).toStdString();
    const QImage schirm = schreibtisch.bildschirm();
    bild(schreibtisch, QStringLiteral("pdf-verkleinert"));

    for (std::size_t i = 0; i < faelle.size(); ++i) {
        const Fall& f = faelle[i];
        const Pfad& datei = dateien[i];
        SCOPED_TRACE(f.name);
        if (!std::filesystem::exists(kopie(f))) {
            // No copy: the file stays listed as readable (no "unreadable" chip would be right for it), and
            // only where a copy could lose something.
            std::cout << f.name << ": no copy" << std::endl;
            EXPECT_NE(f.art, Art::beschraenkt) << "the original's encryption can always be put back";
            const auto weg = knopfOrt(lauf.ausgabe(), entfernen(f));
            ASSERT_TRUE(weg);
            EXPECT_EQ(rotImChipFeld(schirm, *weg), 0) << "shown as unreadable";
            continue;
        }
        std::cout << f.name << ": " << std::filesystem::file_size(datei) << " -> "
                  << std::filesystem::file_size(kopie(f)) << " bytes" << std::endl;
        const QByteArray original = offenesPDF(datei);
        const QByteArray verkleinert = offenesPDF(kopie(f));
        // Every copy renders its first page as the original does.
        EXPECT_LE(groessteAbweichung(ersteSeiteGrau(datei), ersteSeiteGrau(kopie(f))), 24);
        switch (f.art) {
        case Art::beschraenkt:
            EXPECT_EQ(schutzVon(kopie(f)), schutzVon(datei));
            EXPECT_TRUE(schutzVon(kopie(f)).contains("Supplied password is owner password"));
            break;
        case Art::pdfa: {
            const QRegularExpression kennung(QString("pdfaid:part\\s*(=\\s*['\"]|>)\\s*%1").arg(f.zahl));
            EXPECT_TRUE(QString::fromLatin1(original).contains(kennung));
            EXPECT_TRUE(QString::fromLatin1(verkleinert).contains(kennung));
            EXPECT_TRUE(verkleinert.contains("/OutputIntents"));
            break;
        }
        case Art::anhang:
            EXPECT_TRUE(ausgabe("qpdf", {"--list-attachments", pfadText(kopie(f))}).contains("beilage.txt"));
            EXPECT_TRUE(verkleinert.contains("Beilage zum Bericht"));
            EXPECT_TRUE(verkleinert.contains("Notiz am Rand"));
            break;
        case Art::anmerkungen:
            break;
        }
    }
}

} // namespace
} // namespace zorvik
