#include "Behaelter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>

namespace zorvik::Behaelter {

namespace {

// Reads `n` bytes at `p`; false when fewer are there.
using Leser = std::function<bool(std::int64_t p, unsigned char* ziel, int n)>;

struct Quelle {
    std::int64_t groesse = 0;
    Leser lies;
    Ende ende = Ende::ganz;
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

// Signature, IHDR first, then chunks of length, type, data and CRC up to IEND.
bool png(const Quelle& q) {
    std::int64_t p = 8;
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
        if (!ist(typ, "IDAT") && !ist(typ, "fdAT") && laenge > hoechstMetadaten)
            return false;
        p += 12 + laenge;
    }
}

// Segments in front of the first scan; what follows it is entropy-coded data and is left to the decoder.
bool jpeg(const Quelle& q) {
    std::int64_t p = 2;
    for (int schritte = 0; schritte < 100000; ++schritte) {
        unsigned char k[4];
        if (p + 2 > q.groesse || !q.lies(p, k, 2))
            return false;
        const int m = k[1];
        if (k[0] != 0xFF || m == 0xFF) { // stray or fill byte: decoders skip it as well
            p += 1;
            continue;
        }
        if (m == 0xD9)
            return true;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        if (m == 0x00 || m == 0xD8 || p + 4 > q.groesse || !q.lies(p + 2, k + 2, 2))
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

// Boxes in [von, bis). Only the top level knows 64-bit sizes and size 0 (to the end).
bool kisten(const Quelle& q, std::int64_t von, std::int64_t bis, int tiefe) {
    if (tiefe > 16)
        return false;
    std::int64_t p = von;
    for (int anzahl = 0; bis - p >= 8; ++anzahl) {
        if (anzahl > 1000000)
            return false;
        unsigned char k[16];
        if (!q.lies(p, k, 8))
            return false;
        const std::uint32_t klein = be32(k);
        std::uint64_t groesse = klein;
        std::int64_t kopf = 8;
        // Inside a box, a size that is no box or one that runs past its parent ends that level, as the
        // movie readers take it; the file's own boxes must lie inside the file.
        if (tiefe > 0 && (klein == 0 || (klein > 1 && klein < 8)))
            return true;
        if (klein == 0) {
            groesse = static_cast<std::uint64_t>(bis - p);
        } else if (klein == 1) {
            if (tiefe > 0 || bis - p < 16 || !q.lies(p + 8, k + 8, 8))
                return false;
            groesse = (std::uint64_t(be32(k + 8)) << 32) | be32(k + 12);
            kopf = 16;
        }
        if (groesse < static_cast<std::uint64_t>(kopf))
            return false;
        if (groesse > static_cast<std::uint64_t>(bis - p))
            return tiefe > 0 || q.ende == Ende::abgeschnitten;
        const std::int64_t ende = p + static_cast<std::int64_t>(groesse);
        const unsigned char* typ = k + 4;
        if (tiefe == 0 && ist(typ, "meta")) {
            if (!kisten(q, p + kopf + 4, ende, tiefe + 1))
                return false;
        } else if (behaelter(typ)) {
            if (!kisten(q, p + kopf, ende, tiefe + 1))
                return false;
        } else if (!ist(typ, "mdat") && !ist(typ, "idat") && !ist(typ, "free") && !ist(typ, "skip") &&
                   !ist(typ, "wide") && static_cast<std::int64_t>(groesse) > hoechstMetadaten && tiefe > 0) {
            return false;
        }
        p = ende;
    }
    return true;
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

bool stimmig(const QByteArray& daten) {
    const auto* b = reinterpret_cast<const unsigned char*>(daten.constData());
    const std::int64_t n = daten.size();
    return stimmigIn({n, [b, n](std::int64_t p, unsigned char* ziel, int laenge) {
                          if (p < 0 || p + laenge > n)
                              return false;
                          std::memcpy(ziel, b + p, static_cast<std::size_t>(laenge));
                          return true;
                      }});
}

bool stimmig(const Pfad& datei, Ende ende) {
    const int fd = ::open(datei.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    stimmigIn({std::int64_t(info.st_size),
                               [fd](std::int64_t p, unsigned char* ziel, int laenge) {
                                   int gelesen = 0;
                                   while (gelesen < laenge) {
                                       const ssize_t r =
                                           ::pread(fd, ziel + gelesen,
                                                   static_cast<std::size_t>(laenge - gelesen), p + gelesen);
                                       if (r <= 0)
                                           return false;
                                       gelesen += static_cast<int>(r);
                                   }
                                   return true;
                               },
                               ende});
    ::close(fd);
    return ok;
}

} // namespace zorvik::Behaelter
