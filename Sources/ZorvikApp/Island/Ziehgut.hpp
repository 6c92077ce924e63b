#pragma once

// What a result offers when it is dragged out of the overlay, and the checks the drop field applies to
// dragged files and folders: the places that are never looked into or only inside the watched folder,
// and the scan that tells whether a folder holds a file worth shrinking.

#include "Sitzung/Eintrag.hpp"
#include "Zorvik.hpp"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <variant>

namespace zorvik {

namespace ziehgut {
// A file on disk.
struct Datei {
    Pfad datei;
    bool operator==(const Datei&) const = default;
};
// PNG bytes that live only on the clipboard, with the file name they are written under.
struct Png {
    QByteArray daten;
    QString name;
    bool operator==(const Png&) const = default;
};
} // namespace ziehgut

using Ziehgut = std::variant<ziehgut::Datei, ziehgut::Png>;

// Only shrunk, located and captured results can be dragged: a clipboard result as its PNG, a file result
// as the result file (which differs from `datei` after a format change).
std::optional<Ziehgut> ziehgutVon(const Eintrag& eintrag);

namespace Ziehpruefung {

// Absolute paths without a trailing "/".
struct Orte {
    // Never looked into.
    QStringList nie;
    // Not looked into unless they lie inside the watched folder: `nie`, then the mounted volumes.
    QStringList geschuetzt;

    // With the home folder, the home Trash and the homes of other users.
    static Orte fuer(const QString& heim, const QString& papierkorb, const QStringList& andereHeime);
    // This user's places, built once.
    static const Orte& hier();
};

// How the dragged paths are to be judged when none of them is a compressible file.
struct Urteil {
    // A protected folder (no extension) is among them: the drop field opens at once, without a count.
    bool geschuetzterOrdner = false;
    // The paths that may be scanned, in the order of the drag.
    QList<Pfad> durchsuchbar;
    bool operator==(const Urteil&) const = default;
};
Urteil urteile(const QList<Pfad>& dateien, const Orte& orte, const std::optional<Pfad>& gelesenerOrdner);

// How much a folder check may look at before it decides from what it has seen.
struct Suchgrenze {
    // Reading a name costs well under a microsecond: the time is the bound that matters on a slow disk.
    std::size_t eintraege = 500'000;
    std::chrono::milliseconds dauer{300};
};

// True when the drop field should open for this path: a folder holding a file the session would take,
// or one that could not be read completely, or a path that cannot be read at all. Breadth first, so a
// picture near the top is found at once; it ends at the first such file, when `abbruch` is set (answer
// false) or at the bound (answer: whether a read failed so far). Blocking: off the main thread.
bool sucheErsten(const Pfad& pfad, const std::atomic<bool>* abbruch = nullptr, Suchgrenze grenze = {});

} // namespace Ziehpruefung

} // namespace zorvik
