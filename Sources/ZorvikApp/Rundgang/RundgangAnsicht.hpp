#pragma once

// The tour window's content: the seven steps laid on top of each other (the window keeps the height of
// the tallest), only the current one visible and moving, and the footer with the step dots and buttons.
// The steps' switches and pickers write the real settings the moment they change.

#include "Fenster/Glasfenster.hpp"
#include "Rundgang/Rundgang.hpp"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace zorvik {

class Einstellungen;
class Segmente;
class Sitzung;

// The heading of a step: title and subtitle, centred.
class Kopfzeilen final : public QWidget {
    Q_OBJECT
public:
    Kopfzeilen(const QString& titel, const QString& unter, QWidget* eltern = nullptr);
};

// One row: title (and subtitle) on the left, the control on the right.
class RundgangZeile final : public QWidget {
    Q_OBJECT
public:
    RundgangZeile(const QString& titel, const std::optional<QString>& unter, QWidget* rechts,
                  QWidget* eltern = nullptr);
    const QString& titel() const { return titel_; }
    QWidget* rechts() const { return rechts_; }
    // The subtitle, already translated.
    void setzeUnter(const QString& text);
    QString unter() const;

private:
    QString titel_;
    QLabel* unter_;
    QWidget* rechts_;
};

// Rows on a rounded card, a hairline between each two.
class RundgangGruppe final : public QWidget {
    Q_OBJECT
public:
    explicit RundgangGruppe(const QList<QWidget*>& zeilen, QWidget* eltern = nullptr);

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

// One dot per step, the current one long and in the accent colour.
class Schrittpunkte final : public QWidget {
    Q_OBJECT
public:
    explicit Schrittpunkte(int aktiv, QWidget* eltern = nullptr);
    void setzeAktiv(int aktiv);
    int aktiv() const { return aktiv_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    int aktiv_;
};

// The folder of the automation: its name (the Desktop while none is chosen) and a button to choose one.
class OrdnerZeile final : public QWidget {
    Q_OBJECT
public:
    explicit OrdnerZeile(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern = nullptr);
    QString name() const { return voll_; }

private:
    void leseName();
    void zeige(const QString& name);
    std::shared_ptr<Einstellungen> einstellungen_;
    QLabel* name_;
    QString voll_;
    int lauf_ = 0;
};

class RundgangAnsicht final : public QWidget, public ImBild {
    Q_OBJECT
public:
    // With a session, the last step's tray picture shows the automation as the tray and the panel do.
    RundgangAnsicht(Rundgang& rundgang, std::shared_ptr<Einstellungen> einstellungen,
                    std::function<void()> schliesse, Sitzung* sitzung = nullptr, QWidget* eltern = nullptr);
    static constexpr int breite = 560;

    // The view of one step (all seven live for the window's life).
    QWidget* schritt(Rundgang::Schritt schritt) const;
    void setzeImBild(bool an) override;
    bool imBild() const { return imBild_; }

protected:
    void keyPressEvent(QKeyEvent* ereignis) override;

private:
    QWidget* inhalt(Rundgang::Schritt schritt);
    void zeigeSchritt();
    void blendeAus(QWidget* vorher);

    Rundgang& rundgang_;
    std::shared_ptr<Einstellungen> einstellungen_;
    std::function<void()> schliesse_;
    QPointer<Sitzung> sitzung_;
    QStackedLayout* stapel_;
    std::vector<QWidget*> schritte_;
    Schrittpunkte* punkte_;
    RundgangKnopf* zurueck_;
    RundgangKnopf* weiter_;
    RundgangKnopf* fertig_;
    bool imBild_ = false;
    bool frei_ = true;
};

} // namespace zorvik
