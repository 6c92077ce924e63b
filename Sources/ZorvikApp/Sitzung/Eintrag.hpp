#pragma once

// The values in which the session describes its work: entries with their states, events to the overlay,
// notes, batch counters, the large-batch question, recording results, and the size texts.

#include "Sitzung/Aufnahmeuhr.hpp"
#include "Zorvik.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace zorvik {

struct PDFErgebnis;

namespace zustand {
struct Verkleinert {
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    Pfad imPapierkorb;
    bool operator==(const Verkleinert&) const = default;
};
struct OrtEntfernt {
    Pfad imPapierkorb;
    bool operator==(const OrtEntfernt&) const = default;
};
struct Aufgenommen {
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    bool operator==(const Aufgenommen&) const = default;
};
struct SchonKomprimiert {
    QString grund;
    bool operator==(const SchonKomprimiert&) const = default;
};
struct Uebersprungen {
    QString grund;
    bool operator==(const Uebersprungen&) const = default;
};
struct Fehler {
    QString grund;
    bool operator==(const Fehler&) const = default;
};
struct Wartet {
    bool operator==(const Wartet&) const = default;
};
struct Laeuft {
    bool operator==(const Laeuft&) const = default;
};
struct Pausiert {
    bool operator==(const Pausiert&) const = default;
};
} // namespace zustand

using Zustand = std::variant<zustand::Verkleinert, zustand::OrtEntfernt, zustand::Aufgenommen,
                             zustand::SchonKomprimiert, zustand::Uebersprungen, zustand::Fehler,
                             zustand::Wartet, zustand::Laeuft, zustand::Pausiert>;

struct Eintrag {
    QUuid id{};
    Pfad datei{};
    Zustand zustand = zustand::Wartet{};
    std::optional<double> fortschritt{};
    std::optional<QString> detail{};
    std::optional<Pfad> ergebnis{};
    std::optional<QString> hinweis{};
    std::optional<QString> rueckgaengigFehler{};
    std::optional<QDateTime> verbucht{};
    std::optional<QByteArray> png{};
    bool offenImJournal = false;
    bool ohneDatei = false;

    // A new entry under a fresh id with every optional field empty.
    static Eintrag neu(Pfad datei, Zustand zustand = zustand::Wartet{});

    // The one-line status text; callers pass it once more through t() when they show it.
    QString zeile() const;
    // The file a row names and pictures: the result where the entry has one (a converted or moved result
    // lies elsewhere than the file it came from, which has gone to the Trash), else the entry's file.
    const Pfad& gezeigt() const { return ergebnis ? *ergebnis : datei; }
    bool operator==(const Eintrag&) const = default;
};

struct Hinweis {
    struct Knopf {
        QString titel;
        QUrl ziel;
        bool operator==(const Knopf&) const = default;
    };
    QString text;
    QString unter{};
    std::optional<Knopf> knopf{};
    bool operator==(const Hinweis&) const = default;
};

struct Stapel {
    int gesamt = 0;
    int fertig = 0;
    int uebersprungen = 0;
    int fehler = 0;
    bool operator==(const Stapel&) const = default;
};

struct Rueckfrage {
    QList<Pfad> dateien;
    QString ort;
    // Already translated.
    QString frage() const;
    bool operator==(const Rueckfrage&) const = default;
};

// The capture enumerations: raw texts in order; a missing or unknown stored text means the default.
enum class Aufnahmeart { auswahl, fenster };
enum class Aufnahmeziel { schreibtisch, zwischenablage };
enum class Aufnahmemodus { bildschirmfoto, video };
enum class Aufnahmeton { kein, system, mikrofon };
enum class Videoformat { video, gif };

