// The real program's PDF tab with a PDF whose form poppler would walk for minutes, handed over with two
// plain ones: the plain ones are read shortly after the reader's limit, the form shows as unreadable, the
// tab merges the other two, and quitting while the reader is busy with such a file ends the program at once
// together with the reader.

#include "Frist.hpp"
#include "PDF/PDFWerk.hpp"
#include "PDFfixtures.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "../X11Panel/Panelhilfe.hpp"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QImage>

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

// The reader processes the program runs now.
std::vector<pid_t> leser(qint64 programm) {
    std::vector<pid_t> pids;
    std::error_code fehler;
    const Pfad aufgaben = "/proc/" + std::to_string(programm) + "/task";
    for (std::filesystem::directory_iterator it(aufgaben, fehler), ende; !fehler && it != ende;
         it.increment(fehler))
        for (const QByteArray& kind : liesDatei(it->path() / "children").split(' '))
            if (const int pid = kind.trimmed().toInt();
                pid > 0 && liesDatei(Pfad("/proc/" + std::to_string(pid) + "/comm")).trimmed() == "zorvik-pdf")
                pids.push_back(pid);
    return pids;
}

bool vorbei(pid_t pid) {
    const QByteArray stat = liesDatei(Pfad("/proc/" + std::to_string(pid) + "/stat"));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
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

struct X11PDFReiter : testing::Test {
    Testordner ordner;
    Testschreibtisch schreibtisch{mitLeiste()};
    Zorviklauf lauf{panelUmgebung(schreibtisch)};

    Pfad pdf(const QString& name, int seiten) {
        PDFBau bau;
        bau.seiten.clear();
        for (int i = 1; i <= seiten; ++i)
            bau.seiten.push_back({QStringLiteral("%1 %2").arg(name).arg(i)});
        return ordner.schreibe("eingang/" + name.toStdString() + ".pdf", baueMinimalPDF(bau));
    }
};

TEST_F(X11PDFReiter, FormularDasNichtLaedtHaeltDieAnderenNichtAufUndNichtDasEnde) {
    const Pfad formular = ordner.schreibe("eingang/Formular.pdf", baueVerzweigtesFormularPDF());
    const Pfad offerte = pdf(QStringLiteral("Offerte"), 2);
    const Pfad beilage = pdf(QStringLiteral("Beilage"), 3);

    QDBusConnection bus =
        QDBusConnection::connectToBus(schreibtisch.busAdresse(), QStringLiteral("x11pdf-reiter"));
    ASSERT_TRUE(
        lauf.warteBis([&] { return bus.interface()->isServiceRegistered(bundleKennung()).value(); }, 60s))
        << lauf.ausgabe().toStdString();
    QElapsedTimer uhr;
    uhr.start();
    // The form first: the two after it wait for the reader's limit, not for poppler.
    ASSERT_TRUE(oeffneUeberBus(schreibtisch, QStringLiteral("x11pdf-reiter-1"), {formular, offerte, beilage}));

    // Both plain ones read: the primary button can be pressed. The panel's lines rest a second before.
    const auto zusammen = panelknopf(lauf, schreibtisch, t(QStringLiteral("Zusammenfügen")));
    ASSERT_TRUE(zusammen) << lauf.ausgabe().toStdString();
    const auto gelesen = std::chrono::milliseconds(uhr.elapsed());
    std::cout << "plain PDFs shown after " << gelesen.count() << " ms" << std::endl;
    // Poppler alone would take days over the form.
    EXPECT_LT(gelesen, grosszuegig(PDFWerk::ladezeit + 30s));

    // The form's row carries the red "nicht lesbar" chip, the other two none.
    const QImage schirm = schreibtisch.bildschirm();
    bild(schreibtisch, QStringLiteral("pdf-formular-unlesbar"));
    const auto entfernen = [&](const QString& datei) {
        return knopfOrt(lauf.ausgabe(), t(QStringLiteral("%@ entfernen"), {datei}));
    };
    const auto zeileFormular = entfernen(QStringLiteral("Formular.pdf"));
    const auto zeileOfferte = entfernen(QStringLiteral("Offerte.pdf"));
    const auto zeileBeilage = entfernen(QStringLiteral("Beilage.pdf"));
    ASSERT_TRUE(zeileFormular && zeileOfferte && zeileBeilage) << lauf.ausgabe().toStdString();
    EXPECT_GT(rotImChipFeld(schirm, *zeileFormular), 20);
    EXPECT_EQ(rotImChipFeld(schirm, *zeileOfferte), 0);
    EXPECT_EQ(rotImChipFeld(schirm, *zeileBeilage), 0);

    // The tab goes on: the merge takes the two readable ones and names the result after the first of them.
    klick(schreibtisch, *zusammen);
    const Pfad ziel = offerte.parent_path() / (offerte.stem().native() + " " +
                                               t(QStringLiteral("zusammengefügt")).toStdString() + ".pdf");
    ASSERT_TRUE(lauf.warteBis([&] { return PDFWerk::stand(ziel) == PDFStand(pdfstand::Lesbar{5}); }, 60s))
        << lauf.ausgabe().toStdString();

    // Two more of the kind (the merge took the first out of the list): quitting while the reader is busy
    // with one ends the program without waiting for it, the reader with it.
    const Pfad zweites = ordner / "eingang/Formular 2.pdf";
    std::filesystem::copy_file(formular, zweites);
    const qsizetype ab = lauf.ausgabe().size();
    ASSERT_TRUE(oeffneUeberBus(schreibtisch, QStringLiteral("x11pdf-reiter-2"), {formular, zweites}));
    const auto beenden = panelknopf(lauf, schreibtisch, t(QStringLiteral("Beenden")), ab);
    ASSERT_TRUE(beenden) << lauf.ausgabe().toStdString();
    const std::vector<pid_t> lesend = leser(lauf.pid());
    ASSERT_FALSE(lesend.empty()) << "no reader at work when quitting";
    uhr.restart();
    klick(schreibtisch, *beenden);
    // The reader would go on for days: a quit that waited for it would not end.
    const auto code = lauf.ende(grosszuegig(20s));
    const auto dauer = std::chrono::milliseconds(uhr.elapsed());
    EXPECT_EQ(code, 0) << lauf.ausgabe().toStdString();
    std::cout << "quit with the reader at work after " << dauer.count() << " ms" << std::endl;
    for (const pid_t pid : lesend)
        EXPECT_TRUE(vorbei(pid)) << pid;
}

} // namespace
} // namespace zorvik
