/*
 * Builds a frameless top-level window around a given content widget and tracks whether it can be
 * seen. The owner object keeps the native widget and the content in guarded pointers; the widget
 * reports show, hide, state and expose events back to pruefeBild(), whose answer goes through
 * bild_ to content that implements ImBild. Closing runs once, whether it starts from the button,
 * the window manager or a caller, and cannot be undone: zeige() does nothing afterwards. The
 * tour's button and the app icon below paint themselves and share no state with the window.
 */
#include "Fenster/Glasfenster.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Zorviksymbol.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Sprache.hpp"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace zorvik {

// Repeated checks with the same answer stay silent, so pruefeBild() may run as often as events
// arrive.
void Bildstand::setze(bool an) {
    if (an == an_)
        return;
    // Stored before the signal, so a receiver that asks an() already gets the new value.
    an_ = an;
    emit anGeaendert(an);
}

namespace {

// Minimise and close as Linux desktops draw them: round buttons with their symbol always visible, at the
// top-right corner of the surface, close outermost.
class Fensterknopf final : public QAbstractButton {
public:
    // The texts are translated once, here. The object name does not depend on the language, so a
    // button can be found by it in any translation.
    Fensterknopf(bool schliessen, QWidget* eltern) : QAbstractButton(eltern), schliessen_(schliessen) {
        setFixedSize(groesse, groesse);
        setCursor(Qt::ArrowCursor);
        const QString name = t(schliessen ? QStringLiteral("Schliessen") : QStringLiteral("Minimieren"));
        setAccessibleName(name);
        setToolTip(name);
        setObjectName(schliessen ? QStringLiteral("fensterSchliessen") : QStringLiteral("fensterMinimieren"));
    }
    static constexpr int groesse = 22;

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        // One point of margin keeps the smoothed edge inside the widget: 22 points leave a circle
        // of 20 around (11, 11), and the cross runs from 7.5 to 14.5.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        maler.setPen(Qt::NoPen);
        maler.setBrush(underMouse() || isDown() ? Farbe::linie.farbe(e) : Farbe::knopf.farbe(e));
        maler.drawEllipse(r);
        maler.setPen(QPen(Farbe::text.farbe(e), 1.5, Qt::SolidLine, Qt::RoundCap));
        const QPointF m = r.center();
        if (schliessen_) {
            maler.drawLine(m + QPointF(-3.5, -3.5), m + QPointF(3.5, 3.5));
            maler.drawLine(m + QPointF(-3.5, 3.5), m + QPointF(3.5, -3.5));
        } else {
            maler.drawLine(m + QPointF(-4, 0), m + QPointF(4, 0));
        }
    }
    // The fill depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    bool schliessen_;
};

// The top-level window: the surface with the content, moved by dragging anywhere on its background.
class Glasflaeche final : public QWidget {
public:
    Glasflaeche(Glasfenster& besitzer, bool schwebend)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                               (schwebend ? Qt::WindowStaysOnTopHint : Qt::WindowFlags())),
          besitzer_(besitzer), durchscheinend_(zusammensetzerLaeuft()) {
        // Decided once per window, and set in the constructor because the attribute has to be
        // there before winId() creates the native window.
        if (durchscheinend_)
            setAttribute(Qt::WA_TranslucentBackground);
    }

    // Needs the native window: without a windowHandle() nothing is watched, so the owner calls
    // winId() first.
    void beobachteFenster() {
        if (QWindow* w = windowHandle())
            w->installEventFilter(this);
    }

