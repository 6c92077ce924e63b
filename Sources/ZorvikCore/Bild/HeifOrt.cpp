/*
 * Blanks location data in HEIF bytes by walking the box structure down to the metadata items.
 * Control starts in `tilge`: the first top-level `meta` box gives the item list and the item
 * locations, and `strecken` turns the locations into checked file ranges. Each EXIF or XMP item is
 * gathered into one block, edited there at unchanged length by `tilgeExif` or `Xmp`, and copied
 * back to the same ranges. All edits go to a copy that replaces the caller's bytes last, so an
 * exception from `unlesbar` at any depth leaves them untouched.
 */
#include "Bild/HeifOrt.hpp"

#include "Bild/Bytes.hpp"
#include "Bild/Metadaten.hpp"


#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zorvik::HeifOrt {

namespace {

[[noreturn]] void unlesbar() {
    throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Datei nicht lesbar")});
}

// [von, bis) inside a byte block.
struct Strecke {
    // Half-open: ranges that merely touch do not overlap. [0, 8) and [8, 20) fail the test because
    // 8 < 8 is false.
    std::uint64_t von = 0;
    std::uint64_t bis = 0;
    bool ueberlappt(const Strecke& s) const { return von < s.bis && s.von < bis; }
};

// Reads big-endian fields of 0 to 8 bytes, refusing any that reach past `ende`.
class Leser {
public:
    // Needs `p` <= `ende`, since the remaining length is an unsigned difference that would wrap
    // otherwise. Keeps a reference, so the bytes must outlive the reader.
    Leser(const QByteArray& d, std::uint64_t p, std::uint64_t ende) : d_(d), p_(p), ende_(ende) {}

