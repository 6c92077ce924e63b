#pragma once

// Shows files in the user's file manager: selected in their folder through the desktop's
// org.freedesktop.FileManager1 service, or, where no file manager offers it, their folder opened.

#include "Zorvik.hpp"

#include <QList>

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

} // namespace zorvik::Zeigen
