#pragma once

// The records the sound model works with: output devices, apps that play sound, the result of reading
// a list, the outcome of a volume write, a running per-app rule and its gain.

#include <QString>

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace zorvik {

// One output device of the sound server.
struct Ausgabegeraet {
    std::uint32_t id = 0;
    QString uid;    // stable name of the device, what the settings remember
    QString name;   // what the user reads
    QString symbol; // icon name chosen from how the device is attached
    std::optional<float> lautstaerke;
    bool kanaeleAbweichend = false;
    bool operator==(const Ausgabegeraet&) const = default;
};

// One application that plays sound, with the streams it plays through.
struct Tonquelle {
    QString schluessel;
    QString name;
    std::int32_t pid = 0;
    std::vector<std::uint32_t> prozesse; // the app's playback streams, in the order found
    QString symbol;                      // icon name the app announced (or its program's), may be empty
    bool operator==(const Tonquelle&) const = default;
};

// What could be read of a list, and the ids that are still listed but could not be read.
template <class T> struct Lesung {
    std::vector<T> werte;
    std::vector<std::uint32_t> unklar;
    Lesung() = default;
    Lesung(std::initializer_list<T> liste) : werte(liste) {}
    Lesung(std::vector<T> w, std::vector<std::uint32_t> u = {}) : werte(std::move(w)), unklar(std::move(u)) {}
};

enum class Lautstaerkesetzen { gesetzt, abgelehnt, teilweise };

// The gain of one app's rule, 0 silence … 1 unchanged. The model writes it; the rule follows it.
class Verstaerkung {
public:
    explicit Verstaerkung(float faktor = 1.0f) : bits_(std::bit_cast<std::uint32_t>(faktor)) {}
    float faktor() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
    // Stores the factor and tells the rule that follows it (main thread).
    void setze(float faktor) {
        bits_.store(std::bit_cast<std::uint32_t>(faktor), std::memory_order_relaxed);
        if (folge)
            folge(faktor);
    }
    std::function<void(float)> folge;

private:
    std::atomic<std::uint32_t> bits_;
};

// Why an app's sound could not be handled as chosen; `text` is shown on its row.
struct Tonfehler {
    QString text;
    bool operator==(const Tonfehler&) const = default;
};

// A running per-app rule as the model holds it. `beende` undoes it and tells whether all of it is gone;
// after false it can be called again and retries what is left.
class Abgriff {
public:
    virtual ~Abgriff() = default;
    virtual bool beende() = 0;
    // False once the streams it was made for are no longer the ones it rules (a new server).
    virtual bool gilt() const { return true; }
    // Follows the app's streams as they come and go; false when it cannot and must be made anew.
    virtual bool passe(const std::vector<std::uint32_t>& /*stroeme*/) { return false; }
};

// Removes a registered listener; true once all of it is removed. Empty means nothing was registered.
using Abmeldung = std::function<bool()>;

} // namespace zorvik
