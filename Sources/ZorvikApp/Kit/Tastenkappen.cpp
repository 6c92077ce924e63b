#include "Kit/Tastenkappen.hpp"

#include "Kit/Symbole.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <limits>
#include <utility>

namespace zorvik {

Fliesslage fliesse(const std::vector<QSizeF>& groessen, qreal breite, qreal abstand, qreal zeilenabstand) {
    // Break into lines first, then place line by line.
    std::vector<std::vector<std::size_t>> zeilen;
    qreal laenge = 0;
    for (std::size_t i = 0; i < groessen.size(); ++i) {
        const qreal w = groessen[i].width();
        if (!zeilen.empty() && !zeilen.back().empty() && breite < abstand + laenge + w) {
            zeilen.emplace_back();
            laenge = 0;
        }
        if (zeilen.empty())
            zeilen.emplace_back();
        laenge += w + (zeilen.back().empty() ? 0 : abstand);
        zeilen.back().push_back(i);
    }
    Fliesslage lage;
    lage.orte.resize(groessen.size());
    qreal y = 0;
    qreal breiteste = 0;
    for (const auto& zeile : zeilen) {
        qreal hoehe = 0;
        for (std::size_t i : zeile)
            hoehe = std::max(hoehe, groessen[i].height());
        qreal x = 0;
        for (std::size_t i : zeile) {
            lage.orte[i] = QPointF(x, y + (hoehe - groessen[i].height()) / 2);
            x += groessen[i].width() + abstand;
        }
        breiteste = std::max(breiteste, x - abstand);
        y += hoehe + zeilenabstand;
    }
    lage.groesse = zeilen.empty() ? QSizeF(0, 0) : QSizeF(breiteste, std::max<qreal>(0, y - zeilenabstand));
    return lage;
}

Fliesstext::Fliesstext(qreal abstand, qreal zeilenabstand, QWidget* eltern)
    : QLayout(eltern), abstand_(abstand), zeilenabstand_(zeilenabstand) {
    setContentsMargins(0, 0, 0, 0);
}

Fliesstext::~Fliesstext() {
    qDeleteAll(elemente_);
}

void Fliesstext::addItem(QLayoutItem* item) {
    elemente_.append(item);
}

QLayoutItem* Fliesstext::itemAt(int index) const {
    return elemente_.value(index);
}

QLayoutItem* Fliesstext::takeAt(int index) {
    return index >= 0 && index < elemente_.size() ? elemente_.takeAt(index) : nullptr;
}

std::vector<QSizeF> Fliesstext::groessen() const {
    std::vector<QSizeF> ergebnis;
    for (QLayoutItem* item : elemente_)
        ergebnis.push_back(QSizeF(item->sizeHint()));
    return ergebnis;
}

QSize Fliesstext::sizeHint() const {
    return fliesse(groessen(), std::numeric_limits<qreal>::infinity(), abstand_, zeilenabstand_)
        .groesse.toSize();
}

QSize Fliesstext::minimumSize() const {
    QSize kleinste;
    for (QLayoutItem* item : elemente_)
        kleinste = kleinste.expandedTo(item->sizeHint());
    return kleinste;
}

int Fliesstext::heightForWidth(int breite) const {
    return int(std::ceil(fliesse(groessen(), breite, abstand_, zeilenabstand_).groesse.height()));
}

void Fliesstext::setGeometry(const QRect& rahmen) {
    QLayout::setGeometry(rahmen);
    const Fliesslage lage = fliesse(groessen(), rahmen.width(), abstand_, zeilenabstand_);
    for (int i = 0; i < elemente_.size(); ++i)
        elemente_[i]->setGeometry(
            QRect((rahmen.topLeft() + lage.orte[std::size_t(i)]).toPoint(), elemente_[i]->sizeHint()));
}

namespace {
Tastenkappen::Teil kappe(const QString& text) {
    return {true, text, {}};
}
Tastenkappen::Teil symbolKappe(const QString& symbol) {
    return {true, {}, symbol};
}
Tastenkappen::Teil text(const QString& text) {
    return {false, text, {}};
}

// The screenshot keys of the common Linux desktops: Print picks a region, Alt+Print takes the window.
std::vector<Tastenkappen::Teil> fotoZeile(Tastenkappen::Foto foto, const Tastennamen& namen) {
    if (foto == Tastenkappen::Foto::fenster)
        return {kappe(namen.alt), text(QStringLiteral("+")), kappe(namen.druck)};
    return {kappe(namen.druck)};
}

constexpr qreal teilAbstand = 4;
} // namespace

Tastenkappen::Tastenkappen(Foto foto, std::optional<Helligkeit> helligkeit, bool zwischenablage,
                           Tastennamen namen, QWidget* eltern)
    : QWidget(eltern), foto_(foto), helligkeit_(helligkeit), zwischenablage_(zwischenablage),
      namen_(std::move(namen)) {
    QSizePolicy politik(QSizePolicy::Preferred, QSizePolicy::Preferred);
    politik.setHeightForWidth(true);
    setSizePolicy(politik);
    // Screen readers get the whole shortcut as one phrase.
    QStringList woerter;
    for (const Teil& t : teile(foto, helligkeit, zwischenablage, namen_))
        woerter << (t.symbol.isEmpty() ? t.text : t.symbol);
    setAccessibleName(woerter.join(QLatin1Char(' ')));
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

std::vector<Tastenkappen::Teil> Tastenkappen::teile(Foto foto, std::optional<Helligkeit> helligkeit,
                                                    bool zwischenablage, const Tastennamen& namen) {
    if (zwischenablage)
        return {kappe(namen.strg), text(QStringLiteral("+")), kappe(namen.alt), text(QStringLiteral("+")),
                kappe(QStringLiteral("V"))};
    if (helligkeit) {
        std::vector<Teil> zeile;
        if (*helligkeit == Helligkeit::mitControl) {
            zeile.push_back(kappe(namen.strg));
            zeile.push_back(text(QStringLiteral("+")));
        }
        zeile.push_back(symbolKappe(QStringLiteral("sun.min")));
        zeile.push_back(symbolKappe(QStringLiteral("sun.max")));
        return zeile;
    }
    return fotoZeile(foto, namen);
}

Tastenkappen::Variante Tastenkappen::variante(qreal breite, qreal zeileZahl, qreal zeileLabel) {
    if (breite >= zeileZahl)
        return Variante::zeileZahl;
    if (breite >= zeileLabel)
        return Variante::zeileLabel;
    return Variante::fluss;
}

std::vector<Tastenkappen::Stueck> Tastenkappen::messe(const std::vector<Teil>& teile,
                                                      const QFont& kappenSchrift) const {
    const QFontMetricsF kappenMasse(kappenSchrift);
    const QFontMetricsF textMasse(Schrift::rundgangText());
    std::vector<Stueck> stuecke;
    for (const Teil& t : teile) {
        QSizeF groesse;
        if (t.kappe) {
            const qreal inhalt = t.symbol.isEmpty() ? std::ceil(kappenMasse.horizontalAdvance(t.text))
                                                    : std::ceil(kappenMasse.height());
            groesse = QSizeF(inhalt + 14, std::ceil(kappenMasse.height()) + 4);
        } else {
            groesse = QSizeF(std::ceil(textMasse.horizontalAdvance(t.text)), std::ceil(textMasse.height()));
        }
        stuecke.push_back({t, groesse});
    }
    return stuecke;
}

qreal Tastenkappen::zeilenbreite(const std::vector<Stueck>& stuecke) {
    qreal breite = 0;
    for (const Stueck& s : stuecke)
        breite += s.groesse.width();
    return stuecke.empty() ? 0 : breite + teilAbstand * qreal(stuecke.size() - 1);
}

qreal Tastenkappen::zeilenhoehe(const std::vector<Stueck>& stuecke) {
    qreal hoehe = 0;
    for (const Stueck& s : stuecke)
        hoehe = std::max(hoehe, s.groesse.height());
    return hoehe;
}

Fliesslage Tastenkappen::fluss(const std::vector<Teil>& teile, const std::vector<QSizeF>& groessen,
                               qreal breite) {
    // A "+" travels with the key after it, so a wrapped row never ends in a "+".
    std::vector<std::vector<std::size_t>> gruppen;
    for (std::size_t i = 0; i < teile.size(); ++i) {
        const bool plus = !teile[i].kappe && teile[i].text == QLatin1String("+");
        gruppen.push_back({i});
        if (plus && i + 1 < teile.size())
            gruppen.back().push_back(++i);
    }
    std::vector<QSizeF> gruppengroessen;
    for (const auto& gruppe : gruppen) {
        QSizeF g(-teilAbstand, 0);
        for (std::size_t i : gruppe)
            g = QSizeF(g.width() + teilAbstand + groessen[i].width(),
                       std::max(g.height(), groessen[i].height()));
        gruppengroessen.push_back(g);
    }
    const Fliesslage grob = fliesse(gruppengroessen, breite, teilAbstand, 6);
    Fliesslage lage{std::vector<QPointF>(teile.size()), grob.groesse};
    for (std::size_t g = 0; g < gruppen.size(); ++g) {
        qreal x = grob.orte[g].x();
        for (std::size_t i : gruppen[g]) {
            lage.orte[i] =
                QPointF(x, grob.orte[g].y() + (gruppengroessen[g].height() - groessen[i].height()) / 2);
            x += groessen[i].width() + teilAbstand;
        }
    }
    return lage;
}

Fliesslage Tastenkappen::flusslage(const std::vector<Stueck>& stuecke, qreal breite) {
    std::vector<Teil> teile;
    std::vector<QSizeF> groessen;
    for (const Stueck& s : stuecke) {
        teile.push_back(s.teil);
        groessen.push_back(s.groesse);
    }
    return fluss(teile, groessen, breite);
}

QFont Tastenkappen::kappenSchrift(Variante v) const {
    return v == Variante::zeileZahl ? Schrift::chipZahl() : Schrift::label();
}

Tastenkappen::Variante Tastenkappen::varianteFuer(qreal breite) const {
    if (!istBildschirmfoto())
        return Variante::zeileZahl;
    // The longer window row is reserved, so the view keeps its size between the two kinds.
    const auto fenster = teile(Foto::fenster, std::nullopt, false, namen_);
    return variante(breite, zeilenbreite(messe(fenster, kappenSchrift(Variante::zeileZahl))),
                    zeilenbreite(messe(fenster, kappenSchrift(Variante::zeileLabel))));
}

Tastenkappen::Variante Tastenkappen::aktuelleVariante() const {
    return varianteFuer(width());
}

QSizeF Tastenkappen::groesseFuer(qreal breite) const {
    const Variante v = varianteFuer(breite);
    const auto eigene = messe(teile(foto_, helligkeit_, zwischenablage_, namen_), kappenSchrift(v));
    if (v == Variante::fluss)
        return flusslage(eigene, breite).groesse;
    if (!istBildschirmfoto())
        return {zeilenbreite(eigene), zeilenhoehe(eigene)};
    const auto fenster = messe(teile(Foto::fenster, std::nullopt, false, namen_), kappenSchrift(v));
    return {zeilenbreite(fenster), zeilenhoehe(fenster)};
}

QSize Tastenkappen::sizeHint() const {
    return groesseFuer(std::numeric_limits<qreal>::infinity()).toSize() + QSize(1, 0);
}

QSize Tastenkappen::minimumSizeHint() const {
    QSizeF kleinste;
    for (const Stueck& s : messe(teile(foto_, helligkeit_, zwischenablage_, namen_), Schrift::label()))
        kleinste = kleinste.expandedTo(s.groesse);
    return kleinste.toSize();
}

int Tastenkappen::heightForWidth(int breite) const {
    return int(std::ceil(groesseFuer(breite).height()));
}

void Tastenkappen::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    const Variante v = varianteFuer(width());
    const QFont schrift = kappenSchrift(v);
    const auto stuecke = messe(teile(foto_, helligkeit_, zwischenablage_, namen_), schrift);
    std::vector<QPointF> orte;
    if (v == Variante::fluss) {
        orte = flusslage(stuecke, width()).orte;
    } else {
        const qreal hoehe = zeilenhoehe(stuecke);
        qreal x = 0;
        for (const Stueck& s : stuecke) {
            orte.emplace_back(x, (hoehe - s.groesse.height()) / 2);
            x += s.groesse.width() + teilAbstand;
        }
    }
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const QColor textfarbe = Farbe::text.farbe(e);
    for (std::size_t i = 0; i < stuecke.size(); ++i) {
        const Stueck& s = stuecke[i];
        const QRectF r(orte[i], s.groesse);
        if (!s.teil.kappe) {
            maler.setFont(Schrift::rundgangText());
            maler.setPen(textfarbe);
            maler.drawText(r, Qt::AlignCenter, s.teil.text);
            continue;
        }
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::flaeche.farbe(e));
        maler.drawRoundedRect(r, 7, 7);
        maler.setPen(QPen(Farbe::linie.farbe(e), 1));
        maler.setBrush(Qt::NoBrush);
        maler.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
        const QRectF innen = r.adjusted(7, 2, -7, -2);
        if (!s.teil.symbol.isEmpty()) {
            Symbole::zeichne(maler, s.teil.symbol, innen, textfarbe);
        } else {
            maler.setFont(schrift);
            maler.setPen(textfarbe);
            maler.drawText(innen, Qt::AlignCenter, s.teil.text);
        }
    }
}

} // namespace zorvik
