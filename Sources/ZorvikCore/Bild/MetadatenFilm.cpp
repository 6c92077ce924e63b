#include "Bild/MetadatenIntern.hpp"

#include "Bild/Bytes.hpp"
#include "Bild/HeifOrt.hpp"
#include "Video/Kisten.hpp"

#include <span>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zorvik::Metadaten {

using namespace intern;

namespace intern {

// The index of a directory item in a key such as "Directory[2]/Container:Item/Item:Length".
std::optional<int> eintragsNummer(const Exiv2::Xmpdatum& d) {
    const QString name = QString::fromStdString(d.tagName());
    const qsizetype auf = name.indexOf(QLatin1Char('['));
    const qsizetype zu = name.indexOf(QLatin1Char(']'));
    bool ok = false;
    const int n = auf >= 0 && zu > auf ? name.mid(auf + 1, zu - auf - 1).toInt(&ok) : 0;
    return ok ? std::optional<int>(n) : std::nullopt;
}

// Visits the film fields of a tree: `feld` gets the datum, its item number (0 for the older fields) and
// its name.
template <typename Datum, typename F> void filmfelder(Datum& xmp, F&& feld) {
    for (auto& d : xmp) {
        const std::vector<Teil> t = teile(d);
        if (t.size() == 1 && t[0].ns == kameraNs)
            feld(d, 0, t[0].name);
        else if (t.size() == 3 && t[0].ns == behaelterNs && t[0].name == QLatin1String("Directory") &&
                 t[2].ns == eintragNs)
            if (const auto n = eintragsNummer(d); n && *n > 0)
                feld(d, *n, t[2].name);
    }
}

Filmangaben filmangaben(const Exiv2::XmpData& xmp) {
    Filmangaben a;
    filmfelder(xmp, [&](const Exiv2::Xmpdatum& d, int n, const QString& name) {
        const QString wert = QString::fromStdString(d.toString()).trimmed();
        bool ok = false;
        const std::int64_t zahl = wert.toLongLong(&ok);
        // No file holds a terabyte; past that a length is no length (and sums of them could overflow).
        ok = ok && zahl >= 0 && zahl < (std::int64_t(1) << 40);
        if (n == 0) {
            if ((name == QLatin1String("MotionPhoto") || name == QLatin1String("MicroVideo")) && wert == "1")
                a.behauptet = true;
            if (name == QLatin1String("MicroVideoOffset") && ok) {
                a.behauptet = true;
                a.abstand = zahl;
            }
            return;
        }
        Filmangaben::Eintrag& e = a.verzeichnis[n];
        if (name == QLatin1String("Mime"))
            e.mime = wert;
        else if (name == QLatin1String("Semantic"))
            e.semantik = wert;
        else if (name == QLatin1String("Length") && ok)
            e.laenge = zahl;
        else if (name == QLatin1String("Padding") && ok)
            e.polster = zahl;
    });
    if (a.filmEintrag())
        a.behauptet = true;
    return a;
}

// A HEIF motion photo keeps its film in a top-level `mpvd` box, which says where the film lies whatever the
// XMP's lengths say; as the last box, its payload runs to the file's end. A top level that cannot be read
// may hide one: then a film is claimed and none found.
Filmangaben filmangaben(const Exiv2::XmpData& xmp, const QByteArray& d) {
    Filmangaben a = filmangaben(xmp);
    if (!HeifOrt::istHeif(d))
        return a;
    std::optional<std::pair<std::int64_t, std::int64_t>> kiste;
    try {
        kiste = HeifOrt::filmkiste(d);
    } catch (const ZorvikFehler&) {
        a.behauptet = true;
        return a;
    }
    if (kiste) {
        a.behauptet = true;
        if (kiste->second == d.size())
            a.kiste = d.size() - kiste->first;
    }
    return a;
}

// The bytes from the film's beginning to the end of the original: a HEIF film box's payload, the item
// lengths or the older offset, whichever points at an MP4 (or QuickTime) film. None when neither does.
std::optional<std::int64_t> filmLaenge(const Filmangaben& a, const QByteArray& d) {
    std::vector<std::int64_t> versuche;
    if (a.kiste)
        versuche.push_back(*a.kiste);
    if (const auto k = a.filmEintrag()) {
        std::int64_t mitPolster = 0;
        std::int64_t ohne = 0;
        for (auto it = a.verzeichnis.find(*k); it != a.verzeichnis.end(); ++it) {
            mitPolster += it->second.laenge + it->second.polster;
            ohne += it->second.laenge;
        }
        versuche.insert(versuche.end(), {ohne, mitPolster});
    }
    if (a.abstand)
        versuche.push_back(*a.abstand);
    for (const std::int64_t laenge : versuche)
        if (laenge >= 8 && laenge < d.size() && d.mid(d.size() - laenge + 4, 4) == "ftyp")
            return laenge;
    return std::nullopt;
}

// Makes the tree state the film where it will lie: `laenge` bytes before the end of the new file. In a
// JPEG the primary is a JPEG that the next item follows at once (a HEIC's film box header is gone).
void setzeFilmangaben(Exiv2::XmpData& xmp, const Filmangaben& a, std::int64_t laenge, bool jpeg) {
    std::optional<int> k = a.filmEintrag();
    std::int64_t dahinter = 0; // items behind the film, and its own padding
    std::int64_t ohne = 0;
    std::int64_t mitPolster = 0;
    if (k)
        for (auto it = a.verzeichnis.find(*k); it != a.verzeichnis.end(); ++it) {
            dahinter += (it->first == *k ? 0 : it->second.laenge) + it->second.polster;
            ohne += it->second.laenge;
            mitPolster += it->second.laenge + it->second.polster;
        }
    // Lengths that lead to the film already are left as they are.
    if (k && (laenge == ohne || laenge == mitPolster))
        k.reset();
    std::optional<int> primaer;
    for (const auto& [i, e] : a.verzeichnis)
        if (e.semantik == QLatin1String("Primary")) {
            primaer = i;
            break;
        }
    filmfelder(xmp, [&](Exiv2::Xmpdatum& d, int n, const QString& name) {
        if (n == 0 && name == QLatin1String("MicroVideoOffset"))
            d.setValue(std::to_string(laenge));
        else if (k && n == *k && name == QLatin1String("Length") && laenge > dahinter)
            d.setValue(std::to_string(laenge - dahinter));
        else if (jpeg && primaer && n == *primaer && name == QLatin1String("Mime"))
            d.setValue("image/jpeg");
        else if (jpeg && primaer && n == *primaer && name == QLatin1String("Padding"))
            d.setValue("0");
    });
}

// The film as it goes behind the new picture: with location removal its movie header's location boxes are
// erased in place, so the film keeps its size and the lengths in the XMP stay true. A film whose position
// cannot be removed leaves the file as it is.
QByteArray filmFuer(const QByteArray& vonDaten, std::int64_t laenge, bool positionEntfernen) {
    QByteArray film = vonDaten.last(laenge);
    if (!positionEntfernen)
        return film;
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(film.data()),
                                        std::size_t(film.size()));
    std::vector<QString> uebrig;
    try {
        Video::tilgeOrt(bytes);
        uebrig = Video::ortsangaben(bytes);
    } catch (const ZorvikFehler&) {
        fehler(QStringLiteral("Film des Bewegtfotos nicht lesbar"));
    }
    if (!uebrig.empty()) {
        const QStringList liste(uebrig.begin(), uebrig.end());
        fehler(QStringLiteral("Ort im Film des Bewegtfotos: ") + liste.join(QStringLiteral(", ")));
    }
    return film;
}

