#pragma once

// What the tests of the real program's panel share: its environment with the panel's log, its windows
// found by process (the tray icon, the panel), clicks, where the log puts the panel's buttons, and the
// pictures of the desktop.

#include "Fenster/Fenster.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Dienst.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace zorvik::test {

inline QProcessEnvironment panelUmgebung(const Testschreibtisch& t) {
    QProcessEnvironment u = t.umgebung();
    u.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zorvik.menueleiste.debug=true"));
    // A known install: the first-run tour would stand between the tests and the panel.
    rundgangGesehen(u);
    return u;
}

inline std::vector<quint32> fensterVon(const Testschreibtisch& t, qint64 pid) {
    QString ausgabe;
    t.xdotool({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)}, &ausgabe);
    std::vector<quint32> liste;
    for (const QString& zeile : ausgabe.split(u'\n', Qt::SkipEmptyParts))
        liste.push_back(zeile.trimmed().toUInt());
    return liste;
}

inline bool sichtbar(const Testschreibtisch& t, quint32 fenster) {
    QString ausgabe;
    t.fuehreAus(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(fenster)}, &ausgabe);
    return ausgabe.contains(QStringLiteral("IsViewable"));
}

// The capture tests' window of flat colours (aufnahme_farbfenster) at a place; it closes with the object.
class Farbfenster {
public:
    Farbfenster(const Testschreibtisch& t, QPoint ort) : t_(t) {
        prozess_.setProcessEnvironment(t.umgebung());
        prozess_.start(pfadText(testprogramm("aufnahme_farbfenster")),
                       {QString::number(ort.x()), QString::number(ort.y())});
    }
    ~Farbfenster() {
        prozess_.kill();
        prozess_.waitForFinished(3000);
    }
    Farbfenster(const Farbfenster&) = delete;
    Farbfenster& operator=(const Farbfenster&) = delete;

    // The window once the screen shows its red corner; 0 before.
    quint32 gezeigt(const QImage& bildschirm) const {
        QString id;
        t_.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Farbfenster$")},
                   &id);
        const quint32 fenster = id.section(u'\n', 0, 0).toUInt();
        return fenster && bildschirm.pixel(t_.lage(fenster).topLeft() + QPoint(5, 5)) == qRgb(255, 0, 0)
                   ? fenster
                   : 0;
    }

private:
    const Testschreibtisch& t_;
    QProcess prozess_;
};

// The tray icon: a small shown window of the program inside the bar.
inline std::optional<QRect> symbolInDerLeiste(const Testschreibtisch& t, qint64 pid, const QRect& leiste) {
    for (quint32 f : fensterVon(t, pid)) {
        const QRect r = t.lage(f);
        if (r.isValid() && r.width() <= 64 && leiste.contains(r) && sichtbar(t, f))
            return r;
    }
    return std::nullopt;
}

// The panel: the program's window as wide as the panel's root view.
inline std::optional<quint32> panelfenster(const Testschreibtisch& t, qint64 pid) {
    for (quint32 f : fensterVon(t, pid))
        if (t.lage(f).width() == Fenster::breite &&
            t.eigenschaft(f, QStringLiteral("WM_NAME")).contains(QStringLiteral("Zorvik")))
            return f;
    return std::nullopt;
}

inline bool panelOffen(const Testschreibtisch& t, qint64 pid) {
    const auto f = panelfenster(t, pid);
    return f && sichtbar(t, *f);
}

inline void klick(const Testschreibtisch& t, QPoint ort, int knopf = 1) {
    t.xdotool({QStringLiteral("mousemove"), QString::number(ort.x()), QString::number(ort.y()),
               QStringLiteral("click"), QString::number(knopf)});
}

// The crosshair: a shown window of the program over the whole screen that the window manager leaves alone.
inline bool fadenkreuzOffen(const Testschreibtisch& t, qint64 pid, QSize schirm) {
    for (quint32 f : fensterVon(t, pid)) {
        QString info;
        t.fuehreAus(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(f)}, &info);
        if (t.lage(f) == QRect(QPoint(), schirm) && info.contains(QStringLiteral("IsViewable")) &&
            info.contains(QStringLiteral("Override Redirect State: yes")))
            return true;
    }
    return false;
}

