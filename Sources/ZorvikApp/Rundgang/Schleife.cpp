#include "Rundgang/Schleife.hpp"

#include "Kit/Darstellung.hpp"
#include "Rundgang/Bilder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <cmath>
#include <cstring>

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

double Schleife::haeltBis(double t, double periode, const Schluesselliste& liste) {
    if (liste.size() < 2)
        return std::numeric_limits<double>::infinity();
    const double phase = std::fmod(t, periode);
    const double u = phase / periode;
    std::size_t i = 0;
    while (i < liste.size() && !(u < liste[i].anteil))
        ++i;
    // Before the first keyframe the loop's last value holds until it; after the last, until the loop ends.
    double ende = 1;
    if (i == 0)
        ende = liste.front().anteil;
    else if (i < liste.size()) {
        if (liste[i - 1].wert != liste[i].wert)
            return t;
        ende = liste[i].anteil;
    }
    return t - phase + ende * periode;
}

namespace {

// While set, every list a picture reads from its keyframes lands here, with the value it gave.
std::vector<std::tuple<Schluesselliste, double, double>>* mitschrift = nullptr;

// The one timer behind every running loop clock. It lives as long as the application and runs only while
// at least one clock runs and is awake; while all of them rest, one single wake-up stands in for it.
class Schleifentakt final : public QObject {
public:
    static Schleifentakt& instanz() {
        static QPointer<Schleifentakt> takt;
        if (!takt)
            takt = new Schleifentakt(QCoreApplication::instance());
        return *takt;
    }

    void melde(Schleifenuhr* uhr, const QWidget* ansicht) {
        if (std::find(uhren_.begin(), uhren_.end(), uhr) != uhren_.end())
            return;
        uhren_.push_back(uhr);
        if (timer_.isActive())
            return;
        // The screen's refresh rate, but never more than the 60 updates a second the loops need.
        double hertz = 60;
        if (ansicht)
            if (const QScreen* schirm = ansicht->screen(); schirm && schirm->refreshRate() >= 20)
                hertz = std::min(hertz, schirm->refreshRate());
        timer_.setInterval(std::max(1, static_cast<int>(std::ceil(1000.0 / hertz))));
        plane();
    }

    void ab(Schleifenuhr* uhr) {
        uhren_.erase(std::remove(uhren_.begin(), uhren_.end(), uhr), uhren_.end());
        ruhe_.erase(uhr);
        plane();
    }

    // The clock needs no tick for that many seconds.
    void ruhe(Schleifenuhr* uhr, double sekunden) {
        if (std::find(uhren_.begin(), uhren_.end(), uhr) == uhren_.end())
            return;
        ruhe_[uhr] = monoton_.nsecsElapsed() / 1e9 + sekunden;
        plane();
    }

    void wecke(Schleifenuhr* uhr) {
        if (ruhe_.erase(uhr))
            plane();
    }

    bool laeuft() const { return !uhren_.empty(); }
    int intervall() const { return timer_.interval(); }

private:
    explicit Schleifentakt(QObject* eltern) : QObject(eltern) {
        monoton_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        wecker_.setTimerType(Qt::PreciseTimer);
        wecker_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Schleifentakt::tick);
        connect(&wecker_, &QTimer::timeout, this, &Schleifentakt::tick);
    }

    bool ruht(Schleifenuhr* uhr, double jetzt) const {
        const auto it = ruhe_.find(uhr);
        return it != ruhe_.end() && it->second > jetzt;
    }

    void tick() {
        imTakt_ = true;
        // A tick may stop or rest clocks: walk a copy.
        const std::vector<Schleifenuhr*> jetzt = uhren_;
        const double nun = monoton_.nsecsElapsed() / 1e9;
        for (Schleifenuhr* uhr : jetzt)
            if (std::find(uhren_.begin(), uhren_.end(), uhr) != uhren_.end() && !ruht(uhr, nun))
                uhr->schlage();
        imTakt_ = false;
        plane();
    }

    // The periodic timer while any clock is awake; else one wake-up for the earliest end of a rest.
    void plane() {
        if (imTakt_)
            return;
        const double nun = monoton_.nsecsElapsed() / 1e9;
        double frueheste = std::numeric_limits<double>::infinity();
        bool wach = false;
        for (Schleifenuhr* uhr : uhren_) {
            const auto it = ruhe_.find(uhr);
            if (it == ruhe_.end() || it->second <= nun) {
                wach = true;
                break;
            }
            frueheste = std::min(frueheste, it->second);
        }
        if (wach) {
            wecker_.stop();
            if (!timer_.isActive())
                timer_.start();
            return;
        }
        timer_.stop();
        if (uhren_.empty() || std::isinf(frueheste)) {
            wecker_.stop();
            return;
        }
        wecker_.start(std::max(0, static_cast<int>(std::ceil((frueheste - nun) * 1000))));
    }

