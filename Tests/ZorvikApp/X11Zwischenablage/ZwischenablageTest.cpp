// Shrinking the clipboard's image on the real X server, with xclip as the other application that owns the
// clipboard before, reads it after, and changes it in the middle of a run.

#include "../Aufnahmeauftraege/Aufnahmeaufbau.hpp"
#include "Bild/Bilddaten.hpp"
#include "Bildfixtures.hpp"
#include "Bildwegfixtures.hpp"
#include "Sitzung/X11Zwischenablage.hpp"
#include "Testordner.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#include <tuple>

namespace zorvik {
namespace {

using test::Aufnahmeaufbau;
using test::warte;
using test::warteBis;
using namespace std::chrono_literals;

// xclip serving one type on the clipboard, in the foreground so that the test can end it.
class Xclip {
public:
    Xclip(const QString& typ, const Pfad& datei) {
        bool gemeldet = false;
        const auto verbindung = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                                                 [&] { gemeldet = true; });
        prozess_.start(QStringLiteral("xclip"),
                       {"-quiet", "-selection", "clipboard", "-t", typ, "-i", pfadText(datei)});
        EXPECT_TRUE(prozess_.waitForStarted());
        // Ready once this process has seen the change and the clipboard offers the type.
        EXPECT_TRUE(warteBis([&] {
            if (!gemeldet)
                return false;
            const QMimeData* d = QGuiApplication::clipboard()->mimeData();
            return d && d->formats().contains(typ);
        }));
        QObject::disconnect(verbindung);
    }
    ~Xclip() {
        if (prozess_.state() != QProcess::NotRunning) {
            prozess_.kill();
            prozess_.waitForFinished();
        }
    }

private:
    QProcess prozess_;
};

// What another application reads from the clipboard now. The event loop runs meanwhile, because the
// clipboard may be ours and must answer.
QByteArray liesMitXclip(const QString& typ) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", typ});
    EXPECT_TRUE(warteBis([&] { return p.state() == QProcess::NotRunning; }));
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

QStringList ziele() {
    return QString::fromUtf8(liesMitXclip(QStringLiteral("TARGETS"))).split('\n', Qt::SkipEmptyParts);
}

struct Zwischenablage : testing::Test {
    Aufnahmeaufbau a;
    QClipboard& ablage = *QGuiApplication::clipboard();
    Pfad png = test::bildweg::bildschirmPNG(a.ordner / "s.png", 1440, 900);
    QByteArray pngBytes = test::liesDatei(png);

    const Eintrag* letztesErgebnis() const {
        static thread_local Eintrag e;
        const auto fertig = a.alle<meldung::Fertig>();
        if (fertig.empty())
            return nullptr;
        e = fertig.back().eintrag;
        return &e;
    }
};

TEST_F(Zwischenablage, EinPNGKommtKleinerZurueckUndDieBilanzSteigt) {
    Xclip xclip(QStringLiteral("image/png"), png);
    auto sitzung = a.sitzung();

    ASSERT_TRUE(warte(sitzung->verkleinereZwischenablage(ablage)));

    const QByteArray zurueck = liesMitXclip(QStringLiteral("image/png"));
    ASSERT_FALSE(zurueck.isEmpty());
    EXPECT_LT(zurueck.size(), pngBytes.size());
    EXPECT_TRUE(zurueck.startsWith("\x89PNG"));
    EXPECT_EQ(test::bildweg::masse(a.ordner.schreibe("zurueck.png", zurueck)), std::make_pair(1440, 900));
    EXPECT_EQ(sitzung->heute().fertig, 1);
    EXPECT_EQ(sitzung->heute().verkleinert, 1);
    EXPECT_EQ(sitzung->heute().vorher, pngBytes.size());
    EXPECT_EQ(sitzung->heute().nachher, zurueck.size());
    const Eintrag* e = letztesErgebnis();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->zustand, Zustand(zustand::Aufgenommen{pngBytes.size(), zurueck.size()}));
    EXPECT_EQ(e->datei, Pfad("Zwischenablage.png"));
    EXPECT_EQ(e->png, zurueck);
    EXPECT_TRUE(e->ohneDatei);
    EXPECT_FALSE(e->ergebnis);
    EXPECT_TRUE(sitzung->alle().isEmpty()) << "Ergebnisse der Zwischenablage kommen nicht in die Liste";
    EXPECT_FALSE(sitzung->ablageLaeuft());
}

