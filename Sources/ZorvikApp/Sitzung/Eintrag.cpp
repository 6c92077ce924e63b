/*
 * Turns the session's values into the texts a user reads: status lines, the large-batch question,
 * screenshot names and recording results. An entry's line is chosen by its active state and built
 * from the size helpers, which round in integers and so stay exact. Some texts are translated
 * here, others are returned as they are for the caller to pass through t().
 */
#include "Sitzung/Eintrag.hpp"

#include "Shell/Sprache.hpp"

#include <QHashFunctions>
#include <QLocale>

#include <cmath>
#include <limits>

namespace zorvik {

namespace {
// Joins several lambdas into one callable with an overload for each, so std::visit picks the
// branch by the state held; a state that no overload accepts fails to compile.
template <class... F> struct Ueberladen : F... { using F::operator()...; };

const QString pfeil = QStringLiteral(" \u2192 ");
const QString trenner = QStringLiteral(" \u00b7 ");

// Digits grouped by three with the de_CH separator U+2019.
QString gruppiert(std::uint64_t betrag) {
    const QString ziffern = QString::number(betrag);
    QString aus;
    for (qsizetype i = 0; i < ziffern.size(); ++i) {
        // A separator goes in where the digits still to come, this one included, are a multiple of
        // three: in 12345 that is index 2, giving 12’345. The test for i > 0 keeps 123 from
        // starting with one.
        if (i > 0 && (ziffern.size() - i) % 3 == 0)
            aus += QChar(0x2019);
        aus += ziffern[i];
    }
    return aus;
}

QString mitVorzeichen(bool negativ, const QString& betrag) {
    return negativ ? u'-' + betrag : betrag;
}

QString rueckgaengigZeile(const QString& fehler) {
    return t(QString::fromUtf8("Rückgängig nicht möglich: %@"), {t(fehler)});
}
} // namespace

Eintrag Eintrag::neu(Pfad datei, Zustand zustand) {
    Eintrag e;
    e.id = QUuid::createUuid();
    e.datei = std::move(datei);
    e.zustand = std::move(zustand);
    return e;
}

QString Eintrag::zeile() const {
    return std::visit(Ueberladen{
                          [&](const zustand::Verkleinert& z) {
                              // A failed undo takes the place of both the sizes and the note.
                              if (rueckgaengigFehler)
                                  return rueckgaengigZeile(*rueckgaengigFehler);
                              QString s = Groesse::text(z.vorher) + pfeil + Groesse::text(z.nachher);
                              if (hinweis)
                                  s += trenner + t(*hinweis);
                              return s;
                          },
                          [&](const zustand::OrtEntfernt&) {
                              if (rueckgaengigFehler)
                                  return rueckgaengigZeile(*rueckgaengigFehler);
                              QString s = QString::fromUtf8("Ort entfernt, sonst unverändert");
                              if (hinweis)
                                  s += trenner + *hinweis;
                              return s;
                          },
                          [&](const zustand::Aufgenommen& z) {
                              QString s = Groesse::text(z.vorher) + pfeil + Groesse::text(z.nachher);
                              if (hinweis)
                                  s += trenner + *hinweis;
                              return s;
                          },
                          // A note on a file left alone (its location stays in it) follows the reason,
                          // each part in the user's language.
                          [&](const zustand::SchonKomprimiert& z) {
                              QString s = t(QStringLiteral("%@, lohnt sich nicht"), {t(z.grund)});
                              if (hinweis)
                                  s += trenner + t(*hinweis);
                              return s;
                          },
                          [&](const zustand::Uebersprungen& z) {
                              // A bare reason is left for the caller's t(). Joined with a note it
                              // is no longer one text to look up, so the parts are translated
                              // here.
                              return hinweis ? t(z.grund) + trenner + t(*hinweis) : z.grund;
                          },
                          [&](const zustand::Fehler& z) { return z.grund; },
                          [&](const zustand::Wartet&) { return QStringLiteral("In der Warteschlange"); },
                          [&](const zustand::Laeuft&) {
                              return detail ? *detail : QString::fromUtf8("Wird verkleinert \u2026");
                          },
                          [&](const zustand::Pausiert&) {
                              // Missing progress counts as 0; 0.426 shows as 43%.
                              const double prozent = std::round(fortschritt.value_or(0.0) * 100.0);
                              return t(QStringLiteral("Pausiert bei %@"),
                                       {QString::number(qint64(prozent)) + u'%'});
                          },
                      },
                      zustand);
}

QString Rueckfrage::frage() const {
    return t(QStringLiteral("%@ neue Bilder %@. Alle verkleinern?"), {QString::number(dateien.size()), ort});
}

QString aufnahmeName(Aufnahmeart art, const QDateTime& zeitpunkt) {
    // The quotes keep the letters of "um" and "at" from being read as date fields; any language
    // other than de takes the English word.
    const QString muster = Sprache::aktuell() == QLatin1String("de")
                               ? QStringLiteral("yyyy-MM-dd 'um' HH.mm.ss")
                               : QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss");
    const QString art_ =
        art == Aufnahmeart::fenster ? t(QStringLiteral("Fenster")) : t(QStringLiteral("Auswahl"));
    // Fixed digits and calendar whatever the user's region; only the time zone is the user's.
    const QString zeit = QLocale::c().toString(zeitpunkt.toLocalTime(), muster);
    return QStringLiteral("Zorvik ") + art_ + u' ' + zeit + QStringLiteral(".png");
}

QString Videoergebnis::zeit(double sekunden) {
    const double ganz = std::floor(sekunden);
    // Negative values and NaN fail the comparison and give 0; 75.9 seconds becomes 1:15.
    const qint64 s = ganz > 0 ? qint64(ganz) : 0;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString Videoergebnis::zeile() const {
    if (format == Videoformat::gif)
        return zeit(dauer) + trenner + t(QStringLiteral("%@ Bilder/s"), {QStringLiteral("12")}) + trenner +
               Groesse::text(nachher);
    return zeit(dauer) + trenner + Groesse::text(vorher) + pfeil + Groesse::text(nachher);
}

std::size_t qHash(const Videoergebnis& v, std::size_t seed) {
    // +0 and −0 are equal, so they must hash alike.
    const double dauer = v.dauer == 0 ? 0.0 : v.dauer;
    return qHashMulti(seed, QString::fromStdString(v.ziel.native()), int(v.format), dauer, v.vorher,
                      v.nachher);
}

namespace Groesse {
QString text(std::int64_t bytes) {
    const bool negativ = bytes < 0;
    // The magnitude as unsigned, so the smallest value has one too.
    const std::uint64_t betrag = negativ ? std::uint64_t(0) - std::uint64_t(bytes) : std::uint64_t(bytes);
    // The unit is chosen before rounding, so 999'999 bytes still count as kilobytes and show as
    // 1’000KB.
    if (betrag > 999'999) {
        // Tenths of a megabyte, halves to even, on the exact quotient.
        std::uint64_t zehntel = betrag / 100'000;
        const std::uint64_t rest = betrag % 100'000;
        // 1'250'000 bytes give 12 tenths and a rest of exactly half: 12 is even and stays, so
        // 1.2MB. 1'350'000 bytes give an odd 13, which goes up to 1.4MB.
        if (rest > 50'000 || (rest == 50'000 && zehntel % 2 == 1))
            ++zehntel;
        return mitVorzeichen(negativ, gruppiert(zehntel / 10) + u'.' + QString::number(zehntel % 10)) +
               QStringLiteral("MB");
    }
    // Whole kilobytes, halves away from zero.
    const std::uint64_t kilo = (betrag + 500) / 1000;
    // Magnitudes below 500 bytes round to 0 and lose their sign, so -400 gives 0KB and not -0KB.
    return mitVorzeichen(negativ && kilo > 0, gruppiert(kilo)) + QStringLiteral("KB");
}

QString ersparnis(std::int64_t vorher, std::int64_t nachher) {
    if (vorher < 1 || nachher < 0)
        return QStringLiteral("0%");
    // Positive means saved: 1000 to 400 gives 60, shown as −60%, and 1000 to 1500 gives -50, shown
    // as +50%.
    double p = std::round(100.0 - double(nachher) * 100.0 / double(vorher));
    p = std::min(p, 100.0);
    // Growth from a tiny start can exceed the range of qint64, where the cast below would be
    // undefined; the bound rules that out.
    p = std::max(p, -1'000'000.0);
    const qint64 ganz = qint64(p);
    if (ganz < 0)
        return u'+' + QString::number(-ganz) + u'%';
    return QChar(0x2212) + QString::number(ganz) + u'%';
}
} // namespace Groesse

} // namespace zorvik
