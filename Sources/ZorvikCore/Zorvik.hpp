#pragma once

// The core's shared vocabulary: its error type, the outcomes of an attempt and of a replacement.
// Enumerations with associated values are std::variant of small structs throughout the code base.

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <variant>

namespace zorvik {

using Pfad = std::filesystem::path;

// Text of a path as shown to the user (the file-system path, never a URL).
QString pfadText(const Pfad& pfad);

// The core's errors, each with its German text.
class ZorvikFehler : public std::exception {
public:
    struct ZielExistiert { Pfad pfad; bool operator==(const ZielExistiert&) const = default; };
    struct WerkzeugFehlt { QString name; bool operator==(const WerkzeugFehlt&) const = default; };
    struct WerkzeugFehler {
        QString name;
        std::int32_t code = 0;
        QString detail;
        bool operator==(const WerkzeugFehler&) const = default;
    };
    struct Metadaten { QString detail; bool operator==(const Metadaten&) const = default; };
    struct UnklarerZustand { Pfad pfad; bool operator==(const UnklarerZustand&) const = default; };
    struct NichtErreichbar { Pfad pfad; bool operator==(const NichtErreichbar&) const = default; };
    struct KeinZugriff { Pfad pfad; bool operator==(const KeinZugriff&) const = default; };
    struct ZielgroesseNichtErreicht { bool operator==(const ZielgroesseNichtErreicht&) const = default; };
    struct DateiGeaendert { bool operator==(const DateiGeaendert&) const = default; };
    struct ErgebnisVeraendert { bool operator==(const ErgebnisVeraendert&) const = default; };
    struct OriginalNichtImPapierkorb { bool operator==(const OriginalNichtImPapierkorb&) const = default; };
    struct KeinTausch { bool operator==(const KeinTausch&) const = default; };

    using Fall = std::variant<ZielExistiert, WerkzeugFehlt, WerkzeugFehler, Metadaten, UnklarerZustand,
                              NichtErreichbar, KeinZugriff, ZielgroesseNichtErreicht, DateiGeaendert,
                              ErgebnisVeraendert, OriginalNichtImPapierkorb, KeinTausch>;

    ZorvikFehler(Fall fall); // NOLINT(google-explicit-constructor): reads like the enum case it stands for

    const Fall& fall() const { return fall_; }
    template <class T> bool ist() const { return std::holds_alternative<T>(fall_); }
    template <class T> const T* als() const { return std::get_if<T>(&fall_); }

    // The German description, shown and logged as it is.
    QString text() const;
    const char* what() const noexcept override { return utf8_.c_str(); }

    bool operator==(const ZorvikFehler& other) const { return fall_ == other.fall_; }

private:
    Fall fall_;
    std::string utf8_;
};

// Thrown when a job was cancelled (a video job, an aborted export); never shown as a failure.
class Abbruch : public std::exception {
public:
    const char* what() const noexcept override { return "abgebrochen"; }
};

// What an attempt on a file found when it left the file alone or produced a smaller copy.
namespace ergebnis {
struct Verkleinert {
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    Pfad ziel;
    bool operator==(const Verkleinert&) const = default;
};
struct SchonKomprimiert { int qualitaet = 0; bool operator==(const SchonKomprimiert&) const = default; };
struct NichtKleiner { std::int64_t vorher = 0; bool operator==(const NichtKleiner&) const = default; };
struct KaumKleiner {
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    bool operator==(const KaumKleiner&) const = default;
};
struct Unveraendert { QString grund; bool operator==(const Unveraendert&) const = default; };
struct ZuKlein { std::int64_t bytes = 0; bool operator==(const ZuKlein&) const = default; };
struct NichtUnterstuetzt { bool operator==(const NichtUnterstuetzt&) const = default; };
struct NurOrt { bool operator==(const NurOrt&) const = default; };
} // namespace ergebnis

using Ergebnis = std::variant<ergebnis::Verkleinert, ergebnis::SchonKomprimiert, ergebnis::NichtKleiner,
                              ergebnis::KaumKleiner, ergebnis::Unveraendert, ergebnis::ZuKlein,
                              ergebnis::NichtUnterstuetzt, ergebnis::NurOrt>;

// What an in-place replacement did.
namespace ersetzung {
struct Ersetzt {
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    Pfad imPapierkorb;
    Pfad ergebnis = {}; // where the result lies; empty: under the file's own name
    bool operator==(const Ersetzt&) const = default;
};
struct OrtEntfernt { Pfad imPapierkorb; bool operator==(const OrtEntfernt&) const = default; };
struct Belassen { Ergebnis ergebnis; bool operator==(const Belassen&) const = default; };
} // namespace ersetzung

using Ersetzung = std::variant<ersetzung::Ersetzt, ersetzung::OrtEntfernt, ersetzung::Belassen>;

// The bundle identifier of a release build; development builds append ".entwicklung".
inline constexpr const char* releaseKennung = "ch.tarnivelle.zorvik";
QString bundleKennung();
bool istEntwicklung();

} // namespace zorvik