    std::uint64_t zahl(unsigned breite) {
        // Comparing the remaining length, rather than adding `breite` to the position, cannot
        // overflow. A width of 0 passes, yields 0 and does not move, which `liesIloc` relies on
        // for fields a file leaves out.
        if (breite > 8 || ende_ - p_ < breite)
            unlesbar();
        std::uint64_t w = 0;
        for (unsigned i = 0; i < breite; ++i)
            w = (w << 8) | bytes::u8(d_, static_cast<std::int64_t>(p_ + i));
        p_ += breite;
        return w;
    }
    // A NUL-terminated text; refused when the box ends before its NUL.
    QByteArray text() {
        QByteArray t;
        for (;;) {
            if (p_ >= ende_)
                unlesbar();
            const char c = d_.at(static_cast<qsizetype>(p_++));
            if (c == '\0')
                return t;
            t.append(c);
        }
    }
    std::uint64_t ort() const { return p_; }
    std::uint64_t rest() const { return ende_ - p_; }

private:
    const QByteArray& d_;
    std::uint64_t p_;
    std::uint64_t ende_;
};

// All three positions count from the start of the byte array, not from the parent box: header
// start, first byte behind the header, first byte behind the box.
struct Box {
    QByteArray art;
    std::uint64_t anfang = 0;
    std::uint64_t nutzlast = 0;
    std::uint64_t ende = 0;
};

// The boxes in [von, bis), each checked to lie wholly inside it.
std::vector<Box> boxen(const QByteArray& d, std::uint64_t von, std::uint64_t bis) {
    std::vector<Box> liste;
    std::uint64_t p = von;
    while (p < bis) {
        Leser l(d, p, bis);
        // A size field of 1 means that an 8-byte size follows the type, and 0 means that the box
        // runs to the end of the range. The header is therefore 8 or 16 bytes long. A box of size
        // 24 at 100 gets `anfang` 100, `nutzlast` 108 and `ende` 124.
        std::uint64_t groesse = l.zahl(4);
        Box b;
        // `mid` clips at the end of the array instead of failing; the `zahl(4)` behind it refuses
        // a type that is cut off and steps over it.
        b.art = d.mid(static_cast<qsizetype>(l.ort()), 4);
        l.zahl(4);
        if (groesse == 1)
            groesse = l.zahl(8);
        else if (groesse == 0)
            groesse = bis - p;
        const std::uint64_t kopf = l.ort() - p;
        // A size below the header's own length would let `p` stand still or land inside the
        // header, so this check also guarantees that the loop ends.
        if (groesse < kopf || groesse > bis - p)
            unlesbar();
        b.anfang = p;
        b.nutzlast = p + kopf;
        b.ende = p + groesse;
        liste.push_back(b);
        p = b.ende;
    }
    return liste;
}

// The one child of a type; none when absent, refused when there are several (readers differ on which counts).
std::optional<Box> einzige(const std::vector<Box>& liste, const char* art) {
    std::optional<Box> gefunden;
    for (const Box& b : liste) {
        if (b.art != art)
            continue;
        if (gefunden)
            unlesbar();
        gefunden = b;
    }
    return gefunden;
}

// What the item list says of one item. `art` stays empty for entries of versions 0 and 1, which
// carry a content type but no item type; an empty `kodierung` means none was declared.
struct Eintrag {
    QByteArray art;
    QByteArray inhaltTyp;
    QByteArray kodierung;
    std::uint64_t schutz = 0;
};

std::map<std::uint64_t, Eintrag> liesIinf(const QByteArray& d, const Box& iinf) {
    Leser l(d, iinf.nutzlast, iinf.ende);
    const std::uint64_t version = l.zahl(1);
    l.zahl(3);
    // The count field is 2 bytes wide in version 0 and 4 in later ones; the child boxes start
    // right behind it.
    const std::uint64_t anzahl = l.zahl(version == 0 ? 2 : 4);
    const std::vector<Box> kinder = boxen(d, l.ort(), iinf.ende);
    // The declared count serves only as a lower bound. The loop below takes every `infe` child, so
    // an entry beyond the count is still seen.
    if (kinder.size() < anzahl)
        unlesbar();
    std::map<std::uint64_t, Eintrag> eintraege;
    for (const Box& infe : kinder) {
        if (infe.art != "infe")
            continue;
        Leser e(d, infe.nutzlast, infe.ende);
        const std::uint64_t v = e.zahl(1);
        e.zahl(3);
        Eintrag eintrag;
        std::uint64_t id = 0;
        // Version 2 has a 2-byte item ID, later ones a 4-byte ID. The type follows the protection
        // index, then the item name, which is read only to get past it.
        if (v >= 2) {
            id = e.zahl(v == 2 ? 2 : 4);
            eintrag.schutz = e.zahl(2);
            eintrag.art = d.mid(static_cast<qsizetype>(e.ort()), 4);
            e.zahl(4);
            e.text();
            if (eintrag.art == "mime") {
                eintrag.inhaltTyp = e.text();
                // The encoding is an optional last field: a box that ends here has none, while one
                // with bytes left must hold a terminated text.
                if (e.rest() > 0)
                    eintrag.kodierung = e.text();
            }
        } else {
            id = e.zahl(2);
            eintrag.schutz = e.zahl(2);
            e.text();
            eintrag.inhaltTyp = e.text();
            if (e.rest() > 0)
                eintrag.kodierung = e.text();
        }
        // Two entries for one ID would leave open which type counts, so a duplicate is refused.
        if (!eintraege.emplace(id, eintrag).second)
            unlesbar();
    }
    return eintraege;
}

// Offsets as they stand in the file, still relative to a base and an area; `strecken` resolves and
// checks them.
struct Lage {
    std::uint64_t methode = 0;
    std::uint64_t quelle = 0; // data reference index: 0 is this file
    std::uint64_t basis = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stuecke; // offset, length
};

std::map<std::uint64_t, Lage> liesIloc(const QByteArray& d, const Box& iloc) {
    Leser l(d, iloc.nutzlast, iloc.ende);
    const std::uint64_t version = l.zahl(1);
    l.zahl(3);
    if (version > 2)
        unlesbar();
    // Two bytes hold four field widths of four bits each. 0x44 and 0x40 mean 4-byte offsets,
    // 4-byte lengths, a 4-byte base and no index. In version 0 the last four bits are not used as
    // a width.
    const std::uint64_t a = l.zahl(1);
    const std::uint64_t b = l.zahl(1);
    const unsigned versatzBreite = unsigned(a >> 4), laengenBreite = unsigned(a & 15);
    const unsigned basisBreite = unsigned(b >> 4), indexBreite = version >= 1 ? unsigned(b & 15) : 0;
    for (unsigned breite : {versatzBreite, laengenBreite, basisBreite, indexBreite})
        if (breite != 0 && breite != 4 && breite != 8)
            unlesbar();
    const std::uint64_t anzahl = l.zahl(version < 2 ? 2 : 4);
    std::map<std::uint64_t, Lage> lagen;
    // `anzahl` comes from the file, but each entry takes at least 6 bytes of the box, so a count
    // too large runs into the reader's end check.
    for (std::uint64_t i = 0; i < anzahl; ++i) {
        const std::uint64_t id = l.zahl(version < 2 ? 2 : 4);
        Lage lage;
        // The low four bits say what the offsets count from; version 0 has no such field and keeps
        // 0, the file itself.
        if (version >= 1)
            lage.methode = l.zahl(2) & 15;
        lage.quelle = l.zahl(2);
        lage.basis = l.zahl(basisBreite);
        const std::uint64_t stuecke = l.zahl(2);
        // Extents of zero-width fields take no bytes of the box: their number would be bounded by nothing.
        if (stuecke > 1 && versatzBreite + laengenBreite + indexBreite == 0)
            unlesbar();
        for (std::uint64_t k = 0; k < stuecke; ++k) {
            // The extent index is not needed, but has to be read so that the offset behind it is
            // taken from the right place.
            l.zahl(indexBreite);
            const std::uint64_t versatz = l.zahl(versatzBreite);
            const std::uint64_t laenge = l.zahl(laengenBreite);
            lage.stuecke.emplace_back(versatz, laenge);
        }
        if (!lagen.emplace(id, std::move(lage)).second)
            unlesbar();
    }
    return lagen;
}

// Where an item's bytes lie in the file, in payload order.
std::vector<Strecke> strecken(const Lage& lage, std::uint64_t dateiEnde, const Box& meta,
                              const std::optional<Box>& idat) {
    if (lage.quelle != 0 || lage.stuecke.empty())
        unlesbar();
    Strecke bereich;
    // Method 0 counts from the start of the file, method 1 from the payload of the `idat` box. Any
    // other method, or method 1 without that box, is refused.
    if (lage.methode == 0) {
        bereich = {0, dateiEnde};
    } else if (lage.methode == 1 && idat) {
        bereich = {idat->nutzlast, idat->ende};
    } else {
        unlesbar();
    }
    std::vector<Strecke> liste;
    for (const auto& [versatz, laenge] : lage.stuecke) {
        const std::uint64_t platz = bereich.bis - bereich.von;
        // Base and offset are compared one after the other against the space left, because their
        // sum could overflow with 8-byte fields.
        if (lage.basis > platz || versatz > platz - lage.basis)
            unlesbar();
        const std::uint64_t von = bereich.von + lage.basis + versatz;
        // A length of 0 means everything up to the end of the area. With an `idat` payload of
        // [500, 600), base 10 and offset 20, length 30 gives [530, 560) and length 0 gives [530,
        // 600). `von + laenge` may wrap here, but the next check throws before `bis` is used.
        const std::uint64_t bis = laenge == 0 ? bereich.bis : von + laenge;
        if (laenge > bereich.bis - von)
            unlesbar();
        const Strecke s{von, bis};
        // File data never lies inside the box that describes it.
        if (lage.methode == 0 && s.ueberlappt({meta.anfang, meta.ende}))
            unlesbar();
        liste.push_back(s);
    }
    return liste;
}

// ---- EXIF ----

std::uint64_t typGroesse(std::uint64_t typ) {
    // Bytes per value of a TIFF field type. An unknown type is refused, since the extent of its
    // data could not be told.
    switch (typ) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        unlesbar();
    }
}

