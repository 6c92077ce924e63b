/*
 * Draws the stage's state: the surface in paintEvent(), the content as one child layer per key
 * inside a clipping frame, and a single thumbnail above them. Changes of content, form, outline or
 * progress lead to ordneAn(), which moves the frame, masks it to the outline, places and fades the
 * layers and requests the repaint. The active layer reports its height back to the stage, which
 * may redirect the springs and so return here as a change of outline. Layers must exist before
 * they are arranged, and be arranged before the thumbnail, which takes its place from them.
 */
#include "Island/IslandWurzel.hpp"

#include "Island/Inhalte.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Vorschau.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorvik {

namespace {

// A click in a layer can change the island's content at once (a retry posts its new state): the old view
// goes once the click is over, never inside it.
void entsorge(QWidget* w) {
    // A layer's first view has no predecessor, so null arrives here regularly.
    if (!w)
        return;
    w->hide();
    w->deleteLater();
}

constexpr double kartenBreite = 340;
constexpr double kartenHoehe = 264;
// Cards are clipped and painted with this constant instead of the animated radius; the stage's
// target for cards has the same 18.
constexpr double kartenRadius = 18;

bool istPille(const IslandForm& f) {
    return std::holds_alternative<form::OhneNotch>(f);
}

// Opacity, blur and a scale anchored at the top centre for one content layer.
class Schichteffekt final : public QGraphicsEffect {
public:
    void setze(const Inhaltsstand& stand) {
        if (stand == stand_)
            return;
        stand_ = stand;
        update();
    }

protected:
    // Takes the cheapest way that fits: nothing when transparent, the source itself when
    // untouched, else a picture that is blurred, scaled and blended.
    void draw(QPainter* maler) override {
        if (stand_.deckkraft <= 0)
            return;
        if (stand_ == Inhaltsstand{}) {
            drawSource(maler);
            return;
        }
        QPoint versatz;
        QPixmap bild =
            sourcePixmap(Qt::LogicalCoordinates, &versatz, QGraphicsEffect::PadToEffectiveBoundingRect);
        if (bild.isNull())
            return;
        if (stand_.unschaerfe > 0.3) {
            // A cheap blur: down and up again with smooth scaling, a box-like spread of about the radius.
            const qreal dichte = bild.devicePixelRatio();
            // Blur 6 at pixel ratio 1 gives 1 / (1 + 3) = 0.25: a layer 400 wide goes down to 100
            // and back up. The lower limit of one pixel keeps tiny layers from becoming an empty
            // picture.
            const double faktor = 1.0 / (1.0 + stand_.unschaerfe * dichte / 2);
            const QSize klein(std::max(1, int(bild.width() * faktor)),
                              std::max(1, int(bild.height() * faktor)));
            bild = bild.scaled(klein, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .scaled(bild.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // The picture has its old pixel count again and needs the old ratio with it, or it
            // would be drawn at another logical size.
            bild.setDevicePixelRatio(dichte);
        }
        const QRectF quelle = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
        const double mitte = quelle.center().x();
        maler->save();
        maler->setOpacity(maler->opacity() * stand_.deckkraft);
        maler->setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the anchor to the origin and back keeps the top centre fixed while scaling. At
        // 0.94 a layer 400 wide loses 12 on each side and its upper edge stays put.
        maler->translate(mitte, quelle.top());
        maler->scale(stand_.massstab, stand_.massstab);
        maler->translate(-mitte, -quelle.top());
        maler->drawPixmap(versatz, bild);
        maler->restore();
    }

private:
    Inhaltsstand stand_;
};

} // namespace

// One content layer: the content's view at its width, measured, faded and clickable while active.
class IslandSchicht final : public QWidget {
public:
    // The key is fixed for the life of the layer, so later calls of setze() have to bring content
    // with that same key.
    IslandSchicht(IslandBuehne& buehne, Sitzung& sitzung, const IslandInhalt& inhalt, QWidget* eltern)
        : QWidget(eltern), buehne_(buehne), sitzung_(sitzung), schluessel_(zorvik::schluessel(inhalt)) {
        // The class has no Q_OBJECT and reports itself as a plain QWidget, so schichtZugang()
        // recognises it by this name.
        setObjectName(QStringLiteral("islandSchicht"));
        setze(inhalt);
    }