protected:
    // Only presses that no child accepted arrive here, so buttons inside keep their clicks. The
    // window manager does the moving from then on.
    void mousePressEvent(QMouseEvent* ereignis) override {
        if (ereignis->button() == Qt::LeftButton && windowHandle()) {
            windowHandle()->startSystemMove();
            ereignis->accept();
            return;
        }
        QWidget::mousePressEvent(ereignis);
    }
    // The event is refused in both cases, so Qt does not hide the window by itself; schliesse()
    // does that along with the rest of the ending, unless haeltOffen() holds the window open.
    void closeEvent(QCloseEvent* ereignis) override {
        // Closed by the window manager (a key or its menu): the same end as the close button.
        ereignis->ignore();
        if (!besitzer_.haeltOffen())
            besitzer_.schliesse();
    }
    void resizeEvent(QResizeEvent* ereignis) override {
        QWidget::resizeEvent(ereignis);
        if (durchscheinend_)
            return;
        // Without a compositor the window is cut to the surface's rounded outline.
        QPainterPath form;
        // The radius matches the 18 given to ZorvikGrund; the mask follows each new size.
        form.addRoundedRect(QRectF(rect()), 18, 18);
        setMask(QRegion(form.toFillPolygon().toPolygon()));
    }
    // The base class handles the event first, so pruefeBild() reads the state after the change.
    bool event(QEvent* ereignis) override {
        const bool ergebnis = QWidget::event(ereignis);
        switch (ereignis->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            besitzer_.pruefeBild();
            break;
        default:
            break;
        }
        return ergebnis;
    }
    void keyPressEvent(QKeyEvent* ereignis) override {
        // Keys that reach the window itself (nothing inside has the focus) go to the content, once.
        if (weiterleiten_ || !besitzer_.inhalt()) {
            QWidget::keyPressEvent(ereignis);
            return;
        }
        // A key the content ignores travels up its parents and arrives here again. The flag sends
        // that second arrival to the base class instead of round in an endless loop.
        weiterleiten_ = true;
        QKeyEvent kopie(ereignis->type(), ereignis->key(), ereignis->modifiers(), ereignis->text());
        QCoreApplication::sendEvent(besitzer_.inhalt(), &kopie);
        weiterleiten_ = false;
        // The original takes over the copy's answer, so an unused key still counts as unhandled.
        ereignis->setAccepted(kopie.isAccepted());
    }
    // Expose events go to the QWindow and not to the widget, hence the filter. It only watches;
    // the base class lets the event pass on.
    bool eventFilter(QObject* objekt, QEvent* ereignis) override {
        if (ereignis->type() == QEvent::Expose)
            besitzer_.pruefeBild();
        return QWidget::eventFilter(objekt, ereignis);
    }

private:
    Glasfenster& besitzer_;
    bool durchscheinend_;
    bool weiterleiten_ = false;
};

} // namespace

// The content becomes a child of the surface through the layout, so it is deleted with the window
// if schliesse() has not released it earlier.
Glasfenster::Glasfenster(const QString& titel, bool knoepfe, bool schwebend, QWidget* inhalt,
                         std::function<void()> geschlossen, QObject* eltern)
    : QObject(eltern), inhalt_(inhalt), geschlossen_(std::move(geschlossen)) {
    auto* flaeche = new Glasflaeche(*this, schwebend);
    fenster_ = flaeche;
    flaeche->setWindowTitle(t(titel));
    flaeche->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* aussen = new QVBoxLayout(flaeche);
    aussen->setContentsMargins(0, 0, 0, 0);
    // The window follows the content's size hint and cannot be resized by hand.
    aussen->setSizeConstraint(QLayout::SetFixedSize);
    auto* grund = new ZorvikGrund(18, flaeche);
    aussen->addWidget(grund);
    // One cell holds the content and, over its top-right corner, the window's buttons.
    auto* innen = new QGridLayout(grund);
    innen->setContentsMargins(0, 0, 0, 0);
    innen->addWidget(inhalt, 0, 0);
    if (knoepfe) {
        auto* leiste = new QWidget(grund);
        auto* reihe = new QHBoxLayout(leiste);
        reihe->setContentsMargins(0, 12, 12, 0);
        reihe->setSpacing(8);
        auto* klein = new Fensterknopf(false, leiste);
        auto* zu = new Fensterknopf(true, leiste);
        reihe->addWidget(klein);
        reihe->addWidget(zu);
        innen->addWidget(leiste, 0, 0, Qt::AlignTop | Qt::AlignRight);
        leiste->raise();
        connect(zu, &QAbstractButton::clicked, this, &Glasfenster::schliesse);
        connect(klein, &QAbstractButton::clicked, flaeche, &QWidget::showMinimized);
    }
    // Asking for the id creates the native window now, before the first show; beobachteFenster()
    // would find no handle otherwise.
    flaeche->winId();
    flaeche->beobachteFenster();
    if (zusammensetzerLaeuft())
        bitteUmUnschaerfe(flaeche);
    connect(&bild_, &Bildstand::anGeaendert, this, [this](bool an) {
        // ImBild is no QObject, so only dynamic_cast can cross over from the widget. Content
        // without it, or already deleted, gives null and is skipped.
        if (auto* empfaenger = dynamic_cast<ImBild*>(inhalt_.data()))
            empfaenger->setzeImBild(an);
    });
}

// The closed handler is not called from here. The window is deleted while the members still exist,
// because its events call back into this object.
Glasfenster::~Glasfenster() {
    if (fenster_) {
        Bildschirmbuehne::verberge(fenster_);
        delete fenster_;
    }
}

// For an area of 1920 × 1080 at the origin and a window of 400 × 300: x = 960 − 200 = 760, y = 540
// − 150 − 180 = 210. With an area 400 high and a window 380 high, y would be −57 and is held at 0.
QPoint Glasfenster::lageFuer(const QRect& sichtbar, const QSize& groesse) {
    const QRectF v(sichtbar);
    const int x = int(std::lround(v.center().x() - groesse.width() * 0.5));
    const int y = int(std::lround(v.center().y() - groesse.height() * 0.5 - v.height() / 6));
    // On a low screen the lift would push the top edge (and the window buttons) off the screen.
    return QPoint(std::max(x, sichtbar.left()), std::max(y, sichtbar.top()));
}

