#pragma once

// The observable model behind everything the overlay draws: the form, the content and the outgoing content
// of a crossfade, the outline of the drawn shape and the crossfade progress, all moved frame by frame by
// springs. The controller tells it the form, the content and each frame's time step; the views read it
// and report the measured height of the content and clicks. Main thread only.

#include "Island/Federwert.hpp"
#include "Island/IslandInhalt.hpp"

#include <QObject>

#include <array>
#include <functional>
#include <optional>

namespace zorvik {

class IslandBuehne final : public QObject {
    Q_OBJECT
public:
    struct Gemessen {
        QString schluessel;
        double hoehe = 0;
        bool operator==(const Gemessen&) const = default;
    };

    explicit IslandBuehne(QObject* eltern = nullptr);

    // Starts afresh in that form: no content, the outline resting on the form's closed shape.
    void beginne(const IslandForm& form);
    // Shows the content, or closes without one; `reduziert` is the desktop's reduce-motion setting.
    void zeige(const std::optional<IslandInhalt>& neu, bool reduziert);
    // Advances every spring by `dt` seconds; true while anything still moves.
    bool schritt(double dt);
    // The laid-out height of the content with that key; only the current content's counts.
    void miss(const QString& schluessel, double hoehe);

    // The outline the springs are heading for.
    Umriss ziel() const;
    double vorschauDeckkraft() const;
    static bool zeigtVorschau(const IslandInhalt& inhalt);
    // How the incoming and the outgoing layer are drawn in this frame.
    Inhaltsstand eingang() const;
    Inhaltsstand ausgang() const;

    const std::optional<IslandInhalt>& inhalt() const { return inhalt_; }
    const std::optional<IslandInhalt>& alterInhalt() const { return alterInhalt_; }
    const IslandForm& form() const { return form_; }
    const std::optional<Pfad>& vorschau() const { return vorschau_; }
    const QString& vorschauSchluessel() const { return vorschauSchluessel_; }
    bool reduziert() const { return reduziert_; }
    const Umriss& umriss() const { return umriss_; }
    double wechsel() const { return wechsel_; }
    bool zurueck() const { return zurueck_; }
    const std::optional<Gemessen>& gemessen() const { return gemessen_; }
    const Inhaltsstand& alterAusgang() const { return alterAusgang_; }
    bool vorschauBleibt() const { return vorschauBleibt_; }
    const std::array<Federwert, 4>& federn() const { return federn_; }
    const Federwert& fortschritt() const { return fortschritt_; }

    // Set by the controller right after creation.
    std::function<void()> beiBewegung = [] {};
    std::function<void(bool)> beiZiehen = [](bool) {};
    std::function<void()> beiKlick = [] {};
    // The open width of a finished recording's row before limiting; the views measure it.
    std::function<double(const Videoergebnis&)> videoBreite = [](const Videoergebnis&) { return 400.0; };

signals:
    void inhaltGeaendert();
    void formGeaendert();
    void umrissGeaendert();
    void wechselGeaendert();
    void vorschauGeaendert();
    void gemessenGeaendert();

private:
    void lenke();
    void setzeInhalt(const std::optional<IslandInhalt>& neu);
    void setzeAlterInhalt(const std::optional<IslandInhalt>& neu);
    void setzeUmriss(const Umriss& neu);
    void setzeWechsel(double neu);

    std::optional<IslandInhalt> inhalt_;
    std::optional<IslandInhalt> alterInhalt_;
    IslandForm form_ = form::OhneNotch{};
    std::optional<Pfad> vorschau_;
    QString vorschauSchluessel_;
    bool reduziert_ = false;
    Umriss umriss_;
    double wechsel_ = 1;
    bool zurueck_ = false;
    std::optional<Gemessen> gemessen_;

    Inhaltsstand alterAusgang_;
    bool vorschauBleibt_ = false;
    std::array<Federwert, 4> federn_{Federwert{}, Federwert{}, Federwert{}, Federwert{}};
    Federwert fortschritt_{1, 0, 1, 1, 0, 0.4, 0.9};
};

} // namespace zorvik
