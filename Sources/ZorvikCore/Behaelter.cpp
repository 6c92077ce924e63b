#include "Behaelter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace zorvik::Behaelter {

namespace {

struct Quelle {
    std::int64_t groesse = 0;
    Leser leser;
    Ende ende = Ende::ganz;
    bool lies(std::int64_t p, unsigned char* ziel, int n) const {
        return p >= 0 && leser(static_cast<std::uint64_t>(p), ziel, static_cast<std::size_t>(n)) ==
                             static_cast<std::size_t>(n);
    }
};

std::uint32_t be32(const unsigned char* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}
std::uint32_t le32(const unsigned char* b) {
    return b[0] | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}
bool ist(const unsigned char* b, const char* kennung) {
    return std::memcmp(b, kennung, 4) == 0;
}
bool buchstaben(const unsigned char* b) {
    for (int i = 0; i < 4; ++i)
        if (!((b[i] >= 'A' && b[i] <= 'Z') || (b[i] >= 'a' && b[i] <= 'z')))
            return false;
    return true;
}

// Signature, IHDR first, then chunks of length, type, data and CRC up to IEND. Ancillary chunks (a small
// first letter) other than animation frames are metadata: each is bounded, and so are their number and
// their bytes together.
bool png(const Quelle& q) {
    std::int64_t p = 8;
    int zusatz = 0;
    std::int64_t zusatzBytes = 0;
    for (bool erster = true;; erster = false) {
        unsigned char k[16];
        if (p + 12 > q.groesse || !q.lies(p, k, 8))
            return false;
        const std::int64_t laenge = be32(k);
        const unsigned char* typ = k + 4;
        if (laenge > 0x7FFFFFFF || !buchstaben(typ) || p + 12 + laenge > q.groesse)
            return false;
        if (erster) {
            if (!ist(typ, "IHDR") || laenge != 13 || !q.lies(p + 8, k, 8) || be32(k) == 0 ||
                be32(k + 4) == 0 || be32(k) > 0x7FFFFFFF || be32(k + 4) > 0x7FFFFFFF)
                return false;
        } else if (ist(typ, "IHDR")) {
            return false;
        }
        if (ist(typ, "IEND"))
            return true;
        const bool bild = ist(typ, "IDAT") || ist(typ, "fdAT") || ist(typ, "fcTL");
        if (!bild && laenge > hoechstMetadaten)
            return false;
        if (!bild && (typ[0] & 0x20) &&
            (++zusatz > hoechstZusatzbloecke || (zusatzBytes += laenge) > hoechstMetadaten))
            return false;
        p += 12 + laenge;
    }
}

// Where the next marker starts at or behind `p`: its 0xFF, followed by neither 0x00 nor 0xFF. On the way
// lie stray bytes, fill bytes and escaped FF 00, which decoders step over; read a window at a time. -1 when
// the file ends first.
std::int64_t naechsterMarker(const Quelle& q, std::int64_t p) {
    std::array<unsigned char, 4096> fenster{};
    for (;;) {
        const int n = static_cast<int>(std::min<std::int64_t>(fenster.size(), q.groesse - p));
        if (n < 2 || !q.lies(p, fenster.data(), n))
            return -1;
        for (int i = 0; i + 1 < n; ++i)
            if (fenster[i] == 0xFF && fenster[i + 1] != 0x00 && fenster[i + 1] != 0xFF)
                return p + i;
        p += n - 1; // the last byte again: a pair may span two windows
    }
}

// Segments in front of the first scan; what follows it is entropy-coded data and is left to the decoder.
// Between segments the decoder steps over anything up to the next marker; only a segment that would run
// past the file, or a second start of image, stops it.
bool jpeg(const Quelle& q) {
    std::int64_t p = 2;
    for (int schritte = 0; schritte < 100000; ++schritte) {
        p = naechsterMarker(q, p);
        unsigned char k[4];
        if (p < 0 || !q.lies(p, k, 2))
            return false;
        const int m = k[1];
        if (m == 0xD9)
            return true;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        if (m == 0xD8 || p + 4 > q.groesse || !q.lies(p + 2, k + 2, 2))
            return false;
        const std::int64_t laenge = (k[2] << 8) | k[3];
        if (laenge < 2 || p + 2 + laenge > q.groesse)
            return false;
        if (m == 0xDA)
            return true;
        p += 2 + laenge;
    }
    return false;
}

bool istKiste(const unsigned char* typ) {
    for (const char* t : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "styp", "sidx", "moof"})
        if (ist(typ, t))
            return true;
    return false;
}

