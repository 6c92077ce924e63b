#include "Speicherkonto.hpp"

#include "Bildweg/Ersetze.hpp"
#include "Bildwegfixtures.hpp"
#include "Frist.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"
#include "Video/Verkleinerung.hpp"
#include "Videofixtures.hpp"
#include "Werkzeug/Werkzeug.hpp"

#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t mb = std::int64_t(1) << 20;

// The account's log lines, from every thread.
class Mitschrift {
public:
    Mitschrift() {
        instanz_ = this;
        QLoggingCategory::setFilterRules(QStringLiteral("zorvik.speicher.debug=true"));
        vorher_ = qInstallMessageHandler(fange);
    }
    ~Mitschrift() {
        qInstallMessageHandler(vorher_);
        instanz_ = nullptr;
    }
    Mitschrift(const Mitschrift&) = delete;
    Mitschrift& operator=(const Mitschrift&) = delete;

    QStringList zeilen() {
        const std::lock_guard halt(sperre_);
        return zeilen_;
    }
    int anzahl(const QString& text) { return int(zeilen().filter(text).size()); }
    // Until a line holding `text` came, within the tests' generous bound; false at once after `hoereAuf`.
    bool warteAuf(const QString& text) {
        std::unique_lock halt(sperre_);
        neu_.wait_for(halt, grosszuegig(120s), [&] { return aus_ || !zeilen_.filter(text).isEmpty(); });
        return !zeilen_.filter(text).isEmpty();
    }
    void hoereAuf() {
        {
            const std::lock_guard halt(sperre_);
            aus_ = true;
        }
        neu_.notify_all();
    }

private:
    static void fange(QtMsgType, const QMessageLogContext& kontext, const QString& text) {
        Mitschrift* m = instanz_;
        if (!m || !kontext.category || QByteArray(kontext.category) != "zorvik.speicher")
            return;
        {
            const std::lock_guard halt(m->sperre_);
            m->zeilen_ << text;
        }
        m->neu_.notify_all();
    }

    static inline Mitschrift* instanz_ = nullptr;
    QtMessageHandler vorher_ = nullptr;
    std::mutex sperre_;
    std::condition_variable neu_;
    QStringList zeilen_;
    bool aus_ = false;
};

// The budget forced on the process: `ueber` MB on top of what it holds now, so that the account's frame is
// the same with and without the sanitizers' bookkeeping in the process.
class Vorgabe {
public:
    explicit Vorgabe(std::int64_t ueber) : ruhe_(Speicherkonto::stand().budget.eigen / mb) {
        setze(ueber, ueber);
    }
    ~Vorgabe() { qunsetenv(Speicherbudget::vorgabeVariable); }
    // `jetzt` MB now and `ruhig` at rest; any thread (Qt's environment calls take one lock).
    void setze(std::int64_t jetzt, std::int64_t ruhig) const {
        qputenv(Speicherbudget::vorgabeVariable,
                QByteArray::number(ruhe_ + jetzt) + '/' + QByteArray::number(ruhe_ + ruhig));
    }
    Vorgabe(const Vorgabe&) = delete;
    Vorgabe& operator=(const Vorgabe&) = delete;

private:
    std::int64_t ruhe_;
};

struct Leihe {
    QString verbraucher;
    std::int64_t bytes = 0;
    bool nimmt = false;
    std::int64_t rahmen = 0;
};

std::vector<Leihe> leihen(const QStringList& zeilen) {
    static const QRegularExpression muster(
        QStringLiteral("^Konto: (\\w+) (nimmt|gibt) (\\d+) Bytes.*; verliehen \\d+ von (\\d+) Bytes$"));
    std::vector<Leihe> ergebnis;
    for (const QString& z : zeilen) {
        const auto t = muster.match(z);
        if (t.hasMatch())
            ergebnis.push_back({t.captured(1), t.captured(3).toLongLong(),
                                t.captured(2) == QLatin1String("nimmt"), t.captured(4).toLongLong()});
    }
    return ergebnis;
}

// The most the shares in the log held at once, summed from the shares themselves; checks every share
// against the frame the account logged with it.
std::int64_t hoechstensVerliehen(const QStringList& zeilen) {
    std::int64_t summe = 0, hoechstens = 0;
    for (const Leihe& l : leihen(zeilen)) {
        summe += l.nimmt ? l.bytes : -l.bytes;
        EXPECT_GE(summe, 0);
        if (l.nimmt) {
            EXPECT_LE(summe, l.rahmen) << l.verbraucher.toStdString() << " nimmt " << l.bytes;
        }
        hoechstens = std::max(hoechstens, summe);
    }
    EXPECT_EQ(summe, 0) << "a share never came back";
    return hoechstens;
}

} // namespace