// View of the TIFF structure inside an EXIF block. Positions passed in count from the TIFF header,
// as the offsets stored in it do, and `anfang_` is added on access. Zeroing writes straight into
// the block passed in.
class Tiff {
public:
    // `anfang` must not lie behind the end of `d`, or the unsigned length would wrap; `tilgeExif`
    // checks that first.
    Tiff(QByteArray& d, std::uint64_t anfang)
        : d_(d), anfang_(anfang), laenge_(std::uint64_t(d.size()) - anfang) {
        if (laenge_ < 8)
            unlesbar();
        // The length 4 is given explicitly because the byte order marks contain a NUL.
        if (d.mid(static_cast<qsizetype>(anfang), 4) == QByteArray("MM\0*", 4))
            gross_ = true;
        else if (d.mid(static_cast<qsizetype>(anfang), 4) == QByteArray("II*\0", 4))
            gross_ = false;
        else
            unlesbar();
    }
    std::uint64_t laenge() const { return laenge_; }
    std::uint64_t n16(std::uint64_t p) const {
        pruefe(p, 2);
        return std::uint64_t(bytes::lies16(d_, static_cast<std::int64_t>(anfang_ + p), gross_));
    }
    std::uint64_t n32(std::uint64_t p) const {
        pruefe(p, 4);
        return bytes::lies32(d_, static_cast<std::int64_t>(anfang_ + p), gross_);
    }
    void nullen(const Strecke& s) {
        pruefe(s.von, s.bis - s.von);
        std::fill(d_.begin() + static_cast<qsizetype>(anfang_ + s.von),
                  d_.begin() + static_cast<qsizetype>(anfang_ + s.bis), '\0');
    }
    void pruefe(std::uint64_t p, std::uint64_t n) const {
        if (p > laenge_ || n > laenge_ - p)
            unlesbar();
    }

private:
    QByteArray& d_;
    std::uint64_t anfang_;
    std::uint64_t laenge_;
    bool gross_ = true;
};

