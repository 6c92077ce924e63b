#pragma once

// Positions that camera makers keep in their own JPEG segments, outside EXIF and XMP: a thermal camera's
// "FLIR" APP1 record of its GPS receiver, and any other maker segment that names GPS data (action cameras'
// telemetry, extended XMP). The metadata library neither reads nor removes them, but viewers show them.

#include <QByteArray>
#include <QStringList>

namespace zorvik::Herstellerbloecke {

// The places of a JPEG's first picture that state a position: "FLIR GPS", "APP6 GoPro", …
QStringList positionen(const QByteArray& jpeg);

// The JPEG without them: the FLIR GPS record is emptied in place (the thermal data stay), any other maker
// segment naming GPS is dropped. Unchanged when there is none.
QByteArray ohnePositionen(const QByteArray& jpeg);

} // namespace zorvik::Herstellerbloecke
