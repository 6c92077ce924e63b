/*
 * Takes a picture held in memory through a work folder of its own and keeps the optimised form
 * only where it has fewer bytes. A capture is encoded straight to PNG and moved to its target.
 * Clipboard bytes are first judged by their header, then written out as a file so that ersetze can
 * treat them like one on disk; what it leaves there is read back and measured against the bytes
 * that came in.
 */
#include <vips/vips.h> // before Qt: glib uses the word "signals"

#include "Bildweg/Aufnahme.hpp"
#include "Bild/Bytes.hpp"

#include "Bild/Bilddaten.hpp"
#include "Bild/Bildinfo.hpp"
#include "Bild/Bildschirmfoto.hpp"
#include "Gruende.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Bildweg/Original.hpp"
#include "Bildweg/PNG.hpp"
#include "Speicherkonto.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"

#include <QUuid>

#include <cerrno>
#include <system_error>

namespace zorvik {

namespace {

[[noreturn]] void nichtLesbar() {
    throw ZorvikFehler(ZorvikFehler::Metadaten{QStringLiteral("Bild nicht lesbar")});
}

} // namespace

std::pair<std::int64_t, std::int64_t> bereiteAufnahmeAuf(VipsImage* bild, double skala, bool halbieren,
                                                         const Pfad& nach) {
    Ersatzordner ordner(nach.parent_path());
    const Pfad roh = ordner / "roh.png";
    schreibePNG(bild, roh, skala * 72.0);
    const std::int64_t vorher = groesse(roh);

    // From here on bildPfad names the picture to optimise. A capture at scale 2 with a longest
    // edge of 2880 goes on at 1440; at scale 1 it keeps its size even when halving is asked for.
    Pfad bildPfad = roh;
    if (halbieren && skala >= 2) {
        const std::optional<int> kante = Bildschirmfoto::laengsteKante(roh);
        if (!kante)
            nichtLesbar();
        bildPfad = ordner / "halb.png";
        Bildschirmfoto::skaliere(roh, bildPfad, *kante / 2, false);
    }
    const Pfad kandidat = PNG::kandidat(bildPfad, ordner.pfad(), false);
    // On a tie the unoptimised picture stays.
    const Pfad gewaehlt = groesse(kandidat) < groesse(bildPfad) ? kandidat : bildPfad;
    // Marked before the move, so the file is never at its target unmarked; the size returned below
    // is therefore that of the marked file.
    markiereAlsErgebnis(gewaehlt, QStringLiteral("1"));
    verschiebeExklusiv(gewaehlt, nach);
    return {vorher, groesse(nach)};
}

namespace Bilddaten {

// Unreadable or incomplete bytes throw; every other refusal comes back as Belassen with its
// reason.
Ausgang verkleinere(const QByteArray& daten, const QString& endung, bool positionEntfernen, bool halbieren,
                    std::optional<int> laengsteKante, bool heicZuJPG) {
    const QString ext = endung.toLower();
    const auto info = Bildinfo::lies(daten);
    if (!info || !vollstaendig(daten, ext))
        nichtLesbar();
    if (Bildinfo::bombe(*info, daten.size()))
        return ausgang::Belassen{ergebnis::Unveraendert{Bildinfo::bombenGrund}};
    if (info->anzahl > 1)
        return ausgang::Belassen{ergebnis::Unveraendert{QString::fromUtf8(Grund::mehrereBilder)}};

    // A TIFF goes on as the PNG of its one decode, under a share of its own (the picture and the copy
    // written from it) that goes back before ersetze takes the encoders' share. Every other format goes on
    // as it came: ersetze plans its one decode, if any, within its way's share.
    const bool tiff = ext == QLatin1String("tiff");
    QByteArray inhalt = daten;
    bool retina = false;
    if (tiff) {
        if (!Bildinfo::ganzLesbar(*info))
            return ausgang::Belassen{ergebnis::Unveraendert{Bildinfo::speicherGrund}};
        auto zuteilung = Speicherkonto::teileZu(QStringLiteral("Zwischenablage"), Pfad("Zwischenablage"),
                                                {{2 * Bildinfo::pixelBytes(*info), 0}});
        if (!zuteilung)
            return ausgang::Belassen{ergebnis::Unveraendert{Bildinfo::speicherGrund}};
        // Declared after the share, so the picture is freed before its memory goes back to the
        // account.
        Bildinfo::Bild bild = Bildinfo::dekodiere(daten, zuteilung->anteil.bytes());
        if (!bild)
            nichtLesbar();
        const double dpi = info->dpi.value_or(72.0);
        inhalt = pngDaten(bild.get(), dpi);
        // The PNG states the TIFF's resolution.
        retina = Bildschirmfoto::istRetina(inhalt);
    } else {
        retina = Bildschirmfoto::istRetina(daten);
    }
    // Exactly one kind of scaling can remain: a Retina picture is halved or keeps its size, and
    // any other is at most limited to the longest edge.
    if (retina)
        laengsteKante.reset();
    else
        halbieren = false;

    Ersatzordner ordner(legeCacheOrdner());
    const Pfad korb = ordner / "korb";
    std::filesystem::create_directories(korb);
    // The extension has to match the content, since ersetze leaves a picture under another
    // format's extension alone.
    const Pfad datei = ordner / ("bild." + (tiff ? std::string("png") : ext.toStdString()));
    bytes::schreibeDatei(datei, inhalt, true);
    const Original original = originalAus(datei, inhalt);

    Journal journal(ordner / "journal.json", 1000, Journal::prozessName());
    const OrdnerPapierkorb papierkorb(korb);
    const Ersetzung r = ersetze(original, positionEntfernen, halbieren, laengsteKante, heicZuJPG,
                                QUuid::createUuid(), papierkorb, journal);

    if (const auto* b = std::get_if<ersetzung::Belassen>(&r)) {
        // The PNG alone may already be smaller than the TIFF.
        if (tiff && inhalt.size() < daten.size())
            return ausgang::Kleiner{inhalt, QStringLiteral("png")};
        return ausgang::Belassen{b->ergebnis};
    }
    // A conversion puts its result under a new name, such as bild.jpg for bild.heic. Where only
    // the location was removed no path comes back, because that swap keeps the file's name.
    const auto* e = std::get_if<ersetzung::Ersetzt>(&r);
    const Pfad ergebnisPfad = e && !e->ergebnis.empty() ? e->ergebnis : datei;
    const QByteArray neu = bytes::liesDatei(ergebnisPfad);
    // Compared with the bytes passed in, not with the PNG made from them: a TIFF of 900 bytes that
    // ends as 400 counts as smaller.
    if (neu.size() < daten.size())
        return ausgang::Kleiner{neu, zorvik::endung(ergebnisPfad)};
    return ausgang::Belassen{ergebnis::NichtKleiner{daten.size()}};
}

} // namespace Bilddaten

} // namespace zorvik
