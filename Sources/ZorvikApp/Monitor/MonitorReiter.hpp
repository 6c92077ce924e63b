#pragma once

// The Monitor tab: one row per external display with its name, level and slider, how the brightness
// keys act, the row that asks for the keys' permission, and failures. It follows the model's changes in
// place, so a slider being dragged stays under the pointer. Main thread only.

#include "Kit/Regler.hpp"
#include "Monitor/Monitor.hpp"

#include <QWidget>

#include <map>

class QLabel;
class QVBoxLayout;

namespace zorvik {

class Kartenknopf;

class MonitorZeile final : public QWidget {
    Q_OBJECT
public:
    MonitorZeile(Monitor& monitor, const Anzeige& anzeige, QWidget* eltern = nullptr);
    void zeige(const Anzeige& anzeige);
    Regler* regler() const { return regler_; }
    QLabel* hinweisText() const { return hinweis_; }
    QLabel* fehlerText() const { return fehler_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    void faerbe();

    Monitor& monitor_;
    Anzeige anzeige_;
    QLabel* name_ = nullptr;
    QLabel* stufe_ = nullptr;
    Regler* regler_ = nullptr;
    QLabel* hinweis_ = nullptr;
    QLabel* fehler_ = nullptr;
};

class MonitorReiter final : public QWidget {
    Q_OBJECT
public:
    explicit MonitorReiter(Monitor& monitor, QWidget* eltern = nullptr);

    // German source texts; translated where shown.
    static std::optional<QString> hinweis(const Anzeige& anzeige);
    static QString tastenText(bool mitEingebautem);
    static QString tastenLabel(bool mitEingebautem);
    static QString stufeText(int wert);
    // A slider position in tenths as the model takes it: the nearest whole percent, halves away from zero.
    static int prozent(int zehntel);
    static const QString keinBildschirm;
    static const QString freigabeText;

    const std::map<std::uint32_t, MonitorZeile*>& zeilen() const { return zeilen_; }
    QWidget* tastenZeile() const { return tasten_; }
    QWidget* freigabeZeile() const { return freigabe_; }
    QLabel* tastenFehlerText() const { return tastenFehler_; }
    QLabel* leerText() const { return leer_; }
    Kartenknopf* erlauben() const { return erlauben_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    void zeige();
    void faerbe();

    Monitor& monitor_;
    QVBoxLayout* liste_ = nullptr;
    std::map<std::uint32_t, MonitorZeile*> zeilen_;
    QLabel* leer_ = nullptr;
    QWidget* tasten_ = nullptr;
    QWidget* tastenKappen_ = nullptr;
    std::optional<bool> kappenMitControl_;
    QLabel* tastenText_ = nullptr;
    QWidget* freigabe_ = nullptr;
    QLabel* freigabeText_ = nullptr;
    Kartenknopf* erlauben_ = nullptr;
    QLabel* tastenFehler_ = nullptr;
};

} // namespace zorvik
