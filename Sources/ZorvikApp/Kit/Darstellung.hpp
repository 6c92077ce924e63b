#pragma once

// The stored look choices and the one appearance provider of the app: light or dark, increased
// contrast, reduce transparency and reduce motion, read from the XDG desktop portal where one runs.

#include "Kit/Design.hpp"

#include <QObject>
#include <QString>
#include <QDBusMessage>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace zorvik {

enum class Oberflaeche { glas, getoent, deckend };
enum class Erscheinungsbild { system, hell, dunkel };
enum class Reiter { kompression, pdf, aufnahme, ton, monitor };

inline constexpr std::array<Oberflaeche, 3> alleOberflaechen{Oberflaeche::glas, Oberflaeche::getoent,
                                                             Oberflaeche::deckend};
inline constexpr std::array<Erscheinungsbild, 3> alleErscheinungsbilder{
    Erscheinungsbild::system, Erscheinungsbild::hell, Erscheinungsbild::dunkel};
inline constexpr std::array<Reiter, 5> alleReiter{Reiter::kompression, Reiter::pdf, Reiter::aufnahme,
                                                  Reiter::ton, Reiter::monitor};

QString rohwert(Oberflaeche wert);
QString rohwert(Erscheinungsbild wert);
QString rohwert(Reiter wert);
// No case for a text that matches no raw value; readers then take the default.
std::optional<Oberflaeche> oberflaeche(const QString& roh);
std::optional<Erscheinungsbild> erscheinungsbild(const QString& roh);
std::optional<Reiter> reiter(const QString& roh);

// What the settings store offers the kit: the stored text under a key, empty when there is none.
using Leser = std::function<QString(const QString& schluessel)>;

// The desktop's own settings as far as the look depends on them.
struct Systemwerte {
    bool dunkel = false;
    bool kontrast = false;
    bool transparenzReduziert = false;
    bool bewegungReduziert = false;
    bool zusammensetzer = true;
    bool unschaerfe = false;
    bool operator==(const Systemwerte&) const = default;
};

class Darstellung : public QObject {
    Q_OBJECT
public:
    static Darstellung& instanz();

    // The appearance every kit view draws in (dark forced by "erscheinungsbild" where stored).
    Erscheinung erscheinung() const;
    Oberflaeche material() const { return material_; }
    // The applied choice; `system` follows the desktop.
    Erscheinungsbild erzwungen() const { return erzwungen_; }

    // Reads "erscheinungsbild" and "material" from the store and applies them; the shell calls this
    // after every change of the settings. Returns whether the app's appearance changed.
    bool wendeAn(const Leser& leser);

    // Tests and desktops without a portal: fix the desktop's values instead of asking the portal.
    void ueberschreibe(std::optional<Systemwerte> werte);
    Systemwerte systemwerte() const;

    // Reads the portal's current values and follows its changes from then on (asynchronous; without a
    // portal the defaults stay). Calling it again reads the values again.
    void beobachtePortal();

signals:
    void geaendert();
    // A compositor took the screen or left it (`zusammensetzerLaeuft` then tells which); on the main thread,
    // after the event that told of it.
    void zusammensetzerGeaendert();

private slots:
    void portalGeaendert(const QDBusMessage& nachricht);

private:
    Darstellung();
    void setzeSystem(const Systemwerte& werte);
    void setzePortalwert(const QString& bereich, const QString& schluessel, const QVariant& wert);

    Systemwerte portal_;
    std::optional<Systemwerte> ueberschrieben_;
    Erscheinungsbild erzwungen_ = Erscheinungsbild::system;
    Oberflaeche material_ = Oberflaeche::glas;
    bool beobachtet_ = false;
};

// The appearance a widget draws in: the island and other always-dark windows set the property
// "zorvikDunkel" on a parent; everything else follows `Darstellung`.
Erscheinung erscheinungFuer(const QWidget* widget);

// Whether an X11 compositor manages the screen (translucent fills look like glass only then).
bool zusammensetzerLaeuft();
// Whether the compositor announces that it blurs behind windows asking with
// _KDE_NET_WM_BLUR_BEHIND_REGION (KWin does; a compositor that keeps quiet is taken not to blur).
bool unschaerfeAngeboten();

} // namespace zorvik
