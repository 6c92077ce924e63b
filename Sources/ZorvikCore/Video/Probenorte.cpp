#include "Video/Probenorte.hpp"

#include <QString>

#include <limits>
#include <map>

namespace zorvik::Video {

namespace {

// Far more top-level boxes than any real file (fragmented movies included) has.
constexpr std::size_t hoechstBoxen = 1u << 20;

// A movie fragment's header is held whole in memory; real ones hold a few kB per second of film.
constexpr std::uint64_t hoechstFragmentkopf = std::uint64_t(Behaelter::hoechstMetadaten);

// Flags of a track fragment header (tfhd) and of a track run (trun).
constexpr std::uint32_t tfhdBasis = 0x000001;
constexpr std::uint32_t tfhdBeschreibung = 0x000002;
constexpr std::uint32_t tfhdDauer = 0x000008;
constexpr std::uint32_t tfhdGroesse = 0x000010;
constexpr std::uint32_t tfhdMerkmale = 0x000020;
constexpr std::uint32_t tfhdBasisIstMoof = 0x020000;
constexpr std::uint32_t trunVersatz = 0x000001;
constexpr std::uint32_t trunErsteMerkmale = 0x000004;
constexpr std::uint32_t trunDauer = 0x000100;
constexpr std::uint32_t trunGroesse = 0x000200;
constexpr std::uint32_t trunMerkmale = 0x000400;
constexpr std::uint32_t trunVerschiebung = 0x000800;

// What does not hold together; caught below and answered with "none".
struct Unstimmig {};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Reads the payload of a box front to back, every read checked against its end.
class Felder {
public:
    Felder(std::span<const std::uint8_t> bytes, Bereich b) : bytes_(bytes), p_(b.von), bis_(b.bis) {}

