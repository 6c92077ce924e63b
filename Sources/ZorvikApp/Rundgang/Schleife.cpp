#include "Rundgang/Schleife.hpp"

#include "Kit/Darstellung.hpp"

#include <QElapsedTimer>
#include <QPainter>

#include <memory>

#include <cmath>

namespace zorvik {

double Schleife::ease(double s) {
    if (std::isnan(s) || s <= 0)
        return 0;
    if (s >= 1)
        return 1;
    // Unit step response of the spring: ζω₀ = 4.5π, damped frequency ω₀√(1 − ζ²), ζ/√(1 − ζ²).
    const double tau = 0.6 * s;
    return 1 - std::exp(-14.137166941154069 * tau) * (std::cos(6.846942449383844 * tau) +
                                                      2.064741604835056 * std::sin(6.846942449383844 * tau));
}

double Schleife::wert(double t, double periode, const Schluesselliste& liste) {
    if (liste.empty())
        return 0;
    const double u = std::fmod(t, periode) / periode;
    std::size_t i = 0;
    while (i < liste.size() && !(u < liste[i].anteil))
        ++i;
    // Past the last keyframe, and before the first, the value of the loop's end holds.
    if (i == liste.size() || i == 0)
        return liste.back().wert;
    const Schluessel& a = liste[i - 1];
    const Schluessel& b = liste[i];
    const double s = (u - a.anteil) / (b.anteil - a.anteil);
    return a.wert + (b.wert - a.wert) * ease(s);
}

Schleifenuhr::Schleifenuhr(Takt::Uhr jetzt, bool vonHand, QObject* eltern)
    : QObject(eltern), jetzt_(std::move(jetzt)), takt_([this](double) { return zaehle(); }, {}, vonHand, this) {
    if (!jetzt_) {
        QElapsedTimer* messer = new QElapsedTimer;
        messer->start();
        jetzt_ = [messer = std::shared_ptr<QElapsedTimer>(messer)] {
            return double(messer->nsecsElapsed()) / 1e9;
        };
    }
    start_ = jetzt_();
}

void Schleifenuhr::setzeLaufen(bool laufen, const QWidget* ansicht) {
    if (laufen == takt_.laeuft())
        return;
    if (!laufen) {
        takt_.halte();
        return;
    }
    takt_.starte(ansicht);
    setzeZeit(jetzt_() - start_);
}

bool Schleifenuhr::zaehle() {
    // At most 60 updates a second, whatever the screen's refresh rate.
    const double zeit = jetzt_() - start_;
    if (zeit < zeit_ || zeit - zeit_ >= 1.0 / 60 - 1e-6)
        setzeZeit(zeit);
    return true;
}

void Schleifenuhr::neustart() {
    start_ = jetzt_();
    setzeZeit(0);
}

void Schleifenuhr::setzeZeit(double zeit) {
    if (zeit == zeit_)
        return;
    zeit_ = zeit;
    emit zeitGeaendert(zeit_);
}

Schleifenbild::Schleifenbild(double endbild, QWidget* eltern)
    : QWidget(eltern), endbild_(endbild), uhr_(new Schleifenuhr({}, false, this)) {
    connect(uhr_, &Schleifenuhr::zeitGeaendert, this, qOverload<>(&QWidget::update));
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] {
        pruefe();
        update();
    });
}

void Schleifenbild::setzeUhr(Takt::Uhr jetzt) {
    delete uhr_;
    uhr_ = new Schleifenuhr(std::move(jetzt), true, this);
    connect(uhr_, &Schleifenuhr::zeitGeaendert, this, qOverload<>(&QWidget::update));
    pruefe();
}

void Schleifenbild::setzeAktiv(bool aktiv) {
    if (aktiv == aktiv_)
        return;
    aktiv_ = aktiv;
    pruefe();
    update();
}

bool Schleifenbild::laeuft() const {
    return aktiv_ && angezeigt_ && !erscheinungFuer(this).bewegungReduziert;
}

double Schleifenbild::zeit() const {
    return uhr_->laeuft() ? uhr_->zeit() : endbild_;
}

void Schleifenbild::pruefe() {
    const bool soll = laeuft();
    if (soll && !uhr_->laeuft())
        // Each time the picture may move again it starts from the beginning of its loop.
        uhr_->neustart();
    uhr_->setzeLaufen(soll, this);
}

void Schleifenbild::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    male(maler, erscheinungFuer(this));
}

void Schleifenbild::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    angezeigt_ = true;
    pruefe();
}

void Schleifenbild::hideEvent(QHideEvent* ereignis) {
    QWidget::hideEvent(ereignis);
    angezeigt_ = false;
    pruefe();
}

} // namespace zorvik
