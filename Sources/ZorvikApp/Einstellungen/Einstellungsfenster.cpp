/*
 * Owns the settings window and moves its height smoothly. The window is built when first asked
 * for, and its content calls back with the height it wants, which becomes the target of a spring.
 * While the window is visible and motion is not reduced, a clock steps the spring until it rests;
 * otherwise the height jumps. Both ways end in `wendeHoeheAn()`, which fits the height to the
 * screen.
 */
#include "Einstellungen/Einstellungsfenster.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Knoepfe.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Sprache.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorvik {

Q_LOGGING_CATEGORY(einstellungsProtokoll, "zorvik.einstellungen", QtInfoMsg)

namespace {

// Stands in for the settings content until it exists.
class Platzhalter final : public QWidget {
public:
    // `paintEvent()` looks the colours up each time, so a repaint is enough when the appearance
    // changes.
    Platzhalter() {
        connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.fillRect(rect(), Farbe::deckend.farbe(e));
        maler.setPen(Farbe::text.farbe(e));
        maler.setFont(Schrift::rundgangTitel());
        maler.drawText(rect().adjusted(24, 32, -24, -24), Qt::AlignHCenter | Qt::AlignTop,
                       t(QStringLiteral("Zorvik-Einstellungen")));
    }
};

// Ignores the height callback, so the window keeps the height it starts with.
QWidget* platzhalter(const std::function<void(double)>&) {
    return new Platzhalter;
}

} // namespace

// Has no parent, so its creator must delete it. The content becomes its child through the layout.
Einstellungsfenster::Einstellungsfenster(QWidget* inhalt)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
    setWindowTitle(t(QStringLiteral("Zorvik-Einstellungen")));
    auto* lage = new QVBoxLayout(this);
    lage->setContentsMargins(0, 0, 0, 0);
    lage->addWidget(inhalt);
    // The height is the spring's: the layout must not hold the window to the content's own size.
    lage->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(1, 1);
    // Where the window and its buttons are on the screen, for tests that click them on a real desktop.
    meldeKnoepfeInRuhe(einstellungsProtokoll, *this, nullptr, 150);
}

// Gets Escape only when the focused control left it unused.
void Einstellungsfenster::keyPressEvent(QKeyEvent* ereignis) {
    if (ereignis->key() == Qt::Key_Escape && ereignis->modifiers() == Qt::NoModifier) {
        Bildschirmbuehne::verberge(this);
        return;
    }
    QWidget::keyPressEvent(ereignis);
}

// An empty factory is replaced here, so `zeige()` can call it unchecked.
Einstellungshost::Einstellungshost(Inhalt inhalt, Takt::Uhr uhr, bool vonHand, QObject* eltern)
    : QObject(eltern), inhalt_(inhalt ? std::move(inhalt) : Inhalt(&platzhalter)), uhr_(std::move(uhr)),
      vonHand_(vonHand) {}

Einstellungshost::~Einstellungshost() {
    delete fenster_;
}

void Einstellungshost::zeige() {
    if (!fenster_) {
        QPointer<Einstellungshost> host(this);
        // The content may report its height while it is being built. There is no window yet, so
        // the value is only kept, and the size below starts from it.
        QWidget* inhalt = inhalt_([host](double h) {
            if (host)
                host->einstellungsHoehe(h);
        });
        fenster_ = new Einstellungsfenster(inhalt);
        const QSize groesse(breite, int(std::lround(hoehe_.ziel)));
        fenster_->resize(groesse);
        if (const QScreen* schirm = QGuiApplication::primaryScreen()) {
            QRect rahmen(QPoint(), groesse);
            rahmen.moveCenter(schirm->availableGeometry().center());
            fenster_->move(rahmen.topLeft());
        }
        // Cuts the height to the screen before the window first appears.
        wendeHoeheAn();
    }
    // A minimised window comes back as it was.
    if (fenster_->isMinimized())
        fenster_->setWindowState(fenster_->windowState() & ~Qt::WindowMinimized);
    Bildschirmbuehne::zeige(fenster_);
    if (Bildschirmbuehne::echt()) {
        fenster_->activateWindow();
    }
}

// Leaves `wert` alone, so a new target during a movement continues from the present height.
void Einstellungshost::einstellungsHoehe(double h) {
    hoehe_.ziel = h;
    hoehe_.zug = h;
    hoehe_.zugTempo = 0;
    hoehe_.antwort = 0.34;
    hoehe_.daempfung = 1.0;
    if (fenster_ && Bildschirmbuehne::sichtbar(fenster_) &&
        !Darstellung::instanz().systemwerte().bewegungReduziert) {
        if (!takt_) {
            QPointer<Einstellungshost> host(this);
            takt_ = std::make_unique<Takt>([host](double dt) { return host && host->schritt(dt); }, uhr_,
                                           vonHand_);
        }
        takt_->starte(fenster_);
        return;
    }
    hoehe_.rastet();
    wendeHoeheAn();
}

bool Einstellungshost::schritt(double dt) {
    hoehe_.schritte(dt);
    const bool ruht = hoehe_.ruht();
    // Settles before the last step is applied, so the window ends exactly on its target.
    if (ruht)
        hoehe_.rastet();
    wendeHoeheAn();
    return !ruht;
}

void Einstellungshost::wendeHoeheAn() {
    if (!fenster_)
        return;
    const QRect alt = fenster_->geometry();
    int hoehe = int(std::lround(hoehe_.wert));
    int oben = alt.top();
    // On its screen: never taller than the room there, and pushed up only when the bottom would leave it.
    if (const QScreen* schirm = fenster_->screen()) {
        const QRect platz = schirm->availableGeometry();
        const int rand = fenster_->frameGeometry().height() - alt.height();
        // The inner maximum keeps the bounds in order when the frame alone fills the screen.
        hoehe = std::clamp(hoehe, 1, std::max(1, platz.height() - rand));
        const int titel = alt.top() - fenster_->frameGeometry().top();
        // `rand` is the frame's full height share, `titel` the part above the content. With 1080
        // rows free, 30 above and 5 below, a window at 400 that is 760 high would end at 1165, so
        // its top moves to 1080 - 5 - 760 = 315.
        if (oben + hoehe + (rand - titel) > platz.bottom() + 1)
            oben = std::max(platz.top() + titel, platz.bottom() + 1 - (rand - titel) - hoehe);
    }
    // Small spring steps often round to the same pixel.
    if (hoehe == alt.height() && oben == alt.top())
        return;
    fenster_->setGeometry(alt.left(), oben, alt.width(), hoehe);
    fenster_->update();
}

} // namespace zorvik