// A region dragged out with the first button from its top left corner to one past its bottom right, by way
// of its middle; `vorDemLoslassen` runs while the button is still held.
inline void zieheBereich(const Testschreibtisch& t, const QRect& bereich,
                         const std::function<void()>& vorDemLoslassen = {}) {
    const auto zahl = [](int v) { return QString::number(v); };
    const QPoint ende = bereich.topLeft() + QPoint(bereich.width(), bereich.height());
    t.xdotool({QStringLiteral("mousemove"), zahl(bereich.left()), zahl(bereich.top())});
    t.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    t.xdotool({QStringLiteral("mousemove"), zahl(bereich.center().x()), zahl(bereich.center().y())});
    t.xdotool({QStringLiteral("mousemove"), zahl(ende.x()), zahl(ende.y())});
    if (vorDemLoslassen)
        vorDemLoslassen();
    t.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// Where the log of the open panel puts a button, read from the output after `ab` once the panel's lines
// have rested for a second: content still loading lays the panel out anew. None within a minute.
inline std::optional<QPoint> panelknopf(Zorviklauf& lauf, const Testschreibtisch& t, const QString& name,
                                        qsizetype ab = 0) {
    std::optional<QPoint> ort;
    qsizetype zeilen = -1;
    QElapsedTimer ruhe;
    const bool gefunden = lauf.warteBis(
        [&] {
            const QString neu = lauf.ausgabe().mid(ab);
            if (const qsizetype n = neu.count(QStringLiteral("Knopf: ")); n != zeilen) {
                zeilen = n;
                ruhe.start();
            }
            ort = knopfOrt(neu, name);
            return ort && ruhe.elapsed() > 1000 && panelOffen(t, lauf.pid());
        },
        std::chrono::seconds(60));
    return gefunden ? ort : std::nullopt;
}

// A click on the tray icon in the bar opens the panel; then its capture tab, and the row `zeile` (as the
// source says it) is clicked. False when the icon, the panel or the row is not there.
inline bool klickeAufnahmezeile(Zorviklauf& lauf, const Testschreibtisch& schreibtisch, const QString& zeile) {
    std::optional<QRect> symbol;
    if (!lauf.warteBis(
            [&] {
                symbol = symbolInDerLeiste(schreibtisch, lauf.pid(), schreibtisch.leistenRechteck());
                return symbol.has_value();
            },
            std::chrono::seconds(30)))
        return false;
    const qsizetype vorher = lauf.ausgabe().size();
    klick(schreibtisch, symbol->center());
    const auto reiter = panelknopf(lauf, schreibtisch, t(reiterName(Reiter::aufnahme)), vorher);
    if (!reiter)
        return false;
    klick(schreibtisch, *reiter);
    // The panel may have opened on that tab already: its rows are then in the output since the click on
    // the icon.
    const auto knopf = panelknopf(lauf, schreibtisch, t(zeile), vorher);
    if (!knopf)
        return false;
    klick(schreibtisch, *knopf);
    return true;
}

// The desktop hands files over as a file manager's "open with" does; true once the program answered.
inline bool oeffneUeberBus(const Testschreibtisch& t, const QString& verbindung,
                           const std::vector<Pfad>& dateien) {
    QStringList uris;
    for (const Pfad& datei : dateien)
        uris << QUrl::fromLocalFile(pfadText(datei)).toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::connectToBus(t.busAdresse(), verbindung);
    auto oeffne =
        QDBusMessage::createMethodCall(bundleKennung(), Dienst::objektpfad(bundleKennung()),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    oeffne << uris << QVariantMap{};
    return bus.call(oeffne, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

inline void bild(const Testschreibtisch& t, const QString& name) {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/panel-bilder");
    QDir().mkpath(ordner);
    t.bildschirm().save(ordner + QStringLiteral("/x11-%1.png").arg(name));
}

} // namespace zorvik::test