void Glasfenster::platziere() {
    if (platziert_ || !fenster_)
        return;
    platziert_ = true;
    // The position is worked out from the size, so the size must be settled first.
    fenster_->adjustSize();
    // No screen is found when the pointer lies outside them all; the primary one steps in.
    QScreen* schirm = QGuiApplication::screenAt(QCursor::pos());
    if (!schirm)
        schirm = QGuiApplication::primaryScreen();
    if (!schirm)
        return;
    fenster_->move(lageFuer(schirm->availableGeometry(), fenster_->size()));
}

void Glasfenster::zeige() {
    if (zu_ || !fenster_)
        return;
    platziere();
    Bildschirmbuehne::zeige(fenster_);
    if (Bildschirmbuehne::echt()) {
        if (fenster_->isMinimized())
            fenster_->showNormal();
        fenster_->activateWindow();
    }
    pruefeBild();
}

void Glasfenster::schliesse() {
    if (zu_)
        return;
    // Set first: hiding sends events that lead to pruefeBild(), and a second call to schliesse()
    // must find the work taken.
    zu_ = true;
    if (fenster_)
        Bildschirmbuehne::verberge(fenster_);
    // pruefeBild() no longer answers once zu_ is set, so the content is told here, while it still
    // exists.
    bild_.setze(false);
    // Deleted later, because the click that closes the window may come from a button inside the
    // content.
    if (inhalt_)
        inhalt_->deleteLater();
    if (geschlossen_)
        geschlossen_();
}

void Glasfenster::pruefeBild() {
    if (zu_ || !fenster_)
        return;
    bool an = false;
    // On a real screen, being shown is not enough: a minimised or unexposed window counts as
    // unseen. Otherwise the stage itself is asked.
    if (Bildschirmbuehne::echt()) {
        const QWindow* w = fenster_->windowHandle();
        an = fenster_->isVisible() && !fenster_->isMinimized() && w && w->isExposed();
    } else {
        an = Bildschirmbuehne::sichtbar(fenster_);
    }
    bild_.setze(an);
}

// The title is kept in German and translated at each measuring and painting. Focus comes by Tab
// only, so a click does not take it from another widget.
RundgangKnopf::RundgangKnopf(const QString& titel, bool haupt, bool breit, const QString& name,
                             QWidget* eltern)
    : QAbstractButton(eltern), titel_(titel), haupt_(haupt), breit_(breit) {
    setAccessibleName(t(name.isEmpty() ? titel : name));
    setSizePolicy(breit ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

QSize RundgangKnopf::sizeHint() const {
    const QFontMetricsF masse(Schrift::knopfGross());
    // A label 80.3 wide gives 81 + 24 = 105; a height of 18.2 gives 19 + 14 = 33 for a wide button
    // and 29 for the other.
    return {int(std::ceil(masse.horizontalAdvance(t(titel_)))) + 24,
            int(std::ceil(masse.height())) + (breit_ ? 14 : 10)};
}

// Equal to the size hint, so a layout does not squeeze the button below its label.
QSize RundgangKnopf::minimumSizeHint() const {
    return sizeHint();
}

void RundgangKnopf::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    maler.setPen(Qt::NoPen);
    maler.setBrush(haupt_ ? Farbe::steuerung.farbe(e) : Farbe::knopf.farbe(e));
    // The opacity covers the fill and the label drawn after it; disabled wins over pressed.
    if (!isEnabled())
        maler.setOpacity(0.45);
    else if (isDown())
        maler.setOpacity(0.8);
    maler.drawRoundedRect(r, 10, 10);
    maler.setFont(Schrift::knopfGross());
    maler.setPen(haupt_ ? QColor(29, 29, 31) : Farbe::text.farbe(e));
    maler.drawText(r, Qt::AlignCenter, t(titel_));
}

AppSymbol::AppSymbol(int groesse, QWidget* eltern) : QWidget(eltern) {
    setFixedSize(groesse, groesse);
    // Presses fall through to what lies below, so the window can also be dragged by its icon.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AppSymbol::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    const QIcon symbol = QApplication::windowIcon();
    if (!symbol.isNull()) {
        symbol.paint(&maler, rect());
        return;
    }
    // Without an application icon, the status symbol stands for the app.
    const qreal seite = width();
    // The image is rendered for the device's pixels and drawn into the square in points: a side of
    // 36 at a ratio of 2 asks for a scale of 4.
    maler.drawImage(QRectF(0, 0, seite, seite),
                    Zorviksymbol::an()->bild(devicePixelRatioF() * seite / 18.0,
                                             Farbe::text.farbe(erscheinungFuer(this))));
}

} // namespace zorvik
