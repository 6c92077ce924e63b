// The desktop cover of a region recording with the real program, on the window managers of LXDE/LXQt and
// of XFCE with a bar: the cover stays below every other window (the island, the bar, an open window) and
// above the desktop's own window with its icons, so the island's Stop and the tray icon take clicks while
// the icons stay hidden.

#include "Aufnahme/Schreibtischdecke.hpp"
#include "Island/IslandInhalt.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include "../X11Panel/Panelhilfe.hpp"

#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace zorvik {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const QSize schirm(1920, 1080);

xcb_atom_t atomVon(xcb_connection_t* c, const char* name) {
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(a);
    return atom;
}

// The root's child that holds a window: its frame, or the window itself.
xcb_window_t oberstes(xcb_connection_t* c, xcb_window_t fenster) {
    for (int tiefe = 0; tiefe < 16; ++tiefe) {
        auto* baum = xcb_query_tree_reply(c, xcb_query_tree(c, fenster), nullptr);
        if (!baum)
            break;
        const xcb_window_t eltern = baum->parent, wurzel = baum->root;
        std::free(baum);
        if (eltern == wurzel || eltern == XCB_WINDOW_NONE)
            break;
        fenster = eltern;
    }
    return fenster;
}

// True when the pointer at a point is over the window (or its frame), as the X server finds the window
// that a click there goes to.
bool zeigerUeber(const QString& display, QPoint punkt, xcb_window_t fenster) {
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    bool ja = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_warp_pointer(c, XCB_WINDOW_NONE, wurzel, 0, 0, 0, 0, std::int16_t(punkt.x()),
                         std::int16_t(punkt.y()));
        if (auto* zeiger = xcb_query_pointer_reply(c, xcb_query_pointer(c, wurzel), nullptr)) {
            ja = zeiger->child != XCB_WINDOW_NONE && zeiger->child == oberstes(c, fenster);
            std::free(zeiger);
        }
    }
    xcb_disconnect(c);
    return ja;
}

// Where windows stand in the stack, bottom first: in the window manager's list and in the X server's
// order of the root's children (a managed window by its frame). -1 where a window is not there.
struct Platz {
    int verwaltet = -1;
    int x = -1;
};

std::map<quint32, Platz> plaetze(const QString& display, const std::vector<quint32>& fenster) {
    std::map<quint32, Platz> ergebnis;
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return ergebnis;
    }
    const xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<xcb_window_t> verwaltet, kinder;
    if (auto* wert = xcb_get_property_reply(
            c,
            xcb_get_property(c, 0, wurzel, atomVon(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 4096),
            nullptr)) {
        const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(wert));
        verwaltet.assign(w, w + xcb_get_property_value_length(wert) / 4);
        std::free(wert);
    }
    if (auto* baum = xcb_query_tree_reply(c, xcb_query_tree(c, wurzel), nullptr)) {
        const xcb_window_t* k = xcb_query_tree_children(baum);
        kinder.assign(k, k + xcb_query_tree_children_length(baum));
        std::free(baum);
    }
    for (const quint32 f : fenster) {
        Platz p;
        if (const auto it = std::find(verwaltet.begin(), verwaltet.end(), f); it != verwaltet.end())
            p.verwaltet = int(it - verwaltet.begin());
        if (const auto it = std::find(kinder.begin(), kinder.end(), oberstes(c, f)); it != kinder.end())
            p.x = int(it - kinder.begin());
        ergebnis[f] = p;
    }
    xcb_disconnect(c);
    return ergebnis;
}

// The desktop's own window as a file manager shows it (pcmanfm --desktop): of desktop type, over the whole
// screen, green with white icons.
class Schreibtischfenster {
public:
    static constexpr QRgb farbe = qRgb(0x2e, 0x7d, 0x32);
    static inline const std::vector<QRect> symbole{QRect(40, 40, 48, 48), QRect(40, 140, 48, 48),
                                                   QRect(1700, 200, 48, 48)};

