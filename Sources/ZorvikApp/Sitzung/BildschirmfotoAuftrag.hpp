#pragma once

// What happens to a screenshot after the ordinary road shrank it: halving (applied while shrinking), a move
// into a month folder of a chosen folder (through the journal, so that a crash in the middle is repaired),
// and a copy to the clipboard.

#include "Sitzung/Sitzung.hpp"
#include "Zorvik.hpp"

#include <QDateTime>
#include <QUuid>

#include <optional>

namespace zorvik {

class Einstellungen;
class Journal;

struct BildschirmfotoAuftrag {
    bool halbieren = true;
    bool kopieren = false;
    std::optional<Pfad> verschieben{};
    // The session's day when the job was set up: its month names the folder a move goes into. Read once,
    // so that a job crossing midnight at the end of a month keeps one folder.
    QDate datum{};

    static BildschirmfotoAuftrag aus(const Einstellungen& einstellungen);
    // The folder screenshots are moved into: the stored path, or "Bildschirmfotos" in the Pictures folder.
    static Pfad ziel(const Einstellungen& einstellungen);
    // "%04d-%02d" of the date's year and month.
    static QString monat(const QDate& datum);
    // The path itself when nothing lies there, else "stem 2.ext", "stem 3.ext", …
    static Pfad freierName(const Pfad& pfad);

    // Moves and copies the shrunk result as set; runs on the worker thread of the file.
    void nachbearbeite(Sitzung::Ausgang& ausgang, const QUuid& id, Journal& journal) const;
};

} // namespace zorvik
