// The real program on a private desktop with a tray: the settings window opened from the tray menu, its
// automation folder row clicked, another folder typed into the folder chooser; from then on the running
// program shrinks pictures that arrive in the new folder and leaves the old one alone.

#include "Bildwegfixtures.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Waechter.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"
#include "Zorvik.hpp"

#include "../X11Panel/Leistenmenue.hpp"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Two numbers after `marke` up to the end of its line; none while the line has not fully arrived.
std::optional<QPoint> punktNach(const QString& text, qsizetype stelle, const QString& marke) {
    const qsizetype ende = text.indexOf(u'\n', stelle);
    if (ende < 0)
        return std::nullopt;
    const QStringList zahlen = text.mid(stelle + marke.size(), ende - stelle - marke.size()).split(u' ');
    if (zahlen.size() != 2)
        return std::nullopt;
    return QPoint(zahlen[0].toInt(), zahlen[1].toInt());
}

// Where the settings window's log puts a button, from its latest report, and only when that report has the
// window's corner where the X server has it: a report from before the window manager placed the window is
// off by the frame.
std::optional<QPoint> knopfOrt(const QString& ausgabe, const QString& name, QPoint ecke) {
    const QString fenster = QStringLiteral("Fenster bei ");
    const qsizetype bericht = ausgabe.lastIndexOf(fenster);
    if (bericht < 0 || punktNach(ausgabe, bericht, fenster) != ecke)
        return std::nullopt;
    const QString marke = QStringLiteral("Knopf: ") + name + QStringLiteral(" bei ");
    const qsizetype stelle = ausgabe.indexOf(marke, bericht);
    if (stelle < 0)
        return std::nullopt;
    return punktNach(ausgabe, stelle, marke);
}

// The folder chooser: a dialog window of the program.
std::optional<quint32> dialogFenster(const Testschreibtisch& s) {
    for (const quint32 f : s.verwalteteFenster())
        if (s.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
            s.eigenschaft(f, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(QStringLiteral("DIALOG")) &&
            sichtbar(s, f))
            return f;
    return std::nullopt;
}

void fensterbild(const Testschreibtisch& s, const QString& name) {
    const QString ordner =
        QCoreApplication::applicationDirPath() + QStringLiteral("/einstellungsfenster-bilder");
    QDir().mkpath(ordner);
    s.bildschirm().save(ordner + QStringLiteral("/schreibtisch-%1.png").arg(name));
}

TEST(EinstellungsfensterOrdnerwahl, NeuerOrdnerWirdBeobachtetDerAlteNichtMehr) {
    Testordner ordner;
    Testschreibtisch::Wahl wahl;
    wahl.leiste = true;
    Testschreibtisch schreibtisch(wahl);
    std::filesystem::create_directories(ordner / "home/Desktop");
    std::filesystem::create_directories(ordner / "home/Bilder");
    std::filesystem::create_directories(ordner / "quelle");
    const Pfad alt = echterPfad(ordner / "home/Desktop");
    const Pfad neu = echterPfad(ordner / "home/Bilder");
    const Pfad bildAlt = bildweg::pngMitGroesse(ordner / "quelle/Im alten.png", 60000);
    const Pfad bildNeu = bildweg::pngMitGroesse(ordner / "quelle/Im neuen.png", 60000);
    const QString gelesen = QStringLiteral("Ordner gelesen: ");

    auto umgebung = schreibtisch.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.automatik.debug=true\nzorvik.einstellungen.debug=true"));
    rundgangGesehen(umgebung);
    Zorviklauf lauf(umgebung);
    const auto symbol = leistensymbol(schreibtisch, lauf);
    ASSERT_TRUE(symbol) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(lauf.meldet(gelesen + pfadText(alt), 60s)) << lauf.ausgabe().toStdString();

    // The menu's settings entry opens the window on the Kompression tab, the automation's group on top.
    const std::optional<quint32> fenster =
        oeffneEinstellungen(schreibtisch, lauf, *symbol, QStringLiteral("einstellungen"));
    ASSERT_TRUE(fenster) << lauf.ausgabe().toStdString();
    // The Desktop goes by the name the panel and the menu give it.
    const QString zeile = t(QStringLiteral("Ordner der Automatik: %@"), {t(QStringLiteral("Schreibtisch"))});
    std::optional<QPoint> knopf;
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            return (knopf = knopfOrt(lauf.ausgabe(), zeile, schreibtisch.lage(*fenster).topLeft()))
                .has_value();
        },
        30s))
        << lauf.ausgabe().toStdString();
    fensterbild(schreibtisch, QStringLiteral("ordner-vorher"));

    // The folder row opens the chooser; the new folder's path typed in and Return.
    schreibtisch.xdotool({QStringLiteral("mousemove"), QString::number(knopf->x()),
                          QString::number(knopf->y()), QStringLiteral("click"), QStringLiteral("1")});
    std::optional<quint32> dialog;
    ASSERT_TRUE(lauf.warteBis([&] { return (dialog = dialogFenster(schreibtisch)).has_value(); }, 30s))
        << lauf.ausgabe().toStdString();
    schreibtisch.xdotool(
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(*dialog)});
    const qsizetype vorher = lauf.ausgabe().size();
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    schreibtisch.xdotool({QStringLiteral("type"), pfadText(neu)});
    lauf.warteBis([] { return false; }, 500ms);
    fensterbild(schreibtisch, QStringLiteral("ordner-dateiwahl"));
    schreibtisch.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(lauf.warteBis([&] { return !dialogFenster(schreibtisch); }, 30s))
        << lauf.ausgabe().toStdString();
    ASSERT_TRUE(
        lauf.warteBis([&] { return lauf.ausgabe().indexOf(gelesen + pfadText(neu), vorher) >= 0; }, 60s))
        << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 500ms);
    fensterbild(schreibtisch, QStringLiteral("ordner-nachher"));

    // A picture in the old folder first, then one in the new: the new one shrinks; by then the old one
    // would have too, were that folder still watched.
    std::filesystem::copy_file(bildAlt, alt / bildAlt.filename());
    std::filesystem::copy_file(bildNeu, neu / bildNeu.filename());
    const auto kleiner = [&] {
        std::error_code f;
        const auto groesse = std::filesystem::file_size(neu / bildNeu.filename(), f);
        return !f && groesse < std::filesystem::file_size(bildNeu);
    };
    EXPECT_TRUE(lauf.warteBis(kleiner, 60s)) << lauf.ausgabe().toStdString();
    lauf.warteBis([] { return false; }, 3s);
    EXPECT_EQ(liesDatei(alt / bildAlt.filename()), liesDatei(bildAlt));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

} // namespace
} // namespace zorvik