    QTimer timer_;
    QTimer wecker_;
    QElapsedTimer monoton_;
    std::vector<Schleifenuhr*> uhren_;
    std::map<Schleifenuhr*, double> ruhe_;
    bool imTakt_ = false;
};

} // namespace

Schleifenuhr::Schleifenuhr(Uhr jetzt, bool vonHand, QObject* eltern)
    : QObject(eltern), jetzt_(std::move(jetzt)), vonHand_(vonHand) {
    if (!jetzt_) {
        QElapsedTimer* messer = new QElapsedTimer;
        messer->start();
        jetzt_ = [messer = std::shared_ptr<QElapsedTimer>(messer)] {
            return double(messer->nsecsElapsed()) / 1e9;
        };
    }
    start_ = jetzt_();
}

Schleifenuhr::~Schleifenuhr() {
    if (laeuft_ && !vonHand_)
        Schleifentakt::instanz().ab(this);
}

bool Schleifenuhr::taktLaeuft() {
    return Schleifentakt::instanz().laeuft();
}

int Schleifenuhr::taktIntervall() {
    return Schleifentakt::instanz().intervall();
}

void Schleifenuhr::setzeLaufen(bool laufen, const QWidget* ansicht) {
    if (laufen == laeuft_)
        return;
    laeuft_ = laufen;
    ruhe_ = 0;
    if (!laufen) {
        if (!vonHand_)
            Schleifentakt::instanz().ab(this);
        return;
    }
    if (!vonHand_)
        Schleifentakt::instanz().melde(this, ansicht);
    setzeZeit(jetzt_() - start_);
}

void Schleifenuhr::schlage() {
    if (laeuft_)
        zaehle();
}

bool Schleifenuhr::zaehle() {
    const double zeit = jetzt_() - start_;
    if (zeit >= zeit_ && zeit < ruhe_)
        return true;
    ruhe_ = 0;
    // At most 60 updates a second, whatever drives the clock.
    if (zeit < zeit_ || zeit - zeit_ >= 1.0 / 60 - 1e-6)
        setzeZeit(zeit);
    return true;
}

void Schleifenuhr::neustart() {
    start_ = jetzt_();
    wecke();
    setzeZeit(0);
}

void Schleifenuhr::ruheBis(double zeit) {
    if (!laeuft_ || zeit <= zeit_)
        return;
    ruhe_ = zeit;
    if (!vonHand_)
        Schleifentakt::instanz().ruhe(this, std::isinf(zeit) ? zeit : zeit - (jetzt_() - start_));
}

void Schleifenuhr::wecke() {
    if (ruhe_ == 0)
        return;
    ruhe_ = 0;
    if (!vonHand_)
        Schleifentakt::instanz().wecke(this);
}

void Schleifenuhr::setzeZeit(double zeit) {
    if (zeit == zeit_)
        return;
    zeit_ = zeit;
    emit zeitGeaendert(zeit_);
}

double ImTakt::operator()(const Schluesselliste& liste) const {
    const double wert = Schleife::wert(t, periode, liste);
    if (mitschrift)
        mitschrift->emplace_back(liste, periode, wert);
    return wert;
}

namespace {

// The bounding box of the pixels that differ between two frames of the same size in the rows `von` up to
// `bis`; empty when none do.
QRect unterschied(const QImage& a, const QImage& b, int von, int bis) {
    const int breite = a.width();
    int oben = -1, unten = -1, links = breite, rechts = -1;
    for (int y = von; y < bis; ++y) {
        const auto* za = reinterpret_cast<const quint32*>(a.constScanLine(y));
        const auto* zb = reinterpret_cast<const quint32*>(b.constScanLine(y));
        if (std::memcmp(za, zb, std::size_t(breite) * 4) == 0)
            continue;
        if (oben < 0)
            oben = y;
        unten = y;
        for (int x = 0; x < links; ++x)
            if (za[x] != zb[x]) {
                links = x;
                break;
            }
        for (int x = breite - 1; x > rechts; --x)
            if (za[x] != zb[x]) {
                rechts = x;
                break;
            }
    }
    if (oben < 0)
        return {};
    return QRect(QPoint(links, oben), QPoint(rechts, unten));
}

} // namespace

Schleifenbild::Schleifenbild(double endbild, QWidget* eltern)
    : QWidget(eltern), endbild_(endbild), uhr_(new Schleifenuhr({}, false, this)) {
    verbindeUhr();
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] { erneuere(); });
}

