#pragma once

// Today's totals and their stored form under "heuteGespart".

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace zorvik {

struct Bilanz {
    QDateTime tag; // local midnight that starts the day
    std::int64_t fertig = 0;
    std::int64_t verkleinert = 0;
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;

    static constexpr std::int64_t obergrenze = std::int64_t(1) << 50;

    static Bilanz frisch(const QDateTime& jetzt);
    static QDateTime tagesbeginn(const QDateTime& jetzt);
    // Whether a moment falls on this day of the local calendar, whatever zone the moment is written in
    // (times from the journal are UTC).
    bool amTag(const QDateTime& zeitpunkt) const;

    // Each count in 0…2^50 and no more shrunk files than finished ones.
    bool gueltig() const;

    // Compact JSON with "tag" in seconds since 2001-01-01 UTC; none when it cannot be encoded.
    std::optional<QByteArray> json() const;
    // All five keys with their types, else none.
    static std::optional<Bilanz> ausJson(const QByteArray& daten);
    QString beschreibung() const;

    bool operator==(const Bilanz& b) const {
        return tag == b.tag && fertig == b.fertig && verkleinert == b.verkleinert && vorher == b.vorher &&
               nachher == b.nachher;
    }
};

// a + b, stopping at the largest 64-bit value instead of wrapping.
std::int64_t saettigend(std::int64_t a, std::int64_t b);

} // namespace zorvik