TEST_F(Zwischenablage, EinTIFFKommtAlsPNGZurueck) {
    test::fuehreAus(QStringLiteral("vips"), {"copy", pfadText(png), pfadText(a.ordner / "s.tiff")});
    Xclip xclip(QStringLiteral("image/tiff"), a.ordner / "s.tiff");
    auto sitzung = a.sitzung();

    ASSERT_TRUE(warte(sitzung->verkleinereZwischenablage(ablage)));

    const QStringList typen = ziele();
    EXPECT_TRUE(typen.contains("image/png")) << typen.join(' ').toStdString();
    EXPECT_FALSE(typen.contains("image/tiff")) << typen.join(' ').toStdString();
    const QByteArray zurueck = liesMitXclip(QStringLiteral("image/png"));
    EXPECT_TRUE(zurueck.startsWith("\x89PNG"));
    const Eintrag* e = letztesErgebnis();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->datei, Pfad("Zwischenablage.png"));
    EXPECT_EQ(e->png, zurueck);
}

TEST_F(Zwischenablage, EinJPEGKommtAlsJPEGZurueckOhneBildFuerDieListe) {
    const Pfad foto = test::bildweg::fotoJPEG(a.ordner / "f.jpg", 1600, 1200, 95);
    Xclip xclip(QStringLiteral("image/jpeg"), foto);
    auto sitzung = a.sitzung();

    ASSERT_TRUE(warte(sitzung->verkleinereZwischenablage(ablage)));

    EXPECT_EQ(ziele().filter(QStringLiteral("image/")), QStringList{QStringLiteral("image/jpeg")});
    const QByteArray zurueck = liesMitXclip(QStringLiteral("image/jpeg"));
    EXPECT_LT(zurueck.size(), test::liesDatei(foto).size());
    const Eintrag* e = letztesErgebnis();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->datei, Pfad("Zwischenablage.jpg"));
    EXPECT_FALSE(e->png);
}

TEST_F(Zwischenablage, EineAenderungWaehrendDesLaufsBleibt) {
    Xclip xclip(QStringLiteral("image/png"), png);
    auto sitzung = a.sitzung();
    std::atomic<bool> begonnen{false};
    std::promise<void> weiter;
    auto weiterSignal = weiter.get_future().share();
    sitzung->verkleinereAblage = [&, weiterSignal](const Sitzung::Ablagearbeit& arbeit) {
        auto aus = Bilddaten::verkleinere(arbeit.daten, arbeit.endung, arbeit.positionEntfernen,
                                          arbeit.halbieren, arbeit.laengsteKante, arbeit.heicZuJPG);
        begonnen = true;
        weiterSignal.wait();
        return aus;
    };

    const auto lauf = sitzung->verkleinereZwischenablage(ablage);
    ASSERT_TRUE(lauf);
    ASSERT_TRUE(warteBis([&] { return begonnen.load(); }));
    // A second request starts nothing, but says that one runs: the first may wait long for memory.
    EXPECT_FALSE(sitzung->verkleinereZwischenablage(ablage)) << "ein zweiter Aufruf während des Laufs";
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Zwischenablage wird schon verkleinert")});

    const Pfad anderes = a.ordner.schreibe("anderes.jpg", test::jpegMitQualitaet(90));
    Xclip neuer(QStringLiteral("image/jpeg"), anderes);
    weiter.set_value();
    ASSERT_TRUE(warte(lauf));

    EXPECT_EQ(liesMitXclip(QStringLiteral("image/jpeg")), test::liesDatei(anderes));
    EXPECT_FALSE(ziele().contains("image/png"));
    ASSERT_FALSE(a.hinweise().empty());
    EXPECT_EQ(a.hinweise().back(), QStringLiteral("Zwischenablage inzwischen geändert"));
    EXPECT_EQ(sitzung->heute().fertig, 0);
    EXPECT_FALSE(letztesErgebnis());
}

TEST_F(Zwischenablage, EinGescheitertesSchreibenStelltDieAltenBytesWiederHer) {
    Xclip xclip(QStringLiteral("image/png"), png);
    auto sitzung = a.sitzung();
    sitzung->schreibeAblage = [](QClipboard&, QMimeData* inhalt) {
        delete inhalt;
        return false;
    };

    ASSERT_TRUE(warte(sitzung->verkleinereZwischenablage(ablage)));

    EXPECT_EQ(liesMitXclip(QStringLiteral("image/png")), pngBytes);
    ASSERT_FALSE(a.hinweise().empty());
    EXPECT_EQ(a.hinweise().back(), QStringLiteral("Zwischenablage gescheitert"));
    EXPECT_EQ(sitzung->heute().fertig, 0);
    EXPECT_EQ(sitzung->heute().vorher, 0);
}

TEST_F(Zwischenablage, EineKopierteDateiIstKeinBildAuchMitBilddaten) {
    auto* daten = new QMimeData;
    daten->setUrls({QUrl::fromLocalFile(pfadText(png))});
    daten->setData(QStringLiteral("image/png"), pngBytes);
    ablage.setMimeData(daten);
    auto sitzung = a.sitzung();

    EXPECT_FALSE(sitzung->verkleinereZwischenablage(ablage));
    EXPECT_EQ(a.hinweise(), std::vector<QString>{QStringLiteral("Kein Bild in der Zwischenablage")});
    EXPECT_FALSE(sitzung->ablageLaeuft());
    EXPECT_EQ(liesMitXclip(QStringLiteral("image/png")), pngBytes);
}