void Schleifenbild::verbindeUhr() {
    connect(uhr_, &Schleifenuhr::zeitGeaendert, this, [this] { tick(); });
}

void Schleifenbild::setzeUhr(Schleifenuhr::Uhr jetzt) {
    delete uhr_;
    uhr_ = new Schleifenuhr(std::move(jetzt), true, this);
    verbindeUhr();
    pruefe();
}

void Schleifenbild::setzeAktiv(bool aktiv) {
    if (aktiv == aktiv_)
        return;
    aktiv_ = aktiv;
    erneuere();
}

bool Schleifenbild::laeuft() const {
    return aktiv_ && angezeigt_ && bewegt() && !erscheinungFuer(this).bewegungReduziert;
}

double Schleifenbild::zeit() const {
    return uhr_->laeuft() ? uhr_->zeit() : endbild_;
}

void Schleifenbild::erneuere() {
    // New inputs may move what rested.
    uhr_->wecke();
    pruefe();
    puffer_ = QImage();
    update();
}

void Schleifenbild::pruefe() {
    const bool soll = laeuft();
    if (soll && !uhr_->laeuft())
        // Each time the picture may move again it starts from the beginning of its loop.
        uhr_->neustart();
    uhr_->setzeLaufen(soll, this);
    if (!soll)
        puffer_ = vorrat_ = QImage();
}

Schleifenbild::Streifensatz& Schleifenbild::streifenVon(QImage& bild, int hoehe) {
    const qreal dichte = bild.devicePixelRatio();
    for (Streifensatz& satz : streifensaetze_)
        if (satz.daten == bild.constBits() && satz.groesse == bild.size() &&
            satz.zeilenlaenge == bild.bytesPerLine() && satz.dichte == dichte &&
            satz.punkteJeMeter == bild.dotsPerMeterY())
            return satz;
    Streifensatz& satz = streifensaetze_[naechsterSatz_];
    naechsterSatz_ = (naechsterSatz_ + 1) % streifensaetze_.size();
    satz = {bild.constBits(), bild.size(), bild.bytesPerLine(), dichte, bild.dotsPerMeterY(), {}};
    for (int y = 0; y < bild.height(); y += hoehe) {
        QImage streifen(bild.scanLine(y), bild.width(), std::min(hoehe, bild.height() - y),
                        bild.bytesPerLine(), bild.format());
        streifen.setDevicePixelRatio(dichte);
        streifen.setDotsPerMeterX(bild.dotsPerMeterX());
        streifen.setDotsPerMeterY(bild.dotsPerMeterY());
        satz.streifen.push_back(std::move(streifen));
    }
    return satz;
}

QImage Schleifenbild::rahmenbild(QImage bild) const {
    const qreal dichte = devicePixelRatioF();
    const QSize groesse(int(std::ceil(width() * dichte)), int(std::ceil(height() * dichte)));
    if (bild.size() != groesse || bild.format() != QImage::Format_ARGB32_Premultiplied)
        bild = QImage(groesse, QImage::Format_ARGB32_Premultiplied);
    bild.setDevicePixelRatio(dichte);
    // Text takes the screen's resolution, as it would on the widget itself.
    bild.setDotsPerMeterX(int(std::lround(logicalDpiX() / 0.0254)));
    bild.setDotsPerMeterY(int(std::lround(logicalDpiY() / 0.0254)));
    return bild;
}