template <class E> struct Rohwerte;
template <> struct Rohwerte<Aufnahmeart> {
    static constexpr std::array<std::pair<Aufnahmeart, const char*>, 2> faelle{
        {{Aufnahmeart::auswahl, "auswahl"}, {Aufnahmeart::fenster, "fenster"}}};
};
template <> struct Rohwerte<Aufnahmeziel> {
    static constexpr const char* schluessel = "aufnahmeZiel";
    static constexpr Aufnahmeziel vorgabe = Aufnahmeziel::schreibtisch;
    static constexpr std::array<std::pair<Aufnahmeziel, const char*>, 2> faelle{
        {{Aufnahmeziel::schreibtisch, "schreibtisch"}, {Aufnahmeziel::zwischenablage, "zwischenablage"}}};
};
template <> struct Rohwerte<Aufnahmemodus> {
    static constexpr const char* schluessel = "aufnahmeModus";
    static constexpr Aufnahmemodus vorgabe = Aufnahmemodus::bildschirmfoto;
    static constexpr std::array<std::pair<Aufnahmemodus, const char*>, 2> faelle{
        {{Aufnahmemodus::bildschirmfoto, "bildschirmfoto"}, {Aufnahmemodus::video, "video"}}};
};
template <> struct Rohwerte<Aufnahmeton> {
    static constexpr const char* schluessel = "aufnahmeTon";
    static constexpr Aufnahmeton vorgabe = Aufnahmeton::system;
    static constexpr std::array<std::pair<Aufnahmeton, const char*>, 3> faelle{
        {{Aufnahmeton::kein, "kein"}, {Aufnahmeton::system, "system"}, {Aufnahmeton::mikrofon, "mikrofon"}}};
};
template <> struct Rohwerte<Videoformat> {
    static constexpr const char* schluessel = "aufnahmeVideoFormat";
    static constexpr Videoformat vorgabe = Videoformat::video;
    static constexpr std::array<std::pair<Videoformat, const char*>, 2> faelle{
        {{Videoformat::video, "video"}, {Videoformat::gif, "gif"}}};
};

template <class E> QString rohwert(E fall) {
    for (const auto& [f, text] : Rohwerte<E>::faelle)
        if (f == fall)
            return QString::fromLatin1(text);
    return {};
}

template <class E> std::optional<E> ausRohwert(const QString& text) {
    for (const auto& [f, roh] : Rohwerte<E>::faelle)
        if (text == QLatin1String(roh))
            return f;
    return std::nullopt;
}

// The stored value of an enumeration with a settings key, its default when missing or unknown.
template <class E> E ausGespeichertem(const std::optional<QString>& gespeichert) {
    if (gespeichert)
        if (auto fall = ausRohwert<E>(*gespeichert))
            return *fall;
    return Rohwerte<E>::vorgabe;
}

// The file name of a screenshot of this kind taken at that moment.
QString aufnahmeName(Aufnahmeart art, const QDateTime& zeitpunkt);

struct Videoergebnis {
    Pfad ziel;
    Videoformat format = Videoformat::video;
    double dauer = 0;
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;

    QString zeile() const;
    // Minutes and seconds, "%d:%02d", from the seconds rounded down; negative counts as 0.
    static QString zeit(double sekunden);
    bool operator==(const Videoergebnis&) const = default;
};
std::size_t qHash(const Videoergebnis& v, std::size_t seed = 0);

namespace meldung {
struct Laeuft {
    Eintrag eintrag;
};
struct Fortschritt {
    Eintrag eintrag;
};
struct Fertig {
    Eintrag eintrag;
};
struct StapelFertig {
    QList<Eintrag> eintraege;
};
struct PdfFertig {
    std::shared_ptr<const PDFErgebnis> ergebnis;
};
struct Hinweis {
    zorvik::Hinweis hinweis;
};
struct VideoLaeuft {
    Aufnahmeuhr seit;
};
struct VideoFertig {
    Videoergebnis ergebnis;
};
struct Helligkeit {
    QString name;
    int stufe = 0;
};
struct Rueckfrage {};
struct Ende {};
struct VideoEnde {};
} // namespace meldung

using Meldung = std::variant<meldung::Laeuft, meldung::Fortschritt, meldung::Fertig, meldung::StapelFertig,
                             meldung::PdfFertig, meldung::Hinweis, meldung::VideoLaeuft, meldung::VideoFertig,
                             meldung::Helligkeit, meldung::Rueckfrage, meldung::Ende, meldung::VideoEnde>;

namespace Groesse {
// Decimal units in the de_CH number format whatever the interface language: 1’000KB, 12’345.7MB.
QString text(std::int64_t bytes);
// The change as a signed percentage: −60% for a saving, +50% for growth.
QString ersparnis(std::int64_t vorher, std::int64_t nachher);
} // namespace Groesse

} // namespace zorvik