    const QString& schluessel() const { return schluessel_; }
    const IslandInhalt& inhalt() const { return inhalt_; }
    QWidget* ansicht() const { return ansicht_; }

    // A changed state gets a newly built view instead of an updated one; equal content returns
    // early and keeps the view with whatever the user is doing in it.
    void setze(const IslandInhalt& inhalt) {
        if (ansicht_ && inhalt == inhalt_)
            return;
        inhalt_ = inhalt;
        entsorge(ansicht_);
        const IslandForm& f = buehne_.form();
        breite_ = schichtBreite(inhalt, f, buehne_);
        ansicht_ = baueInhalt(inhalt, f, sitzung_, !istKarte(f), this);
        ansicht_->installEventFilter(this);
        ansicht_->show();
        ordneAn();
    }

    // An inactive layer lets the mouse through, so buttons of content on its way out can no longer
    // be pressed.
    void setzeAktiv(bool aktiv, const Inhaltsstand& stand) {
        aktiv_ = aktiv;
        setAttribute(Qt::WA_TransparentForMouseEvents, !aktiv);
        // The effect only while the layer fades: at rest the layer draws directly, cheaper and exact.
        if (stand == Inhaltsstand{}) {
            if (graphicsEffect())
                setGraphicsEffect(nullptr);
        } else {
            // Schichteffekt has no Q_OBJECT either, hence dynamic_cast. The widget owns its effect
            // and deletes it when another one or null is set.
            auto* effekt = dynamic_cast<Schichteffekt*>(graphicsEffect());
            if (!effekt) {
                effekt = new Schichteffekt;
                setGraphicsEffect(effekt);
            }
            effekt->setze(stand);
        }
        if (aktiv)
            melde();
    }

    double breite() const { return breite_; }
    bool aktiv() const { return aktiv_; }

    // Takes the height from the view, in this order: a fixed height (minimum equals maximum), the
    // height for the layer's width, the size hint. The layer is resized before it reports, because
    // melde() sends its own height.
    void ordneAn() {
        if (!ansicht_)
            return;
        const int w = qRound(breite_);
        int h = 0;
        if (ansicht_->minimumHeight() == ansicht_->maximumHeight())
            h = ansicht_->minimumHeight();
        else if (ansicht_->hasHeightForWidth())
            h = ansicht_->heightForWidth(w);
        else
            h = ansicht_->sizeHint().height();
        ansicht_->setGeometry(0, 0, w, h);
        // Also while the window is withdrawn (and in pictures rendered off screen) the rows are laid out.
        QList<QWidget*> alle{ansicht_};
        alle += ansicht_->findChildren<QWidget*>();
        for (QWidget* w : alle)
            if (QLayout* l = w->layout())
                l->activate();
        resize(w, h);
        melde();
    }

protected:
    bool eventFilter(QObject* ziel, QEvent* ereignis) override {
        // The filter sees the request before the view has handled it, so measuring waits for the
        // next turn of the event loop. With the layer as context, the call lapses if the layer is
        // deleted first.
        if (ziel == ansicht_ && ereignis->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, [this] { ordneAn(); });
        return false;
    }

    // A click counts when the button is released inside the layer; dragging out before letting go
    // cancels it.
    void mouseReleaseEvent(QMouseEvent* ereignis) override {
        if (aktiv_ && ereignis->button() == Qt::LeftButton && rect().contains(ereignis->position().toPoint()))
            buehne_.beiKlick();
    }
    // Accepting the press makes this widget the receiver of the matching release; ignored, it
    // would pass on to the parent.
    void mousePressEvent(QMouseEvent* ereignis) override { ereignis->accept(); }

private:
    // The outgoing layer stays silent, since the outline follows the incoming content.
    void melde() {
        if (aktiv_ && ansicht_)
            buehne_.miss(schluessel_, height());
    }