// A way no budget holds is refused at once, without a wait. A share of other work in the process is
// waited for every time: it comes back when that work ends. Memory other programs hold for now is waited
// for once a batch: the next image of the batch meeting the same shortage takes the leaner way at once.
TEST(Speicherkonto, WartetEinmalImStapelAufEineRueckgabe) {
    const Vorgabe vorgabe(400);
    Mitschrift mitschrift;
    const std::int64_t rahmen = Speicherkonto::stand().rahmen();
    ASSERT_GT(rahmen, 300 * mb);
    const std::vector<Speicherkonto::Bedarf> wege{{rahmen / 2, 0}, {rahmen / 8, 0}};
    const auto wartet = [](const char* verbraucher, const char* datei) {
        return QStringLiteral("Konto: %1 wartet auf Speicher für %2").arg(verbraucher, datei);
    };

    EXPECT_FALSE(Speicherkonto::teileZu(QStringLiteral("Bild"), "riesig.png", {{rahmen + mb, 0}}));
    EXPECT_EQ(mitschrift.anzahl(QStringLiteral("wartet")), 0);

    for (const char* datei : {"eins.png", "zwei.png"}) {
        std::promise<void> genommen;
        std::thread andere([&] {
            auto anteil = Speicherkonto::nimm(QStringLiteral("Film"), "film.mp4", rahmen * 3 / 4);
            genommen.set_value();
            ASSERT_TRUE(anteil);
            EXPECT_TRUE(mitschrift.warteAuf(wartet("Bild", datei)));
        });
        genommen.get_future().wait();
        auto bild = Speicherkonto::teileZu(QStringLiteral("Bild"), datei, wege);
        andere.join();
        ASSERT_TRUE(bild) << datei;
        EXPECT_EQ(bild->index, 0u) << datei;
        bild->anteil.gibZurueck();
    }

    // 100 MB now, 400 at rest. The other programs give their memory back as soon as an image waits for it,
    // so a wait that should not be shows as the better way taken.
    vorgabe.setze(100, 400);
    const std::vector<Speicherkonto::Bedarf> knapp{{300 * mb, 0}, {50 * mb, 0}};
    std::thread andere([&] {
        for (const char* datei : {"drei.png", "vier.png"})
            if (mitschrift.warteAuf(wartet("Foto", datei)))
                vorgabe.setze(400, 400);
    });
    auto drei = Speicherkonto::teileZu(QStringLiteral("Foto"), "drei.png", knapp);
    ASSERT_TRUE(drei);
    EXPECT_EQ(drei->index, 0u);
    drei->anteil.gibZurueck();
    vorgabe.setze(100, 400);
    auto vier = Speicherkonto::teileZu(QStringLiteral("Foto"), "vier.png", knapp);
    mitschrift.hoereAuf();
    andere.join();
    ASSERT_TRUE(vier);
    EXPECT_EQ(vier->index, 1u) << "the batch's wait for other programs is spent";
    vier->anteil.gibZurueck();

    EXPECT_EQ(mitschrift.anzahl(QStringLiteral("wartet")), 3);
    EXPECT_EQ(mitschrift.anzahl(wartet("Foto", "vier.png")), 0);
    EXPECT_LE(hoechstensVerliehen(mitschrift.zeilen()), rahmen);
}

