/*
 * Builds a `Tonsystem` from lambdas that read and write the fields of one `Tonfake`, so a field
 * set by a test is what the model's next call sees. Making a rule records it in `regeln` and gives
 * the returned `Fakeregel` the same `Regelzustand`, so its end can be checked even after the model
 * has let go of the rule. Callbacks are only kept, and fire when a test calls them. The lambdas
 * hold `this`: the fake must stay in place and outlive the system.
 */
#pragma once

// A sound system the model's tests drive by hand: lists they set, rules that count how they are made,
// retuned and ended, and teardowns that fail as often as a test asks.

#include "Ton/Ton.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace zorvik::test {

struct Regelzustand {
    int fehlschlaege = 0; // how many more `beende` calls fail
    int versuche = 0;
    bool beendet = false;
};

class Fakeregel : public Abgriff {
public:
    explicit Fakeregel(std::shared_ptr<Regelzustand> zustand) : zustand_(std::move(zustand)) {}
    // With 2 failures set, calls one and two return false and the third ends the rule. `versuche`
    // counts them all, failed or not.
    bool beende() override {
        ++zustand_->versuche;
        if (zustand_->fehlschlaege > 0) {
            --zustand_->fehlschlaege;
            return false;
        }
        zustand_->beendet = true;
        return true;
    }

private:
    std::shared_ptr<Regelzustand> zustand_;
};

struct Tonfake {
    struct Regel {
        std::vector<std::uint32_t> prozesse;
        QString geraet;
        std::shared_ptr<Verstaerkung> verstaerkung;
        std::shared_ptr<Regelzustand> zustand;
    };

    // No value stands for a read that failed, an empty `Lesung` for one that found nothing.
    std::optional<Lesung<Ausgabegeraet>> geraete;
    std::optional<std::uint32_t> standard;
    std::optional<Lesung<Tonquelle>> apps;
    std::vector<Regel> regeln; // every rule made, in order
    std::optional<Tonfehler> greifFehler;
    int naechsteFehlschlaege = 0; // for the next rule's teardown
    Freigabe freigabe = Freigabe::erteilt;
    std::function<void(bool)> frage; // the pending permission answer
    int gefragt = 0;
    std::function<void(bool)> appsRueckruf;
    std::function<void()> geraeteRueckruf;
    bool standardSetzbar = true;
    Lautstaerkesetzen lautstaerkeAntwort = Lautstaerkesetzen::gesetzt;

    // Returns copies, but their pointers lead to the same gain and state as the entries in
    // `regeln`.
    std::vector<Regel> laufende() const {
        std::vector<Regel> r;
        for (const Regel& regel : regeln)
            if (!regel.zustand->beendet)
                r.push_back(regel);
        return r;
    }

    Tonsystem system() {
        Tonsystem s;
        s.geraete = [this] { return geraete; };
        s.standard = [this] { return standard; };
        s.setzeStandard = [this](std::uint32_t id) {
            if (standardSetzbar)
                standard = id;
            return standardSetzbar;
        };
        // Only answers and leaves `geraete` as it is, so a model that reads the device again finds
        // the old volume.
        s.setzeLautstaerke = [this](std::uint32_t, float) { return lautstaerkeAntwort; };
        s.apps = [this] { return apps; };
        s.greifeAb = [this](const std::vector<std::uint32_t>& prozesse, const QString& geraet,
                            std::shared_ptr<Verstaerkung> v) -> std::unique_ptr<Abgriff> {
            // Thrown before anything is recorded: a refused rule adds no entry and does not use up
            // the planned failures.
            if (greifFehler)
                throw *greifFehler;
            auto zustand = std::make_shared<Regelzustand>();
            // Takes the count and sets it back to 0, so later rules end at the first try.
            zustand->fehlschlaege = std::exchange(naechsteFehlschlaege, 0);
            regeln.push_back({prozesse, geraet, v, zustand});
            return std::make_unique<Fakeregel>(zustand);
        };
        s.freigabe = [this] { return freigabe; };
        s.frageFreigabe = [this](std::function<void(bool)> antwort) {
            ++gefragt;
            frage = std::move(antwort);
        };
        s.beobachteLautstaerke = [](std::uint32_t, std::function<void()>) -> Abmeldung {
            return [] { return true; };
        };
        s.beobachteApps = [this](std::function<void(bool)> r) -> Abmeldung {
            appsRueckruf = std::move(r);
            return [] { return true; };
        };
        s.beobachte = [this](std::function<void()> r) {
            geraeteRueckruf = std::move(r);
            return true;
        };
        return s;
    }
};

inline Ausgabegeraet testgeraet(std::uint32_t id, const QString& uid,
                                std::optional<float> lautstaerke = 0.5f) {
    Ausgabegeraet g;
    g.id = id;
    g.uid = uid;
    // "eins" becomes "Eins", the name that shows up in messages.
    g.name = uid.left(1).toUpper() + uid.mid(1);
    g.symbol = QStringLiteral("hifispeaker");
    g.lautstaerke = lautstaerke;
    return g;
}

inline Tonquelle testapp(const QString& schluessel, const QString& name,
                         std::vector<std::uint32_t> prozesse) {
    Tonquelle q;
    q.schluessel = schluessel;
    q.name = name;
    // Streams {10, 11} give pid 4010, no streams 4000.
    q.pid = 4000 + std::int32_t(prozesse.empty() ? 0 : prozesse.front());
    q.prozesse = std::move(prozesse);
    return q;
}

} // namespace zorvik::test
