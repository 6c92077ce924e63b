/*
 * Lets the user pick a region or a window on frozen pictures of the screens and hands the choice
 * to a single callback. waehle opens one view per screen; the views pass mouse and key input in
 * global coordinates to the shared Fadenkreuz, which acts on it according to its art. Window
 * highlights travel back to the views through folge, while a rectangle being dragged stays with
 * the view it began in. beende is the common way out: it takes the views down, then calls the
 * stored callback.
 */
#include "Aufnahme/Fadenkreuz.hpp"

#include "Aufnahme/X11Bildschirm.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Shell/Bildschirmbuehne.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

namespace zorvik {

FadenkreuzAnsicht::FadenkreuzAnsicht(Fadenkreuz* kreuz, const QRect& geometrie, QImage standbild)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint),
      kreuz_(kreuz), standbild_(std::move(standbild)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setGeometry(geometrie);
    setCursor(Qt::CrossCursor);
    // Without tracking, moves arrive only while a button is held, and the highlight could not
    // follow a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    gleiten_.setInterval(16);
    // The timer only asks for repaints; the position comes from seit_ in hervorhebung. The repaint
    // after the stop draws the exact target.
    connect(&gleiten_, &QTimer::timeout, this, [this] {
        if (seit_.elapsed() / 1000.0 >= Feder{}.dauer())
            gleiten_.stop();
        update();
    });
}

std::optional<QRectF> FadenkreuzAnsicht::hervorhebung() const {
    if (!hervorhebung_)
        return std::nullopt;
    const QRectF ziel(*hervorhebung_);
    if (!gleiten_.isActive())
        return ziel;
    const double f = Feder{}.wert(seit_.elapsed() / 1000.0);
    const auto mische = [f](double a, double b) { return a + (b - a) * f; };
    return QRectF(QPointF(mische(von_.left(), ziel.left()), mische(von_.top(), ziel.top())),
                  QSizeF(mische(von_.width(), ziel.width()), mische(von_.height(), ziel.height())));
}

void FadenkreuzAnsicht::folge(const std::optional<QRect>& rahmen) {
    // Read before the target changes: in mid-glide this is the point between von_ and the old
    // target, so the new glide starts where the highlight is drawn.
    const std::optional<QRectF> jetzt = hervorhebung();
    hervorhebung_ = rahmen;
    // Glides only from a highlight on screen, never into or out of nothing.
    if (rahmen && jetzt && !erscheinungFuer(this).bewegungReduziert) {
        von_ = *jetzt;
        seit_.start();
        gleiten_.start();
    } else {
        gleiten_.stop();
    }
    update();
}

void FadenkreuzAnsicht::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    if (!standbild_.isNull())
        maler.drawImage(rect(), standbild_);
    else
        maler.fillRect(rect(), QColor(0, 0, 0, 3));
    const auto zeichne = [&](const QRectF& global) {
        // On a screen that begins at x = 1920, global x = 2000 is painted at the view's own x =
        // 80.
        const QRectF r = global.translated(-QPointF(geometry().topLeft()));
        maler.fillRect(r, Farbe::Island::ablageFlaeche);
        maler.setPen(QPen(Farbe::Island::akzent, 1.5));
        maler.setBrush(Qt::NoBrush);
        // Half the pen's width inward, so the whole stroke lies within the rectangle.
        maler.drawRect(r.adjusted(0.75, 0.75, -0.75, -0.75));
    };
    if (rechteck_)
        zeichne(QRectF(*rechteck_));
    else if (const auto r = hervorhebung())
        zeichne(*r);
}

void FadenkreuzAnsicht::mousePressEvent(QMouseEvent* e) {
    start_ = e->globalPosition();
    rechteck_.reset();
}

void FadenkreuzAnsicht::mouseMoveEvent(QMouseEvent* e) {
    if (!kreuz_)
        return;
    if (start_ && kreuz_->art() == Aufnahmeart::auswahl) {
        // A drag up or to the left gives negative sizes, which normalized() turns round. Fractions
        // then grow outward: x from 10.4 to 50.2 becomes 10 to 51, 41 wide.
        rechteck_ = QRectF(*start_, e->globalPosition()).normalized().toAlignedRect();
        update();
        return;
    }
    kreuz_->bewegt(e->globalPosition().toPoint());
}