// The table of a directory: count, entries, next-directory offset.
Strecke ifdTabelle(const Tiff& t, std::uint64_t ort) {
    const std::uint64_t anzahl = t.n16(ort);
    // 2 bytes of count, 12 per entry, 4 for the next-directory offset: 5 entries at 8 span [8,
    // 74). The count has 16 bits, so the sum cannot overflow.
    const Strecke s{ort, ort + 2 + 12 * anzahl + 4};
    t.pruefe(s.von, s.bis - s.von);
    return s;
}

// Empties the GPS directory of an EXIF payload; the number of entries it held.
int tilgeExif(QByteArray& block) {
    if (block.size() < 4)
        unlesbar();
    // The block opens with the number of bytes between this field and the TIFF header: 0 puts the
    // header at 4, and 6 for a leading "Exif\0\0" puts it at 10.
    const std::uint64_t vor = bytes::lies32(block, 0, true);
    if (vor > std::uint64_t(block.size()) - 4)
        unlesbar();
    Tiff t(block, 4 + vor);
    const Strecke kopf{0, 8};
    const Strecke ifd0 = ifdTabelle(t, t.n32(4));
    if (ifd0.ueberlappt(kopf))
        unlesbar();
    std::optional<std::uint64_t> gps;
    // An entry is tag, type, count and value at offsets 0, 2, 4 and 8. The last 4 bytes of the
    // range are the next-directory offset and no entry.
    for (std::uint64_t e = ifd0.von + 2; e + 12 <= ifd0.bis - 4; e += 12) {
        if (t.n16(e) != 0x8825)
            continue;
        const std::uint64_t typ = t.n16(e + 2);
        // The GPS pointer has to be a single 4-byte offset, and the only one: with a second
        // pointer, one directory would survive.
        if ((typ != 4 && typ != 13) || t.n32(e + 4) != 1 || gps)
            unlesbar();
        gps = t.n32(e + 8);
    }
    if (!gps)
        return 0;
    const Strecke tabelle = ifdTabelle(t, *gps);
    // The pointer itself stays in the main directory and leads to an emptied table, so the zeroed
    // range must not touch that directory or the header.
    if (tabelle.ueberlappt(kopf) || tabelle.ueberlappt(ifd0))
        unlesbar();
    std::vector<Strecke> werte;
    // Read before the table is zeroed, as its count goes with it.
    const int anzahl = int(t.n16(tabelle.von));
    for (std::uint64_t e = tabelle.von + 2; e + 12 <= tabelle.bis - 4; e += 12) {
        // Values of up to 4 bytes sit in the entry and vanish with the table. Longer ones lie
        // elsewhere: three rationals take 3 * 8 = 24 bytes at the offset in the entry. The product
        // stays far below 64 bits.
        const std::uint64_t groesse = typGroesse(t.n16(e + 2)) * t.n32(e + 4);
        if (groesse <= 4)
            continue;
        const std::uint64_t ort = t.n32(e + 8);
        t.pruefe(ort, groesse);
        const Strecke wert{ort, ort + groesse};
        // A value that shares bytes with the header or the main directory would take them along.
        if (wert.ueberlappt(kopf) || wert.ueberlappt(ifd0))
            unlesbar();
        // Only collected here: a value range may overlap the table, and zeroing it now could
        // destroy entries still to be read.
        werte.push_back(wert);
    }
    // All zero: a count of 0, no entries, a next-directory offset of 0, and the old bytes gone.
    t.nullen(tabelle);
    for (const Strecke& w : werte)
        t.nullen(w);
    return anzahl;
}

// ---- XMP ----

