#pragma once

// The sound model behind the panel's Ton tab: the output devices with their volumes and the apps that
// play sound. Per app the user lowers the volume, mutes it or sends it to another device; a rule on the
// sound server carries that out and the choice is remembered under "tonJeApp". After every change of
// devices, apps, permission or choice, `stimmeAb` brings the rules in line. Main thread only.

#include "Ton/Tonarten.hpp"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik {

class Aufraeumung;
class Einstellungen;
class Pulse;
class Regelbuch;

// One app row.
struct AppTon {
    Tonquelle quelle;
    int wert = 100;
    bool stumm = false;
    std::optional<QString> geraet; // none: the default output
    std::optional<QString> fehler;
    bool operator==(const AppTon&) const = default;

    bool amStandard() const { return wert >= 100 && !stumm && !geraet; }
    float faktor() const { return stumm ? 0.0f : float(std::clamp(wert, 0, 100)) / 100.0f; }
};

enum class Freigabe { erteilt, verweigert, offen };

// An app whose sound is lowered or muted and that plays nothing right now: its next stream is to start
// at that level from its first sample, before any rule can reach it.
struct Vorbereitung {
    QString schluessel;
    float faktor = 1;
    std::vector<std::uint32_t> prozesse; // its streams playing now, if any
    bool operator==(const Vorbereitung&) const = default;
};

// Everything the model asks of the sound server, as closures, so that tests can drive it.
struct Tonsystem {
    std::function<std::optional<Lesung<Ausgabegeraet>>()> geraete;
    std::function<std::optional<std::uint32_t>()> standard;
    std::function<bool(std::uint32_t)> setzeStandard;
    std::function<Lautstaerkesetzen(std::uint32_t, float)> setzeLautstaerke;
    std::function<std::optional<Lesung<Tonquelle>>()> apps;
    // On the given device, or where the streams play when it is empty. Throws `Tonfehler`, or anything
    // else for failures without a text of their own.
    std::function<std::unique_ptr<Abgriff>(const std::vector<std::uint32_t>&, const QString&,
                                           std::shared_ptr<Verstaerkung>)>
        greifeAb;
    std::function<Freigabe()> freigabe;
    std::function<void(std::function<void(bool)>)> frageFreigabe;
    // The returned removal is empty when nothing could be registered.
    std::function<Abmeldung(std::uint32_t, std::function<void()>)> beobachteLautstaerke;
    std::function<Abmeldung(std::function<void(bool)>)> beobachteApps;
    // Device list and default device; false when that cannot be watched.
    std::function<bool(std::function<void()>)> beobachte;
    // The apps whose new streams start lowered, all of them each time (an empty list: none any more).
    // May be empty.
    std::function<void(const std::vector<Vorbereitung>&)> bereiteVor;
    // At quit: lets what was sent reach the server, for a bounded time. May be empty.
    std::function<void()> leere;

    // The sound server of the session; rules are written down in `buch` for the next start.
    static Tonsystem system(std::shared_ptr<Pulse> pulse, std::shared_ptr<Regelbuch> buch);
};

class Ton : public QObject {
    Q_OBJECT
public:
    Ton(Tonsystem system, std::shared_ptr<Einstellungen> einstellungen, bool beobachten,
        Aufraeumung& aufraeumung, QObject* eltern = nullptr);
    ~Ton() override;

    const std::vector<Ausgabegeraet>& geraete() const { return geraete_; }
    std::optional<std::uint32_t> standard() const { return standard_; }
    const std::vector<AppTon>& apps() const { return apps_; }
    Freigabe freigabe() const { return freigabe_; }
    const std::optional<QString>& appsFehler() const { return appsFehler_; }
    const QStringList& geraeteFehler() const { return geraeteFehler_; }
    // Whether the last reading of the device list (of the app list) worked. While not, `geraete` (`apps`)
    // holds the rows last known, which the server may no longer have.
    bool geraeteLesbar() const { return geraeteLesbar_; }
    bool appsLesbar() const { return appsLesbar_; }

    std::optional<QString> appsHinweis() const;
    std::optional<QString> punktHinweis() const;

    void aktualisiere();
    void aktualisiereApps();
    void reiterGeoeffnet();

    void setzeWert(const QString& app, int wert);
    void schalteStumm(const QString& app);
    void waehleGeraet(const QString& app, const std::optional<QString>& uid);
    void setzeLautstaerke(std::uint32_t geraet, float wert);
    void waehleStandard(std::uint32_t geraet);

    // Once at quit: ends the observations and every rule. Nothing creates a rule afterwards.
    void beende();

    // Whether a retry is scheduled (for tests of the pending teardowns).
    bool holtNach() const { return nachholen_.isActive(); }

signals:
    // Any of the observed values changed.
    void geaendert();

private:
    struct Laufend {
        std::unique_ptr<Abgriff> abgriff;
        std::shared_ptr<Verstaerkung> verstaerkung;
        std::vector<std::uint32_t> prozesse;
        QString geraet;
    };
    struct Haengend {
        QString app;
        std::unique_ptr<Abgriff> abgriff;
        float faktor = 1;
        QString geraet;
    };

    void stimmeAb();
    void bereiteVor();
    std::optional<QString> ziel(const AppTon& app) const;
    QString eigenesGeraet(const AppTon& app) const;
    void merke(const AppTon& app);
    void aendere(const QString& app, const std::function<void(AppTon&)>& aenderung);
    void baueAb(const QString& app, Laufend laufend);
    template <class T> void setze(T& feld, T wert);

    bool gefragt_ = false;
    Tonsystem system_;
    std::shared_ptr<Einstellungen> einstellungen_;
    std::map<QString, Laufend> abgriffe_; // sorted by key
    std::vector<Haengend> abzubauen_;
    std::map<std::uint32_t, Abmeldung> lauscher_;
    QSet<QString> zuMerken_;
    Aufraeumung& aufraeumung_;
    Abmeldung appsAb_;
    bool appsNichtBeobachtet_ = false;
    QTimer nachholen_;
    bool beobachtungFehlt_ = false;
    bool beendet_ = false;

    std::vector<Ausgabegeraet> geraete_;
    std::optional<std::uint32_t> standard_;
    std::vector<AppTon> apps_;
    Freigabe freigabe_ = Freigabe::offen;
    std::optional<QString> appsFehler_;
    QStringList geraeteFehler_;
    bool geraeteLesbar_ = true;
    bool appsLesbar_ = true;
};

} // namespace zorvik
