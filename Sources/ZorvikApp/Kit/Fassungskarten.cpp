/*
 * Builds a card once, in the constructor, from a struct of settings; afterwards it is only
 * recoloured, resized and repainted. Nested layouts put a header row (icon, texts, chip) above an
 * optional bottom row. The close button stays outside these layouts: resizeEvent places it, and a
 * placeholder of the same size reserves its room beside the title. The label colours are stored in
 * palettes, so faerbe must run again when Darstellung reports a change, while the card's fill and
 * the icon tile look up their colours in paintEvent.
 */
#include "Kit/Fassungskarten.hpp"

#include "Kit/Symbole.hpp"

#include <QBoxLayout>
#include <QPainter>

namespace zorvik {

namespace {

// The card's icon: a symbol on a small rounded tile.
class Kachel : public QWidget {
public:
    Kachel(QString symbol, bool neutral, QWidget* eltern)
        : QWidget(eltern), symbol_(std::move(symbol)), neutral_(neutral) {
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::tag.farbe(e));
        maler.drawRoundedRect(QRectF(rect()), 8, 8);
        const QColor farbe = neutral_ ? Farbe::textGedaempft.farbe(e) : Farbe::steuerung.farbe(e);
        // 6.5 + 15 + 6.5 = 28, so the symbol sits centred in the fixed tile.
        Symbole::zeichne(maler, symbol_, QRectF(6.5, 6.5, 15, 15), farbe);
    }

private:
    QString symbol_;
    bool neutral_;
};

void setzeFarbe(QLabel* label, const QColor& farbe) {
    // Changes a copy of the label's own palette, so its other colour roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, farbe);
    label->setPalette(palette);
}

// Wrapping text takes the width it gets and asks for the height that needs.
QSizePolicy umbrechend() {
    QSizePolicy politik(QSizePolicy::Expanding, QSizePolicy::Preferred);
    politik.setHeightForWidth(true);
    return politik;
}

} // namespace

// The parameter is moved from in the initialiser list, so the body must read the member angaben_
// and not angaben.
Fassungskarte::Fassungskarte(Angaben angaben, QWidget* eltern)
    : QWidget(eltern), angaben_(std::move(angaben)) {
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy politik(QSizePolicy::Preferred, QSizePolicy::Preferred);
    politik.setHeightForWidth(true);
    setSizePolicy(politik);
    auto* stapel = new QVBoxLayout(this);
    stapel->setContentsMargins(12, 8, 12, 8);
    stapel->setSpacing(8);

    auto* kopf = new QHBoxLayout;
    kopf->setSpacing(12);
    if (!angaben_.ohneSymbol) {
        symbol_ = new Kachel(angaben_.symbol, angaben_.neutral, this);
        kopf->addWidget(symbol_, 0, Qt::AlignVCenter);
    }

    auto* texte = new QVBoxLayout;
    texte->setSpacing(2);
    auto* titelzeile = new QHBoxLayout;
    titelzeile->setSpacing(8);
    titel_ = new QLabel(uebersetze(angaben_.titel), this);
    titel_->setFont(Schrift::rundgangZeile());
    titel_->setWordWrap(true);
    titel_->setSizePolicy(umbrechend());
    titelzeile->addWidget(titel_, 1, Qt::AlignTop);
    if (angaben_.ausblenden) {
        schliessen_ = new Knopf(QStringLiteral("Ausblenden"), QStringLiteral("xmark"),
                                Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::text), true, this);
        schliessen_->setToolTip(uebersetze(QStringLiteral("Ausblenden")));
        // The button exists only when ausblenden is set, so this call needs no check for an empty
        // function.
        connect(schliessen_, &QAbstractButton::clicked, this, [this] { angaben_.ausblenden(); });
        // Holds the title clear of the close button that lies over the card's corner.
        auto* platzhalter = new QWidget(this);
        platzhalter->setFixedSize(schliessen_->sizeHint());
        titelzeile->addWidget(platzhalter, 0, Qt::AlignTop);
    }
    texte->addLayout(titelzeile);
    unter_ = new QLabel(uebersetze(angaben_.unter), this);
    unter_->setFont(Schrift::klein());
    unter_->setWordWrap(true);
    unter_->setSizePolicy(umbrechend());
    texte->addWidget(unter_);
    kopf->addLayout(texte, 1);
    if (angaben_.chip) {
        // As a child of the card the chip is deleted along with it; the same holds for leiste
        // below.
        angaben_.chip->setParent(this);
        kopf->addWidget(angaben_.chip, 0, Qt::AlignVCenter);
    }
    stapel->addLayout(kopf);

    // A bottom view wins over buttons: with leiste set, the entries in angaben_.knoepfe are
    // ignored and knoepfe() returns an empty list.
    if (angaben_.leiste) {
        angaben_.leiste->setParent(this);
        stapel->addWidget(angaben_.leiste);
    } else if (!angaben_.knoepfe.empty()) {
        auto* reihe = new QHBoxLayout;
        reihe->setSpacing(6);
        reihe->addStretch(1);
        for (const Knopfangabe& angabe : angaben_.knoepfe) {
            auto* knopf = new Kartenknopf(angabe.titel, angabe.haupt, false, this);
            // gesperrt is compared with the title as given, before translation. Two buttons with
            // the same title are therefore disabled together.
            knopf->setEnabled(!angaben_.gesperrt.contains(angabe.titel));
            // The action is copied into the connection. An empty one is allowed and leaves a
            // button that does nothing when clicked.
            connect(knopf, &QAbstractButton::clicked, this, [aktion = angabe.aktion] {
                if (aktion)
                    aktion();
            });
            reihe->addWidget(knopf);
            knoepfe_.push_back(knopf);
        }
        stapel->addLayout(reihe);
    }
    // The placeholder was created after the button and so lies above it among the siblings;
    // without raising the button, it would take the clicks.
    if (schliessen_)
        schliessen_->raise();
    faerbe();
    // Kachel has no connection of its own: as a child inside the updated area it is repainted
    // together with the card.
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] {
        faerbe();
        update();
    });
}

// Needs both labels, so the constructor may call it only after creating them.
void Fassungskarte::faerbe() {
    const Erscheinung e = erscheinungFuer(this);
    setzeFarbe(titel_, Farbe::text.farbe(e));
    setzeFarbe(unter_, Farbe::textGedaempft.farbe(e));
}

int Fassungskarte::heightForWidth(int breite) const {
    // The layout's total includes its margins and the height the wrapped labels need at this
    // width.
    return layout()->totalHeightForWidth(breite);
}

void Fassungskarte::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    if (schliessen_) {
        const QSize groesse = schliessen_->sizeHint();
        // 12 and 8 repeat the right and top margins from the constructor and must change with
        // them. In a card 300 wide, a button 28 wide starts at 300 - 12 - 28 = 260.
        schliessen_->setGeometry(width() - 12 - groesse.width(), 8, groesse.width(), groesse.height());
    }
}

void Fassungskarte::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::flaeche.farbe(e));
    maler.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace zorvik