bool istLeer(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool istNamenszeichen(char c) {
    return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>' && c != '=' && c != '<';
}

// Scans the packet as text in one forward pass instead of building a tree. Matches are overwritten
// with spaces, so the packet keeps its length and positions already found stay valid.
class Xmp {
public:
    // Namespaces are gathered before `tilge` runs, because an attribute may stand ahead of the
    // `xmlns:` declaration of its prefix in the same tag.
    explicit Xmp(QByteArray& x) : x_(x) { sammleNamensraeume(); }

    int tilge() {
        int zahl = 0;
        qsizetype offen = -1; // start of the location element being blanked, or -1
        int tiefe = 0;
        qsizetype p = 0;
        while ((p = x_.indexOf('<', p)) >= 0) {
            // Comments and CDATA are tested before the general "<!", which would match them too
            // and stop at the first '>' inside them. A '<' in their text is not taken for a tag.
            if (ab(p, "<!--")) {
                p = hinter(p, "-->");
            } else if (ab(p, "<![CDATA[")) {
                p = hinter(p, "]]>");
            } else if (ab(p, "<?")) {
                p = hinter(p, "?>");
            } else if (ab(p, "<!")) {
                p = hinter(p, ">");
            } else if (ab(p, "</")) {
                const qsizetype ende = hinter(p, ">");
                // End tags are matched by depth, not by name. For a location element holding
                // `<a/><b></b>` the depth goes 1, 1, 2, 1 and reaches 0 at its own end tag, where
                // the whole span is blanked.
                if (offen >= 0 && --tiefe == 0) {
                    leere(offen, ende);
                    offen = -1;
                }
                p = ende;
            } else {
                qsizetype q = p + 1;
                while (q < x_.size() && istNamenszeichen(x_[q]))
                    ++q;
                const QByteArray name = x_.mid(p + 1, q - p - 1);
                bool selbst = false;
                // Attributes: name, '=', a quoted value; a '>' inside quotes does not end the tag.
                for (;;) {
                    while (q < x_.size() && istLeer(x_[q]))
                        ++q;
                    if (q >= x_.size())
                        unlesbar();
                    if (x_[q] == '>')
                        break;
                    if (x_[q] == '/') {
                        if (q + 1 >= x_.size() || x_[q + 1] != '>')
                            unlesbar();
                        selbst = true;
                        ++q;
                        break;
                    }
                    const qsizetype a = q;
                    while (q < x_.size() && istNamenszeichen(x_[q]))
                        ++q;
                    const QByteArray attribut = x_.mid(a, q - a);
                    while (q < x_.size() && istLeer(x_[q]))
                        ++q;
                    // An empty name means a character that can start no attribute, such as a stray
                    // '='. Refusing it also keeps the loop from standing still.
                    if (attribut.isEmpty() || q >= x_.size() || x_[q] != '=')
                        unlesbar();
                    ++q;
                    while (q < x_.size() && istLeer(x_[q]))
                        ++q;
                    if (q >= x_.size() || (x_[q] != '"' && x_[q] != '\''))
                        unlesbar();
                    const qsizetype zu = x_.indexOf(x_[q], q + 1);
                    if (zu < 0)
                        unlesbar();
                    q = zu + 1;
                    // Blanks from the name to the closing quote. Inside an open location element
                    // this is skipped: its attributes go with it, and it counts once.
                    if (offen < 0 && istOrt(attribut)) {
                        leere(a, q);
                        ++zahl;
                    }
                }
                // On both ways out of the loop `q` stands on the '>', since the self-closing case
                // has stepped over the '/'.
                const qsizetype ende = q + 1;
                if (offen >= 0) {
                    if (!selbst)
                        ++tiefe;
                } else if (istOrt(name)) {
                    ++zahl;
                    if (selbst) {
                        leere(p, ende);
                    } else {
                        offen = p;
                        tiefe = 1;
                    }
                }
                p = ende;
            }
        }
        // A location element without its end tag has no known extent, so the packet is refused.
        if (offen >= 0)
            unlesbar();
        return zahl;
    }

private:
    bool ab(qsizetype p, std::string_view s) const {
        return QByteArrayView(x_).sliced(p).startsWith(QByteArrayView(s.data(), qsizetype(s.size())));
    }

    // The position just behind the next `ende` after `p`; a construct that is never closed is
    // refused.
    qsizetype hinter(qsizetype p, const char* ende) const {
        const qsizetype q = x_.indexOf(ende, p + 1);
        if (q < 0)
            unlesbar();
        return q + qsizetype(std::strlen(ende));
    }

    void leere(qsizetype von, qsizetype bis) { std::fill(x_.begin() + von, x_.begin() + bis, ' '); }

    // Prefix → every namespace URI it is bound to anywhere in the packet.
    void sammleNamensraeume() {
        qsizetype p = 0;
        while ((p = x_.indexOf("xmlns:", p)) >= 0) {
            qsizetype q = p + 6;
            while (q < x_.size() && istNamenszeichen(x_[q]))
                ++q;
            const QByteArray praefix = x_.mid(p + 6, q - p - 6);
            // The search for the opening quote stops at a tag boundary, so text that merely
            // contains "xmlns:" does not pick up a quote from a later tag.
            while (q < x_.size() && x_[q] != '"' && x_[q] != '\'' && x_[q] != '<' && x_[q] != '>')
                ++q;
            if (q < x_.size() && (x_[q] == '"' || x_[q] == '\'')) {
                const qsizetype zu = x_.indexOf(x_[q], q + 1);
                if (zu < 0)
                    unlesbar();
                raeume_[praefix].insert(QString::fromUtf8(x_.mid(q + 1, zu - q - 1)));
                q = zu;
            }
            p = q;
        }
    }

    bool istOrt(const QByteArray& qname) const {
        const qsizetype doppelpunkt = qname.indexOf(':');
        // Names without a prefix are never taken for a location, nor are namespace declarations,
        // which must stay for the rest of the packet to be readable.
        if (doppelpunkt <= 0 || qname.startsWith("xmlns"))
            return false;
        const auto it = raeume_.find(qname.left(doppelpunkt));
        if (it == raeume_.end())
            return false;
        const QString name = QString::fromUtf8(qname.mid(doppelpunkt + 1));
        // Scopes are not tracked. If a prefix is bound to two URIs in different places, a match
        // under either one is enough to erase the property.
        return std::any_of(it->second.begin(), it->second.end(),
                           [&](const QString& ns) { return Metadaten::istPosition(ns, name); });
    }

    QByteArray& x_;
    std::map<QByteArray, std::set<QString>> raeume_;
};

// Joins the ranges in extent order. An item may be split so that a tag or a TIFF value crosses
// from one extent into the next, which could not be edited range by range.
QByteArray sammle(const QByteArray& d, const std::vector<Strecke>& liste) {
    QByteArray block;
    for (const Strecke& s : liste)
        block.append(d.mid(static_cast<qsizetype>(s.von), static_cast<qsizetype>(s.bis - s.von)));
    return block;
}

// The inverse of `sammle`: needs the same list and a block whose length is the sum of its ranges,
// which holds because the edits never change a length.
void verteile(QByteArray& d, const std::vector<Strecke>& liste, const QByteArray& block) {
    qsizetype p = 0;
    for (const Strecke& s : liste) {
        const auto n = static_cast<qsizetype>(s.bis - s.von);
        std::copy_n(block.constData() + p, n, d.begin() + static_cast<qsizetype>(s.von));
        p += n;
    }
}

// The brands of HEIF still images and sequences, whatever codec they hold: libheif reads a file that
// names one of them as its major brand or among its compatible ones, and only its primary item decides.
bool heifMarke(std::string_view marke) {
    static constexpr std::array<std::string_view, 14> marken{"heic", "heix", "heim", "heis", "hevc",
                                                             "hevx", "hevm", "hevs", "mif1", "msf1",
                                                             "mif2", "avif", "avis", "1pic"};
    return std::find(marken.begin(), marken.end(), marke) != marken.end();
}

// The file type box is read up to here: real ones list a handful of brands.
constexpr std::size_t hoechstFtyp = 256;

bool heifMarke(const std::uint8_t* d, std::size_t n) {
    // Bytes 0 to 3 are the box size, 4 to 7 its type, 8 to 11 the major brand, 12 to 15 the minor
    // version; hence the minimum of 16.
    if (n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0)
        return false;
    const std::size_t groesse = (std::size_t(d[0]) << 24) | (std::size_t(d[1]) << 16) |
                                (std::size_t(d[2]) << 8) | std::size_t(d[3]);
    if (groesse < 16)
        return false;
    const auto marke = [&](std::size_t p) { return std::string_view(reinterpret_cast<const char*>(d + p), 4); };
    if (heifMarke(marke(8)))
        return true;
    // Behind the major brand and its minor version, the compatible brands.
    const std::size_t ende = std::min({groesse, n, hoechstFtyp});
    // A box of size 28 holds compatible brands at 16, 20 and 24. With only 24 bytes at hand the
    // loop stops after the one at 20.
    for (std::size_t p = 16; p + 4 <= ende; p += 4)
        if (heifMarke(marke(p)))
            return true;
    return false;
}

} // namespace

