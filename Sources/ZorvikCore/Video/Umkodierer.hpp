#pragma once

// Re-encodes the first video track of a movie into a new QuickTime file that holds that one track only.
// Decoding and encoding go through libavcodec (libx264, libx265), scaling through libswscale and the
// HDR-to-SDR conversion through libavfilter (zscale + tonemap).

#include "Video/Dynamik.hpp"
#include "Video/Video.hpp"
#include "Zorvik.hpp"

#include <cstdint>
#include <vector>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace zorvik {

class Videosteuerung;

// The muxer's check before every sample: returns when the job may go on, blocks while it is paused and
// throws `Abbruch` once it is cancelled.
using Pruefung = std::function<void()>;
// Share of the source's duration encoded so far, 0…1; called from the encoding thread.
using Fortschrittsmeldung = std::function<void(double)>;

enum class Bildcodec { h264, hevc };

// The encoding request: by constant quality (fitted into the longest edge, frame rate capped) or by
// average bit rate (natural size, every frame).
namespace bildkodierung {
struct Qualitaet {
    Bildcodec codec = Bildcodec::h264;
    double qualitaet = 0.7;
    bool operator==(const Qualitaet&) const = default;
};
struct Datenrate {
    std::int64_t bitsProSekunde = 0;
    bool operator==(const Datenrate&) const = default;
};
} // namespace bildkodierung
using Bildkodierung = std::variant<bildkodierung::Qualitaet, bildkodierung::Datenrate>;

struct Bildmasse {
    int breite = 0;
    int hoehe = 0;
    bool operator==(const Bildmasse&) const = default;
};

// The picture size written for a source of `breite` x `hoehe`: fitted and rounded to even numbers for
// quality encodes, the natural size for bit-rate encodes (odd sizes are padded to even by the encoder).
Bildmasse zielmasse(double breite, double hoehe, const Bildkodierung& kodierung);

// Which frames a quality encode keeps under the frame-rate cap, asked once per decoded frame in time order.
// Phones never write frames evenly: a 60 or 59.94 fps film comes with frames a millisecond early or late,
// so one short gap says nothing about the film's rate. A frame is kept when it is the first of its step on a
// grid of the cap's rate (anchored at the first frame, each frame counted to its nearest step), or when the
// track's frames over the window behind it come no faster than the cap and it is not closer than half a
// step to the last kept frame. A 120 fps film so keeps every second frame, however its times wander.
class Bilddrossel {
public:
    // `hoechstRate` in frames per second; 0 or less keeps every frame.
    explicit Bilddrossel(double hoechstRate);
    // True when the frame at `sekunden` is written; false when the cap leaves it out.
    bool behalte(double sekunden);

    // Frames the window spans, and how far the window's rate may lie above the cap and still count as it.
    static constexpr std::size_t fenster = 8;
    static constexpr double spielraum = 1.02;

private:
    double rate_;
    bool erstes_ = true;
    double anfang_ = 0;
    double zuletzt_ = 0;         // time of the last kept frame
    std::int64_t stufe_ = 0;     // its grid step
    std::vector<double> zeiten_; // the last frames' times, kept or not, oldest first
};

// The cap a request puts on the frame rate: the presets' highest rate, none (0) for bit-rate encodes.
double hoechstRate(const Bildkodierung& kodierung);

// The constant rate factor that stands for a quality 0…1 (see the table in Umkodierer.cpp).
double crfFuer(Bildcodec codec, double qualitaet);

// The codec a request ends up with: its own for quality encodes, HEVC for HDR bit-rate encodes.
Bildcodec codecFuer(const Bildkodierung& kodierung, const std::optional<Video::Dynamik>& dynamik);

// How much a re-encode may run at once: threads of decoder, encoder and filters, and the frames the
// encoder looks ahead. Their frames together fit the share of the memory account the run holds.
struct Filmplan {
    int faeden = 1;
    int vorschau = 10;
    std::int64_t bedarf = 0; // what the run holds at that, estimated in bytes
    bool passt = true;       // false: even one thread and the shortest look ahead got no share
};
// Every plan the re-encoder weighs, best first (most threads, longest look ahead); it takes the first its
// share of the memory account (Speicherkonto) holds. `bildEin` and `bildAus` are the bytes of one decoded
// and one encoded picture, `zwischen` those of one picture of a conversion step in between (0 without),
// `codec` the encoder's.
std::vector<Filmplan> filmplaene(std::int64_t bildEin, std::int64_t bildAus, std::int64_t zwischen, int kerne,
                                 Bildcodec codec);

// A film whose pictures do not fit the memory budget even with one thread: it is not re-encoded.
class ZuWenigSpeicher : public std::runtime_error {
public:
    ZuWenigSpeicher() : std::runtime_error("zu wenig Speicher") {}
};

// A frame of the source that the new track cannot hold: its time does not follow the frame before it, or
// it never reached the encoder. Such a film is not re-encoded, it would come out shorter by frames.
class BildVerloren : public std::runtime_error {
public:
    BildVerloren() : std::runtime_error("Bild ginge verloren") {}
};

// Encodes the first video track of `quelle` into a new movie at `nach` and returns the number of frames
// written: every decoded frame, less those the frame-rate cap of the request thins out. Throws
// `BildVerloren` when any other frame could not be kept, `ZuWenigSpeicher` before any work when its
// pictures do not fit the memory budget, `ZorvikFehler::WerkzeugFehler` for its own
// failures (tool = the failing library), holds before a frame while `steuerung` is paused and lets its
// `Abbruch` through.
std::int64_t schreibeBild(const Pfad& quelle, const Bildkodierung& kodierung,
                          const std::optional<Video::Dynamik>& dynamik, const Pfad& nach,
                          Videosteuerung& steuerung, const Fortschrittsmeldung& fortschritt);

} // namespace zorvik