    IslandBuehne& buehne_;
    Sitzung& sitzung_;
    QString schluessel_;
    IslandInhalt inhalt_;
    QWidget* ansicht_ = nullptr;
    double breite_ = 0;
    bool aktiv_ = false;
};

namespace {

// The outgoing layer is still drawn while it fades, but screen readers only hear the incoming one.
class SchichtZugang final : public QAccessibleWidget {
public:
    explicit SchichtZugang(IslandSchicht* schicht) : QAccessibleWidget(schicht), schicht_(schicht) {}
    QAccessible::State state() const override {
        QAccessible::State zustand = QAccessibleWidget::state();
        if (!schicht_->aktiv())
            zustand.invisible = true;
        return zustand;
    }
    // Number and access have to agree: an inactive layer reports no children and hands none out.
    int childCount() const override { return schicht_->aktiv() ? QAccessibleWidget::childCount() : 0; }
    QAccessibleInterface* child(int i) const override {
        return schicht_->aktiv() ? QAccessibleWidget::child(i) : nullptr;
    }

private:
    IslandSchicht* schicht_;
};

// Qt asks with a class name from the object's hierarchy. Null means not responsible, and the
// search goes on, so ordinary widgets keep their usual interface.
QAccessibleInterface* schichtZugang(const QString& klasse, QObject* objekt) {
    if (klasse != QLatin1String("QWidget") || !objekt ||
        objekt->objectName() != QLatin1String("islandSchicht"))
        return nullptr;
    if (auto* schicht = dynamic_cast<IslandSchicht*>(objekt))
        return new SchichtZugang(schicht);
    return nullptr;
}

} // namespace

// Centres the shape at the top of the given area. The corner radius is held to half of each side,
// so 18 on a shape 32 high becomes 16 and the arcs cannot overlap. The pill is rounded all round,
// the other shape keeps a straight upper edge.
QPainterPath islandUmriss(const QRectF& raum, double breite, double hoehe, double radius, bool pille) {
    const double w = std::max(breite, 0.0);
    const double h = std::max(hoehe, 0.0);
    const double x = raum.center().x() - breite / 2;
    const double y = raum.top();
    const double c = std::min(w / 2, std::min(h / 2, radius));
    QPainterPath pfad;
    if (pille) {
        pfad.addRoundedRect(QRectF(x, y, w, h), c, c);
        return pfad;
    }
    pfad.moveTo(x, y);
    pfad.lineTo(x + w, y);
    pfad.lineTo(x + w, y + h - c);
    // Qt counts angles counterclockwise from three o'clock. The negative sweep therefore runs from
    // the right side down to the bottom edge, and the second arc from there up to the left side.
    pfad.arcTo(QRectF(x + w - 2 * c, y + h - 2 * c, 2 * c, 2 * c), 0, -90);
    pfad.lineTo(x + c, y + h);
    pfad.arcTo(QRectF(x, y + h - 2 * c, 2 * c, 2 * c), -90, -90);
    pfad.closeSubpath();
    return pfad;
}

// Two concave corner pieces, mirrored, that let the upper edge flow into the sides. Each is a
// square corner of 8 by 8 with a quarter circle cut out of it.
QPainterPath islandSchultern(const QRectF& raum, double breite) {
    const double l = raum.center().x() - breite / 2;
    const double r = raum.center().x() + breite / 2;
    const double t = raum.top();
    QPainterPath pfad;
    pfad.moveTo(l - 8, t);
    pfad.lineTo(l, t);
    pfad.lineTo(l, t + 8);
    // Quarter arc around (l − 8, t + 8) back up to (l − 8, t).
    pfad.arcTo(QRectF(l - 16, t, 16, 16), 0, 90);
    pfad.closeSubpath();
    pfad.moveTo(r + 8, t);
    pfad.lineTo(r, t);
    pfad.lineTo(r, t + 8);
    pfad.arcTo(QRectF(r, t, 16, 16), 180, -90);
    pfad.closeSubpath();
    return pfad;
}

IslandWurzel::IslandWurzel(IslandBuehne& buehne, Sitzung& sitzung, QWidget* eltern)
    : QWidget(eltern), buehne_(buehne), sitzung_(sitzung) {
    // The static initialiser runs once per process, so further instances do not register the
    // factory again.
    static const bool zugang = [] {
        QAccessible::installFactory(schichtZugang);
        return true;
    }();
    Q_UNUSED(zugang);
    setAttribute(Qt::WA_TranslucentBackground);
    rahmen_ = new QWidget(this);
    // The thumbnails are children of this widget and not of the clipping frame, so they lie above
    // both layers and the mask does not cut them. They ignore the mouse, and clicks on them reach
    // the layer below.
    klein_ = new Vorschau(Pfad(), 20, 5, false, this);
    gross_ = new Vorschau(Pfad(), 44, 10, false, this);
    for (Vorschau* v : {klein_, gross_}) {
        v->setAttribute(Qt::WA_TransparentForMouseEvents);
        v->hide();
    }
    // The animation supplies just a share from 0 to 1; setzeVorschau() turns it into a position
    // each time the value changes.
    gleiten_ = new QVariantAnimation(this);
    gleiten_->setStartValue(0.0);
    gleiten_->setEndValue(1.0);
    gleiten_->setDuration(int(Feder::morphen.dauer() * 1000));
    gleiten_->setEasingCurve(Feder::morphenKurve());
    connect(gleiten_, &QVariantAnimation::valueChanged, this, &IslandWurzel::setzeVorschau);
    connect(&buehne_, &IslandBuehne::inhaltGeaendert, this, [this] {
        baueSchichten();
        ordneAn();
    });
    connect(&buehne_, &IslandBuehne::formGeaendert, this, [this] {
        // The dark values for the notch and the pill; a card keeps the desktop's scheme.
        setProperty("zorvikDunkel", !istKarte(buehne_.form()));
        // Views and widths are built for one form, so a change of form discards the layers instead
        // of adapting them.
        for (auto& [s, schicht] : schichten_)
            entsorge(schicht);
        schichten_.clear();
        baueSchichten();
        ordneAn();
    });
    // The crossfade changes only the layers, which lie inside the outline and repaint themselves.
    connect(&buehne_, &IslandBuehne::umrissGeaendert, this, [this] { ordneAn(true); });
    connect(&buehne_, &IslandBuehne::wechselGeaendert, this, [this] { ordneAn(true); });
    connect(&buehne_, &IslandBuehne::vorschauGeaendert, this, &IslandWurzel::setzeVorschau);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    // The signal comes with a change only, so the starting form has to be applied here.
    setProperty("zorvikDunkel", !istKarte(buehne_.form()));
}

IslandWurzel::~IslandWurzel() = default;

Vorschau* IslandWurzel::vorschauBild() const {
    // Asks for hidden, not for visible: a thumbnail counts as shown also while the window itself
    // is withdrawn.
    return !klein_->isHidden() ? klein_ : !gross_->isHidden() ? gross_ : nullptr;
}

QWidget* IslandWurzel::schicht(const QString& s) const {
    const auto it = schichten_.find(s);
    return it == schichten_.end() ? nullptr : it->second;
}

// A card at the bottom hangs from the lower edge and grows upwards: 98 high in a window of 264, it
// starts at 166. The others start at the upper edge.
QRectF IslandWurzel::formRahmen() const {
    const Umriss& u = buehne_.umriss();
    const QRectF r(rect());
    const auto* karte = std::get_if<form::Karte>(&buehne_.form());
    const double y = karte && !karte->oben ? r.bottom() - u.hoehe : r.top();
    return QRectF(r.center().x() - u.breite / 2, y, std::max(u.breite, 0.0), std::max(u.hoehe, 0.0));
}

// Matches the layers to the outgoing and the incoming content by key: unwanted ones go, known ones
// take the new state, missing ones are built. While the stage replaces content both entries can
// briefly be the same; the second then finds the existing layer.
void IslandWurzel::baueSchichten() {
    std::vector<IslandInhalt> gewollt;
    if (buehne_.alterInhalt())
        gewollt.push_back(*buehne_.alterInhalt());
    if (buehne_.inhalt())
        gewollt.push_back(*buehne_.inhalt());
    for (auto it = schichten_.begin(); it != schichten_.end();) {
        const bool bleibt = std::any_of(gewollt.begin(), gewollt.end(),
                                        [&](const IslandInhalt& i) { return schluessel(i) == it->first; });
        if (bleibt) {
            ++it;
        } else {
            entsorge(it->second);
            it = schichten_.erase(it);
        }
    }
    for (const IslandInhalt& i : gewollt) {
        const QString s = schluessel(i);
        if (auto it = schichten_.find(s); it != schichten_.end()) {
            it->second->setze(i);
            continue;
        }
        auto* schicht = new IslandSchicht(buehne_, sitzung_, i, rahmen_);
        schichten_.emplace(s, schicht);
        // A child added to a parent that is already showing stays hidden until it is shown itself.
        schicht->show();
    }
    // The outgoing layer lies below the incoming one.
    if (buehne_.inhalt())
        if (auto* oben = schicht(schluessel(*buehne_.inhalt())))
            oben->raise();
}

// With nurUmriss just the area around the shape is repainted; without it the whole widget.
void IslandWurzel::ordneAn(bool nurUmriss) {
    const QRectF f = formRahmen();
    const QRect r = f.toAlignedRect();
    rahmen_->setGeometry(r);
    // The content shows only inside the drawn outline, also at its rounded corners.
    const Umriss& u = buehne_.umriss();
    const bool karte = istKarte(buehne_.form());
    QPainterPath umriss;
    if (karte)
        umriss.addRoundedRect(f.translated(-r.topLeft()), kartenRadius, kartenRadius);
    else
        umriss = islandUmriss(QRectF(QPointF(f.left() - r.left(), 0), f.size()), u.breite, u.hoehe, u.radius,
                              istPille(buehne_.form()));
    // The mask uses the frame's own coordinates. The frame is rounded outwards to whole pixels, so
    // the path keeps the fractional offset to stay in line with the painted shape.
    const QRegion maske(umriss.toFillPolygon().toPolygon());
    // An empty region would remove the mask and show everything, so an empty outline leaves one
    // pixel instead.
    if (rahmen_->mask() != maske)
        rahmen_->setMask(maske.isEmpty() ? QRegion(0, 0, 1, 1) : maske);
    for (auto& [s, schicht] : schichten_) {
        const bool aktiv = buehne_.inhalt() && schluessel(*buehne_.inhalt()) == s;
        // Layers keep their full width and are centred, so a growing outline uncovers them rather
        // than stretching them. While the outline is narrower the position is negative.
        schicht->move(qRound((f.width() - schicht->breite()) / 2), 0);
        Inhaltsstand stand = aktiv ? buehne_.eingang() : buehne_.ausgang();
        // A card fades as a whole: its content with its surface.
        if (karte)
            stand.deckkraft *= std::clamp(u.deckkraft, 0.0, 1.0);
        schicht->setzeAktiv(aktiv, stand);
    }
    // Comes after the layers have moved, because the thumbnail's place is mapped from one of them.
    setzeVorschau();
    // The notch's shoulders reach 8 points beside the outline; antialiasing a point more.
    const QRect flaeche = f.toAlignedRect().adjusted(-10, -2, 10, 2);
    // The former area is included, so a shrinking shape wipes what it leaves: from 480 to 380
    // wide, the strips on both sides.
    update(nurUmriss && gemalt_ ? flaeche | *gemalt_ : rect());
    gemalt_ = flaeche;
}

// Picks the small or the large picture, finds its place in the layer it belongs to and sets
// position and opacity. It runs after each arrangement and on each value of the glide, so repeated
// calls must not start anything anew.
void IslandWurzel::setzeVorschau() {
    // Only the notch and the pill draw the thumbnail themselves; cards leave it to their rows.
    const double deckkraft = istKarte(buehne_.form()) ? 0 : buehne_.vorschauDeckkraft();
    if (!buehne_.vorschau() || deckkraft <= 0) {
        klein_->hide();
        gross_->hide();
        // Forgetting the last position makes the next thumbnail appear in its place instead of
        // gliding in from an old one.
        zuletzt_.reset();
        gleiten_->stop();
        return;
    }
    // While the overlay closes there is no current content, so the outgoing one still decides the
    // size.
    const std::optional<IslandInhalt>& massgeblich =
        buehne_.inhalt() ? buehne_.inhalt() : buehne_.alterInhalt();
    const bool kompakt = massgeblich && (std::holds_alternative<inhalt::Laeuft>(*massgeblich) ||
                                         std::holds_alternative<inhalt::VideoLaeuft>(*massgeblich));
    Vorschau* bild = kompakt ? klein_ : gross_;
    (kompakt ? gross_ : klein_)->hide();
    if (bild->datei() != *buehne_.vorschau())
        bild->setzeDatei(*buehne_.vorschau());
    const double seite = kompakt ? 20 : 44;
    // At the centre of the place that the layer of the thumbnail's content offers.
    QPointF mitte = formRahmen().center();
    // If the layer is gone or its view offers no place, the middle of the shape remains.
    if (const auto it = schichten_.find(buehne_.vorschauSchluessel()); it != schichten_.end())
        if (const auto platz = vorschauPlatz(it->second->ansicht()))
            mitte = it->second->ansicht()->mapTo(this, platz->center());
    // A new content takes the thumbnail over: it glides there on the morphing spring (jumps under reduced
    // motion), its size taken from the new content at once.
    if (buehne_.vorschauSchluessel() != platzSchluessel_) {
        // The key is noted before the start, so later calls, also those from the animation itself,
        // do not start the glide again.
        platzSchluessel_ = buehne_.vorschauSchluessel();
        if (zuletzt_ && !buehne_.reduziert()) {
            start_ = *zuletzt_;
            gleiten_->stop();
            gleiten_->start();
        }
    }
    // Measured against the present target, which may move along with the layer: from 100 towards
    // 140 the halfway point is 120, and 130 if the target has meanwhile moved to 160.
    if (gleiten_->state() == QAbstractAnimation::Running)
        mitte = start_ + (mitte - start_) * gleiten_->currentValue().toDouble();
    // Stores the position actually drawn, so a glide interrupted by further content continues from
    // there.
    zuletzt_ = mitte;
    bild->setGeometry(QRectF(mitte.x() - seite / 2, mitte.y() - seite / 2, seite, seite).toRect());
    if (deckkraft >= 1) {
        if (bild->graphicsEffect())
            bild->setGraphicsEffect(nullptr);
    } else {
        auto* effekt = qobject_cast<QGraphicsOpacityEffect*>(bild->graphicsEffect());
        if (!effekt) {
            effekt = new QGraphicsOpacityEffect;
            bild->setGraphicsEffect(effekt);
        }
        effekt->setOpacity(deckkraft);
    }
    bild->show();
    bild->raise();
}

// Positions depend on the widget's size, so everything is arranged and repainted.
void IslandWurzel::resizeEvent(QResizeEvent*) {
    ordneAn();
}

void IslandWurzel::paintEvent(QPaintEvent* ereignis) {
    QPainter maler(this);
    // Nothing of an earlier frame (a card before this pill) stays below, also where the server had no
    // window with an alpha channel to give.
    maler.setCompositionMode(QPainter::CompositionMode_Source);
    // Source mode overwrites the pixels; blending a transparent colour over them would leave them
    // as they are.
    maler.fillRect(ereignis->rect(), Qt::transparent);
    maler.setCompositionMode(QPainter::CompositionMode_SourceOver);
    maler.setRenderHint(QPainter::Antialiasing);
    const Umriss& u = buehne_.umriss();
    const IslandForm& f = buehne_.form();
    if (istKarte(f)) {
        // A fully faded card leaves the cleared area empty. Otherwise its surface takes the same
        // opacity that ordneAn() multiplies into the content, so both fade together.
        if (u.deckkraft <= 0)
            return;
        maler.setOpacity(u.deckkraft);
        zeichneGrund(maler, formRahmen(), kartenRadius, Darstellung::instanz().material(),
                     erscheinungFuer(this));
        return;
    }
    const QRectF raum(rect());
    const bool pille = istPille(f);
    const QColor grund = pille ? Farbe::Island::grundOhneNotch : Farbe::Island::grund;
    maler.setPen(Qt::NoPen);
    maler.setOpacity(std::clamp(u.deckkraft, 0.0, 1.0));
    maler.fillPath(islandUmriss(raum, u.breite, u.hoehe, u.radius, pille), grund);
    if (const auto* n = std::get_if<form::Notch>(&f)) {
        // The shoulders appear once the shape is wider than the housing. With a housing of 190
        // they are invisible up to 192, half opaque at 200 and complete at 208, so the closed
        // notch shows none.
        maler.setOpacity(std::clamp((u.breite - n->breite - 2) * 0.0625, 0.0, 1.0));
        maler.fillPath(islandSchultern(raum, u.breite), Farbe::Island::grund);
    }
}

} // namespace zorvik