void FadenkreuzAnsicht::mouseReleaseEvent(QMouseEvent* e) {
    const auto start = std::exchange(start_, std::nullopt);
    // Must be judged before the reset below. A drag of 3 by 50 counts as a click, which geklickt
    // ignores when a region is wanted, so the chooser stays open. When windows are picked,
    // rechteck_ is never set and a release is a click.
    const bool gezogen = rechteck_ && rechteck_->width() >= 4 && rechteck_->height() >= 4;
    rechteck_.reset();
    update();
    if (!kreuz_)
        return;
    if (gezogen && start)
        kreuz_->aufgezogen(*start, e->globalPosition());
    else
        kreuz_->geklickt(e->globalPosition().toPoint());
}

void FadenkreuzAnsicht::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && kreuz_) {
        kreuz_->beende(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(e);
}

Fadenkreuz::Fadenkreuz(Aufnahmeart art, std::function<void(QWidget*)> zeige, FensterUnter fensterUnter,
                       QObject* eltern)
    : QObject(eltern), art_(art), zeige_(std::move(zeige)), fensterUnter_(std::move(fensterUnter)) {
    if (!zeige_)
        zeige_ = &Bildschirmbuehne::zeige;
    if (!fensterUnter_) {
        // Shared because a std::function must be copyable; the closure keeps the observer alive
        // between lookups.
        auto beobachter = std::make_shared<X11Bildschirm::Fensterbeobachter>();
        fensterUnter_ = [beobachter](QPoint punkt) {
            return Aufnahmegeometrie::oberstes(beobachter->liste(), punkt, std::int32_t(::getpid()));
        };
    }
}

Fadenkreuz::~Fadenkreuz() {
    for (const auto& p : panels_)
        delete p.data();
}

void Fadenkreuz::waehle(std::function<void(std::optional<Wahl>)> fertig) {
    fortsetzung_ = std::move(fertig);
    const QPoint maus = QCursor::pos();
    FadenkreuzAnsicht* haupt = nullptr;
    for (QScreen* schirm : QGuiApplication::screens()) {
        // Without a compositor a transparent window shows garbage: the frozen screen stands in for it.
        QImage standbild;
        try {
            // Taken before this screen's view is shown, which would otherwise be in its own
            // picture. If the grab throws, the image stays null and paintEvent uses its faint
            // fill.
            standbild = X11Bildschirm::nimmAuf(schirm->geometry());
        } catch (const std::exception&) {
        }
        auto* ansicht = new FadenkreuzAnsicht(this, schirm->geometry(), std::move(standbild));
        ansicht->setScreen(schirm);
        zeige_(ansicht);
        // The first view is the fallback; the one on the pointer's screen replaces it. Just one is
        // chosen, since only one widget can hold the keyboard grab.
        if (!haupt || (schirm->geometry().contains(maus) && !haupt->geometry().contains(maus)))
            haupt = ansicht;
        panels_.emplace_back(ansicht);
    }
    if (!haupt)
        return;
    // The window must be mapped before the keyboard can be grabbed.
    QTimer::singleShot(0, haupt, [haupt] {
        haupt->activateWindow();
        haupt->grabKeyboard();
    });
}

void Fadenkreuz::beende(std::optional<Wahl> wahl) {
    // Both the views and the callback are moved out before use, so a second call finds neither and
    // the callback runs once per waehle. The views go by deleteLater because this may be running
    // inside one's own event handler.
    for (const auto& p : std::exchange(panels_, {})) {
        if (!p)
            continue;
        p->releaseKeyboard();
        Bildschirmbuehne::verberge(p);
        p->hide();
        p->deleteLater();
    }
    if (auto weiter = std::exchange(fortsetzung_, nullptr))
        weiter(std::move(wahl));
}

void Fadenkreuz::aufgezogen(QPointF von, QPointF bis) {
    if (art_ != Aufnahmeart::auswahl)
        return;
    if (const auto bereich = Aufnahmegeometrie::aufgezogen(von, bis))
        beende(Wahl(*bereich));
}

void Fadenkreuz::geklickt(QPoint punkt) {
    if (art_ != Aufnahmeart::fenster)
        return;
    if (const auto fenster = fensterUnter_(punkt))
        beende(Wahl(*fenster));
}

void Fadenkreuz::bewegt(QPoint punkt) {
    if (art_ != Aufnahmeart::fenster)
        return;
    const auto fenster = fensterUnter_(punkt);
    // folge restarts the spring's clock, so passing on an unchanged window at each move would keep
    // the highlight from arriving.
    if (fenster == hervorgehoben_)
        return;
    hervorgehoben_ = fenster;
    // A window can span several screens, so each view gets the frame and paints its own part.
    for (const auto& p : panels_)
        if (p)
            p->folge(fenster ? std::optional<QRect>(fenster->rahmen) : std::nullopt);
}

} // namespace zorvik