// Boxes whose content is nothing but boxes; `meta` at the top level is a full box (HEIF), four bytes of
// version and flags before its children. Inside a movie, `meta` and `udta` follow QuickTime's looser
// rules and are not entered.
bool behaelter(const unsigned char* typ) {
    for (const char* t :
         {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex", "moof", "traf", "iprp", "ipco"})
        if (ist(typ, t))
            return true;
    return false;
}

// A movie's or a track's time scale: without it no time in the file can be read, and the demuxer puts in
// one of its own that stretches the film a thousandfold.
bool zeitskala(const Quelle& q, const Kiste& kiste) {
    unsigned char k[4];
    const std::int64_t nutzlast = static_cast<std::int64_t>(kiste.ort + kiste.kopf);
    const std::uint64_t platz = kiste.groesse - kiste.kopf;
    if (platz < 1 || !q.lies(nutzlast, k, 1))
        return false;
    const std::uint64_t stelle = k[0] == 1 ? 20 : 12; // behind version, flags and two 64- or 32-bit times
    return platz >= stelle + 4 && q.lies(nutzlast + static_cast<std::int64_t>(stelle), k, 4) && be32(k) != 0;
}

// A compressed movie header (`dcom` naming the method, `cmvd` the inflated size and the data): the size
// it states is what the demuxer allocates and inflates, so it must be one of a real header.
bool komprimierterKopf(const Quelle& q, const Kiste& cmov) {
    const std::uint64_t bis = cmov.ort + cmov.groesse;
    for (std::uint64_t p = cmov.ort + cmov.kopf;;) {
        const Kistenkopf k = kisteBei(q.leser, p, bis, Ebene::innen);
        if (k.lage != Lage::kiste)
            return false;
        if (k.kiste.ist("cmvd")) {
            unsigned char laenge[4];
            return k.kiste.groesse >= k.kiste.kopf + 4 &&
                   q.lies(static_cast<std::int64_t>(k.kiste.ort + k.kiste.kopf), laenge, 4) &&
                   be32(laenge) <= hoechstKomprimierterKopf;
        }
        p += k.kiste.groesse;
    }
}

// Boxes in [von, bis). Only the top level knows 64-bit sizes and size 0 (to the end).
bool kisten(const Quelle& q, std::int64_t von, std::int64_t bis, int tiefe) {
    if (tiefe > 16)
        return false;
    const Ebene ebene = tiefe == 0 ? Ebene::oben : Ebene::innen;
    std::int64_t p = von;
    bool kopf = false; // a movie header lay before: the file is a film
    for (int anzahl = 0;; ++anzahl) {
        if (anzahl > 1000000)
            return false;
        const Kistenkopf k =
            kisteBei(q.leser, static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(bis), ebene);
        if (tiefe == 0 && kopf && k.lage != Lage::ende && istNachlauf(k))
            return true;
        kopf = kopf || (k.lage == Lage::kiste && k.kiste.ist("moov"));
        // Inside a box, a size that is no box or one that runs past its parent ends that level, as the
        // movie readers take it; the file's own boxes must lie inside the file.
        switch (k.lage) {
        case Lage::kiste:
            break;
        case Lage::ende:
            return true;
        case Lage::keineKiste:
            return tiefe > 0;
        case Lage::kaputt:
            return false;
        case Lage::zuLang:
            return tiefe > 0 || q.ende == Ende::abgeschnitten;
        }
        const Kiste& kiste = k.kiste;
        const std::int64_t groesse = static_cast<std::int64_t>(kiste.groesse);
        const std::int64_t ende = p + groesse;
        const unsigned char* typ = kiste.art.data();
        if (tiefe == 0 && ist(typ, "meta")) {
            if (!kisten(q, p + static_cast<std::int64_t>(kiste.kopf) + 4, ende, tiefe + 1))
                return false;
        } else if (behaelter(typ)) {
            if (!kisten(q, p + static_cast<std::int64_t>(kiste.kopf), ende, tiefe + 1))
                return false;
        } else if ((ist(typ, "mvhd") || ist(typ, "mdhd")) && tiefe > 0) {
            if (!zeitskala(q, kiste))
                return false;
        } else if (ist(typ, "cmov") && tiefe > 0) {
            if (!komprimierterKopf(q, kiste))
                return false;
        } else if (!ist(typ, "mdat") && !ist(typ, "idat") && !ist(typ, "free") && !ist(typ, "skip") &&
                   !ist(typ, "wide") && groesse > hoechstMetadaten && tiefe > 0) {
            return false;
        }
        p = ende;
    }
}

// Chunks that carry the picture itself; any other one is metadata, kept whole by the decoder.
bool webpBild(const unsigned char* id) {
    for (const char* t : {"VP8 ", "VP8L", "ALPH", "ANMF"})
        if (ist(id, t))
            return true;
    return false;
}

// "RIFF", the length of what follows, the form type, then chunks of id, length, data and a pad byte.
bool riff(const Quelle& q) {
    unsigned char k[12];
    if (q.groesse < 12 || !q.lies(0, k, 12))
        return false;
    const std::int64_t ende = 8 + static_cast<std::int64_t>(le32(k + 4));
    if (ende < 12 || ende > q.groesse)
        return false;
    const bool webp = ist(k + 8, "WEBP");
    std::int64_t p = 12;
    for (bool erster = true; ende - p >= 8; erster = false) {
        if (!q.lies(p, k, 8))
            return false;
        const std::int64_t laenge = le32(k + 4);
        if (p + 8 + laenge > ende)
            return false;
        if (webp && erster && !ist(k, "VP8 ") && !ist(k, "VP8L") && !ist(k, "VP8X"))
            return false;
        if (webp && !webpBild(k) && laenge > hoechstMetadaten)
            return false;
        p += 8 + laenge + (laenge & 1);
    }
    return !webp || p > 12;
}

bool stimmigIn(const Quelle& q) {
    unsigned char k[12] = {};
    if (q.groesse <= 0)
        return false;
    const int n = static_cast<int>(std::min<std::int64_t>(q.groesse, 12));
    if (!q.lies(0, k, n))
        return false;
    if (n >= 8 && std::memcmp(k, "\x89PNG\r\n\x1A\n", 8) == 0)
        return png(q);
    if (n >= 3 && k[0] == 0xFF && k[1] == 0xD8 && k[2] == 0xFF)
        return jpeg(q);
    if (n >= 12 && ist(k, "RIFF"))
        return riff(q);
    if (n >= 8 && istKiste(k + 4))
        return kisten(q, 0, q.groesse, 0);
    return true;
}

} // namespace

bool istNachlauf(const Kistenkopf& k) {
    const unsigned char* typ = k.kiste.art.data();
    if (istKiste(typ))
        return false;
    for (const char* t : {"meta", "uuid", "mfra", "udta", "emsg", "prft", "pdin", "ssix", "mpvd"})
        if (ist(typ, t))
            return false;
    if (k.lage != Lage::kiste)
        return true;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = typ[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
              c == 0xA9))
            return true;
    }
    return false;
}

