#pragma once

// Positions that camera makers keep in their own JPEG segments, outside EXIF and XMP, in the layouts known
// to hold one: a thermal camera's "FLIR" APP1 record of its GPS receiver, an action camera's "GoPro" APP6
// telemetry (its GPS streams), and a JUMBF box in APP11 (content credentials) whose EXIF assertion states
// a position. The metadata library neither reads nor removes them, but viewers show them. Every other
// segment is the file's own and is kept.

#include <QByteArray>
#include <QStringList>

namespace zorvik::Herstellerbloecke {

// The places of a JPEG's first picture that state a position: "FLIR GPS", "GoPro GPS", "APP11 JUMBF".
QStringList positionen(const QByteArray& jpeg);

// The JPEG without them: the FLIR GPS record is emptied and the GoPro GPS entries are overwritten in place
// (the thermal data and the other telemetry stay); a JUMBF box with a position goes whole, all its segments, as its
// signed content cannot be edited. Unchanged when there is none.
QByteArray ohnePositionen(const QByteArray& jpeg);

} // namespace zorvik::Herstellerbloecke