bool istHeif(const Pfad& datei) {
    std::array<std::uint8_t, hoechstFtyp> kopf{};
    const int fd = ::open(datei.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::pread(fd, kopf.data(), kopf.size(), 0);
    ::close(fd);
    // A failed read gives -1, which would turn into a huge length when cast, so it is tested
    // first. A file that cannot be opened or read counts as not HEIF instead of throwing.
    return n > 0 && heifMarke(kopf.data(), std::size_t(n));
}

bool istHeif(const QByteArray& daten) {
    return heifMarke(reinterpret_cast<const std::uint8_t*>(daten.constData()), std::size_t(daten.size()));
}

int tilge(QByteArray& datei) {
    QByteArray d = datei;
    const std::uint64_t ende = std::uint64_t(d.size());
    std::optional<Box> meta;
    for (const Box& b : boxen(d, 0, ende))
        if (b.art == "meta") {
            meta = b;
            break;
        }
    // The payload of `meta` begins with 4 bytes of version and flags; its child boxes start behind
    // them.
    if (!meta || meta->ende - meta->nutzlast < 4)
        unlesbar();
    const std::vector<Box> kinder = boxen(d, meta->nutzlast + 4, meta->ende);
    const auto iinf = einzige(kinder, "iinf");
    const auto iloc = einzige(kinder, "iloc");
    const auto idat = einzige(kinder, "idat");
    if (!iinf || !iloc)
        return 0;
    const auto eintraege = liesIinf(d, *iinf);
    const auto lagen = liesIloc(d, *iloc);

    struct Block {
        std::vector<Strecke> strecken;
        bool exif = false;
    };
    std::vector<Block> bloecke;
    std::vector<Strecke> alle;
    for (const auto& [id, e] : eintraege) {
        const bool exif = e.art == "Exif";
        // The empty type admits entries of the older versions, which are known by their content
        // type alone.
        const bool xmp = e.inhaltTyp == "application/rdf+xml" && (e.art == "mime" || e.art.isEmpty());
        if (!exif && !xmp)
            continue;
        const auto lage = lagen.find(id);
        // Unlocated, protected or compressed metadata cannot be edited in place.
        if (lage == lagen.end() || e.schutz != 0 || !e.kodierung.isEmpty())
            unlesbar();
        Block b{strecken(lage->second, ende, *meta, idat), exif};
        // No two ranges may share bytes, within one item or between items: blanking one would
        // damage the other.
        for (const Strecke& s : b.strecken) {
            for (const Strecke& andere : alle)
                if (s.ueberlappt(andere))
                    unlesbar();
            alle.push_back(s);
        }
        bloecke.push_back(std::move(b));
    }

    int zahl = 0;
    // Editing starts only after every metadata item has been located and checked.
    for (const Block& b : bloecke) {
        QByteArray block = sammle(d, b.strecken);
        if (b.exif) {
            zahl += tilgeExif(block);
        } else {
            Xmp x(block);
            zahl += x.tilge();
        }
        verteile(d, b.strecken, block);
    }
    datei = d;
    return zahl;
}

std::optional<std::pair<std::int64_t, std::int64_t>> filmkiste(const QByteArray& datei) {
    const auto film = einzige(boxen(datei, 0, std::uint64_t(datei.size())), "mpvd");
    if (!film)
        return std::nullopt;
    return std::pair{std::int64_t(film->nutzlast), std::int64_t(film->ende)};
}

int schreibeOhneOrt(const Pfad& von, const Pfad& nach) {
    return schreibeOhneOrt(bytes::liesDatei(von), nach);
}

int schreibeOhneOrt(const QByteArray& von, const Pfad& nach) {
    QByteArray d = von;
    // Erasing comes before writing, so a file that is refused leaves no output behind. The `true`
    // keeps an existing `nach` from being replaced.
    const int zahl = tilge(d);
    bytes::schreibeDatei(nach, d, true);
    return zahl;
}

} // namespace zorvik::HeifOrt