// Another client that owns the clipboard (ablage_anbieter), started and ready, ended with the object. One
// that dawdles hands a large content over in small pieces until it is told to go on.
class Anbieter {
public:
    Anbieter(const Pfad& datei, const QString& typ, bool zaudern = false) {
        if (zaudern) {
            QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
            umgebung.insert(QStringLiteral("ZAUDERN"), QStringLiteral("1"));
            prozess_.setProcessEnvironment(umgebung);
        }
        prozess_.start(pfadText(test::testprogramm("ablage_anbieter")), {pfadText(datei), typ});
        EXPECT_TRUE(warteBis([&] { return meldet("bereit"); }));
    }
    bool meldet(const char* text) {
        ausgabe_ += QString::fromUtf8(prozess_.readAllStandardOutput());
        return ausgabe_.contains(QLatin1String(text));
    }
    void weiter() { prozess_.write("weiter\n"); }
    ~Anbieter() {
        ::kill(pid_t(prozess_.processId()), SIGCONT);
        prozess_.kill();
        prozess_.waitForFinished();
    }
    qint64 pid() const { return prozess_.processId(); }

private:
    QProcess prozess_;
    QString ausgabe_;
};

// The reader of another client's clipboard on a connection of its own: a content in one piece and one in
// many (INCR) come whole, a copied file is no image, and an owner that stops answering gives none.
TEST_F(Zwischenablage, AufEigenerVerbindungGelesen) {
    const Pfad gross = a.ordner / "gross.png";
    test::fuehreAus(QStringLiteral("vips"), {"copy", pfadText(png), pfadText(gross) + "[compression=0]"});
    const QByteArray grossBytes = test::liesDatei(gross);
    ASSERT_GT(grossBytes.size(), 3 * 1024 * 1024) << "many pieces";
    const QByteArray anzeige = qgetenv("DISPLAY");
    for (const auto& [datei, bytes] : {std::pair{png, pngBytes}, std::pair{gross, grossBytes}}) {
        SCOPED_TRACE(datei.filename().string());
        Anbieter anbieter(datei, QStringLiteral("image/png"));
        auto fertig = std::async(std::launch::async, [&] { return X11Zwischenablage::lies(anzeige); });
        // The owner may be this process's neighbour on the event loop: it keeps running meanwhile.
        ASSERT_TRUE(warteBis([&] { return fertig.wait_for(0s) == std::future_status::ready; }));
        const auto bild = fertig.get();
        ASSERT_TRUE(bild);
        EXPECT_EQ(bild->endung, QStringLiteral("png"));
        EXPECT_EQ(bild->daten, bytes);
    }
    {
        const Pfad liste =
            a.ordner.schreibe("liste.txt", QUrl::fromLocalFile(pfadText(png)).toEncoded() + "\n");
        Anbieter anbieter(liste, QStringLiteral("text/uri-list"));
        EXPECT_FALSE(X11Zwischenablage::lies(anzeige));
    }
    {
        Anbieter anbieter(png, QStringLiteral("image/png"));
        ::kill(pid_t(anbieter.pid()), SIGSTOP);
        EXPECT_FALSE(X11Zwischenablage::lies(anzeige, 300ms));
    }
    // An owner that gets no CPU for seconds, as on a busy machine, is slow, not gone: its image still comes,
    // whether it stalls before its answer or between two pieces.
    for (const auto& [datei, bytes, vorDerAntwort] :
         {std::tuple{png, pngBytes, true}, std::tuple{gross, grossBytes, false}}) {
        SCOPED_TRACE(datei.filename().string());
        Anbieter anbieter(datei, QStringLiteral("image/png"), !vorDerAntwort);
        const auto pid = pid_t(anbieter.pid());
        if (vorDerAntwort)
            ::kill(pid, SIGSTOP);
        auto fertig = std::async(std::launch::async, [&] { return X11Zwischenablage::lies(anzeige); });
        if (!vorDerAntwort) {
            ASSERT_TRUE(warteBis([&] { return anbieter.meldet("begonnen"); }));
            ::kill(pid, SIGSTOP);
        }
        std::this_thread::sleep_for(8s);
        ::kill(pid, SIGCONT);
        anbieter.weiter();
        ASSERT_TRUE(warteBis([&] { return fertig.wait_for(0s) == std::future_status::ready; }));
        const auto bild = fertig.get();
        ASSERT_TRUE(bild);
        EXPECT_EQ(bild->daten, bytes);
    }
}

} // namespace
} // namespace zorvik
