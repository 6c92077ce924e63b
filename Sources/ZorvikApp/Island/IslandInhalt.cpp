/*
 * Translates the stored place into a form and derives from a piece of content what the stage and
 * the views need to know about it. The key decides whether new content morphs the shown layer or
 * crossfades with it, the thumbnail file feeds the picture drawn above the layers, and the compact
 * text also decides how wide the overlay opens. The functions keep no state, and missing or
 * unknown input gives an empty result or the default place.
 */
#include "Island/IslandInhalt.hpp"

#include "Shell/Sprache.hpp"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {
// Both directions read this one table, so the stored text and the value cannot drift apart. A new
// place needs a row here, or it is stored as an empty text and not recognised again.
constexpr std::array<std::pair<Meldungsort, const char*>, 3> orte{
    {{Meldungsort::island, "island"},
     {Meldungsort::obenRechts, "obenRechts"},
     {Meldungsort::untenRechts, "untenRechts"}}};

// Joins several lambdas into one overload set for std::visit, which picks the branch by the
// content's type.
template <class... F> struct Faelle : F... { using F::operator()...; };
template <class... F> Faelle(F...) -> Faelle<F...>;
} // namespace

QString rohwert(Meldungsort ort) {
    for (const auto& [fall, text] : orte)
        if (fall == ort)
            return QString::fromLatin1(text);
    return {};
}

// Compares exactly, including upper and lower case.
std::optional<Meldungsort> meldungsort(const QString& roh) {
    for (const auto& [fall, text] : orte)
        if (roh == QLatin1String(text))
            return fall;
    return std::nullopt;
}

IslandForm islandFormFuer(const QScreen*) {
    return form::OhneNotch{};
}

IslandForm islandFormFuer(const QString& ort, const QScreen* bildschirm) {
    // An unknown or empty setting counts as the island.
    switch (meldungsort(ort).value_or(Meldungsort::island)) {
    case Meldungsort::obenRechts:
        return form::Karte{true};
    case Meldungsort::untenRechts:
        return form::Karte{false};
    case Meldungsort::island:
        break;
    }
    return islandFormFuer(bildschirm);
}

// The last, generic branch catches the kinds without a thumbnail, so a newly added kind lands
// there without a compile error. Empty lists are checked because first() needs an element.
std::optional<Pfad> vorschau(const IslandInhalt& inhalt) {
    return std::visit(Faelle{
                          [](const inhalt::Laeuft& l) -> std::optional<Pfad> { return l.eintrag.datei; },
                          [](const inhalt::Erfolg& e) -> std::optional<Pfad> { return e.eintrag.datei; },
                          [](const inhalt::Zusammenfassung& z) -> std::optional<Pfad> {
                              if (z.eintraege.isEmpty())
                                  return std::nullopt;
                              return z.eintraege.first().datei;
                          },
                          [](const inhalt::Rueckfrage& r) -> std::optional<Pfad> {
                              if (r.frage.dateien.isEmpty())
                                  return std::nullopt;
                              return r.frage.dateien.first();
                          },
                          [](const auto&) -> std::optional<Pfad> { return std::nullopt; },
                      },
                      inhalt);
}

// There is no generic branch here, so a new kind does not compile until it has a key. Kinds with a
// constant key update in place whatever they carry; those with an id, text or path in the key
// crossfade from one item to the next.
QString schluessel(const IslandInhalt& inhalt) {
    return std::visit(
        Faelle{
            [](const inhalt::Laeuft&) { return QStringLiteral("laeuft"); },
            [](const inhalt::Erfolg& e) {
                return QStringLiteral("erfolg-") + e.eintrag.id.toString(QUuid::WithoutBraces).toUpper();
            },
            [](const inhalt::Zusammenfassung&) { return QStringLiteral("zusammenfassung"); },
            [](const inhalt::Ablegen&) { return QStringLiteral("ablegen"); },
            [](const inhalt::Rueckfrage&) { return QStringLiteral("rueckfrage"); },
            [](const inhalt::Hinweis& h) { return QStringLiteral("hinweis-") + h.hinweis.text; },
            [](const inhalt::Helligkeit& h) { return QStringLiteral("helligkeit-") + h.name; },
            [](const inhalt::PdfFertig& p) { return QStringLiteral("pdf-") + pfadText(p.ergebnis.ziel); },
            [](const inhalt::VideoLaeuft&) { return QStringLiteral("video-laeuft"); },
            [](const inhalt::VideoFertig& v) { return QStringLiteral("video-") + pfadText(v.ergebnis.ziel); },
        },
        inhalt);
}

// A known percentage wins over the batch: 0.426 gives "43%". Otherwise the file in work is
// counted, so 3 of 5 finished reads as 4 of 5, and the minimum holds it at 5 once the last one is
// done.
std::optional<QString> kompaktText(const Eintrag& eintrag, const std::optional<Stapel>& stapel) {
    if (eintrag.fortschritt)
        return QString::number(std::lround(*eintrag.fortschritt * 100)) + u'%';
    if (!stapel || stapel->gesamt < 2)
        return std::nullopt;
    return t(QStringLiteral("%@ von %@"), {QString::number(std::min(stapel->gesamt, stapel->fertig + 1)),
                                           QString::number(stapel->gesamt)});
}

std::optional<double> kompaktAnteil(const Eintrag& eintrag, const std::optional<Stapel>& stapel) {
    if (eintrag.fortschritt)
        return eintrag.fortschritt;
    // With 2 of 5 finished the ring stands at 0.4. Before the first file is done there is no
    // amount, so the ring spins instead of standing empty.
    if (stapel && stapel->gesamt >= 2 && stapel->fertig >= 1)
        return static_cast<double>(stapel->fertig) / stapel->gesamt;
    return std::nullopt;
}

} // namespace zorvik
