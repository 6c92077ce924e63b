#pragma once

// The clipboard's image read from the X server on a connection of its own, for a worker thread: another
// program hands over a large image in many pieces (INCR) at its own pace, which takes seconds, and Qt's
// clipboard would wait for each piece on the main thread.

#include "Sitzung/Sitzung.hpp"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>

class QClipboard;

namespace zorvik::X11Zwischenablage {

// The image on the X display's clipboard by the table of image types, as `Sitzung::bild` reads it: none
// when there is none, a file is offered, or the owner stops answering for `stille` (before its answer or
// between two pieces). A busy machine can leave the owner without CPU for seconds: half a minute, as other
// desktop programs wait for a selection, tells a slow owner from one that hangs.
std::optional<Sitzung::Ablagebild> lies(const QByteArray& anzeige,
                                        std::chrono::milliseconds stille = std::chrono::seconds(30));

// A reader for a worker thread when another X client holds the clipboard; none when the main thread can
// read it at once (the data are this process's own, or there is no X server).
std::function<std::optional<Sitzung::Ablagebild>()> fremdleser(QClipboard& ablage);

} // namespace zorvik::X11Zwischenablage
