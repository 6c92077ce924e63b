#pragma once

// What the tests of the overlay on a private desktop share: its window, its input shape, a coloured
// desktop, the folder the pictures go to and the helper program that drags files or takes them.

#include "Prozessspeicher.hpp"
#include "Testordner.hpp"
#include "Testschreibtisch.hpp"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace zorvik::test {

// The input shape of a window as the X server holds it, asked over a connection of our own.
inline std::optional<std::vector<QRect>> eingabeform(const QString& display, quint32 fenster) {
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (!c || xcb_connection_has_error(c))
        return std::nullopt;
    std::optional<std::vector<QRect>> liste;
    if (auto* antwort = xcb_shape_get_rectangles_reply(
            c, xcb_shape_get_rectangles(c, fenster, XCB_SHAPE_SK_INPUT), nullptr)) {
        liste.emplace();
        const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(antwort);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(antwort); ++i)
            liste->push_back(QRect(r[i].x, r[i].y, r[i].width, r[i].height));
        std::free(antwort);
    }
    xcb_disconnect(c);
    return liste;
}

// A blue desktop instead of the bare black root, so that what the overlay covers can be told apart.
inline void faerbeHintergrund(const QString& display) {
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (!c || xcb_connection_has_error(c))
        return;
    xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t blau = 0x3366AA;
    xcb_change_window_attributes(c, schirm->root, XCB_CW_BACK_PIXEL, &blau);
    xcb_clear_area(c, 0, schirm->root, 0, 0, 0, 0);
    xcb_flush(c);
    xcb_disconnect(c);
}

inline quint32 aktivesFenster(const Testschreibtisch& s) {
    const QString wert = s.eigenschaft(0, QStringLiteral("_NET_ACTIVE_WINDOW"));
    const int stelle = wert.lastIndexOf(QStringLiteral("0x"));
    return stelle < 0 ? 0 : wert.mid(stelle).section(u',', 0, 0).toUInt(nullptr, 16);
}

inline std::optional<quint32> islandFenster(const Testschreibtisch& s) {
    for (const quint32 f : s.verwalteteFenster())
        if (s.eigenschaft(f, QStringLiteral("WM_CLASS")).contains(QStringLiteral("zorvik")) &&
            s.eigenschaft(f, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(QStringLiteral("UTILITY")))
            return f;
    return std::nullopt;
}

// The desktop's environment with the log lines the tests wait for: the watched folder read, and what
// the island shows with where its buttons are.
inline QProcessEnvironment mitProtokoll(const Testschreibtisch& s) {
    auto umgebung = s.umgebung();
    umgebung.insert(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("zorvik.automatik.debug=true\nzorvik.island.debug=true"));
    // Not a fresh install: the first-run tour would hold the automation back.
    rundgangGesehen(umgebung);
    return umgebung;
}

inline QString bilderOrdner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/island-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

// CPU ticks the process has used so far.
inline std::int64_t rechenzeit(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> felder = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return felder.value(11).toLongLong() + felder.value(12).toLongLong(); // utime, stime
}

// Waits until `fertig` holds and the program, without a child, has used no CPU for two seconds. The bound
// only tells a hang: the work takes the time a busy machine gives it.
inline bool warteAufRuhe(Zorviklauf& lauf, const std::function<bool()>& fertig,
                         std::chrono::milliseconds grenze) {
    std::int64_t zuletzt = -1;
    QElapsedTimer ruhe;
    ruhe.start();
    return lauf.warteBis(
        [&] {
            if (const std::int64_t jetzt = rechenzeit(lauf.pid());
                jetzt - zuletzt > 2 || !kinderVon(lauf.pid()).empty()) {
                zuletzt = jetzt;
                ruhe.restart();
            }
            return ruhe.elapsed() > 2000 && fertig();
        },
        grenze);
}

// The rest of the first log line that begins with `kopf`; empty when there is none.
inline QString protokollZeile(const Zorviklauf& lauf, const QString& kopf) {
    const QString& text = lauf.ausgabe();
    const qsizetype stelle = text.indexOf(kopf);
    if (stelle < 0)
        return QString();
    const qsizetype anfang = stelle + kopf.size();
    return text.mid(anfang, text.indexOf(u'\n', anfang) - anfang);
}

// The line the program logs for a file once it is done with it, its swap on disk included; empty before.
// Logged under "zorvik.sitzung.debug=true".
inline QString zeile(const Zorviklauf& lauf, const Pfad& d) {
    return protokollZeile(lauf, QStringLiteral("Fertig: ") + pfadText(d) + QStringLiteral(" · "));
}

// Whether the program is done with each of `dateien`. A program at rest may still be writing: a flush
// to a busy disk uses no CPU.
inline bool alleFertig(const Zorviklauf& lauf, const std::vector<Pfad>& dateien) {
    return std::all_of(dateien.begin(), dateien.end(),
                       [&](const Pfad& d) { return !zeile(lauf, d).isEmpty(); });
}

// The log line of a refusal: "Verarbeitung fehlgeschlagen für <path>: <reason>"; empty when there is none.
inline QString grundImProtokoll(const Zorviklauf& lauf, const Pfad& d) {
    return protokollZeile(lauf, QStringLiteral("Verarbeitung fehlgeschlagen für ") + pfadText(d) +
                                    QStringLiteral(": "));
}

// The helper program that drags files or takes drops, its output collected line by line.
class Ziehprobe {
public:
    Ziehprobe(const QProcessEnvironment& umgebung, const QStringList& argumente) {
        prozess_.setProcessEnvironment(umgebung);
        prozess_.start(QString::fromStdString(testprogramm("ziehprobe").native()), argumente);
        EXPECT_TRUE(prozess_.waitForStarted());
        EXPECT_TRUE(sagt(QStringLiteral("bereit")));
    }
    ~Ziehprobe() {
        prozess_.kill();
        prozess_.waitForFinished();
    }

    bool sagt(const QString& text, std::chrono::milliseconds grenze = std::chrono::seconds(20)) {
        QElapsedTimer uhr;
        uhr.start();
        for (;;) {
            ausgabe_ += QString::fromUtf8(prozess_.readAllStandardOutput());
            if (ausgabe_.contains(text))
                return true;
            if (uhr.elapsed() > grenze.count() || prozess_.state() == QProcess::NotRunning)
                return false;
            prozess_.waitForReadyRead(100);
        }
    }
    const QString& ausgabe() const { return ausgabe_; }

private:
    QProcess prozess_;
    QString ausgabe_;
};

} // namespace zorvik::test
