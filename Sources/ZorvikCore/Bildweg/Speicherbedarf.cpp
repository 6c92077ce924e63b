/*
 * Turns picture size, chroma sampling and file size into estimated memory peaks, and asks
 * Speicherkonto which way of shrinking fits. Callers put such estimates into Moeglichkeit entries
 * without a margin; waehle adds it, passes them on in the caller's order and hands back the
 * granted share with the chosen way. The estimates are pure arithmetic; the account is consulted
 * in waehle alone.
 */
#include "Bildweg/Speicherbedarf.hpp"

#include "Speicherbudget.hpp"

#include <algorithm>

namespace zorvik::Speicherbedarf {

namespace {

// Samples a pixel, in halves: luma and two chroma planes shrunk by the sampling factors (rounded up).
std::int64_t halbeSamples(const QString& sample, bool grau) {
    // Halves keep the sum whole: "1x1" gives 2 + 4 = 6 (three samples), "2x1" gives 4, "2x2" gives
    // 3 (one and a half).
    if (grau)
        return 2;
    const qsizetype x = sample.indexOf(QLatin1Char('x'));
    const int h = x > 0 ? sample.left(x).toInt() : 0;
    const int v = x > 0 ? sample.mid(x + 1).toInt() : 0;
    if (h >= 1 && v >= 1)
        return 2 + (4 + h * v - 1) / (h * v);
    // An unreadable sampling counts as full chroma, the largest result, so the estimate errs
    // upwards.
    return 6;
}

} // namespace

std::int64_t jpeg(std::int64_t pixel, std::int64_t dateiBytes, std::int64_t pixelBytes, const QString& sample,
                  bool grau, bool progressiveEingabe) {
    const std::int64_t halbe = halbeSamples(sample, grau);
    // At "2x2" this is 3 + 4 = 7 bytes a pixel beside the file and the decoded picture. A half
    // sample counts as one byte.
    std::int64_t bedarf = dateiBytes + pixelBytes + pixel * (halbe + 4);
    if (progressiveEingabe)
        bedarf += progressiv(pixel, sample, grau);
    return bedarf;
}

std::int64_t progressiv(std::int64_t pixel, const QString& sample, bool grau) {
    return pixel * halbeSamples(sample, grau);
}

std::int64_t skaliert(std::int64_t breite, std::int64_t hoehe, int kante) {
    // The shorter edge is rounded up: 15000 × 10000 at `kante` 3000 gives 3000 × 2000 = 6,000,000
    // pixels. A `kante` of 0 or less means no scaling.
    const std::int64_t gross = std::max(breite, hoehe);
    if (kante <= 0 || gross <= kante || gross <= 0)
        return breite * hoehe;
    const std::int64_t klein = std::min(breite, hoehe);
    return std::int64_t(kante) * std::max<std::int64_t>(1, (klein * kante + gross - 1) / gross);
}

std::int64_t skalieren(const Bildinfo::Info& info) {
    const std::int64_t ganz = Bildinfo::pixelBytes(info);
    // The minimum keeps a picture of fewer than 2000 rows from counting more than its whole size.
    if (info.zeilenweise)
        return std::min(ganz, std::int64_t(info.breite) * info.baender * info.tiefe * 2000);
    return ganz * 2;
}

QString name(Weg weg) {
    switch (weg) {
    case Weg::voll:
        return QStringLiteral("voll");
    case Weg::palette:
        return QStringLiteral("palette");
    case Weg::strom:
        return QStringLiteral("strom");
    }
    return {};
}

std::optional<Wahl> waehle(const Pfad& datei, const std::vector<Moeglichkeit>& wege, std::int64_t* noetig) {
    std::vector<Speicherkonto::Bedarf> bedarfe;
    // `bedarfe` runs parallel to `wege`, as the granted index is used on both. A `kind` of 0 must
    // stay 0, its sign that `bedarf` stands for it.
    for (const Moeglichkeit& m : wege)
        bedarfe.push_back({mitSpielraum(m.bedarf), m.kind > 0 ? mitSpielraum(m.kind) : 0});
    Speicherkonto::Kontostand stand;
    // The image's own shares (its file's bytes) are what the process holds beside the way, not other work's.
    const std::int64_t eigen = Speicherkonto::eigeneLeihe();
    auto zuteilung = Speicherkonto::teileZu(QStringLiteral("Bild"), datei, bedarfe, &stand);
    const std::int64_t belegt = stand.ruhe + eigen;
    const QString budgetText =
        QStringLiteral("Speicherbudget für %1: %2, davon belegt %3 MB, verliehen %4 MB")
            .arg(pfadText(datei), Speicherbudget::text(stand.budget))
            .arg(Speicherbudget::mb(belegt))
            .arg(Speicherbudget::mb(std::max<std::int64_t>(0, stand.verliehen - eigen)));
    if (!zuteilung) {
        // 0 means that no way has been looked at yet; with an empty `wege` it stays 0.
        std::int64_t wenigstens = 0;
        for (const Moeglichkeit& m : wege)
            wenigstens =
                wenigstens == 0 ? mitSpielraum(m.bedarf) : std::min(wenigstens, mitSpielraum(m.bedarf));
        if (noetig)
            *noetig = wenigstens + stand.ruhe + stand.verliehen;
        qCDebug(speicherProtokoll).noquote()
            << budgetText
            << QStringLiteral("; kein Weg, nötig %1 MB").arg(Speicherbudget::mb(wenigstens + belegt));
        return std::nullopt;
    }
    const Moeglichkeit& gewaehlt = wege[zuteilung->index];
    const std::int64_t bedarf = mitSpielraum(gewaehlt.bedarf);
    qCDebug(speicherProtokoll).noquote()
        << budgetText
        << QStringLiteral("; Weg %1, Bedarf %2 MB").arg(name(gewaehlt.weg)).arg(Speicherbudget::mb(bedarf));
    // Moving the share out keeps the memory reserved for as long as the caller holds the Wahl.
    return Wahl{gewaehlt.weg, bedarf, std::move(zuteilung->anteil)};
}

} // namespace zorvik::Speicherbedarf
