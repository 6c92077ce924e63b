/*
 * Maps presets and quality choices to their stored texts and back. The readers compare against
 * what rohwert() returns, so both directions stay in step, and changing a text there makes
 * settings already saved under the old one read as none.
 */
#include "Video/Video.hpp"

namespace zorvik {

QString rohwert(VideoVoreinstellung voreinstellung) {
    switch (voreinstellung) {
    case VideoVoreinstellung::teilen:
        return QStringLiteral("teilen");
    case VideoVoreinstellung::klein:
        return QStringLiteral("klein");
    // Leaves the switch instead of returning, so the return below also covers a value outside the
    // enum and no path ends without a result.
    case VideoVoreinstellung::zielgroesse:
        break;
    }
    return QStringLiteral("zielgroesse");
}

QString rohwert(VideoQualitaet qualitaet) {
    return qualitaet == VideoQualitaet::kleiner ? QStringLiteral("kleiner") : QStringLiteral("hoechste");
}

std::optional<VideoVoreinstellung> videoVoreinstellung(const QString& text) {
    for (const auto fall : alleVideoVoreinstellungen)
        if (rohwert(fall) == text)
            return fall;
    return std::nullopt;
}

std::optional<VideoQualitaet> videoQualitaet(const QString& text) {
    for (const auto fall : alleVideoQualitaeten)
        if (rohwert(fall) == text)
            return fall;
    return std::nullopt;
}

QString codec(VideoVoreinstellung voreinstellung) {
    // The target-size text stays "H.264" even where its encoder picks HEVC for an HDR source.
    return voreinstellung == VideoVoreinstellung::klein ? QStringLiteral("HEVC") : QStringLiteral("H.264");
}

namespace Video {

const std::set<QString>& endungen() {
    static const std::set<QString> menge{QStringLiteral("mov"), QStringLiteral("mp4")};
    return menge;
}

} // namespace Video
} // namespace zorvik