    std::uint32_t u32() {
        if (bis_ - p_ < 4)
            throw Unstimmig{};
        p_ += 4;
        return be32(&bytes_[p_ - 4]);
    }
    std::uint64_t u64() {
        const std::uint64_t hoch = u32();
        return hoch << 32 | u32();
    }
    void ueberspringe(std::size_t n) {
        if (bis_ - p_ < n)
            throw Unstimmig{};
        p_ += n;
    }
    std::size_t ort() const { return p_; }
    std::size_t rest() const { return bis_ - p_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t p_;
    std::size_t bis_;
};

std::optional<Bereich> erstesKind(std::span<const std::uint8_t> bytes, Bereich bereich,
                                  std::string_view art) {
    const auto alle = kinder(bytes, bereich, art);
    return alle.empty() ? std::nullopt : std::optional(alle.front());
}

bool istArt(std::span<const std::uint8_t> bytes, std::size_t ort, std::string_view art) {
    return std::equal(art.begin(), art.end(), bytes.begin() + std::ptrdiff_t(ort),
                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b)
        throw Unstimmig{};
    return a + b;
}

// The samples of one telemetry track as its header's tables list them: sizes (stsz), chunk offsets (stco,
// co64) and which samples each chunk holds (stsc).
void ausTabellen(std::span<const std::uint8_t> moov, Bereich stbl, std::vector<Probe>& proben) {
    const auto stsz = erstesKind(moov, stbl, "stsz");
    const auto stsc = erstesKind(moov, stbl, "stsc");
    const auto stco = erstesKind(moov, stbl, "stco");
    const auto co64 = erstesKind(moov, stbl, "co64");
    if (!stsz || !stsc || (!stco && !co64))
        throw Unstimmig{};
    Felder groessen(moov, *stsz);
    groessen.ueberspringe(4);
    const std::uint32_t feste = groessen.u32();
    const std::uint32_t anzahl = groessen.u32();
    if (anzahl > hoechstProben - proben.size())
        throw Unstimmig{};
    if (feste == 0 && groessen.rest() / 4 < anzahl)
        throw Unstimmig{};
    const std::size_t groessenAb = groessen.ort();
    const auto groesse = [&](std::uint32_t i) {
        return feste != 0 ? std::size_t(feste) : std::size_t(be32(&moov[groessenAb + 4 * i]));
    };
    Felder orte(moov, stco ? *stco : *co64);
    const std::size_t breite = stco ? 4 : 8;
    orte.ueberspringe(4);
    const std::uint32_t chunkzahl = orte.u32();
    if (orte.rest() / breite < chunkzahl)
        throw Unstimmig{};
    const std::size_t orteAb = orte.ort();
    const auto chunkOrt = [&](std::uint32_t c) {
        const std::uint8_t* p = &moov[orteAb + breite * c];
        return breite == 4 ? std::uint64_t(be32(p)) : std::uint64_t(be32(p)) << 32 | be32(p + 4);
    };
    Felder zuordnung(moov, *stsc);
    zuordnung.ueberspringe(4);
    const std::uint32_t eintraege = zuordnung.u32();
    if (zuordnung.rest() / 12 < eintraege)
        throw Unstimmig{};
    const std::size_t zuordnungAb = zuordnung.ort();
    const auto stscFeld = [&](std::uint32_t e, std::size_t feld) {
        return be32(&moov[zuordnungAb + 12 * e + 4 * feld]);
    };
    // Chunks from an entry's first chunk up to the next entry's each hold its number of samples.
    std::uint32_t probe = 0;
    for (std::uint32_t e = 0; e < eintraege && probe < anzahl; ++e) {
        const std::uint32_t erster = stscFeld(e, 0);
        const std::uint32_t jeChunk = stscFeld(e, 1);
        const std::uint64_t bis = e + 1 < eintraege ? stscFeld(e + 1, 0) : std::uint64_t(chunkzahl) + 1;
        if (erster == 0 || bis <= erster || bis > std::uint64_t(chunkzahl) + 1)
            throw Unstimmig{};
        for (std::uint64_t c = erster; c < bis && probe < anzahl; ++c) {
            std::uint64_t ort = chunkOrt(std::uint32_t(c - 1));
            for (std::uint32_t k = 0; k < jeChunk && probe < anzahl; ++k, ++probe) {
                const std::size_t g = groesse(probe);
                if (g > hoechstProbe)
                    throw Unstimmig{};
                proben.push_back({ort, g});
                ort = plus(ort, g);
            }
        }
    }
}

// A telemetry track of the header, known to its fragments by its id.
struct Spur {
    std::uint32_t id = 0;
};

std::optional<std::uint32_t> spurId(std::span<const std::uint8_t> moov, Bereich trak) {
    const auto tkhd = erstesKind(moov, trak, "tkhd");
    if (!tkhd || tkhd->bis - tkhd->von < 4)
        return std::nullopt;
    Felder f(moov, *tkhd);
    const std::uint32_t version = f.u32() >> 24;
    f.ueberspringe(version == 1 ? 16 : 8);
    return f.u32();
}

// Sample defaults each track's fragments start from (trex in mvex): the default size, by track id.
std::map<std::uint32_t, std::uint32_t> standardGroessen(std::span<const std::uint8_t> moov, Bereich inhalt) {
    std::map<std::uint32_t, std::uint32_t> groessen;
    for (const Bereich& mvex : kinder(moov, inhalt, "mvex"))
        for (const Bereich& trex : kinder(moov, mvex, "trex")) {
            Felder f(moov, trex);
            f.ueberspringe(4);
            const std::uint32_t id = f.u32();
            f.ueberspringe(8); // description index, duration
            groessen[id] = f.u32();
        }
    return groessen;
}

// The samples of the telemetry tracks in one movie fragment at `moofOrt`. Runs of every track are walked:
// a track fragment without a base offset of its own starts where the one before it ended.
void ausFragment(std::span<const std::uint8_t> moof, std::uint64_t moofOrt, std::size_t kopf,
                 const std::map<std::uint32_t, Spur>& spuren,
                 const std::map<std::uint32_t, std::uint32_t>& groessen, std::vector<Probe>& proben) {
    std::uint64_t ende = moofOrt;
    for (const Bereich& traf : kinder(moof, {kopf, moof.size()}, "traf")) {
        const auto tfhd = erstesKind(moof, traf, "tfhd");
        if (!tfhd)
            throw Unstimmig{};
        Felder kopfFelder(moof, *tfhd);
        const std::uint32_t flags = kopfFelder.u32() & 0xFFFFFF;
        const std::uint32_t id = kopfFelder.u32();
        std::uint64_t basis = (flags & tfhdBasisIstMoof) ? moofOrt : ende;
        if (flags & tfhdBasis)
            basis = kopfFelder.u64();
        if (flags & tfhdBeschreibung)
            kopfFelder.ueberspringe(4);
        if (flags & tfhdDauer)
            kopfFelder.ueberspringe(4);
        const auto spur = spuren.find(id);
        const bool telemetrie = spur != spuren.end();
        // Every track's samples count: the telemetry's base may follow another track's data.
        const auto vorgabe = groessen.find(id);
        std::uint32_t standard = vorgabe != groessen.end() ? vorgabe->second : 0;
        if (flags & tfhdGroesse)
            standard = kopfFelder.u32();
        if (flags & tfhdMerkmale)
            kopfFelder.ueberspringe(4);

        bool ersterLauf = true;
        for (const Bereich& trun : kinder(moof, traf, "trun")) {
            Felder lauf(moof, trun);
            const std::uint32_t lflags = lauf.u32() & 0xFFFFFF;
            const std::uint32_t anzahl = lauf.u32();
            std::uint64_t ort = ersterLauf ? basis : ende;
            if (lflags & trunVersatz) {
                const auto versatz = std::int64_t(std::int32_t(lauf.u32()));
                if (versatz < 0 && std::uint64_t(-versatz) > basis)
                    throw Unstimmig{};
                ort = versatz < 0 ? basis - std::uint64_t(-versatz) : plus(basis, std::uint64_t(versatz));
            }
            if (lflags & trunErsteMerkmale)
                lauf.ueberspringe(4);
            const std::size_t vorGroesse = (lflags & trunDauer) ? 4 : 0;
            std::size_t breite = vorGroesse;
            for (const std::uint32_t feld : {trunGroesse, trunMerkmale, trunVerschiebung})
                if (lflags & feld)
                    breite += 4;
            // A count is only believed as far as the run holds an entry for each sample.
            if (breite > 0 && lauf.rest() / breite < anzahl)
                throw Unstimmig{};
            if (!telemetrie && !(lflags & trunGroesse)) {
                ort = plus(ort, std::uint64_t(anzahl) * standard);
            } else {
                if (telemetrie && anzahl > hoechstProben - proben.size())
                    throw Unstimmig{};
                for (std::uint32_t i = 0; i < anzahl; ++i) {
                    const std::size_t g =
                        (lflags & trunGroesse) ? be32(&moof[lauf.ort() + breite * i + vorGroesse]) : standard;
                    if (telemetrie) {
                        if (g > hoechstProbe)
                            throw Unstimmig{};
                        proben.push_back({ort, g});
                    }
                    ort = plus(ort, g);
                }
            }
            ende = ort;
            ersterLauf = false;
        }
        // A track fragment without runs holds no data: the next one starts at its base.
        if (ersterLauf)
            ende = basis;
    }
}

} // namespace

std::optional<std::vector<Probe>> telemetrieProben(std::span<const std::uint8_t> moov, Bereich inhalt,
                                                   const Behaelter::Leser& lies, std::uint64_t laenge) {
    std::vector<Probe> proben;
    try {
        std::map<std::uint32_t, Spur> spuren;
        bool ohneId = false;
        const auto groessen = standardGroessen(moov, inhalt);
        for (const Bereich& trak : kinder(moov, inhalt, "trak")) {
            const auto mdia = erstesKind(moov, trak, "mdia");
            const auto minf = mdia ? erstesKind(moov, *mdia, "minf") : std::nullopt;
            const auto stbl = minf ? erstesKind(moov, *minf, "stbl") : std::nullopt;
            const auto stsd = stbl ? erstesKind(moov, *stbl, "stsd") : std::nullopt;
            if (!stsd || stsd->bis - stsd->von < 16 || !istArt(moov, stsd->von + 12, "gpmd"))
                continue;
            ausTabellen(moov, *stbl, proben);
            const auto id = spurId(moov, trak);
            if (!id) {
                ohneId = true;
                continue;
            }
            spuren[*id] = Spur{*id};
        }
        if (spuren.empty() && !ohneId)
            return proben;

        // The fragments behind the header, in file order.
        std::size_t boxen = 0;
        bool kopfGesehen = false;
        for (std::uint64_t ort = 0;;) {
            const Behaelter::Kistenkopf k = Behaelter::kisteBei(lies, ort, laenge, Behaelter::Ebene::oben);
            if (k.lage == Behaelter::Lage::ende)
                break;
            if (k.lage != Behaelter::Lage::kiste) {
                // Behind the movie header, stray bytes end the film as players read it.
                if (kopfGesehen && Behaelter::istNachlauf(k))
                    break;
                throw Unstimmig{};
            }
            if (++boxen > hoechstBoxen)
                throw Unstimmig{};
            kopfGesehen = kopfGesehen || k.kiste.ist("moov");
            if (k.kiste.ist("moof")) {
                // A fragment of a track whose id is unknown cannot be told apart from the others.
                if (ohneId || k.kiste.groesse > hoechstFragmentkopf)
                    throw Unstimmig{};
                std::vector<std::uint8_t> moof(std::size_t(k.kiste.groesse));
                if (lies(k.kiste.ort, moof.data(), moof.size()) != moof.size())
                    throw Unstimmig{};
                ausFragment(moof, k.kiste.ort, std::size_t(k.kiste.kopf), spuren, groessen, proben);
            }
            ort += k.kiste.groesse;
        }
    } catch (const Unstimmig&) {
        return std::nullopt;
    } catch (const ZorvikFehler&) {
        return std::nullopt;
    }
    return proben;
}

} // namespace zorvik::Video