// A program started under a share gets the share's address-space limit, not the fixed one: beyond it, it
// ends with the error that sends the image to a leaner way; a large share lifts the limit above the fixed
// one. A program that fails for another reason is a plain error.
TEST(Speicherkonto, KindUeberDerGrenzeSeinesAnteilsEndetMitGrenzfehler) {
    const Vorgabe vorgabe(8192);
    const Pfad verschlinge = testprogramm("verschlinge");
    {
        auto anteil = Speicherkonto::nimm(QStringLiteral("Bild"), "bild.png", 256 * mb);
        ASSERT_TRUE(anteil);
        EXPECT_EQ(anteil->kindGrenze(), 1024 * mb);
        try {
            Werkzeug::starte(verschlinge, {QStringLiteral("2")}, {0}, 300s);
            ADD_FAILURE() << "verschlinge ran beyond its share";
        } catch (const Werkzeug::Grenzfehler& f) {
            EXPECT_EQ(f.grenze(), 1024 * mb);
            EXPECT_EQ(f.text(), QStringLiteral("verschlinge endete mit Exit-Code 1: zu viel Speicher\n"));
        }
        try {
            Werkzeug::starte(testprogramm("beende"), {QStringLiteral("4"), QStringLiteral("kaputt")}, {0},
                             300s);
            ADD_FAILURE() << "beende 4 succeeded";
        } catch (const Werkzeug::Grenzfehler&) {
            ADD_FAILURE() << "a plain failure read as the limit";
        } catch (const ZorvikFehler& f) {
            EXPECT_EQ(f.text(), QStringLiteral("beende endete mit Exit-Code 4: kaputt"));
        }
    }
    EXPECT_EQ(Speicherkonto::gebundeneKindGrenze(), std::nullopt);
    EXPECT_EQ(Werkzeug::starte(verschlinge, {QStringLiteral("2")}, {0}, 300s), 0);
    {
        auto anteil = Speicherkonto::nimm(QStringLiteral("Bild"), "bild.png", 4096 * mb);
        ASSERT_TRUE(anteil);
        EXPECT_GT(anteil->kindGrenze(), std::int64_t(Werkzeug::adressraum));
        EXPECT_EQ(Werkzeug::starte(verschlinge, {QString::number(Werkzeug::adressraum >> 30)}, {0}, 300s), 0);
    }
}

// A 4K film and a 24-MP photo shrink at the same time on a budget that holds neither's best way beside
// the other's: the film plans first and takes its share, the photo plans while the film runs (and takes
// what fits beside it, or waits for the film's share). The shares in the log never sum to more than the
// account's frame, each file is shrunk or left with its reason.
TEST(Speicherkonto, BildUndFilmZugleichLeihenNieMehrAlsDenRahmen) {
    Testordner ordner;
    const Pfad film = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30", "-frames:v", "60", "-c:v",
                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                             ordner / "film.mp4");
    const Pfad foto = bildweg::kamerafoto(ordner / "foto.jpg", 6000, 4000, 95, false, false, 1);
    std::filesystem::create_directories(ordner / "korb");
    Journal journal(ordner / "journal.json", 1000, QStringLiteral("zorvik-test"));
    const OrdnerPapierkorb korb(ordner / "korb");

    const Vorgabe vorgabe(900);
    Mitschrift mitschrift;
    const std::int64_t rahmen = Speicherkonto::stand().rahmen();
    auto filmLauf = std::async(std::launch::async, [&] {
        return ersetzeVideo(film, VideoVoreinstellung::klein, VideoQualitaet::hoechste, 0, false,
                            QUuid::createUuid(), korb, journal);
    });
    ASSERT_TRUE(mitschrift.warteAuf(QStringLiteral("Konto: Film nimmt")));
    const Ersetzung bild =
        ersetze(foto, true, false, std::nullopt, false, QUuid::createUuid(), korb, journal);
    const Ersetzung filmErgebnis = filmLauf.get();

    // The photo planned while the film held its share: it took a share beside it or waited for the film's,
    // the first for its file's bytes.
    bool filmDraussen = false, zugleich = false;
    for (const QString& z : mitschrift.zeilen()) {
        if (z.startsWith(QLatin1String("Konto: Film nimmt")))
            filmDraussen = true;
        else if (z.startsWith(QLatin1String("Konto: Film gibt")))
            filmDraussen = false;
        else if ((z.startsWith(QLatin1String("Konto: Bild")) || z.startsWith(QLatin1String("Konto: Datei"))) &&
                 !zugleich)
            zugleich = filmDraussen;
    }
    EXPECT_TRUE(zugleich) << mitschrift.zeilen().join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(hoechstensVerliehen(mitschrift.zeilen()), rahmen);
    for (const Ersetzung* e : {&bild, &filmErgebnis}) {
        if (const auto* b = std::get_if<ersetzung::Belassen>(e)) {
            const auto* u = std::get_if<ergebnis::Unveraendert>(&b->ergebnis);
            EXPECT_TRUE(!u || !u->grund.isEmpty());
        } else {
            EXPECT_TRUE(std::holds_alternative<ersetzung::Ersetzt>(*e)) << e->index();
        }
    }
}
