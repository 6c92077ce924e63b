#pragma once

// The encoders and the file of a recording: H.264 pictures and, for a recording with sound, AAC sound, in an
// MP4 written in fragments, each handed to the file as it is cut, so that a crash, a kill or a power cut
// leaves what was recorded up to the last of them. It only encodes and writes what it is given, on the
// time lines it is given: the recording run places pictures and sound and guards it against two threads.

#include "Video/Libav.hpp"
#include "Zorvik.hpp"

#include <QSize>

#include <cstdint>
#include <optional>

namespace zorvik {

class Filmausgabe {
public:
    // Creates the file and writes its header: pictures of `groesse` (even) with `bildrate` a second on a time
    // line of milliseconds, and stereo sound of `abtastrate` samples a second on one of samples when given.
    Filmausgabe(const Pfad& datei, QSize groesse, int bildrate, std::optional<int> abtastrate);

    AVCodecContext* bildKod() const { return bildKod_.get(); }
    AVStream* bildStrom() const { return bildStrom_; }
    // Both null without sound.
    AVCodecContext* tonKod() const { return tonKod_.get(); }
    AVStream* tonStrom() const { return tonStrom_; }
    // The samples the sound encoder puts before the first one it was given; 0 without sound.
    std::int64_t vorsprung() const { return tonKod_ ? tonKod_->initial_padding : 0; }

    // Hands an encoded packet (in its stream's time base) to the open fragment.
    void schreibe(AVPacket* p);
    // Closes the open fragment and hands it to the file.
    void schneide();
    // Writes the file's end.
    void schliesse();

private:
    libav::Ausgabe aus_;
    libav::Kodierer bildKod_, tonKod_;
    AVStream* bildStrom_ = nullptr;
    AVStream* tonStrom_ = nullptr;
};

} // namespace zorvik
