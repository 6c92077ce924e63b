#pragma once

// Shows files in the user's file manager: selected in their folder through the desktop's
// org.freedesktop.FileManager1 service, or, where no file manager offers it, their folder opened.

#include "Zorvik.hpp"

#include <QList>
#include <QObject>

#include <functional>

namespace zorvik::Zeigen {

// What the helper reaches on the desktop; tests replace it to watch the calls.
struct Wege {
    // Calls ShowItems with the file URIs; false when the service did not answer.
    std::function<bool(const QStringList& uris)> zeigeObjekte;
    // Opens a folder with the desktop's default handler.
    std::function<bool(const Pfad& ordner)> oeffneOrdner;
};
Wege standardWege();
void setzeWege(Wege wege);

// Selects the files in the file manager, else opens the folder of the first.
void imDateimanager(const QList<Pfad>& dateien);

// Opens a folder in the file manager: through its org.freedesktop.FileManager1 service, else with
// xdg-open. `fertig` learns, on the main thread and once, whether either took it; a launcher still busy
// after a few seconds counts as taken (some wait for the window they opened). Nothing arrives after
// `kontext` is gone.
void zeigeOrdner(const Pfad& ordner, QObject* kontext, std::function<void(bool geoeffnet)> fertig);

} // namespace zorvik::Zeigen
