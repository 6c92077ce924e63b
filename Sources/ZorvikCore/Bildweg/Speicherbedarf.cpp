#include "Bildweg/Speicherbedarf.hpp"

#include "Speicherbudget.hpp"

#include <QLoggingCategory>

#include <algorithm>
#include <thread>

Q_LOGGING_CATEGORY(speicherProtokoll, "zorvik.speicher", QtInfoMsg)

namespace zorvik::Speicherbedarf {

namespace {

// Samples a pixel, in halves: luma and two chroma planes shrunk by the sampling factors (rounded up).
std::int64_t halbeSamples(const QString& sample, bool grau) {
    if (grau)
        return 2;
    const qsizetype x = sample.indexOf(QLatin1Char('x'));
    const int h = x > 0 ? sample.left(x).toInt() : 0;
    const int v = x > 0 ? sample.mid(x + 1).toInt() : 0;
    if (h >= 1 && v >= 1)
        return 2 + (4 + h * v - 1) / (h * v);
    return 6;
}

} // namespace

std::int64_t jpeg(std::int64_t pixel, const QString& sample, bool grau, bool progressiveEingabe) {
    const std::int64_t halbe = halbeSamples(sample, grau);
    std::int64_t bedarf = pixel * (halbe * 43 + 50) / 20;
    if (progressiveEingabe)
        bedarf += progressiv(pixel, sample, grau);
    return bedarf;
}

std::int64_t progressiv(std::int64_t pixel, const QString& sample, bool grau) {
    return pixel * halbeSamples(sample, grau);
}

std::int64_t skaliert(std::int64_t breite, std::int64_t hoehe, int kante) {
    const std::int64_t gross = std::max(breite, hoehe);
    if (kante <= 0 || gross <= kante || gross <= 0)
        return breite * hoehe;
    const std::int64_t klein = std::min(breite, hoehe);
    return std::int64_t(kante) * std::max<std::int64_t>(1, (klein * kante + gross - 1) / gross);
}

std::int64_t skalieren(const Bildinfo::Info& info) {
    const std::int64_t ganz = Bildinfo::pixelBytes(info);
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

std::optional<Weg> waehle(const Pfad& datei, const std::vector<Moeglichkeit>& wege, std::int64_t* noetig) {
    Speicherbudget::Budget budget = Speicherbudget::jetzt();
    const auto passt = [&](const Moeglichkeit& m) { return m.bedarf <= budget.frei(); };
    // Worth the wait: a better way than any that fits now would fit on this machine at rest.
    const auto erste = std::find_if(wege.begin(), wege.end(), passt);
    const bool besserSpaeter = std::any_of(
        wege.begin(), erste, [&](const Moeglichkeit& m) { return m.bedarf <= budget.freiRuhig(); });
    if (besserSpaeter) {
        const auto bis = std::chrono::steady_clock::now() + wartezeit;
        while (std::chrono::steady_clock::now() < bis && !passt(wege.front())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            budget = Speicherbudget::jetzt();
        }
    }
    const auto gewaehlt = std::find_if(wege.begin(), wege.end(), passt);
    const QString budgetText = QStringLiteral("Speicherbudget für %1: %2, davon belegt %3 MB")
                                   .arg(pfadText(datei), Speicherbudget::text(budget))
                                   .arg(Speicherbudget::mb(budget.eigen));
    if (gewaehlt == wege.end()) {
        std::int64_t wenigstens = 0;
        for (const Moeglichkeit& m : wege)
            wenigstens = wenigstens == 0 ? m.bedarf : std::min(wenigstens, m.bedarf);
        if (noetig)
            *noetig = wenigstens + budget.eigen;
        qCDebug(speicherProtokoll).noquote()
            << budgetText
            << QStringLiteral("; kein Weg, nötig %1 MB").arg(Speicherbudget::mb(wenigstens + budget.eigen));
        return std::nullopt;
    }
    qCDebug(speicherProtokoll).noquote() << budgetText
                                         << QStringLiteral("; Weg %1, Bedarf %2 MB")
                                                .arg(name(gewaehlt->weg))
                                                .arg(Speicherbudget::mb(gewaehlt->bedarf));
    return gewaehlt->weg;
}

} // namespace zorvik::Speicherbedarf
