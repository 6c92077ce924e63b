#pragma once

// Shows files in the user's file manager: selected in their folder through the desktop's
// org.freedesktop.FileManager1 service, or, where no file manager offers it, their folder opened.

#include "Zorvik.hpp"

#include <QDBusConnection>
#include <QList>
#include <QObject>

#include <functional>

namespace zorvik::Zeigen {

// What the helper reaches on the desktop; tests replace it to watch the calls.
struct Wege {
    // Calls ShowItems with the file URIs without waiting for the answer; `fertig` learns later whether
    // the service answered.
    std::function<void(const QStringList& uris, std::function<void(bool)> fertig)> zeigeObjekte;
    // Opens a folder with the desktop's default handler.
    std::function<bool(const Pfad& ordner)> oeffneOrdner;
};
Wege standardWege();
// The same over another bus than the session's.
Wege wegeUeber(const QDBusConnection& bus);
void setzeWege(Wege wege);

// Selects the files in the file manager, else opens the folder of the first. Returns at once: the file
// manager's answer may take seconds.
void imDateimanager(const QList<Pfad>& dateien);

// Opens a folder in the file manager: through its org.freedesktop.FileManager1 service, else with
// xdg-open. `fertig` learns, on the main thread and once, whether either took it; a launcher still busy
// after a few seconds counts as taken (some wait for the window they opened). Nothing arrives after
// `kontext` is gone.
void zeigeOrdner(const Pfad& ordner, QObject* kontext, std::function<void(bool geoeffnet)> fertig);

} // namespace zorvik::Zeigen
