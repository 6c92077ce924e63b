/*
 * Builds, checks and stores one day's totals. Reading stored data takes two steps: ausJson tests
 * only that the keys are there with usable types and leaves the ranges to gueltig, which it does
 * not call. Days are compared by local calendar date, and saettigend is the addition that clamps
 * instead of wrapping.
 */
#include "Sitzung/Bilanz.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace zorvik {

namespace {
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t epoche2001 = 978'307'200;
} // namespace

QDateTime Bilanz::tagesbeginn(const QDateTime& jetzt) {
    // Asks for the day's first valid moment rather than 00:00, which does not exist where a clock
    // change skips midnight.
    return jetzt.toLocalTime().date().startOfDay();
}

bool Bilanz::amTag(const QDateTime& zeitpunkt) const {
    // Without the validity test an invalid moment would match an invalid tag, since both have a
    // null date.
    return zeitpunkt.isValid() && zeitpunkt.toLocalTime().date() == tag.toLocalTime().date();
}

Bilanz Bilanz::frisch(const QDateTime& jetzt) {
    return Bilanz{tagesbeginn(jetzt)};
}

bool Bilanz::gueltig() const {
    const auto imBereich = [](std::int64_t n) { return n >= 0 && n <= obergrenze; };
    return imBereich(fertig) && imBereich(verkleinert) && imBereich(vorher) && imBereich(nachher) &&
           fertig >= verkleinert;
}

std::optional<QByteArray> Bilanz::json() const {
    try {
        // A tag of 2001-01-02 00:00 UTC is 978393600000 ms; less 978307200000 that leaves 86400000
        // ms, stored as 86400.0.
        const double sekunden = double(tag.toMSecsSinceEpoch() - epoche2001 * 1000) / 1000.0;
        const nlohmann::json j = {{"tag", sekunden},
                                  {"fertig", fertig},
                                  {"verkleinert", verkleinert},
                                  {"vorher", vorher},
                                  {"nachher", nachher}};
        return QByteArray::fromStdString(j.dump());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Bilanz> Bilanz::ausJson(const QByteArray& daten) {
    const auto j = nlohmann::json::parse(daten.constData(), daten.constData() + daten.size(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto ganz = [&](const char* name) -> std::optional<std::int64_t> {
        const auto it = j.find(name);
        if (it == j.end())
            return std::nullopt;
        // Must come before the signed test, which also accepts unsigned numbers: a value above
        // 2^63-1 would otherwise turn negative. A fraction or 3.0 passes neither test and gives
        // none.
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return std::int64_t(u);
        }
        if (it->is_number_integer())
            return it->get<std::int64_t>();
        return std::nullopt;
    };
    const auto tag = j.find("tag");
    if (tag == j.end() || !tag->is_number())
        return std::nullopt;
    const double sekunden = tag->get<double>();
    // At most 1e14 seconds is 1e17 ms, well inside 64 bits, so neither the rounding nor the added
    // epoch can overflow.
    if (!std::isfinite(sekunden) || std::abs(sekunden) > 1e14)
        return std::nullopt;
    const auto fertig = ganz("fertig");
    const auto verkleinert = ganz("verkleinert");
    const auto vorher = ganz("vorher");
    const auto nachher = ganz("nachher");
    if (!fertig || !verkleinert || !vorher || !nachher)
        return std::nullopt;
    Bilanz b;
    b.tag = QDateTime::fromMSecsSinceEpoch(std::llround(sekunden * 1000.0) + epoche2001 * 1000).toLocalTime();
    b.fertig = *fertig;
    b.verkleinert = *verkleinert;
    b.vorher = *vorher;
    b.nachher = *nachher;
    return b;
}

QString Bilanz::beschreibung() const {
    return QStringLiteral("tag=%1 fertig=%2 verkleinert=%3 vorher=%4 nachher=%5")
        .arg(tag.toString(Qt::ISODate))
        .arg(fertig)
        .arg(verkleinert)
        .arg(vorher)
        .arg(nachher);
}

std::int64_t saettigend(std::int64_t a, std::int64_t b) {
    std::int64_t summe = 0;
    // A sum overflows only when both numbers have the same sign, so the sign of b tells which end
    // was passed: the maximum plus 1 stays the maximum.
    if (__builtin_add_overflow(a, b, &summe))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return summe;
}

} // namespace zorvik
