#include "Video/Kisten.hpp"

#include "Behaelter.hpp"
#include "GPMF.hpp"
#include "Video/OffeneDatei.hpp"
#include "Video/Probenorte.hpp"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <array>
#include <map>
#include <optional>
#include <string>

namespace zorvik::Video {

namespace {

// Deeper nesting than this is no real movie header; it would only exhaust the stack.
constexpr int hoechstTiefe = 32;
// Far more top-level boxes than any real file (fragmented movies included) has.
constexpr std::size_t hoechstBoxen = 1u << 20;

[[noreturn]] void kopfFehler(const char* text) {
    throw ZorvikFehler(ZorvikFehler::Metadaten{QString::fromUtf8(text)});
}
[[noreturn]] void unlesbar() {
    kopfFehler("Videokopf nicht lesbar");
}
[[noreturn]] void keinMoov() {
    kopfFehler("Kein Videokopf (moov)");
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

QString latin1(std::span<const std::uint8_t> bytes, std::size_t von, std::size_t anzahl) {
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data() + von), qsizetype(anzahl));
}

bool istArt(std::span<const std::uint8_t> bytes, std::size_t ort, std::string_view art) {
    return std::equal(art.begin(), art.end(), bytes.begin() + std::ptrdiff_t(ort),
                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

constexpr std::string_view xyz = "\xA9xyz";

// The top-level box at `ort`, or none when fewer than 8 bytes could be read there.
std::optional<Kiste> kisteBei(int fd, std::uint64_t ort, std::uint64_t laenge) {
    const Behaelter::Kistenkopf k =
        Behaelter::kisteBei(Behaelter::leserFuer(fd), ort, laenge, Behaelter::Ebene::oben);
    if (k.lage == Behaelter::Lage::ende)
        return std::nullopt;
    if (k.lage != Behaelter::Lage::kiste)
        unlesbar();
    return Kiste{latin1(k.kiste.art, 0, 4), k.kiste.ort, k.kiste.groesse, k.kiste.kopf};
}

// The size of the child box at `p` of a level in memory that ends at `bis`; 0 when none lies there whole
// (or fewer than 8 bytes are left).
std::size_t kindBei(std::span<const std::uint8_t> bytes, std::size_t p, std::size_t bis) {
    const auto k =
        Behaelter::kisteBei(Behaelter::leserFuer(bytes.first(bis)), p, bis, Behaelter::Ebene::innen);
    return k.lage == Behaelter::Lage::kiste ? std::size_t(k.kiste.groesse) : 0;
}
// The same where the level must hold together (at least 8 bytes are left): anything but a box is an error.
std::size_t kindOderFehler(std::span<const std::uint8_t> bytes, std::size_t p, std::size_t bis) {
    const auto k =
        Behaelter::kisteBei(Behaelter::leserFuer(bytes.first(bis)), p, bis, Behaelter::Ebene::innen);
    if (k.lage != Behaelter::Lage::kiste)
        unlesbar();
    return std::size_t(k.kiste.groesse);
}

// The whole box in memory; a box larger than any real movie header is refused before anything is
// allocated.
std::vector<std::uint8_t> liesGanz(int fd, const Kiste& kiste) {
    if (kiste.groesse > hoechstKopf)
        unlesbar();
    std::vector<std::uint8_t> bytes(kiste.groesse);
    bytes.resize(OffeneDatei::lies(fd, kiste.ort, bytes.data(), bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> ersterMoov(int fd) {
    for (const Kiste& kiste : obersteBoxen(fd)) {
        if (kiste.art != QLatin1String("moov"))
            continue;
        auto bytes = liesGanz(fd, kiste);
        if (bytes.size() < kiste.groesse)
            unlesbar();
        return bytes;
    }
    keinMoov();
}

// Where the first movie header of a file in memory lies: offset, size and header length of its box.
Kiste ersterMoovIn(std::span<const std::uint8_t> bytes) {
    const auto lies = Behaelter::leserFuer(bytes);
    for (std::uint64_t ort = 0;;) {
        const Behaelter::Kistenkopf k = Behaelter::kisteBei(lies, ort, bytes.size(), Behaelter::Ebene::oben);
        if (k.lage == Behaelter::Lage::ende)
            keinMoov();
        if (k.lage != Behaelter::Lage::kiste)
            unlesbar();
        if (k.kiste.ist("moov"))
            return Kiste{QStringLiteral("moov"), k.kiste.ort, k.kiste.groesse, k.kiste.kopf};
        ort += k.kiste.groesse;
    }
}

std::optional<Bereich> erstesKind(std::span<const std::uint8_t> bytes, Bereich bereich,
                                  std::string_view art) {
    const auto alle = kinder(bytes, bereich, art);
    return alle.empty() ? std::nullopt : std::optional(alle.front());
}

// Four bytes at `versatz` of a payload as text; empty when the payload ends before them.
QString vierBei(std::span<const std::uint8_t> bytes, Bereich nutzlast, std::size_t versatz) {
    if (nutzlast.bis - nutzlast.von < versatz + 4)
        return {};
    return latin1(bytes, nutzlast.von + versatz, 4);
}

// Where the children of a `meta` box start: a QuickTime `meta` has no version and flags, an ISO one has.
std::size_t metaKinder(std::span<const std::uint8_t> bytes, std::size_t ort, std::size_t groesse) {
    if (groesse >= 16 && istArt(bytes, ort + 12, "hdlr"))
        return ort + 8;
    return ort + std::min<std::size_t>(12, groesse);
}

// The keys of a `keys` box by 1-based position, as "namespace/value".
std::map<std::uint32_t, QString> schluesselVon(std::span<const std::uint8_t> bytes, std::size_t ort,
                                               std::size_t groesse) {
    std::map<std::uint32_t, QString> schluessel;
    if (groesse < 16)
        return schluessel;
    const std::uint32_t anzahl = be32(&bytes[ort + 12]);
    const std::size_t ende = ort + groesse;
    std::size_t e = ort + 16;
    for (std::uint32_t j = 1; j <= anzahl && ende - e >= 8; ++j) {
        const std::uint32_t g = be32(&bytes[e]);
        if (g < 8 || g > ende - e)
            break;
        schluessel[j] = latin1(bytes, e + 4, 4) + QLatin1Char('/') +
                        QString::fromUtf8(reinterpret_cast<const char*>(&bytes[e + 8]), qsizetype(g - 8));
        e += g;
    }
    return schluessel;
}

int tilgeIn(std::span<std::uint8_t> bytes, Bereich bereich, std::set<std::uint32_t> ortsschluessel,
            int tiefe) {
    int zahl = 0;
    if (tiefe > hoechstTiefe)
        return zahl;
    const std::size_t bis = std::min(bereich.bis, bytes.size());
    std::size_t p = bereich.von;
    while (p <= bis && bis - p >= 8) {
        const std::size_t g = kindBei(bytes, p, bis);
        if (g == 0)
            return zahl;
        const Bereich nutzlast{p + 8, p + g};
        if (istArt(bytes, p + 4, "trak") || istArt(bytes, p + 4, "udta") || istArt(bytes, p + 4, "ilst")) {
            zahl += tilgeIn(bytes, nutzlast, ortsschluessel, tiefe + 1);
        } else if (istArt(bytes, p + 4, "meta")) {
            zahl += tilgeIn(bytes, {metaKinder(bytes, p, g), p + g}, {}, tiefe + 1);
        } else if (istArt(bytes, p + 4, "keys")) {
            for (const auto& [j, kennung] : schluesselVon(bytes, p, g))
                if (kennung.startsWith(QLatin1String("mdta/")) && istOrtskennung(kennung))
                    ortsschluessel.insert(j);
        } else if (istArt(bytes, p + 4, xyz) || istArt(bytes, p + 4, "loci") ||
                   ortsschluessel.contains(be32(&bytes[p + 4]))) {
            std::copy_n("free", 4, bytes.begin() + std::ptrdiff_t(p + 4));
            std::fill(bytes.begin() + std::ptrdiff_t(p + 8), bytes.begin() + std::ptrdiff_t(p + g), 0);
            ++zahl;
        }
        p += g;
    }
    return zahl;
}

// Collects the location identifiers of a header the way a media framework names them. Unlike the eraser
// it fails on anything it cannot read: it is the proof that nothing is left.
class Ortsleser {
public:
    explicit Ortsleser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    void lies(Bereich bereich, std::string_view eltern, int tiefe) {
        if (tiefe > hoechstTiefe)
            unlesbar();
        std::map<std::uint32_t, QString> schluessel;
        std::size_t p = bereich.von;
        while (bereich.bis - p >= 8) {
            const std::size_t g = kindOderFehler(bytes_, p, bereich.bis);
            const Bereich nutzlast{p + 8, p + g};
            if (istArt(bytes_, p + 4, "trak")) {
                lies(nutzlast, "trak", tiefe + 1);
                zeitlicheMetadaten(nutzlast);
            } else if (istArt(bytes_, p + 4, "udta")) {
                lies(nutzlast, "udta", tiefe + 1);
            } else if (istArt(bytes_, p + 4, "meta")) {
                lies({metaKinder(bytes_, p, g), p + g}, "meta", tiefe + 1);
            } else if (istArt(bytes_, p + 4, "keys") && eltern == "meta") {
                schluessel = schluesselVon(bytes_, p, g);
            } else if (istArt(bytes_, p + 4, "ilst") && eltern == "meta") {
                for (const Bereich& eintrag : alleKinder(nutzlast)) {
                    const auto k = schluessel.find(be32(&bytes_[eintrag.von - 4]));
                    if (k != schluessel.end())
                        nimm(k->second);
                }
            } else if (istArt(bytes_, p + 4, xyz) && eltern == "udta") {
                nimm(QStringLiteral("udta/%A9xyz"));
            } else if (istArt(bytes_, p + 4, "loci") && (eltern == "udta" || eltern == "meta")) {
                nimm(eltern == "udta" ? QStringLiteral("udta/loci") : QStringLiteral("uiso/loci"));
            }
            p += g;
        }
    }

    // With the identifiers found elsewhere in the file, in one sorted list.
    std::vector<QString> ergebnis(std::set<QString> weitere = {}) const {
        weitere.insert(gefunden_.begin(), gefunden_.end());
        return {weitere.begin(), weitere.end()};
    }

private:
    void nimm(const QString& kennung) {
        if (!istOrtskennung(kennung))
            return;
        gefunden_.insert(kennung);
        // The position itself is also offered under the common key.
        if (kennung == QLatin1String("udta/%A9xyz") ||
            kennung == QLatin1String("mdta/com.apple.quicktime.location.ISO6709"))
            gefunden_.insert(QStringLiteral("common/location"));
    }

    std::vector<Bereich> alleKinder(Bereich bereich) const {
        std::vector<Bereich> alle;
        for (std::size_t p = bereich.von; bereich.bis - p >= 8;) {
            const std::size_t g = kindOderFehler(bytes_, p, bereich.bis);
            alle.push_back({p + 8, p + g});
            p += g;
        }
        return alle;
    }

    // A timed-metadata track declares its keys in its sample entries ("mebx" → keys → one box per key
    // holding "keyd": namespace and value).
    void zeitlicheMetadaten(Bereich trak) {
        const auto mdia = erstesKind(bytes_, trak, "mdia");
        if (!mdia)
            return;
        const auto hdlr = erstesKind(bytes_, *mdia, "hdlr");
        if (!hdlr || vierBei(bytes_, *hdlr, 8) != QLatin1String("meta"))
            return;
        const auto minf = erstesKind(bytes_, *mdia, "minf");
        const auto stbl = minf ? erstesKind(bytes_, *minf, "stbl") : std::nullopt;
        const auto stsd = stbl ? erstesKind(bytes_, *stbl, "stsd") : std::nullopt;
        if (!stsd || stsd->bis - stsd->von < 8)
            return;
        for (const Bereich& eintrag : alleKinder({stsd->von + 8, stsd->bis})) {
            if (!istArt(bytes_, eintrag.von - 4, "mebx") || eintrag.bis - eintrag.von < 8)
                continue;
            for (const Bereich& keys : kinder(bytes_, {eintrag.von + 8, eintrag.bis}, "keys"))
                for (const Bereich& schluessel : alleKinder(keys))
                    for (const Bereich& keyd : kinder(bytes_, schluessel, "keyd"))
                        if (keyd.bis - keyd.von >= 4)
                            nimm(latin1(bytes_, keyd.von, 4) + QLatin1Char('/') +
                                 QString::fromUtf8(reinterpret_cast<const char*>(&bytes_[keyd.von + 4]),
                                                   qsizetype(keyd.bis - keyd.von - 4)));
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::set<QString> gefunden_;
};

// Telemetry tracks ("gpmd" samples) keep the camera's GPS fixes in their samples, in the media data; where
// those lie, Video/Probenorte reads from the header's tables and the film's fragments.

// Calls `tu` with the bytes of each telemetry sample of the film (as far as the film holds them), and
// writes back those it changed.
template <typename Lesen, typename Schreiben, typename Tun>
void jedeProbe(const std::vector<Probe>& proben, std::uint64_t laenge, Lesen lies, Schreiben schreibe,
               Tun tu) {
    std::vector<std::uint8_t> puffer;
    for (const Probe& p : proben) {
        if (p.ort >= laenge)
            continue;
        puffer.resize(std::size_t(std::min<std::uint64_t>(p.groesse, laenge - p.ort)));
        puffer.resize(lies(p.ort, puffer));
        if (tu(std::span<std::uint8_t>(puffer)))
            schreibe(p.ort, puffer);
    }
}

std::uint64_t telemetrieFuerDatei(int fd, std::span<const std::uint8_t> moov, std::size_t kopf,
                                  const std::function<bool(std::span<std::uint8_t>)>& tu, bool lesbarNoetig) {
    const auto proben =
        telemetrieProben(moov, {kopf, moov.size()}, Behaelter::leserFuer(fd), OffeneDatei::laenge(fd));
    if (!proben) {
        if (lesbarNoetig)
            unlesbar();
        return 0;
    }
    jedeProbe(
        *proben, OffeneDatei::laenge(fd),
        [&](std::uint64_t ort, std::vector<std::uint8_t>& puffer) {
            return OffeneDatei::lies(fd, ort, puffer.data(), puffer.size());
        },
        [&](std::uint64_t ort, const std::vector<std::uint8_t>& puffer) {
            OffeneDatei::schreibe(fd, ort, puffer.data(), puffer.size());
        },
        tu);
    return proben->size();
}

// `ziel` is the film again where changed samples go back, empty where it is only read.
void telemetrieImSpeicher(std::span<const std::uint8_t> film, std::span<std::uint8_t> ziel, const Kiste& moov,
                          const std::function<bool(std::span<std::uint8_t>)>& tu, bool lesbarNoetig) {
    const auto proben = telemetrieProben(film.subspan(moov.ort, moov.groesse),
                                         {std::size_t(moov.kopf), std::size_t(moov.groesse)},
                                         Behaelter::leserFuer(film), film.size());
    if (!proben) {
        if (lesbarNoetig)
            unlesbar();
        return;
    }
    jedeProbe(
        *proben, film.size(),
        [&](std::uint64_t ort, std::vector<std::uint8_t>& puffer) {
            std::copy_n(film.begin() + std::ptrdiff_t(ort), puffer.size(), puffer.begin());
            return puffer.size();
        },
        [&](std::uint64_t ort, const std::vector<std::uint8_t>& puffer) {
            if (!ziel.empty())
                std::copy(puffer.begin(), puffer.end(), ziel.begin() + std::ptrdiff_t(ort));
        },
        tu);
}

// The identifiers of the GPS entries still stating something, as "gpmd/GPS5".
std::function<bool(std::span<std::uint8_t>)> gpsSammler(std::set<QString>& gefunden) {
    return [&gefunden](std::span<std::uint8_t> probe) {
        for (const std::string& schluessel : GPMF::gpsMitDaten(probe))
            gefunden.insert(QStringLiteral("gpmd/") + QString::fromLatin1(schluessel.data(), 4));
        return false;
    };
}

std::function<bool(std::span<std::uint8_t>)> gpsTilger(int& zahl) {
    return [&zahl](std::span<std::uint8_t> probe) {
        const int n = GPMF::tilge(probe);
        zahl += n;
        return n > 0;
    };
}

} // namespace

bool istOrtsangabe(std::string_view schluessel) {
    std::string k(schluessel);
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
    // "location" and its language variants ("location-eng") come from the QuickTime ©xyz item, or from an
    // mdta key of that name.
    return k.rfind("location", 0) == 0 || k.rfind("com.apple.quicktime.location.", 0) == 0;
}

bool istOrtskennung(const QString& kennung) {
    static const std::array<QLatin1String, 4> quicktime{
        QLatin1String("udta/%A9xyz"), QLatin1String("uiso/loci"), QLatin1String("udta/loci"),
        QLatin1String("common/location")};
    // A key of the movie's own key list is location by the same rule the muxer drops metadata by.
    if (kennung.startsWith(QLatin1String("mdta/")))
        return istOrtsangabe(kennung.mid(5).toStdString());
    return std::find(quicktime.begin(), quicktime.end(), kennung) != quicktime.end();
}

std::vector<Kiste> obersteBoxen(int fd) {
    const std::uint64_t laenge = OffeneDatei::laenge(fd);
    const Behaelter::Leser leser = Behaelter::leserFuer(fd);
    std::vector<Kiste> boxen;
    bool kopf = false;
    std::uint64_t ort = 0;
    while (laenge - ort >= 8) {
        const Behaelter::Kistenkopf k = Behaelter::kisteBei(leser, ort, laenge, Behaelter::Ebene::oben);
        if (k.lage == Behaelter::Lage::ende)
            break;
        // Behind the movie header, stray bytes end the film as players read it.
        if (kopf && Behaelter::istNachlauf(k))
            break;
        if (k.lage != Behaelter::Lage::kiste)
            unlesbar();
        if (boxen.size() == hoechstBoxen)
            unlesbar();
        boxen.push_back(Kiste{latin1(k.kiste.art, 0, 4), k.kiste.ort, k.kiste.groesse, k.kiste.kopf});
        kopf = kopf || k.kiste.ist("moov");
        ort += k.kiste.groesse;
    }
    return boxen;
}

void ohneNachlauf(const Pfad& datei) {
    const OffeneDatei offen(datei, O_RDWR);
    const auto boxen = obersteBoxen(offen.fd());
    if (boxen.empty())
        return;
    const std::uint64_t ende = boxen.back().ort + boxen.back().groesse;
    if (ende < OffeneDatei::laenge(offen.fd()) && ::ftruncate(offen.fd(), off_t(ende)) != 0)
        throw std::system_error(errno, std::generic_category(), "ftruncate " + datei.native());
}

Raumbild raumbild(const Pfad& datei) {
    const OffeneDatei offen(datei, O_RDONLY);
    const auto bytes = ersterMoov(offen.fd());
    const std::size_t kopf = (bytes.size() >= 8 && be32(bytes.data()) == 1) ? 16 : 8;
    Raumbild bild = Raumbild::flach;
    for (const Bereich& trak : kinder(bytes, {kopf, bytes.size()}, "trak")) {
        const auto mdia = erstesKind(bytes, trak, "mdia");
        const auto hdlr = mdia ? erstesKind(bytes, *mdia, "hdlr") : std::nullopt;
        if (!hdlr || vierBei(bytes, *hdlr, 8) != QLatin1String("vide"))
            continue;
        const auto minf = erstesKind(bytes, *mdia, "minf");
        const auto stbl = minf ? erstesKind(bytes, *minf, "stbl") : std::nullopt;
        const auto stsd = stbl ? erstesKind(bytes, *stbl, "stsd") : std::nullopt;
        if (!stsd || stsd->bis - stsd->von < 8)
            continue;
        // Each sample entry: its 8-byte header and the 78 bytes of a visual sample entry, then its boxes.
        for (std::size_t p = stsd->von + 8; stsd->bis - p >= 8;) {
            const std::size_t g = kindBei(bytes, p, stsd->bis);
            if (g == 0)
                break;
            constexpr std::size_t bildkopf = 8 + 78;
            for (std::size_t q = p + bildkopf; g >= bildkopf && p + g - q >= 8;) {
                const std::size_t h = kindBei(bytes, q, p + g);
                if (h == 0)
                    break;
                if (istArt(bytes, q + 4, "lhvC"))
                    return Raumbild::zweiteAnsicht;
                for (const char* art : {"vexu", "hfov", "st3d", "sv3d"})
                    if (istArt(bytes, q + 4, art))
                        bild = Raumbild::raumangaben;
                q += h;
            }
            p += g;
        }
    }
    return bild;
}

namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t p) {
    return std::uint32_t(b[p]) | std::uint32_t(b[p + 1]) << 8 | std::uint32_t(b[p + 2]) << 16 |
           std::uint32_t(b[p + 3]) << 24;
}

bool endetMit(std::span<const std::uint8_t> bytes, std::string_view ende) {
    return bytes.size() >= ende.size() && istArt(bytes, bytes.size() - ende.size(), ende);
}

} // namespace

std::optional<std::size_t> samsungAnfang(std::span<const std::uint8_t> bytes) {
    // [blocks …] "SEFH" version count, count × (type, distance back from "SEFH", size), length, "SEFT";
    // numbers little-endian.
    if (bytes.size() < 8 + 12 || !endetMit(bytes, "SEFT"))
        return std::nullopt;
    const std::uint64_t laenge = le32(bytes, bytes.size() - 8);
    if (laenge < 12 || laenge > bytes.size() - 8)
        return std::nullopt;
    const std::size_t verzeichnis = bytes.size() - 8 - std::size_t(laenge);
    if (!istArt(bytes, verzeichnis, "SEFH"))
        return std::nullopt;
    const std::uint64_t anzahl = le32(bytes, verzeichnis + 8);
    if (anzahl == 0 || 12 + 12 * anzahl > laenge)
        return std::nullopt;
    std::uint64_t weitester = 0;
    for (std::uint64_t i = 0; i < anzahl; ++i) {
        const std::size_t eintrag = verzeichnis + 12 + std::size_t(12 * i);
        const std::uint64_t zurueck = le32(bytes, eintrag + 4);
        const std::uint64_t groesse = le32(bytes, eintrag + 8);
        if (zurueck > verzeichnis || groesse > zurueck || groesse < 8)
            return std::nullopt;
        weitester = std::max(weitester, zurueck);
    }
    return verzeichnis - std::size_t(weitester);
}

std::optional<Herstelleranhang> herstelleranhang(const Pfad& datei) {
    const OffeneDatei offen(datei, O_RDONLY);
    const int fd = offen.fd();
    const auto boxen = obersteBoxen(fd);
    const auto lies = [&](std::uint64_t ort, std::uint64_t laenge) {
        std::vector<std::uint8_t> bytes(laenge);
        bytes.resize(OffeneDatei::lies(fd, ort, bytes.data(), bytes.size()));
        return bytes;
    };
    for (const Kiste& k : boxen)
        if (k.art == QLatin1String("sefd")) {
            if (k.groesse - k.kopf > hoechstKopf)
                return Herstelleranhang{k.ort, k.groesse, false};
            const auto inhalt = lies(k.ort + k.kopf, k.groesse - k.kopf);
            return Herstelleranhang{k.ort, k.groesse, samsungAnfang(inhalt).has_value()};
        }
    const std::uint64_t dateiLaenge = OffeneDatei::laenge(fd);
    const std::uint64_t ende = boxen.empty() ? 0 : boxen.back().ort + boxen.back().groesse;
    if (boxen.empty() || dateiLaenge - ende < 8)
        return std::nullopt;
    const auto schluss = lies(dateiLaenge - 8, 8);
    const bool sef = endetMit(schluss, "SEFT");
    if (!sef && !endetMit(schluss, "QDIOBS"))
        return std::nullopt;
    if (!sef || dateiLaenge - ende > hoechstKopf)
        return Herstelleranhang{ende, dateiLaenge - ende, false};
    const auto nachlauf = lies(ende, dateiLaenge - ende);
    const auto anfang = samsungAnfang(nachlauf);
    if (!anfang)
        return Herstelleranhang{ende, dateiLaenge - ende, false};
    return Herstelleranhang{ende + *anfang, dateiLaenge - ende - *anfang, true};
}

std::vector<Bereich> kinder(std::span<const std::uint8_t> bytes, Bereich bereich, std::string_view art) {
    std::vector<Bereich> gefunden;
    const std::size_t bis = std::min(bereich.bis, bytes.size());
    for (std::size_t p = bereich.von; p <= bis && bis - p >= 8;) {
        const std::size_t g = kindOderFehler(bytes, p, bis);
        if (istArt(bytes, p + 4, art))
            gefunden.push_back({p + 8, p + g});
        p += g;
    }
    return gefunden;
}

std::vector<QString> kopfSpuren(const Pfad& datei) {
    const OffeneDatei offen(datei, O_RDONLY);
    const auto bytes = ersterMoov(offen.fd());
    const std::size_t kopf = (bytes.size() >= 8 && be32(bytes.data()) == 1) ? 16 : 8;
    std::vector<QString> spuren;
    for (const Bereich& trak : kinder(bytes, {kopf, bytes.size()}, "trak")) {
        const auto mdia = erstesKind(bytes, trak, "mdia");
        if (!mdia) {
            spuren.push_back(QStringLiteral("?/?"));
            continue;
        }
        const auto hdlr = erstesKind(bytes, *mdia, "hdlr");
        const QString handler = hdlr ? vierBei(bytes, *hdlr, 8) : QStringLiteral("?");
        const auto minf = erstesKind(bytes, *mdia, "minf");
        const auto stbl = minf ? erstesKind(bytes, *minf, "stbl") : std::nullopt;
        const auto stsd = stbl ? erstesKind(bytes, *stbl, "stsd") : std::nullopt;
        const QString format = stsd ? vierBei(bytes, *stsd, 12) : QStringLiteral("?");
        spuren.push_back(handler + QLatin1Char('/') + format);
    }
    return spuren;
}

bool verschluesselt(const Pfad& datei) {
    try {
        const OffeneDatei offen(datei, O_RDONLY);
        return verschluesselt(offen.fd());
    } catch (const std::exception&) {
        return false;
    }
}

bool verschluesselt(int fd) {
    static const std::array<const char*, 8> geschuetzt{"encv", "enca", "enct", "encs",
                                                       "encm", "encf", "drmi", "drms"};
    const Behaelter::Leser leser = Behaelter::leserFuer(fd);
    std::size_t gelesen = 0;
    // Calls `tu` for each box of a level, in order, until it answers true; a level ends quietly at anything
    // that is no box, as the demuxer takes it.
    const auto jedeKiste = [&](std::uint64_t von, std::uint64_t bis, Behaelter::Ebene ebene,
                               const std::function<bool(const Behaelter::Kiste&)>& tu) {
        for (std::uint64_t ort = von;;) {
            const auto k = Behaelter::kisteBei(leser, ort, bis, ebene);
            if (k.lage != Behaelter::Lage::kiste)
                return false;
            if (++gelesen > hoechstBoxen)
                unlesbar();
            if (tu(k.kiste))
                return true;
            ort += k.kiste.groesse;
        }
    };
    // Down the way to the sample descriptions, through every box of each name; then the sample entries
    // behind the description's version, flags and entry count.
    static constexpr std::array<const char*, 5> weg{"trak", "mdia", "minf", "stbl", "stsd"};
    const std::function<bool(const Behaelter::Kiste&, std::size_t)> darunter =
        [&](const Behaelter::Kiste& eltern, std::size_t stufe) {
            const std::uint64_t inhalt = eltern.ort + eltern.kopf;
            const std::uint64_t ende = eltern.ort + eltern.groesse;
            if (stufe == weg.size())
                return ende - inhalt >= 8 &&
                       jedeKiste(inhalt + 8, ende, Behaelter::Ebene::innen, [](const Behaelter::Kiste& e) {
                           return std::any_of(geschuetzt.begin(), geschuetzt.end(),
                                              [&](const char* art) { return e.ist(art); });
                       });
            return jedeKiste(inhalt, ende, Behaelter::Ebene::innen, [&](const Behaelter::Kiste& kind) {
                return kind.ist(weg[stufe]) && darunter(kind, stufe + 1);
            });
        };
    bool geschuetzterFilm = false;
    jedeKiste(0, OffeneDatei::laenge(fd), Behaelter::Ebene::oben, [&](const Behaelter::Kiste& kiste) {
        if (!kiste.ist("moov"))
            return false;
        geschuetzterFilm = darunter(kiste, 0);
        return true;
    });
    return geschuetzterFilm;
}

int tilge(std::span<std::uint8_t> bytes, Bereich bereich, std::set<std::uint32_t> ortsschluessel) {
    return tilgeIn(bytes, bereich, std::move(ortsschluessel), 0);
}

int tilgeOrt(const Pfad& datei) {
    const OffeneDatei offen(datei, O_RDWR);
    const int fd = offen.fd();
    const std::uint64_t laenge = OffeneDatei::laenge(fd);
    for (std::uint64_t ort = 0;;) {
        if (laenge - ort < 8)
            keinMoov();
        const auto kiste = kisteBei(fd, ort, laenge);
        if (!kiste)
            keinMoov();
        if (kiste->art == QLatin1String("moov")) {
            auto bytes = liesGanz(fd, *kiste);
            // The telemetry's samples are found through the header as it was read.
            int gps = 0;
            telemetrieFuerDatei(fd, bytes, std::size_t(kiste->kopf), gpsTilger(gps), false);
            const int zahl = tilge(bytes, {std::size_t(kiste->kopf), bytes.size()}, {});
            if (zahl > 0)
                OffeneDatei::schreibe(fd, kiste->ort, bytes.data(), bytes.size());
            return zahl + gps;
        }
        ort += kiste->groesse;
    }
}

int tilgeOrt(std::span<std::uint8_t> film) {
    const Kiste moov = ersterMoovIn(film);
    int gps = 0;
    telemetrieImSpeicher(film, film, moov, gpsTilger(gps), false);
    return gps + tilge(film.subspan(moov.ort, moov.groesse),
                       {std::size_t(moov.kopf), std::size_t(moov.groesse)}, {});
}

std::vector<QString> ortsangaben(std::span<const std::uint8_t> film) {
    const Kiste moov = ersterMoovIn(film);
    Ortsleser leser(film.subspan(moov.ort, moov.groesse));
    leser.lies({std::size_t(moov.kopf), std::size_t(moov.groesse)}, "moov", 0);
    std::set<QString> gefunden;
    telemetrieImSpeicher(film, {}, moov, gpsSammler(gefunden), true);
    return leser.ergebnis(gefunden);
}

std::vector<QString> ortsangaben(const Pfad& datei) {
    const OffeneDatei offen(datei, O_RDONLY);
    const auto bytes = ersterMoov(offen.fd());
    const std::size_t kopf = be32(bytes.data()) == 1 ? 16 : 8;
    Ortsleser leser(bytes);
    leser.lies({kopf, bytes.size()}, "moov", 0);
    std::set<QString> gefunden;
    telemetrieFuerDatei(offen.fd(), bytes, kopf, gpsSammler(gefunden), true);
    return leser.ergebnis(gefunden);
}

void pruefeOhneOrt(const Pfad& datei) {
    const auto uebrig = ortsangaben(datei);
    if (uebrig.empty())
        return;
    QStringList liste(uebrig.begin(), uebrig.end());
    throw ZorvikFehler(
        ZorvikFehler::Metadaten{QStringLiteral("Ort im Video: ") + liste.join(QStringLiteral(", "))});
}

} // namespace zorvik::Video