    explicit Schreibtischfenster(const QString& display) {
        c_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        nummer = xcb_generate_id(c_);
        const std::uint32_t grund[] = {0x2e7d32};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, nummer, s->root, 0, 0, std::uint16_t(schirm.width()),
                          std::uint16_t(schirm.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                          XCB_CW_BACK_PIXEL, grund);
        const xcb_atom_t typ = atomVon(c_, "_NET_WM_WINDOW_TYPE_DESKTOP");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, nummer, atomVon(c_, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &typ);
        const char name[] = "Schreibtisch";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, nummer, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof name - 1, name);
        const std::uint32_t weiss[] = {0xffffff};
        for (const QRect& r : symbole) {
            const xcb_window_t symbol = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, symbol, nummer, std::int16_t(r.x()),
                              std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height()), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, weiss);
            xcb_map_window(c_, symbol);
        }
        xcb_map_window(c_, nummer);
        xcb_flush(c_);
    }
    ~Schreibtischfenster() { xcb_disconnect(c_); }
    Schreibtischfenster(const Schreibtischfenster&) = delete;
    Schreibtischfenster& operator=(const Schreibtischfenster&) = delete;

    xcb_window_t nummer = 0;

private:
    xcb_connection_t* c_ = nullptr;
};

struct Fall {
    Testschreibtisch::Verwalter verwalter;
    const char* name;
};

void PrintTo(const Fall& fall, std::ostream* aus) {
    *aus << fall.name;
}

class X11Decke : public testing::TestWithParam<Fall> {
protected:
    Testordner ordner;
    Testschreibtisch schreibtisch{[] {
        Testschreibtisch::Wahl wahl;
        wahl.groesse = schirm;
        wahl.leiste = true;
        wahl.verwalter = GetParam().verwalter;
        return wahl;
    }()};
    Pfad desktop = [this] {
        fs::create_directories(ordner / "home/Desktop");
        return ordner / "home/Desktop";
    }();

    QProcessEnvironment programmUmgebung() const {
        QProcessEnvironment u = schreibtisch.umgebung();
        u.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QStringLiteral("zorvik.menueleiste.debug=true\nzorvik.island.debug=true"));
        rundgangGesehen(u);
        return u;
    }

    std::optional<QRect> symbol(Zorviklauf& lauf) const {
        return symbolInDerLeiste(schreibtisch, lauf.pid(), schreibtisch.leistenRechteck());
    }

    std::size_t filme() const {
        return std::size_t(std::count_if(fs::directory_iterator(desktop), fs::directory_iterator(),
                                         [](const auto& e) { return e.path().extension() == ".mp4"; }));
    }

    // From the tray icon through the panel's capture tab to a region dragged out; true once the island
    // shows the recording running.
    bool nimmBereichAuf(Zorviklauf& lauf, const QRect& bereich) {
        const qsizetype vorDerWahl = lauf.ausgabe().size();
        if (!klickeAufnahmezeile(lauf, schreibtisch, QStringLiteral("Auswahl")))
            return false;
        if (!lauf.warteBis([&] { return fadenkreuzOffen(schreibtisch, lauf.pid(), schirm); }, 30s)) {
            bild(QStringLiteral("ohne-fadenkreuz"));
            return false;
        }
        // It freezes the screen once it is up.
        QThread::msleep(700);
        zieheBereich(schreibtisch, bereich);
        return lauf.warteBis(
            [&] { return lauf.ausgabe().mid(vorDerWahl).contains(QStringLiteral("Inhalt: video-laeuft")); },
            60s);
    }

    // The island's Stop once its place has rested for a second.
    std::optional<QPoint> stopp(Zorviklauf& lauf, qsizetype ab) {
        std::optional<QPoint> ort, zuletzt;
        QElapsedTimer ruhe;
        ruhe.start();
        const bool da = lauf.warteBis(
            [&] {
                ort = knopfOrt(lauf.ausgabe().mid(ab), t(QStringLiteral("Stopp")));
                if (ort != zuletzt) {
                    zuletzt = ort;
                    ruhe.restart();
                }
                return ort && ruhe.elapsed() > 1000;
            },
            30s);
        return da ? ort : std::nullopt;
    }

    // The program's managed window over the whole screen.
    std::optional<quint32> decke(Zorviklauf& lauf) const {
        const auto verwaltet = schreibtisch.verwalteteFenster();
        for (const quint32 f : fensterVon(schreibtisch, lauf.pid()))
            if (std::find(verwaltet.begin(), verwaltet.end(), f) != verwaltet.end() &&
                schreibtisch.lage(f) == QRect(QPoint(), schirm) && sichtbar(schreibtisch, f))
                return f;
        return std::nullopt;
    }

    // The program's smallest managed window under a point.
    std::optional<quint32> fensterBei(Zorviklauf& lauf, QPoint punkt) const {
        const auto verwaltet = schreibtisch.verwalteteFenster();
        std::optional<quint32> klein;
        int flaeche = 0;
        for (const quint32 f : fensterVon(schreibtisch, lauf.pid())) {
            const QRect r = schreibtisch.lage(f);
            if (std::find(verwaltet.begin(), verwaltet.end(), f) != verwaltet.end() && r.contains(punkt) &&
                sichtbar(schreibtisch, f) && (!klein || r.width() * r.height() < flaeche)) {
                klein = f;
                flaeche = r.width() * r.height();
            }
        }
        return klein;
    }

    std::optional<quint32> leiste() const {
        for (const quint32 f : schreibtisch.verwalteteFenster())
            if (schreibtisch.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("tint2")))
                return f;
        return std::nullopt;
    }

    // The cover below each of `oben` and above each of `unten`, in the window manager's list and in the
    // X server's order alike; a text naming what is out of place, empty when nothing is.
    std::string pruefeStapel(quint32 deckenFenster, const std::map<QString, quint32>& oben,
                             const std::map<QString, quint32>& unten) const {
        std::vector<quint32> alle{deckenFenster};
        for (const auto& [name, f] : oben)
            alle.push_back(f);
        for (const auto& [name, f] : unten)
            alle.push_back(f);
        auto p = plaetze(schreibtisch.display(), alle);
        QStringList fehler;
        const Platz d = p[deckenFenster];
        if (d.verwaltet < 0 || d.x < 0)
            return "die Decke fehlt im Stapel";
        for (const auto& [name, f] : oben) {
            if (!(p[f].verwaltet > d.verwaltet))
                fehler << name + QStringLiteral(" in der Liste des Fensterverwalters nicht über der Decke");
            if (!(p[f].x > d.x))
                fehler << name + QStringLiteral(" im X-Stapel nicht über der Decke");
        }
        for (const auto& [name, f] : unten) {
            if (!(p[f].verwaltet >= 0 && p[f].verwaltet < d.verwaltet))
                fehler << name + QStringLiteral(" in der Liste des Fensterverwalters nicht unter der Decke");
            if (!(p[f].x >= 0 && p[f].x < d.x))
                fehler << name + QStringLiteral(" im X-Stapel nicht unter der Decke");
        }
        return fehler.join(u'\n').toStdString();
    }

    void bild(const QString& name) const {
        test::bild(schreibtisch,
                   QStringLiteral("decke-%1-%2").arg(QString::fromLatin1(GetParam().name), name));
    }
};

