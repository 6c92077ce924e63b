#include "Kit/Segmente.hpp"

#include "Kit/Symbole.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>
#include <vector>

namespace zorvik {

namespace {
constexpr qreal rand = 2;
constexpr qreal symbolBreite = 34;

// One segment as assistive tools see it: a button named after its value, selected while chosen.
class SegmentZugang : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentZugang(Segmente* control, int index) : control_(control), index_(index) {}

    Segmente* control() const { return control_; }
    int index() const { return index_; }

    bool isValid() const override { return control_ && index_ < control_->anzahl(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        QAccessibleInterface* eltern = parent();
        return eltern ? eltern->window() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return control_ ? QAccessible::queryAccessibleInterface(control_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text art) const override {
        return art == QAccessible::Name && control_ ? control_->segmentName(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!control_)
            return {};
        const QRect r = control_->segmentRahmen(index_).toAlignedRect();
        return {control_->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = control_->gewaehlt() == index_;
        s.invisible = !control_->isVisible();
        s.disabled = !control_->isEnabled();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType art) override {
        return art == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && control_ && control_->isEnabled())
            control_->druecke(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<Segmente> control_;
    int index_;
};

// The control itself: a group named by its title that holds its segments. The segments' interfaces
// live in Qt's cache under ids this group hands back when it goes.
class SegmenteZugang : public QAccessibleWidget {
public:
    explicit SegmenteZugang(Segmente* control) : QAccessibleWidget(control, QAccessible::Grouping) {}

    int childCount() const override { return control()->anzahl(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (kinder_.size() < std::size_t(childCount()))
            kinder_.resize(std::size_t(childCount()), 0);
        QAccessible::Id& id = kinder_[std::size_t(index)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(new SegmentZugang(control(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* kind) const override {
        const auto* segment = dynamic_cast<const SegmentZugang*>(kind);
        return segment && segment->control() == control() ? segment->index() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* kind = child(i); kind->rect().contains(x, y))
                return kind;
        return nullptr;
    }

protected:
    ~SegmenteZugang() override {
        for (QAccessible::Id id : kinder_)
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
    }

private:
    Segmente* control() const { return static_cast<Segmente*>(widget()); }

    mutable std::vector<QAccessible::Id> kinder_;
};

QAccessibleInterface* zugangFuer(const QString& klasse, QObject* objekt) {
    if (klasse == QLatin1String(Segmente::staticMetaObject.className()))
        if (auto* control = qobject_cast<Segmente*>(objekt))
            return new SegmenteZugang(control);
    return nullptr;
}
} // namespace

Segmente::Segmente(const QString& titel, std::vector<Segment> segmente, int gewaehlt, bool klein,
                   QWidget* eltern)
    : QWidget(eltern), segmente_(std::move(segmente)), gewaehlt_(gewaehlt), klein_(klein) {
    static const bool zugangBereit = [] {
        QAccessible::installFactory(&zugangFuer);
        return true;
    }();
    Q_UNUSED(zugangBereit);
    setAccessibleName(uebersetze(titel));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] {
        updateGeometry();
        update();
    });
    markierung_ = segmentRahmen(gewaehlt_);
}

QString Segmente::segmentName(int index) const {
    return index >= 0 && index < anzahl() ? uebersetze(segmente_[std::size_t(index)].name) : QString();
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
    qreal summe = 0;
    for (const Segment& s : segmente_) {
        ergebnis.push_back(s.symbol.isEmpty()
                               ? std::ceil(masse.horizontalAdvance(uebersetze(s.name))) + 2 * polster
                               : symbolBreite);
        summe += ergebnis.back();
    }
    // A stretched control shares the spare width out evenly.
    const qreal frei = width() - 2 * rand - summe;
    if (gestreckt_ && frei > 0 && !ergebnis.empty())
        for (qreal& b : ergebnis)
            b += frei / qreal(ergebnis.size());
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
    const int vorher = gewaehlt_;
    gewaehlt_ = index;
    zieleMarkierung(true);
    meldeAuswahl(vorher);
}

// Screen readers keep their own copy of the states; both segments whose selection flipped are announced.
void Segmente::meldeAuswahl(int vorher) {
    QAccessible::State geaendert;
    geaendert.selected = true;
    for (int i : {vorher, gewaehlt_}) {
        if (i < 0 || i >= anzahl())
            continue;
        QAccessibleStateChangeEvent ereignis(this, geaendert);
        ereignis.setChild(i);
        QAccessible::updateAccessibility(&ereignis);
    }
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

void Segmente::setzeGestreckt(bool gestreckt) {
    gestreckt_ = gestreckt;
    setSizePolicy(gestreckt ? QSizePolicy::Expanding : QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    zieleMarkierung(false);
}

bool Segmente::event(QEvent* ereignis) {
    if (ereignis->type() == QEvent::Resize && gestreckt_)
        zieleMarkierung(false);
    if (ereignis->type() == QEvent::ToolTip) {
        auto* hilfe = static_cast<QHelpEvent*>(ereignis);
        const int i = segmentBei(hilfe->pos());
        if (i >= 0)
            QToolTip::showText(hilfe->globalPos(), segmentName(i), this, segmentRahmen(i).toAlignedRect());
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
    const QRectF aussen(QPointF(0, 0),
                        gestreckt_ ? QSizeF(width(), sizeHint().height()) : QSizeF(sizeHint()));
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
