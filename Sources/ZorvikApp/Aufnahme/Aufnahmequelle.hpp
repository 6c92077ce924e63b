#pragma once

// Where a recording's pictures and sound come from: the X server's pixels through libavdevice's x11grab and
// one input of the sound server, each packet with the moment it was taken on the monotonic clock. Both
// devices stamp their packets on the wall clock, which a resume or a time sync may set forward or back while
// a recording runs; the recording's pictures and sound never see those stamps.

#include "Video/Libav.hpp"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

struct AVPacket;

namespace zorvik::Aufnahmequelle {

// Microseconds on the monotonic clock, as libav's relative time counts them.
std::int64_t jetzt();

// Where a packet stamped `stempel` on the wall clock (microseconds; none when unstamped) lies on the
// monotonic clock, when the wall clock says `wandJetzt` and the monotonic one `monotonJetzt`: as long before
// now as the stamp is old. A stamp that cannot be as old as it seems (ahead of now, or older than any device
// keeps a packet), as after a step of the wall clock, is taken for now.
std::int64_t monoton(std::optional<std::int64_t> stempel, std::int64_t wandJetzt, std::int64_t monotonJetzt);

// Tells a step of the wall clock between a device's reads: between two reads its lead over the monotonic
// clock changes by no more than a slewing time sync moves it. A device's stamps taken around a step say
// little: the sound server's are smoothed, and glide from the old clock to the new one over many packets.
class Sprungwache {
public:
    // After a read at `wand` and `mono` (microseconds): true while no step was seen since the first read.
    bool ruhig(std::int64_t wand, std::int64_t mono);

private:
    std::optional<std::int64_t> vorsprung_;
    bool gesprungen_ = false;
};

// One open device and its decoder.
struct Geraet {
    libav::Eingabe ein;
    libav::Kodierer dek;
    Sprungwache wache;

    // Reads the next packet into `p` (libav's result: 0, EAGAIN, or the failure) and, when there is one, its
    // moment on the monotonic clock into `zeit`; `verlaesslich` (when given) says whether that moment can
    // place anything: false from the first step of the wall clock seen on this device on.
    int lies(AVPacket* p, std::int64_t& zeit, bool* verlaesslich = nullptr);
};

// The rectangle `pixel` of the X display `anzeige`, `bildrate` pictures a second, with or without the
// pointer.
Geraet oeffneBild(const QString& anzeige, const QRect& pixel, int bildrate, bool mauszeiger);
// A source of the sound server ("@DEFAULT_MONITOR@" or a source's name) as stereo at `abtastrate`.
Geraet oeffneTon(const QString& quelle, int abtastrate);

} // namespace zorvik::Aufnahmequelle
