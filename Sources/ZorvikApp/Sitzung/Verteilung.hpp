#pragma once

// Where handed-over files go, the same for every way in (D-Bus, the panel's drop, the island's drop
// field): two or more files that are all PDFs are for merging, anything else goes into the list.

#include "Zorvik.hpp"

#include <QList>

namespace zorvik {

class Sitzung;

// Two or more paths, every extension "pdf" in any letter case.
bool zumZusammenfuegen(const QList<Pfad>& dateien);

// Hands the files to the PDF collection (through `Sitzung::legePDF`) or into the list as files the user
// chose; an empty list does nothing.
void verteile(Sitzung& sitzung, const QList<Pfad>& dateien);

} // namespace zorvik
