#pragma once

// The folder the file choosers open in: where the user last chose something in any of them during this
// run, as long as that folder still exists.

#include <QString>

namespace zorvik::Dateiwahl {

// The remembered folder while it exists, else `vorgabe`.
QString startordner(const QString& vorgabe);
// After the user confirmed a chooser: the folder it was left in.
void merke(const QString& ordner);

} // namespace zorvik::Dateiwahl
