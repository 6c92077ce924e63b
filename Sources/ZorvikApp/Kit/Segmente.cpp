#include "Kit/Segmente.hpp"

#include "Kit/Symbole.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace zorvik {

namespace {
constexpr qreal rand = 2;
constexpr qreal symbolBreite = 34;
} // namespace

Segmente::Segmente(const QString& titel, std::vector<Segment> segmente, int gewaehlt, bool klein,
                   QWidget* eltern)
    : QWidget(eltern), segmente_(std::move(segmente)), gewaehlt_(gewaehlt), klein_(klein) {
    setAccessibleName(uebersetze(titel));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] {
        updateGeometry();
        update();
    });
    markierung_ = segmentRahmen(gewaehlt_);
}

bool Segmente::mitSymbolen() const {
    return !segmente_.empty() && !segmente_.front().symbol.isEmpty();
}

QFont Segmente::schrift() const {
    return klein_ ? Schrift::fuss() : Schrift::text();
}

std::vector<qreal> Segmente::breiten() const {
    std::vector<qreal> ergebnis;
    const QFontMetricsF masse(schrift());
    const qreal polster = klein_ ? 10 : 12;
    for (const Segment& s : segmente_)
        ergebnis.push_back(s.symbol.isEmpty()
                               ? std::ceil(masse.horizontalAdvance(uebersetze(s.name))) + 2 * polster
                               : symbolBreite);
    return ergebnis;
}

qreal Segmente::innenHoehe() const {
    return std::ceil(QFontMetricsF(schrift()).height()) + 2 * (klein_ ? 3 : 4);
}

QRectF Segmente::segmentRahmen(int index) const {
    const std::vector<qreal> b = breiten();
    qreal x = rand;
    for (int i = 0; i < index && i < int(b.size()); ++i)
        x += b[std::size_t(i)];
    if (index < 0 || index >= int(b.size()))
        return {};
    return {x, rand, b[std::size_t(index)], innenHoehe()};
}

QSize Segmente::sizeHint() const {
    qreal breite = 2 * rand;
    for (qreal b : breiten())
        breite += b;
    return {int(std::ceil(breite)), int(std::ceil(innenHoehe() + 2 * rand))};
}

bool Segmente::bewegtSich() const {
    return bewegung_ && bewegung_->state() == QAbstractAnimation::Running;
}

void Segmente::zieleMarkierung(bool animiert) {
    const QRectF ziel = segmentRahmen(gewaehlt_);
    if (bewegung_)
        bewegung_->stop();
    if (!animiert || erscheinungFuer(this).bewegungReduziert) {
        markierung_ = ziel;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(markierung_);
    animation->setEndValue(ziel);
    animation->setDuration(int(std::lround(Feder::morphen.dauer() * 1000)));
    animation->setEasingCurve(Feder::morphenKurve());
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& wert) {
        markierung_ = wert.toRectF();
        update();
    });
    bewegung_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Segmente::setzeGewaehlt(int index) {
    if (index < 0 || index >= int(segmente_.size()) || index == gewaehlt_)
        return;
    gewaehlt_ = index;
    zieleMarkierung(true);
}

void Segmente::druecke(int index) {
    if (index < 0 || index >= int(segmente_.size()))
        return;
    const bool anders = index != gewaehlt_;
    setzeGewaehlt(index);
    if (anders)
        emit gewaehltGeaendert(index);
}

int Segmente::segmentBei(const QPointF& ort) const {
    for (int i = 0; i < int(segmente_.size()); ++i)
        if (segmentRahmen(i).adjusted(0, -rand, 0, rand).contains(ort))
            return i;
    return -1;
}

void Segmente::mousePressEvent(QMouseEvent* ereignis) {
    druecke(segmentBei(ereignis->position()));
}

bool Segmente::event(QEvent* ereignis) {
    if (ereignis->type() == QEvent::ToolTip) {
        auto* hilfe = static_cast<QHelpEvent*>(ereignis);
        const int i = segmentBei(hilfe->pos());
        if (i >= 0)
            QToolTip::showText(hilfe->globalPos(), uebersetze(segmente_[std::size_t(i)].name), this,
                               segmentRahmen(i).toAlignedRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(ereignis);
}

void Segmente::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const QRectF aussen(QPointF(0, 0), QSizeF(sizeHint()));
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::tag.farbe(e));
    maler.drawRoundedRect(aussen, 10, 10);
    if (!markierung_.isEmpty()) {
        maler.setBrush(Farbe::steuerung.farbe(e));
        maler.drawRoundedRect(markierung_, 8, 8);
    }
    maler.setFont(schrift());
    const QFontMetricsF masse(schrift());
    for (int i = 0; i < int(segmente_.size()); ++i) {
        const Segment& s = segmente_[std::size_t(i)];
        const QRectF r = segmentRahmen(i);
        const QColor farbe = i == gewaehlt_ ? Farbe::aufAkzent : Farbe::text.farbe(e);
        if (!s.symbol.isEmpty()) {
            const qreal seite = std::round(masse.height() * 0.95);
            Symbole::zeichne(maler, s.symbol,
                             QRectF(r.center().x() - seite / 2, r.center().y() - seite / 2, seite, seite),
                             farbe);
        } else {
            maler.setPen(farbe);
            maler.drawText(r, Qt::AlignCenter, uebersetze(s.name));
        }
    }
}

QString reiterName(Reiter r) {
    switch (r) {
    case Reiter::kompression:
        return QStringLiteral("Kompression");
    case Reiter::pdf:
        return QStringLiteral("PDF");
    case Reiter::aufnahme:
        return QStringLiteral("Aufnahme");
    case Reiter::ton:
        return QStringLiteral("Ton");
    case Reiter::monitor:
        return QStringLiteral("Monitor");
    }
    return {};
}

QString reiterSymbol(Reiter r) {
    switch (r) {
    case Reiter::kompression:
        return QStringLiteral("arrow.down.right.and.arrow.up.left");
    case Reiter::pdf:
        return QStringLiteral("doc.text");
    case Reiter::aufnahme:
        return QStringLiteral("camera.viewfinder");
    case Reiter::ton:
        return QStringLiteral("speaker.wave.2");
    case Reiter::monitor:
        return QStringLiteral("display");
    }
    return {};
}

Segmente* reiterWahl(bool symbole, const QString& gespeichert, std::function<void(const QString&)> schreibe,
                     QWidget* eltern) {
    const std::vector<Reiter> werte(alleReiter.begin(), alleReiter.end());
    std::function<QString(const Reiter&)> symbol;
    if (symbole)
        symbol = [](const Reiter& r) { return reiterSymbol(r); };
    return segmente<Reiter>(
        QStringLiteral("Reiter"), reiter(gespeichert).value_or(Reiter::kompression), werte,
        [](const Reiter& r) { return reiterName(r); }, symbol, false,
        [schreibe = std::move(schreibe)](const Reiter& r) { schreibe(rohwert(r)); }, eltern);
}

} // namespace zorvik
