#pragma once

// The building blocks of the settings window: the group card, the row, the switch, the key badge, the
// stepper, the folder button and the screenshot target link. The tour reuses the switches and the folder
// choice, so each keeps its behaviour outside the window.

#include "Zorvik.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QLabel;

namespace zorvik {

class Anmeldung;
class Einstellungen;
class Updates;

// A label's text colour; and a label in a font whose colour follows the appearance (the tour uses them too).
void faerbe(QLabel* text, const QColor& farbe);
QLabel* textLabel(const QString& text, const QFont& schrift, std::function<QColor()> farbe, QWidget* eltern);

// A titled card: the rows one under the other with hairlines between them.
class Gruppe : public QWidget {
    Q_OBJECT
public:
    Gruppe(const QString& titel, const QList<QWidget*>& zeilen, QWidget* eltern = nullptr);
    const QString& titel() const { return titel_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString titel_;
    QWidget* karte_;
};

// One row: the title with its explanatory line on the left, the control on the right.
class EinstellungsZeile : public QWidget {
    Q_OBJECT
public:
    // `unter` is a widget (a link, a line that changes) or none; `unterText` the usual translated line.
    EinstellungsZeile(const QString& titel, QWidget* unter, QWidget* rechts, QWidget* eltern = nullptr);
    EinstellungsZeile(const QString& titel, const QString& unterText, QWidget* rechts,
                      QWidget* eltern = nullptr);
    // Sets the explanatory line's text (already translated); empty hides it.
    void setzeUnter(const QString& text, bool hervorgehoben = false);
    QLabel* unterzeile() const { return unterText_; }
    QWidget* rechts() const { return rechts_; }
    // Puts `neu` in the control's place; the previous control is hidden and deleted later.
    void ersetzeRechts(QWidget* neu);
    const QString& titel() const { return titel_; }

private:
    QString titel_;
    QLabel* unterText_ = nullptr;
    QPointer<QWidget> rechts_;
};

// The app's toggle: a 38×22 capsule with a sliding knob.
class ZorvikSchalter : public QAbstractButton {
    Q_OBJECT
public:
    // `bezeichnung` is only its accessible name.
    explicit ZorvikSchalter(const QString& bezeichnung, QWidget* eltern = nullptr);
    QSize sizeHint() const override { return {38, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Shows a state that changed elsewhere, without emitting `umgeschaltet`.
    void zeige(bool an);
    // Where the knob is now, 0 (off) … 1 (on).
    qreal lage() const { return lage_; }

signals:
    void umgeschaltet(bool an);

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void nextCheckState() override;

private:
    void gleite(bool an);
    qreal lage_ = 0;
    QPointer<QVariantAnimation> bewegung_;
};

// A switch bound to a Boolean setting: shows the stored value (or the default) and writes each flip.
ZorvikSchalter* schalterFuer(const QString& bezeichnung, const std::shared_ptr<Einstellungen>& einstellungen,
                             const QString& schluessel, bool vorgabe, QWidget* eltern = nullptr);
// The switches of the automation and of crash reports, and the login item's.
ZorvikSchalter* automatikSchalter(const std::shared_ptr<Einstellungen>& einstellungen,
                                  QWidget* eltern = nullptr);
ZorvikSchalter* absturzSchalter(const std::shared_ptr<Einstellungen>& einstellungen,
                                QWidget* eltern = nullptr);
ZorvikSchalter* anmeldeSchalter(Anmeldung& anmeldung, QWidget* eltern = nullptr);
// The line under the crash-report switch: what it does, or why this build cannot send.
QString absturzUnterzeile();

// A key badge: the (translated) text on a small rounded tag.
class Kuerzelmarke : public QWidget {
    Q_OBJECT
public:
    explicit Kuerzelmarke(const QString& text, QWidget* eltern = nullptr);
    void setzeText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString text_;
};

// A number with − and + beside it, for a numeric setting read through its range check.
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(std::shared_ptr<Einstellungen> einstellungen, QString schluessel, int vorgabe, int von, int bis,
            int schritt, QString einheit, QWidget* eltern = nullptr);
    int wert() const;
    void aendere(int schritte);

private:
    void zeige();
    std::shared_ptr<Einstellungen> einstellungen_;
    QString schluessel_;
    int vorgabe_, von_, bis_, schritt_;
    QString einheit_;
    QLabel* zahl_;
};

// The automation folder: its display name and a chevron; a press opens the folder chooser.
class OrdnerWahl : public QAbstractButton {
    Q_OBJECT
public:
    explicit OrdnerWahl(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern = nullptr);
    QSize sizeHint() const override;
    const QString& name() const { return name_; }

    // The folder chooser: starts in the automation folder; none on cancel. Tests put their own in.
    using Waehler = std::function<std::optional<Pfad>(const Pfad& start, bool ordnerAnlegen)>;
    static Waehler& waehler();
    static std::optional<Pfad> waehle();
    // The real chooser's dialog, not yet shown.
    static std::unique_ptr<QFileDialog> dialog(const Pfad& start, bool ordnerAnlegen);

signals:
    void nameGeaendert(const QString& name);

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    void leseName();
    std::shared_ptr<Einstellungen> einstellungen_;
    QString name_;
    int lauf_ = 0;
};

// The link under "Danach verschieben": where screenshots go, a press picks another folder.
class BildschirmfotoZielWahl : public QAbstractButton {
    Q_OBJECT
public:
    explicit BildschirmfotoZielWahl(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    void aktualisiere();
    std::shared_ptr<Einstellungen> einstellungen_;
};

// The groups with models of their own.
QWidget* allgemeinGruppe(Anmeldung& anmeldung, const std::shared_ptr<Einstellungen>& einstellungen,
                         QWidget* eltern = nullptr);
QWidget* updatesGruppe(Updates& updates, const QString& fassung, QWidget* eltern = nullptr);

} // namespace zorvik
