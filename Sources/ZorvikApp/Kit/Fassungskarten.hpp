#pragma once

// The generic information card: icon, title, subtitle, a chip at the right, and either a row of card
// buttons or a free bottom view, optionally with a close button.

#include "Kit/Knoepfe.hpp"

#include <QLabel>
#include <QSet>
#include <QWidget>

#include <functional>
#include <vector>

namespace zorvik {

class Fassungskarte : public QWidget {
    Q_OBJECT
public:
    struct Knopfangabe {
        QString titel;
        bool haupt = false;
        std::function<void()> aktion;
    };

    struct Angaben {
        QString symbol;
        bool neutral = false;
        QString titel;
        QString unter;
        std::vector<Knopfangabe> knoepfe;
        bool ohneSymbol = false;
        QSet<QString> gesperrt;
        QWidget* leiste = nullptr;        // taken over by the card
        std::function<void()> ausblenden; // present: the card gets a close button
        QWidget* chip = nullptr;          // taken over by the card
    };

    explicit Fassungskarte(Angaben angaben, QWidget* eltern = nullptr);

    const std::vector<Kartenknopf*>& knoepfe() const { return knoepfe_; }
    Knopf* schliessen() const { return schliessen_; }
    QLabel* titelText() const { return titel_; }
    QLabel* unterText() const { return unter_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int breite) const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    void faerbe();

    Angaben angaben_;
    QLabel* titel_ = nullptr;
    QLabel* unter_ = nullptr;
    QWidget* symbol_ = nullptr;
    Knopf* schliessen_ = nullptr;
    std::vector<Kartenknopf*> knoepfe_;
};

} // namespace zorvik
