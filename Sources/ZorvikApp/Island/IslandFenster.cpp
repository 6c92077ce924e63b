#include "Island/IslandFenster.hpp"

#include "Island/X11Fenster.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

namespace zorvik {

namespace {
constexpr Qt::WindowFlags grundflaggen =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
} // namespace

IslandFenster::IslandFenster(QWidget* eltern) : QWidget(eltern, grundflaggen | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // With an alpha channel whether a compositor runs now or not: one may come at any time (at login the
    // window manager starts compositing a moment after the programs), and a window's depth is fixed once it
    // exists. Without a compositor the X shape cuts the window to what is drawn.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Zorvik"));
    qApp->installEventFilter(this);
}

void IslandFenster::showEvent(QShowEvent* ereignis) {
    X11Fenster::bereiteVor(this);
    QWidget::showEvent(ereignis);
}

void IslandFenster::erlaubeFokus(bool erlaubt) {
    const Qt::WindowFlags flaggen =
        grundflaggen | (erlaubt ? Qt::WindowFlags() : Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_X11DoNotAcceptFocus, !erlaubt);
    // On the window handle, so a shown window stays up; QWidget::setWindowFlags would hide it.
    if (QWindow* fenster = windowHandle())
        fenster->setFlags(flaggen);
    else
        overrideWindowFlags(flaggen);
    if (erlaubt && isVisible()) {
        activateWindow();
        setFocus(Qt::MouseFocusReason);
    }
}

IslandFenster::~IslandFenster() = default;

bool IslandFenster::eventFilter(QObject* ziel, QEvent* ereignis) {
    const auto typ = ereignis->type();
    if (typ != QEvent::MouseButtonPress && typ != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(ziel);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    if (typ == QEvent::MouseButtonPress) {
        beiDruck();
        return false;
    }
    return beiTaste(static_cast<QKeyEvent*>(ereignis)->key());
}

} // namespace zorvik
