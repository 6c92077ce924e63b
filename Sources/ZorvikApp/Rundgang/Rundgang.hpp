#pragma once

// The first-run tour: seven steps shown one at a time, moved through with "Weiter" and "Zurück". On a
// fresh install the login item is switched on the first time the last step is reached (at most once per
// tour), and leaving the first step releases the folder automation.

#include <QObject>

#include <array>
#include <functional>
#include <optional>

namespace zorvik {

class Anmeldung;

class Rundgang final : public QObject {
    Q_OBJECT
public:
    enum class Schritt { automatik = 1, bilder, darstellung, tonMonitor, pdf, aufnahme, start };
    static constexpr std::array<Schritt, 7> alleSchritte{
        Schritt::automatik, Schritt::bilder,   Schritt::darstellung, Schritt::tonMonitor,
        Schritt::pdf,       Schritt::aufnahme, Schritt::start};
    static constexpr int anzahl = 7;
    static int roh(Schritt schritt) { return static_cast<int>(schritt); }
    // No step for a raw value outside 1…7.
    static std::optional<Schritt> schrittAus(int roh);

    Rundgang(Anmeldung& anmeldung, bool vorgabeAnmelden, QObject* eltern = nullptr);

    Schritt schritt() const { return schritt_; }
    Anmeldung& anmeldung() const { return anmeldung_; }
    bool vorgabeAnmelden() const { return vorgabeAnmelden_; }
    // Called when the user leaves the first step with "Weiter".
    std::function<void()> automatikVerlassen = [] {};

    void gehe(Schritt ziel);
    void weiter();
    void zurueck();

signals:
    void schrittGeaendert(Schritt schritt);

private:
    Anmeldung& anmeldung_;
    Schritt schritt_ = Schritt::automatik;
    bool vorgabeAnmelden_;
};

} // namespace zorvik
