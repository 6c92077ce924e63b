#pragma once

// The panel's Ton tab: a card of output devices (volume, default output) and a card of the apps that
// play sound (volume, mute, output device), with the model's hints and failures. Every change the user
// makes goes to `Ton` at once; the tab redraws from `Ton` whenever it changes.

#include "Kit/Design.hpp"
#include "Kit/Regler.hpp"
#include "Ton/Ton.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <map>

class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace zorvik {

// A line of text in a kit font and colour; wraps when asked, else elides.
class Tontext : public QWidget {
    Q_OBJECT
public:
    Tontext(QFont schrift, Farbe::Farbwahl farbe, Qt::Alignment ausrichtung, bool umbrechen,
            QWidget* eltern = nullptr);
    void setze(const QString& text, Farbe::Farbwahl farbe = {});
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return umbrechen_; }
    int heightForWidth(int breite) const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString text_;
    QFont schrift_;
    Farbe::Farbwahl farbe_;
    Qt::Alignment ausrichtung_;
    bool umbrechen_;
};

// A button drawn as one of the app's symbols.
class Symbolknopf : public QAbstractButton {
    Q_OBJECT
public:
    explicit Symbolknopf(QWidget* eltern = nullptr);
    void setze(const QString& symbol, Farbe::Farbwahl farbe);
    const QString& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString symbol_;
    Farbe::Farbwahl farbe_;
};

class GeraeteZeile : public QWidget {
    Q_OBJECT
public:
    GeraeteZeile(Ton& ton, QWidget* eltern = nullptr);
    void setze(const Ausgabegeraet& geraet, bool standard);
    const Ausgabegeraet& geraet() const { return geraet_; }
    bool standard() const { return standard_; }
    QAbstractButton* knopf() const { return knopf_; }
    Regler* regler() const { return regler_; }

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void enterEvent(QEnterEvent* ereignis) override;
    void leaveEvent(QEvent* ereignis) override;

private:
    Ton& ton_;
    Ausgabegeraet geraet_;
    bool standard_ = false;
    bool ueber_ = false;
    QAbstractButton* knopf_;
    Regler* regler_;
};

class AppZeile : public QWidget {
    Q_OBJECT
public:
    AppZeile(Ton& ton, QWidget* eltern = nullptr);
    // With `festeHoehe` the failure line keeps what it shows: the row keeps its height.
    void setze(const AppTon& app, bool festeHoehe = false);
    const AppTon& app() const { return app_; }
    Symbolknopf* geraeteKnopf() const { return geraeteKnopf_; }
    Symbolknopf* stummKnopf() const { return stummKnopf_; }
    Regler* regler() const { return regler_; }
    Tontext* fehler() const { return fehler_; }
    // The output-device menu as it is when opened: "Standard folgen" and one entry per device.
    QMenu* baueMenue();
    // A row whose app has gone (or cannot be read) stays dimmed and takes no input; its buttons'
    // tooltips go with the app.
    void setzeErreichbar(bool erreichbar);

private:
    QString stummTipp() const;
    Ton& ton_;
    AppTon app_;
    QWidget* symbol_;
    Tontext* name_;
    Symbolknopf* geraeteKnopf_;
    Symbolknopf* stummKnopf_;
    Regler* regler_;
    Tontext* prozent_;
    Tontext* fehler_;
};

class TonReiter : public QWidget {
    Q_OBJECT
public:
    explicit TonReiter(Ton& ton, QWidget* eltern = nullptr);

    // Rows in their order, for the panel's keyboard handling and for tests.
    std::vector<GeraeteZeile*> geraeteZeilen() const;
    std::vector<AppZeile*> appZeilen() const;
    QScrollArea* appRolle() const { return rolle_; }

    // While the pointer is over the tab or a slider is held, rows keep their place and the tab its size.
    bool haelt() const;

protected:
    void showEvent(QShowEvent* ereignis) override;
    void hideEvent(QHideEvent* ereignis) override;
    void enterEvent(QEnterEvent* ereignis) override;
    void leaveEvent(QEvent* ereignis) override;
    bool eventFilter(QObject* objekt, QEvent* ereignis) override;

private:
    void aktualisiere();
    void frischeAuf();
    void holeNach();
    void passeRolleAn();
    bool zeigerDarueber() const;
    // A new row; the end of a drag on its slider lets a held change through.
    template <class Zeile> Zeile* neueZeile(QWidget* eltern) {
        auto* zeile = new Zeile(ton_, eltern);
        connect(zeile->regler(), &QSlider::sliderReleased, this, &TonReiter::holeNach);
        return zeile;
    }

    Ton& ton_;
    QVBoxLayout* geraete_;
    QVBoxLayout* apps_;
    QScrollArea* rolle_; // the app rows, scrolled beyond a height
    QVBoxLayout* appListe_;
    std::map<std::uint32_t, GeraeteZeile*> geraeteZeilen_;
    std::map<QString, AppZeile*> appZeilen_;
    std::vector<QWidget*> fluechtig_; // rows rebuilt on every change: notes and failures
    bool zeiger_ = false;
    bool aufgeschoben_ = false; // a change came while the rows were held
    QTimer nachsehen_;          // while a change waits: whether the hold has ended unannounced
};

} // namespace zorvik
