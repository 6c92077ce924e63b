#pragma once

// The compression tab's totals card `Summe` and entry list `Liste` with one `Zeile` per entry: its
// thumbnail, name, status line, state chip and the buttons that fit its state.

#include "Fenster/Bausteine.hpp"
#include "Sitzung/Bilanz.hpp"
#include "Sitzung/Eintrag.hpp"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace zorvik {

class Chip;
class Sitzung;
class Vorschau;

// What the totals card shows, already translated; `anteil` is the bar's share while a batch runs.
struct Summentexte {
    QString titel;
    QString gross;
    std::optional<QString> ersparnis;
    QString zeile;
    std::optional<double> anteil;
};
Summentexte summentexte(const Bilanz& heute, const std::optional<Stapel>& stapel,
                        std::optional<double> fortschritt);

// The state chip of an entry: symbol, shown word (already in the interface language) and colours.
struct Chipangabe {
    QString symbol;
    QString text;
    const Farbe::Chip* farben = nullptr;
    bool zahl = false;
};
Chipangabe chipangabe(const Zustand& zustand);
// An undo that failed shows the error chip whatever the state.
Chipangabe chipangabe(const Eintrag& eintrag);
Chip* baueChip(const Chipangabe& angabe, QWidget* eltern = nullptr);

enum class Zeilenaktion { rueckgaengig, erneut, entfernen, pausieren, fortsetzen, abbrechen };
struct Eintragsknopf {
    QString titel; // German; the button translates it
    QString symbol;
    bool gedaempft = false; // `Farbe.textGedaempft` instead of `Farbe.text`
    bool nurSymbol = false; // the title is the tooltip
    Zeilenaktion aktion = Zeilenaktion::erneut;
    bool operator==(const Eintragsknopf&) const = default;
};
std::vector<Eintragsknopf> zeilenknoepfe(const Eintrag& eintrag);

class Summe : public Kasten {
    Q_OBJECT
public:
    explicit Summe(QWidget* eltern = nullptr);
    void setze(const Bilanz& heute, const std::optional<Stapel>& stapel, std::optional<double> fortschritt);

    Beschriftung* titel() const { return titel_; }
    Beschriftung* gross() const { return gross_; }
    Beschriftung* ersparnis() const { return ersparnis_; }
    Beschriftung* zeile() const { return zeile_; }
    Balken* balken() const { return balken_; }

private:
    Beschriftung* titel_;
    Beschriftung* gross_;
    Beschriftung* ersparnis_;
    Beschriftung* zeile_;
    QWidget* balkenPlatz_;
    Balken* balken_;
};

class Zeile : public QWidget {
    Q_OBJECT
public:
    Zeile(const Eintrag& eintrag, QWidget* eltern = nullptr);
    void setze(const Eintrag& eintrag);
    const Eintrag& eintrag() const { return eintrag_; }
    bool ueber() const { return ueber_; }
    // The buttons now shown, in order.
    QList<QAbstractButton*> knoepfe() const;

signals:
    // The id by value: the handler may rebuild the list, and this row with it.
    void aktion(zorvik::Zeilenaktion aktion, QUuid id);

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void enterEvent(QEnterEvent* ereignis) override;
    void leaveEvent(QEvent* ereignis) override;

private:
    Eintrag eintrag_;
    bool ueber_ = false;
    Vorschau* vorschau_;
    Beschriftung* name_;
    Beschriftung* status_;
    Balken* balken_;
    QVBoxLayout* rechts_;
    QWidget* chip_ = nullptr;
    Chipangabe chipAngabe_;
    QWidget* knopfreihe_ = nullptr;
    std::vector<Eintragsknopf> knopfAngaben_;
};

// Its rows exist only while its window is open: a closed panel gives their widgets back, and the rows are
// built again when it opens.
class Liste : public Kasten {
    Q_OBJECT
public:
    explicit Liste(Sitzung& sitzung, QWidget* eltern = nullptr);
    void aktualisiere();
    // Builds the rows of a closed panel before it is measured for opening.
    void bereite();
    // Gives the rows back; the panel closes with another tab in front, which sends the list no hide.
    void gibFrei();

    static constexpr int zeilenhoehe = 56;
    static constexpr int hoechsteHoehe = 364;

    bool rollt() const;
    QList<Zeile*> zeilen() const;

protected:
    void showEvent(QShowEvent* ereignis) override;
    void hideEvent(QHideEvent* ereignis) override;

private:
    void baue();
    void fuehreAus(Zeilenaktion aktion, QUuid id);

    QPointer<Sitzung> sitzung_;
    bool veraltet_ = false;
    QScrollArea* rolle_;
    QWidget* innen_;
    QVBoxLayout* stapel_;
    QHash<QUuid, Zeile*> zeilen_;
};

} // namespace zorvik