bool Kiste::ist(const char* typ) const {
    return std::memcmp(art.data(), typ, 4) == 0;
}

Leser leserFuer(std::span<const std::uint8_t> bytes) {
    return [bytes](std::uint64_t ort, unsigned char* ziel, std::size_t anzahl) -> std::size_t {
        if (ort >= bytes.size())
            return 0;
        const std::size_t n = std::min<std::uint64_t>(anzahl, bytes.size() - ort);
        std::memcpy(ziel, bytes.data() + ort, n);
        return n;
    };
}

Leser leserFuer(int fd) {
    return [fd](std::uint64_t ort, unsigned char* ziel, std::size_t anzahl) -> std::size_t {
        std::size_t gelesen = 0;
        while (gelesen < anzahl) {
            const ssize_t r =
                ::pread(fd, ziel + gelesen, anzahl - gelesen, static_cast<off_t>(ort + gelesen));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            gelesen += static_cast<std::size_t>(r);
        }
        return gelesen;
    };
}

Kistenkopf kisteBei(const Leser& lies, std::uint64_t ort, std::uint64_t bis, Ebene ebene) {
    Kistenkopf k;
    if (ort > bis || bis - ort < 8)
        return k;
    const std::uint64_t rest = bis - ort;
    unsigned char b[16];
    const std::size_t n = lies(ort, b, ebene == Ebene::oben ? std::min<std::uint64_t>(16, rest) : 8);
    if (n < 8)
        return k;
    Kiste& kiste = k.kiste;
    std::copy_n(b + 4, 4, kiste.art.begin());
    kiste.ort = ort;
    kiste.groesse = be32(b);
    kiste.kopf = 8;
    if (kiste.groesse == 1) {
        if (ebene != Ebene::oben || n < 16) {
            k.lage = Lage::kaputt;
            return k;
        }
        kiste.groesse = (std::uint64_t(be32(b + 8)) << 32) | be32(b + 12);
        kiste.kopf = 16;
        if (kiste.groesse == 0)
            kiste.groesse = rest;
        else if (kiste.groesse < 16) {
            k.lage = Lage::kaputt;
            return k;
        }
    } else if (kiste.groesse == 0 && ebene == Ebene::oben) {
        kiste.groesse = rest;
    }
    if (kiste.groesse < kiste.kopf)
        k.lage = Lage::keineKiste;
    else if (kiste.groesse > rest)
        k.lage = Lage::zuLang;
    else
        k.lage = Lage::kiste;
    return k;
}

bool stimmig(const QByteArray& daten) {
    return stimmigIn(
        {daten.size(), leserFuer(std::span(reinterpret_cast<const std::uint8_t*>(daten.constData()),
                                           static_cast<std::size_t>(daten.size())))});
}

bool stimmig(const Pfad& datei, Ende ende) {
    const int fd = ::open(datei.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    stimmigIn({std::int64_t(info.st_size), leserFuer(fd), ende});
    ::close(fd);
    return ok;
}

bool stimmigerFilm(int fd, Ende ende) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const Quelle q{std::int64_t(info.st_size), leserFuer(fd), ende};
    unsigned char k[8];
    return q.groesse >= 8 && q.lies(0, k, 8) && istKiste(k + 4) && kisten(q, 0, q.groesse, 0);
}

} // namespace zorvik::Behaelter