// The motion photo's film behind the new picture: the bytes from its beginning to the original's end, less
// its position when that goes. A result that holds the original film at its end already (a rewrite of the
// original) gets it replaced in place.
void haengeFilmAn(const QByteArray& vonDaten, std::int64_t laenge, QByteArray& neu, bool jpeg,
                  bool positionEntfernen) {
    const QByteArray film = filmFuer(vonDaten, laenge, positionEntfernen);
    if (neu.endsWith(film))
        return;
    if (neu.endsWith(QByteArrayView(vonDaten).last(laenge))) {
        neu.replace(neu.size() - laenge, laenge, film);
    } else {
        if (!jpeg)
            fehler(filmBleibt);
        neu += film;
    }
}

} // namespace intern

std::optional<QString> filmHindernis(const QByteArray& bild, bool alsJPEG) {
    return filmHindernis(Lesung(bild), alsJPEG);
}

std::optional<QString> filmHindernis(const Lesung& lesung, bool alsJPEG) {
    const QByteArray& bild = lesung.daten();
    const auto sperre = exiv2();
    if (!lesung.inhalt().baum)
        return std::nullopt;
    Filmangaben angaben;
    try {
        angaben = filmangaben(lesung.inhalt().baum->xmp, bild);
    } catch (const ZorvikFehler&) {
        return std::nullopt;
    }
    if (!angaben.behauptet)
        return std::nullopt;
    if (!filmLaenge(angaben, bild))
        return filmFehlt;
    if (!alsJPEG)
        return filmBleibt;
    return std::nullopt;
}

} // namespace zorvik::Metadaten
