#pragma once

// The panel's root view: a 340-point column on the rounded surface with the header (mark and tab
// picker), an update row while one is set, the selected tab's content and the footer. The compression
// tab is built here from the automation row, the journal error line, the totals card and the entry list
// or the drop row; the capture tab too. Other tabs come from builders the shell sets; until one is set
// an empty card stands in. The whole panel takes dropped files, and Ctrl+O opens the file chooser in
// every tab.

#include "Fenster/Bausteine.hpp"
#include "Kit/Grund.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Zorvik.hpp"

#include <QHash>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QBoxLayout;
class QMimeData;
class QVBoxLayout;

namespace zorvik {

class AufnahmeKnoepfe;
class Einstellungen;
class Kartenknopf;
class Liste;
class Schalter;
class Segmente;
class Sitzung;
class Summe;
class Textknopf;

// The automation row's status line, translated; `fehlerfarbe` when it is drawn in the error colour.
struct Automatikstatus {
    QString text;
    bool fehlerfarbe = false;
};
Automatikstatus automatikStatus(bool an, const std::optional<QString>& fehler, bool ordnerFehlt,
                                const QString& ordnerPfad);
// The automation row's symbol.
QString automatikSymbol();
// The stored tab; missing or unrecognised text counts as the compression tab.
Reiter gespeicherterReiter(const Einstellungen& einstellungen);

class Kopf : public QWidget {
    Q_OBJECT
public:
    Kopf(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern = nullptr);
    void aktualisiere();
    // Whether the automation really watches; without it the mark follows the stored switch.
    std::function<bool()> automatikWirkt;
    Segmente* reiterwahl() const { return reiter_; }
    bool an() const { return an_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    std::shared_ptr<Einstellungen> einstellungen_;
    Segmente* reiter_;
    bool an_ = true;
};

class AutomatikZeile : public Kasten {
    Q_OBJECT
public:
    AutomatikZeile(Sitzung& sitzung, QWidget* eltern = nullptr);
    void aktualisiere();
    Beschriftung* status() const { return status_; }
    Schalter* schalter() const { return schalter_; }
    bool gedimmt() const { return gedimmt_; }

private:
    QPointer<Sitzung> sitzung_;
    Symbolkachel* symbol_;
    Beschriftung* status_;
    Schalter* schalter_;
    bool gedimmt_ = false;
};

class Ablagezeile : public Kasten {
    Q_OBJECT
public:
    explicit Ablagezeile(std::function<void()> waehle, QWidget* eltern = nullptr);
    Kartenknopf* knopf() const { return knopf_; }

private:
    Kartenknopf* knopf_;
};

class Fuss : public QWidget {
    Q_OBJECT
public:
    Fuss(std::function<void()> einstellungen, std::function<void()> beenden, QWidget* eltern = nullptr);
};

// The compression tab's content.
class Kompressionsreiter : public QWidget {
    Q_OBJECT
public:
    Kompressionsreiter(Sitzung& sitzung, QWidget* eltern = nullptr);
    void aktualisiere();
    // An update on the next turn of the event loop, one for all changes until then.
    void planeAktualisierung();

    AutomatikZeile* automatik() const { return automatik_; }
    Beschriftung* journalfehler() const { return journalfehler_; }
    Summe* summe() const { return summe_; }
    Liste* liste() const { return liste_; }
    Ablagezeile* ablage() const { return ablage_; }

private:
    QPointer<Sitzung> sitzung_;
    AutomatikZeile* automatik_;
    Beschriftung* journalfehler_;
    Summe* summe_;
    Liste* liste_;
    Ablagezeile* ablage_;
    bool faellig_ = false;
};

class Fenster : public ZorvikGrund {
    Q_OBJECT
public:
    static constexpr int breite = 340;

    struct Aufbau {
        Sitzung* sitzung = nullptr;
        std::function<void()> einstellungen{};
        std::function<void()> beenden{};
        std::function<void(Aufnahmeart)> nimmAuf{};
    };

    // Builds a tab's content under the given parent; called once, when the tab is first shown.
    using Reiterbau = std::function<QWidget*(QWidget* eltern)>;

    explicit Fenster(Aufbau aufbau, QWidget* eltern = nullptr);

    void setzeReiterbau(Reiter reiter, Reiterbau bau);
    // The update row between the header and the tab; none removes it. Taken over by the panel.
    void setzeUpdatezeile(QWidget* zeile);
    // A note under the header in every tab, with its title; an empty title removes it.
    void setzeHinweis(const QString& titel, const QString& text);
    // The note's card, hidden while there is none.
    Kasten* hinweis() const { return hinweis_; }

    Reiter reiter() const { return reiter_; }
    // The content shown for a tab (built on first use).
    QWidget* inhalt(Reiter reiter);
    Kopf* kopf() const { return kopf_; }
    Kompressionsreiter* kompression() const { return kompression_; }
    AufnahmeKnoepfe* aufnahme() const { return aufnahme_; }
    Fuss* fuss() const { return fuss_; }

    // Dropped files: two or more PDFs are for merging, anything else goes into the list.
    void nimmDateien(const QList<Pfad>& dateien);
    // The files of a drop: local files only.
    static QList<Pfad> dateienAus(const QMimeData* daten);

    int heightForWidth(int) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

signals:
    // The content asks for another height.
    void groesseGeaendert(QSize groesse);

protected:
    bool event(QEvent* ereignis) override;
    void dragEnterEvent(QDragEnterEvent* ereignis) override;
    void dragMoveEvent(QDragMoveEvent* ereignis) override;
    void dropEvent(QDropEvent* ereignis) override;

private:
    void zeigeReiter();
    void passeAn();

    Aufbau aufbau_;
    std::shared_ptr<Einstellungen> einstellungen_;
    QVBoxLayout* stapel_;
    Kopf* kopf_;
    QPointer<QWidget> updatezeile_;
    Kasten* hinweis_;
    Beschriftung* hinweisTitel_;
    Beschriftung* hinweisText_;
    Kompressionsreiter* kompression_;
    AufnahmeKnoepfe* aufnahme_;
    Fuss* fuss_;
    std::map<Reiter, QWidget*> inhalte_;
    std::map<Reiter, Reiterbau> baue_;
    Reiter reiter_ = Reiter::kompression;
    int inhaltIndex_ = 0;
};

} // namespace zorvik
