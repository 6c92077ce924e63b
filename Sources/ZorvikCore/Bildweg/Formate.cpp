/*
 * Sorts files by their extension and judges whether a re-encoded result is worth keeping. A path
 * goes through endung, whose lower-cased result is looked up in sets built on first use or mapped
 * to a Format. The size rules work on plain byte counts: bewerte rules out growth first, then asks
 * lohntSich about the margin.
 */
#include "Bildweg/Formate.hpp"

#include "Video/Video.hpp"

#include <cmath>

namespace zorvik {

const Endungen& heicEndungen() {
    static const Endungen e{QStringLiteral("heic"), QStringLiteral("heif")};
    return e;
}

const Endungen& umwandelEndungen() {
    static const Endungen e{QStringLiteral("webp"), QStringLiteral("avif")};
    return e;
}

const std::vector<std::pair<QString, Endungen>>& formate() {
    static const std::vector<std::pair<QString, Endungen>> f{
        {QStringLiteral("JPG"), {QStringLiteral("jpg"), QStringLiteral("jpeg")}},
        {QStringLiteral("PNG"), {QStringLiteral("png")}},
        {QStringLiteral("HEIC"), heicEndungen()},
        {QStringLiteral("WEBP"), {QStringLiteral("webp")}},
        {QStringLiteral("AVIF"), {QStringLiteral("avif")}},
        {QStringLiteral("MOV"), {QStringLiteral("mov")}},
        {QStringLiteral("MP4"), {QStringLiteral("mp4")}},
    };
    return f;
}

const Endungen& komprimierbareEndungen() {
    static const Endungen alle = [] {
        Endungen e;
        for (const auto& [name, endungen] : formate())
            e.insert(endungen.begin(), endungen.end());
        return e;
    }();
    return alle;
}

// Matches exactly, so pass what endung() returns; "JPG" gives none. An extension added only to
// formate() would pass istKomprimierbar yet have no Format here.
std::optional<Format> bildformat(const QString& endung) {
    if (endung == QLatin1String("jpg") || endung == QLatin1String("jpeg"))
        return Format::jpeg;
    if (endung == QLatin1String("png"))
        return Format::png;
    if (heicEndungen().count(endung))
        return Format::heic;
    if (endung == QLatin1String("webp"))
        return Format::webp;
    if (endung == QLatin1String("avif"))
        return Format::avif;
    return std::nullopt;
}

QString endung(const Pfad& datei) {
    const std::string e = datei.extension().string();
    // A name like ".jpg" has an empty extension and "bild." a lone dot; both count as none.
    if (e.size() <= 1)
        return {};
    return QString::fromUtf8(e.substr(1)).toLower();
}

bool istKomprimierbar(const Pfad& datei) {
    return komprimierbareEndungen().count(endung(datei)) > 0;
}

// The boundary counts as worthwhile: from 1000 bytes, 990 passes (99000 >= 99000), 991 does not.
bool lohntSich(std::int64_t vorher, std::int64_t nachher) {
    // 128-bit so that no file size can overflow the product.
    return static_cast<__int128>(99) * vorher >= static_cast<__int128>(100) * nachher;
}

std::optional<Ergebnis> bewerte(std::int64_t vorher, std::int64_t nachher) {
    // Equal sizes stop here, so two zeros never reach the margin test, which they would pass.
    if (nachher >= vorher)
        return ergebnis::NichtKleiner{vorher};
    if (!lohntSich(vorher, nachher))
        return ergebnis::KaumKleiner{vorher, nachher};
    return std::nullopt;
}

QString ersparnis(std::int64_t vorher, std::int64_t nachher) {
    // An empty original reports 0.0 instead of dividing by zero; 1000 to 1125 bytes gives -12.5,
    // shown as "+12.5 %".
    const double x =
        vorher >= 1 ? 100.0 - static_cast<double>(nachher) * 100.0 / static_cast<double>(vorher) : 0.0;
    const QString zeichen = x < 0 ? QStringLiteral("+") : QString(QChar(0x2212));
    return zeichen + QString::asprintf("%.1f %%", std::fabs(x));
}

} // namespace zorvik