TEST_P(X11Decke, UnterJedemFensterUndUeberDemSchreibtisch) {
    Einstellungen einstellungen(bundleKennung());
    einstellungen.setze(QLatin1String(Rohwerte<Aufnahmemodus>::schluessel), rohwert(Aufnahmemodus::video));
    einstellungen.setze(QLatin1String(Rohwerte<Videoformat>::schluessel), rohwert(Videoformat::video));
    einstellungen.setze(QLatin1String(Rohwerte<Aufnahmeton>::schluessel), rohwert(Aufnahmeton::kein));
    Zorviklauf lauf{programmUmgebung()};
    const auto bar = leiste();
    ASSERT_TRUE(bar);

    // Nothing else on the screen: the island's Stop ends the recording.
    qsizetype ab = lauf.ausgabe().size();
    ASSERT_TRUE(nimmBereichAuf(lauf, QRect(600, 300, 320, 200))) << lauf.ausgabe().toStdString();
    auto knopf = stopp(lauf, ab);
    ASSERT_TRUE(knopf) << lauf.ausgabe().toStdString();
    auto d = decke(lauf);
    ASSERT_TRUE(d) << "keine Decke";
    auto island = fensterBei(lauf, *knopf);
    ASSERT_TRUE(island && *island != *d);
    EXPECT_EQ(pruefeStapel(*d, {{QStringLiteral("Island"), *island}, {QStringLiteral("Leiste"), *bar}}, {}),
              "");
    bild(QStringLiteral("allein"));
    EXPECT_EQ(QColor(schreibtisch.bildschirm().pixel(100, 100)), Schreibtischdecke::fuellung());
    // The pointer over Stop is over the island, not over the cover.
    EXPECT_TRUE(zeigerUeber(schreibtisch.display(), *knopf, *island));
    klick(schreibtisch, *knopf);
    ASSERT_TRUE(lauf.warteBis([&] { return filme() == 1; }, 120s)) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(lauf.warteBis([&] { return !decke(lauf); }, 20s));

    // A window open and the desktop's own window below it with its icons: the cover lies between them,
    // the icons stay hidden and the tray icon takes clicks.
    Schreibtischfenster icons(schreibtisch.display());
    Farbfenster farben(schreibtisch, QPoint(900, 500));
    quint32 farbfenster = 0;
    ASSERT_TRUE(lauf.warteBis(
        [&] {
            const QImage jetzt = schreibtisch.bildschirm();
            farbfenster = farben.gezeigt(jetzt);
            return farbfenster &&
                   jetzt.pixel(Schreibtischfenster::symbole[0].center()) == qRgb(255, 255, 255);
        },
        30s));
    const QRect farbRahmen = schreibtisch.lage(farbfenster);
    bild(QStringLiteral("vorher"));

    ab = lauf.ausgabe().size();
    ASSERT_TRUE(nimmBereichAuf(lauf, farbRahmen.adjusted(-100, -100, 100, 100)))
        << lauf.ausgabe().toStdString();
    knopf = stopp(lauf, ab);
    ASSERT_TRUE(knopf) << lauf.ausgabe().toStdString();
    d = decke(lauf);
    ASSERT_TRUE(d) << "keine Decke";
    island = fensterBei(lauf, *knopf);
    ASSERT_TRUE(island && *island != *d);
    EXPECT_EQ(pruefeStapel(*d,
                           {{QStringLiteral("Island"), *island},
                            {QStringLiteral("Leiste"), *bar},
                            {QStringLiteral("Fenster"), farbfenster}},
                           {{QStringLiteral("Schreibtisch"), icons.nummer}}),
              "");
    const QImage waehrend = schreibtisch.bildschirm();
    bild(QStringLiteral("mit-fenster"));
    for (const QRect& s : Schreibtischfenster::symbole)
        EXPECT_EQ(QColor(waehrend.pixel(s.center())), Schreibtischdecke::fuellung()) << s.x() << "," << s.y();
    EXPECT_EQ(waehrend.pixel(farbRahmen.topLeft() + QPoint(5, 5)), qRgb(255, 0, 0));

    // The desktop's window is activated and raised, as a file manager's is when clicked, and another one
    // comes up, as when the file manager starts late: the cover goes back above them, below the rest.
    const auto amPlatz = [&](const std::map<QString, quint32>& unten) {
        std::string fehler;
        lauf.warteBis(
            [&] {
                fehler = pruefeStapel(*d,
                                      {{QStringLiteral("Island"), *island},
                                       {QStringLiteral("Leiste"), *bar},
                                       {QStringLiteral("Fenster"), farbfenster}},
                                      unten);
                return fehler.empty() &&
                       QColor(schreibtisch.bildschirm().pixel(Schreibtischfenster::symbole[0].center())) ==
                           Schreibtischdecke::fuellung();
            },
            5s);
        return fehler;
    };
    schreibtisch.xdotool({QStringLiteral("windowactivate"), QString::number(icons.nummer)});
    QThread::msleep(500);
    EXPECT_EQ(amPlatz({{QStringLiteral("Schreibtisch"), icons.nummer}}), "");
    Schreibtischfenster spaet(schreibtisch.display());
    QThread::msleep(500);
    EXPECT_EQ(amPlatz({{QStringLiteral("Schreibtisch"), icons.nummer},
                       {QStringLiteral("späterer Schreibtisch"), spaet.nummer}}),
              "");
    for (const QRect& s : Schreibtischfenster::symbole)
        EXPECT_EQ(QColor(schreibtisch.bildschirm().pixel(s.center())), Schreibtischdecke::fuellung())
            << s.x() << "," << s.y();
    bild(QStringLiteral("spaeter-schreibtisch"));

    // A click on the tray icon ends the running recording; the next one opens the panel.
    const auto ort = symbol(lauf);
    ASSERT_TRUE(ort);
    EXPECT_EQ(filme(), 1u);
    klick(schreibtisch, ort->center());
    ASSERT_TRUE(lauf.warteBis([&] { return filme() == 2; }, 120s)) << lauf.ausgabe().toStdString();
    ASSERT_TRUE(lauf.warteBis([&] { return !decke(lauf); }, 20s));
    klick(schreibtisch, ort->center());
    EXPECT_TRUE(lauf.warteBis([&] { return panelOffen(schreibtisch, lauf.pid()); }, 20s));
    bild(QStringLiteral("panel"));
    EXPECT_TRUE(lauf.beende(SIGTERM)) << lauf.ausgabe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Verwalter, X11Decke,
                         testing::Values(Fall{Testschreibtisch::Verwalter::openbox, "openbox"},
                                         Fall{Testschreibtisch::Verwalter::xfwm4, "xfwm4"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zorvik
