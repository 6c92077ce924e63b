#pragma once

// The real program's icon in the test desktop's tray and its menu, whose entries are chosen with the
// keyboard as a user can: the tests need no pixel positions of the entries.

#include "Installation/Updates.hpp"
#include "Panelhilfe.hpp"
#include "Shell/Sprache.hpp"
#include "Testschreibtisch.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QRect>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace zorvik::test {

// Writes settings into the file that a `zorvik` started with `umgebung` reads, before it starts.
inline void setzeVorDemStart(const QProcessEnvironment& umgebung, const QVariantMap& werte) {
    QSettings datei(umgebung.value(QStringLiteral("XDG_CONFIG_HOME")) + u'/' + bundleKennung() +
                        QStringLiteral(".ini"),
                    QSettings::IniFormat);
    for (auto it = werte.begin(); it != werte.end(); ++it)
        datei.setValue(it.key(), it.value());
}

// A shown window of the program that the window manager manages and whose title is `titel`.
inline std::optional<quint32> fensterMitTitel(const Testschreibtisch& s, const QString& titel) {
    for (const quint32 f : s.verwalteteFenster())
        if (s.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
            s.eigenschaft(f, QStringLiteral("_NET_WM_NAME")) == u'"' + titel + u'"' && sichtbar(s, f))
            return f;
    return std::nullopt;
}

// The icon docked in the bar: a small shown window of the program inside it.
inline std::optional<QRect> leistensymbol(const Testschreibtisch& s, Zorviklauf& lauf) {
    const QRect leiste = s.leistenRechteck();
    std::optional<QRect> symbol;
    lauf.warteBis(
        [&] {
            for (const quint32 f : fensterVon(s, lauf.pid())) {
                const QRect r = s.lage(f);
                if (r.isValid() && r.width() <= 64 && leiste.contains(r) && sichtbar(s, f)) {
                    symbol = r;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(60));
    return symbol;
}

// The menu: a shown window of the program that no window manager manages (a popup), outside the bar
// where the icon is, and taller than a tooltip.
inline bool menueOffen(const Testschreibtisch& s, qint64 pid) {
    const std::vector<quint32> verwaltet = s.verwalteteFenster();
    const QRect leiste = s.leistenRechteck();
    for (const quint32 f : fensterVon(s, pid)) {
        const QRect r = s.lage(f);
        if (std::find(verwaltet.begin(), verwaltet.end(), f) == verwaltet.end() && !leiste.intersects(r) &&
            r.height() > 40 && sichtbar(s, f))
            return true;
    }
    return false;
}

enum class Menueeintrag { einstellungen, rundgang };

// Presses of Up that reach the entry in a menu where none is selected yet (the first selects the last
// entry). The menu ends with "Einstellungen", "Rundgang", "Über Zorvik", "Nach Updates suchen …" (only
// where the build names an update feed) and "Beenden".
inline int hochZu(Menueeintrag eintrag) {
    const int ueber = Updatequelle::eingebaut().gueltig() ? 3 : 2;
    return eintrag == Menueeintrag::rundgang ? ueber + 1 : ueber + 2;
}

// Opens the icon's menu with a right click and presses `tasten` (xdotool key names) in it; true once the
// menu has closed again. A menu that closes by itself before the keys (the application losing the
// activation of a window the test has just minimised or closed closes every popup, and that news can come
// late on a busy machine) is opened again, as a user would click again.
inline bool drueckeImMenue(const Testschreibtisch& s, Zorviklauf& lauf, const QRect& symbol,
                           const QStringList& tasten, const QString& bild = {}) {
    using namespace std::chrono_literals;
    for (int versuch = 1; versuch <= 3; ++versuch) {
        s.xdotool({QStringLiteral("mousemove"), QString::number(symbol.center().x()),
                   QString::number(symbol.center().y()), QStringLiteral("click"), QStringLiteral("3")});
        if (!lauf.warteBis([&] { return menueOffen(s, lauf.pid()); }, versuch < 3 ? 10s : 30s))
            continue;
        // The pointer away from the menu, so that no entry is selected by it; then a moment for the menu to
        // take the keyboard.
        s.xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        lauf.warteBis([] { return false; }, 500ms);
        if (!menueOffen(s, lauf.pid()))
            continue;
        if (!bild.isEmpty()) {
            const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/menue-bilder");
            QDir().mkpath(ordner);
            s.bildschirm().save(ordner + u'/' + bild + QStringLiteral(".png"));
        }
        s.xdotool(QStringList{QStringLiteral("key")} + tasten);
        return lauf.warteBis([&] { return !menueOffen(s, lauf.pid()); }, 30s);
    }
    return false;
}

// Chooses the entry with Up and Return in the icon's menu; true once the menu has closed again.
inline bool waehleImMenue(const Testschreibtisch& s, Zorviklauf& lauf, const QRect& symbol,
                          Menueeintrag eintrag, const QString& bild = {}) {
    QStringList tasten;
    for (int i = 0; i < hochZu(eintrag); ++i)
        tasten << QStringLiteral("Up");
    tasten << QStringLiteral("Return");
    return drueckeImMenue(s, lauf, symbol, tasten, bild);
}

// Opens the settings window through the menu's entry; its window once it shows (at most 30 s).
inline std::optional<quint32> oeffneEinstellungen(const Testschreibtisch& s, Zorviklauf& lauf,
                                                  const QRect& symbol, const QString& bild = {}) {
    if (!waehleImMenue(s, lauf, symbol, Menueeintrag::einstellungen, bild))
        return std::nullopt;
    std::optional<quint32> fenster;
    lauf.warteBis(
        [&] { return (fenster = fensterMitTitel(s, t(QStringLiteral("Zorvik-Einstellungen")))).has_value(); },
        std::chrono::seconds(30));
    return fenster;
}

} // namespace zorvik::test