QImage Schleifenbild::zeichnePuffer(bool uebernehmen) {
    const qreal dichte = devicePixelRatioF();
    const QSize groesse(int(std::ceil(width() * dichte)), int(std::ceil(height() * dichte)));
    // Drawn in low strips: the raster engine hands a fill of many spans to a pool of threads, waking
    // all of them for every shape; a strip keeps each fill small enough to stay on this thread. Under a
    // rounded clip a row holds several spans, so 32 rows were still too many for the placement picture.
    constexpr int streifenhoehe = 16;
    const int anzahl = (groesse.height() + streifenhoehe - 1) / streifenhoehe;
    // A strip whose lists all still give the values it was drawn with would come out the same: it is
    // taken over from the last frame, so a group that moves costs only the strips it crosses.
    const bool erben = uebernehmen && !puffer_.isNull() && puffer_.size() == groesse &&
                       puffer_.devicePixelRatio() == dichte &&
                       puffer_.format() == QImage::Format_ARGB32_Premultiplied &&
                       gelesen_.size() == std::size_t(anzahl);
    if (!erben)
        gelesen_.assign(std::size_t(anzahl), {});
    // The frame before the last one is drawn over, not a new one allocated for every tick.
    QImage bild = rahmenbild(std::exchange(vorrat_, QImage()));
    Streifensatz& satz = streifenVon(bild, streifenhoehe);
    const double t = zeit();
    const Erscheinung e = erscheinungFuer(this);
    const Bildteile::Rahmenspeicher speicher;
    std::vector<std::tuple<Schluesselliste, double, double>> gelesen;
    neuVon_ = groesse.height();
    neuBis_ = 0;
    for (int k = 0; k < anzahl; ++k) {
        const int y = k * streifenhoehe;
        const int hoehe = std::min(streifenhoehe, bild.height() - y);
        auto& alt = gelesen_[std::size_t(k)];
        if (erben && std::all_of(alt.begin(), alt.end(), [t](const Gelesen& g) {
                return Schleife::wert(t, g.periode, g.liste) == g.wert;
            })) {
            std::memcpy(bild.scanLine(y), puffer_.constScanLine(y), std::size_t(bild.bytesPerLine()) * hoehe);
            continue;
        }
        QImage& streifen = satz.streifen[std::size_t(k)];
        streifen.fill(Qt::transparent);
        {
            QPainter maler(&streifen);
            maler.setRenderHint(QPainter::Antialiasing);
            maler.translate(0, -y / dichte);
            mitschrift = &gelesen;
            male(maler, e);
            mitschrift = nullptr;
        }
        alt.clear();
        for (auto& [liste, periode, wert] : gelesen)
            alt.push_back({std::move(liste), periode, wert});
        gelesen.clear();
        neuVon_ = std::min(neuVon_, y);
        neuBis_ = y + hoehe;
    }
    return bild;
}

QImage Schleifenbild::neuGezeichnet(bool inStreifen) {
    if (inStreifen)
        return zeichnePuffer(false);
    QImage bild = rahmenbild({});
    bild.fill(Qt::transparent);
    QPainter maler(&bild);
    maler.setRenderHint(QPainter::Antialiasing);
    male(maler, erscheinungFuer(this));
    return bild;
}

bool Schleifenbild::unveraendert() const {
    const double t = zeit();
    return std::all_of(gelesen_.begin(), gelesen_.end(), [t](const std::vector<Gelesen>& streifen) {
        return std::all_of(streifen.begin(), streifen.end(),
                           [t](const Gelesen& g) { return Schleife::wert(t, g.periode, g.liste) == g.wert; });
    });
}

void Schleifenbild::ruheWoMoeglich() {
    // In a pause of the loop every list the frame read holds its value: no tick is needed until the
    // first of them moves again.
    const double t = zeit();
    double bis = std::numeric_limits<double>::infinity();
    for (const auto& streifen : gelesen_)
        for (const Gelesen& g : streifen)
            bis = std::min(bis, Schleife::haeltBis(t, g.periode, g.liste));
    if (bis > t + 1.0 / 60)
        uhr_->ruheBis(bis);
}

void Schleifenbild::tick() {
    if (!uhr_->laeuft() || !isVisible()) {
        puffer_ = vorrat_ = QImage();
        update();
        return;
    }
    // A picture is a pure function of its keyframe values: while every list it read still gives the same
    // value (the pauses of a loop), it would read the same lists again and draw the same frame.
    if (!puffer_.isNull() && unveraendert()) {
        ruheWoMoeglich();
        return;
    }
    QImage neu = zeichnePuffer();
    ruheWoMoeglich();
    if (puffer_.isNull() || puffer_.size() != neu.size() ||
        puffer_.devicePixelRatio() != neu.devicePixelRatio()) {
        puffer_ = std::move(neu);
        update();
        return;
    }
    const QRect geaendert = unterschied(puffer_, neu, neuVon_, neuBis_);
    std::swap(puffer_, neu);
    vorrat_ = std::move(neu);
    if (geaendert.isEmpty())
        return;
    const qreal dichte = puffer_.devicePixelRatio();
    const QRectF logisch(geaendert.x() / dichte, geaendert.y() / dichte, geaendert.width() / dichte,
                         geaendert.height() / dichte);
    update(logisch.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void Schleifenbild::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    if (uhr_->laeuft()) {
        const qreal dichte = devicePixelRatioF();
        if (puffer_.isNull() || puffer_.devicePixelRatio() != dichte ||
            puffer_.size() != QSize(int(std::ceil(width() * dichte)), int(std::ceil(height() * dichte))))
            puffer_ = zeichnePuffer();
        maler.drawImage(QPointF(0, 0), puffer_);
        return;
    }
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
