#pragma once

// The settings window's content: a row of tabs and the groups of the chosen tab, every control bound to
// its setting. The store already carries the name `Einstellungen`, so the view is `Einstellungsansicht`.

#include "Kit/Darstellung.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace zorvik {

class Anmeldung;
class Einstellungen;
class Segmente;
class Updates;

// A settings tab: one of the panel's tabs (never PDF), or the General tab.
struct Einstellungsreiter {
    std::optional<Reiter> reiter; // none: Allgemein
    bool operator==(const Einstellungsreiter&) const = default;
    static std::vector<Einstellungsreiter> alle();
    QString name() const;
    std::vector<QString> gruppen() const;
};

class Einstellungsansicht : public QWidget {
    Q_OBJECT
public:
    struct Aufbau {
        std::shared_ptr<Einstellungen> einstellungen;
        Anmeldung* anmeldung = nullptr;
        Updates* updates = nullptr;
        QString fassung;
        // Whether the sound server answers (the Ton group's line).
        std::function<bool()> tonserver;
        // The shortcut recorder of the Tastenkürzel row.
        std::function<QWidget*()> kuerzelAufnahme;
        // The height the window should have, each time it changes.
        std::function<void(qreal)> passeHoeheAn;
    };

    explicit Einstellungsansicht(Aufbau aufbau, QWidget* eltern = nullptr);

    // The tab the stored "einstellungenAllgemein" and "reiter" ask for.
    Einstellungsreiter wahl() const;
    void waehle(const Einstellungsreiter& reiter);
    qreal gewuenschteHoehe() const;
    // The measured height of the content (tab row and groups with their insets), 0 before the first layout.
    qreal inhalt() const { return inhalt_; }

    static constexpr int breite = 560;
    static constexpr qreal hoechstens = 760;

    Segmente* reiterWahl() const { return reiterWahl_; }

protected:
    void resizeEvent(QResizeEvent* ereignis) override;
    bool eventFilter(QObject* objekt, QEvent* ereignis) override;
    void showEvent(QShowEvent* ereignis) override;

private:
    void baue();
    QWidget* gruppe(const QString& name);
    void miss();
    void meldeHoehe();

    Aufbau aufbau_;
    QScrollArea* rolle_;
    QWidget* stapel_;
    QVBoxLayout* gruppenPlatz_;
    QPointer<Segmente> reiterWahl_;
    qreal inhalt_ = 0;
    std::optional<qreal> gemeldet_;
};

} // namespace zorvik
