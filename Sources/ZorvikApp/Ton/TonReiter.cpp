#include "Ton/TonReiter.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Kitstil.hpp"
#include "Kit/Symbole.hpp"
#include "Shell/Sprache.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QToolTip>

#include <cmath>

namespace zorvik {

namespace {

constexpr int zeilenHoehe = 56;
constexpr int einzug = 40;
// Beyond this the app rows scroll, as the compression list does: the panel stays on the screen.
constexpr int appsHoechstens = 364;

// A volume slider over tenths of a percent. A wheel notch or an arrow key moves it by a step one hears,
// 5 %, as the desktop's mixers do. Qt moves a slider by the wheel's scroll lines times the single step,
// but never by more than a page per notch: with both at 5 % a notch is 5 % whatever the lines are set to.
Regler* lautstaerkeRegler(QWidget* eltern) {
    auto* regler = new Regler(1000, eltern);
    regler->setSingleStep(50);
    regler->setPageStep(50);
    return regler;
}

// Rows the server may no longer have (its list could not be read) stay in sight as they were last known,
// dimmed, and take no input: a change there would reach nothing.
void zeigeErreichbar(QWidget* zeile, bool erreichbar) {
    zeile->setEnabled(erreichbar);
    if (erreichbar) {
        zeile->setGraphicsEffect(nullptr);
    } else if (!zeile->graphicsEffect()) {
        auto* blass = new QGraphicsOpacityEffect(zeile);
        blass->setOpacity(0.45);
        zeile->setGraphicsEffect(blass);
    }
}

// Hides the tooltip in sight now: QToolTip::hideText lets it linger another 300 ms, over a row that no
// longer matches it.
void verbirgTipp() {
    QToolTip::hideText();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            w->hide();
}

Farbe::Farbwahl fehlerfarbe() {
    return [](const Erscheinung& e) { return Farbe::Chips::fehler.textfarbe.farbe(e); };
}

// A card of the tab: the surface colour in a rounded rectangle behind its rows.
class Tonkarte : public QWidget {
public:
    explicit Tonkarte(QWidget* eltern) : QWidget(eltern) {
        auto* spalte = new QVBoxLayout(this);
        spalte->setContentsMargins(4, 4, 4, 4);
        spalte->setSpacing(0);
    }
    QVBoxLayout* spalte() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::flaeche.farbe(erscheinungFuer(this)));
        maler.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The default-output button of a device row: symbol chip, name and, for the default, a checkmark.
class Geraeteknopf : public QAbstractButton {
public:
    explicit Geraeteknopf(QWidget* eltern) : QAbstractButton(eltern) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(28);
    }
    void setze(const Ausgabegeraet& geraet, bool standard) {
        geraet_ = geraet;
        standard_ = standard;
        setAccessibleName(standard ? t(QStringLiteral("%@, Standardausgang"), {geraet.name})
                                   : t(QStringLiteral("%@, als Standardausgang wählen"), {geraet.name}));
        update();
    }
    QSize sizeHint() const override { return {200, 28}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        const QRectF chip(0, (height() - 28) / 2.0, 28, 28);
        const QColor vorne =
            standard_ ? Farbe::Chips::verkleinert.textfarbe.farbe(e) : Farbe::textGedaempft.farbe(e);
        maler.setPen(Qt::NoPen);
        maler.setBrush(standard_ ? Farbe::Chips::verkleinert.flaeche.farbe(e) : Farbe::tag.farbe(e));
        maler.drawRoundedRect(chip, 8, 8);
        Symbole::zeichne(maler, geraet_.symbol, chip.adjusted(6, 6, -6, -6), vorne);

        qreal rechts = width();
        if (standard_) {
            const QRectF haken(width() - 14, (height() - 14) / 2.0, 14, 14);
            Symbole::zeichne(maler, QStringLiteral("checkmark"), haken,
                             Farbe::Chips::verkleinert.textfarbe.farbe(e));
            rechts = haken.left() - 12;
        }
        const QRectF name(chip.right() + 12, 0, std::max<qreal>(0, rechts - chip.right() - 12), height());
        maler.setFont(Schrift::name());
        maler.setPen(Farbe::text.farbe(e));
        maler.drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetricsF(Schrift::name()).elidedText(geraet_.name, Qt::ElideRight, name.width()));
    }

private:
    Ausgabegeraet geraet_;
    bool standard_ = false;
};

// The app's icon: the theme icon it announced or that its key names, else the generic app symbol.
class Appsymbol : public QWidget {
public:
    explicit Appsymbol(QWidget* eltern) : QWidget(eltern) { setFixedSize(28, 28); }
    void setze(const Tonquelle& quelle) {
        icon_ = QIcon();
        for (const QString& name : {quelle.symbol, quelle.schluessel})
            if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
                icon_ = QIcon::fromTheme(name);
                break;
            }
        update();
    }
    bool allgemein() const { return icon_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        if (!icon_.isNull())
            icon_.paint(&maler, rect());
        else
            Symbole::zeichne(maler, QStringLiteral("app"), QRectF(rect()),
                             Farbe::textGedaempft.farbe(erscheinungFuer(this)));
    }

private:
    QIcon icon_;
};

// A note's frame: inset 8 points, at least a row high.
QWidget* zeilenrahmen(QWidget* inhalt, QWidget* eltern) {
    auto* rahmen = new QWidget(eltern);
    auto* zeile = new QHBoxLayout(rahmen);
    zeile->setContentsMargins(8, 8, 8, 8);
    zeile->addWidget(inhalt);
    rahmen->setMinimumHeight(zeilenHoehe);
    return rahmen;
}

} // namespace

// ---- Tontext ----

Tontext::Tontext(QFont schrift, Farbe::Farbwahl farbe, Qt::Alignment ausrichtung, bool umbrechen,
                 QWidget* eltern)
    : QWidget(eltern), schrift_(std::move(schrift)), farbe_(std::move(farbe)), ausrichtung_(ausrichtung),
      umbrechen_(umbrechen) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (umbrechen) {
        QSizePolicy p = sizePolicy();
        p.setHeightForWidth(true);
        setSizePolicy(p);
    }
}

void Tontext::setze(const QString& text, Farbe::Farbwahl farbe) {
    if (farbe)
        farbe_ = std::move(farbe);
    if (text_ != text) {
        text_ = text;
        setAccessibleName(text);
        updateGeometry();
    }
    update();
}

QSize Tontext::sizeHint() const {
    const QFontMetricsF masse(schrift_);
    const int breite = int(std::ceil(masse.horizontalAdvance(text_)));
    return {breite, umbrechen_ ? heightForWidth(std::max(breite, 1)) : int(std::ceil(masse.height()))};
}

QSize Tontext::minimumSizeHint() const {
    const QFontMetricsF masse(schrift_);
    return {umbrechen_ ? 40 : 0, int(std::ceil(masse.height()))};
}

int Tontext::heightForWidth(int breite) const {
    const QFontMetrics masse(schrift_);
    return masse
        .boundingRect(QRect(0, 0, std::max(breite, 1), 100000), int(ausrichtung_) | Qt::TextWordWrap, text_)
        .height();
}

void Tontext::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setFont(schrift_);
    maler.setPen(farbe_(erscheinungFuer(this)));
    if (umbrechen_) {
        maler.drawText(rect(), int(ausrichtung_) | Qt::TextWordWrap, text_);
    } else {
        maler.drawText(rect(), int(ausrichtung_),
                       QFontMetricsF(schrift_).elidedText(text_, Qt::ElideRight, width()));
    }
}

// ---- Symbolknopf ----

Symbolknopf::Symbolknopf(QWidget* eltern) : QAbstractButton(eltern) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
}

void Symbolknopf::setze(const QString& symbol, Farbe::Farbwahl farbe) {
    symbol_ = symbol;
    farbe_ = std::move(farbe);
    update();
}

void Symbolknopf::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const Erscheinung e = erscheinungFuer(this);
    if (isDown()) {
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::zeileMarkiert.farbe(e));
        maler.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    if (farbe_)
        Symbole::zeichne(maler, symbol_, QRectF(rect()).adjusted(4, 4, -4, -4), farbe_(e));
}

// ---- GeraeteZeile ----

GeraeteZeile::GeraeteZeile(Ton& ton, QWidget* eltern) : QWidget(eltern), ton_(ton) {
    setMinimumHeight(zeilenHoehe);
    setAttribute(Qt::WA_Hover);
    auto* spalte = new QVBoxLayout(this);
    spalte->setContentsMargins(8, 8, 8, 8);
    spalte->setSpacing(4);
    auto* knopf = new Geraeteknopf(this);
    knopf_ = knopf;
    spalte->addWidget(knopf_);
    regler_ = lautstaerkeRegler(this);
    auto* reglerZeile = new QHBoxLayout;
    reglerZeile->setContentsMargins(einzug, 0, 0, 0);
    reglerZeile->addWidget(regler_);
    spalte->addLayout(reglerZeile);
    connect(knopf_, &QAbstractButton::clicked, this, [this] { ton_.waehleStandard(geraet_.id); });
    connect(regler_, &QSlider::valueChanged, this,
            [this](int wert) { ton_.setzeLautstaerke(geraet_.id, float(wert) / 1000.0f); });
}

void GeraeteZeile::setze(const Ausgabegeraet& geraet, bool standard) {
    geraet_ = geraet;
    standard_ = standard;
    static_cast<Geraeteknopf*>(knopf_)->setze(geraet, standard);
    regler_->setVisible(geraet.lautstaerke.has_value());
    regler_->setAccessibleName(t(QStringLiteral("Lautstärke %@"), {geraet.name}));
    if (geraet.lautstaerke)
        regler_->zeige(int(std::lround(*geraet.lautstaerke * 1000)));
    update();
}

void GeraeteZeile::paintEvent(QPaintEvent*) {
    if (!ueber_ || !isEnabled())
        return;
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::zeileMarkiert.farbe(erscheinungFuer(this)));
    maler.drawRoundedRect(QRectF(rect()), 9, 9);
}

void GeraeteZeile::enterEvent(QEnterEvent*) {
    ueber_ = true;
    update();
}

void GeraeteZeile::leaveEvent(QEvent*) {
    ueber_ = false;
    update();
}

// ---- AppZeile ----

AppZeile::AppZeile(Ton& ton, QWidget* eltern) : QWidget(eltern), ton_(ton) {
    setMinimumHeight(zeilenHoehe);
    auto* spalte = new QVBoxLayout(this);
    spalte->setContentsMargins(8, 8, 8, 8);
    spalte->setSpacing(4);

    auto* kopf = new QHBoxLayout;
    kopf->setSpacing(12);
    symbol_ = new Appsymbol(this);
    name_ =
        new Tontext(Schrift::name(), Farbe::wahl(Farbe::text), Qt::AlignVCenter | Qt::AlignLeft, false, this);
    geraeteKnopf_ = new Symbolknopf(this);
    geraeteKnopf_->setToolTip(t(QStringLiteral("Ausgabegerät")));
    stummKnopf_ = new Symbolknopf(this);
    kopf->addWidget(symbol_);
    kopf->addWidget(name_, 1);
    kopf->addWidget(geraeteKnopf_);
    kopf->addWidget(stummKnopf_);
    spalte->addLayout(kopf);

    auto* reglerZeile = new QHBoxLayout;
    reglerZeile->setContentsMargins(einzug, 0, 0, 0);
    reglerZeile->setSpacing(8);
    regler_ = lautstaerkeRegler(this);
    prozent_ = new Tontext(Schrift::zahl(), Farbe::wahl(Farbe::textGedaempft),
                           Qt::AlignVCenter | Qt::AlignRight, false, this);
    // As wide as the widest value, so every app's slider has the same length.
    prozent_->setMinimumWidth(std::max(
        28, int(std::ceil(QFontMetricsF(Schrift::zahl())
                              .horizontalAdvance(t(QStringLiteral("%@%"), {QStringLiteral("100")}))))));
    prozent_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    reglerZeile->addWidget(regler_, 1);
    reglerZeile->addWidget(prozent_);
    spalte->addLayout(reglerZeile);

    fehler_ = new Tontext(Schrift::klein(), fehlerfarbe(), Qt::AlignLeft | Qt::AlignTop, true, this);
    auto* fehlerZeile = new QHBoxLayout;
    fehlerZeile->setContentsMargins(einzug, 0, 0, 0);
    fehlerZeile->addWidget(fehler_);
    spalte->addLayout(fehlerZeile);

    connect(stummKnopf_, &QAbstractButton::clicked, this,
            [this] { ton_.schalteStumm(app_.quelle.schluessel); });
    connect(regler_, &QSlider::valueChanged, this, [this](int wert) {
        // Tenths of a percent, rounded to whole percents (halves away from zero).
        ton_.setzeWert(app_.quelle.schluessel, int(std::lround(wert / 10.0)));
    });
    connect(geraeteKnopf_, &QAbstractButton::clicked, this, [this] {
        QMenu* menue = baueMenue();
        menue->popup(geraeteKnopf_->mapToGlobal(QPoint(0, geraeteKnopf_->height())));
    });
}

QMenu* AppZeile::baueMenue() {
    auto* menue = new QMenu(this);
    menue->setAttribute(Qt::WA_DeleteOnClose);
    Kitstil::abschnitt(*menue, t(QStringLiteral("Ausgabegerät")));
    auto* gruppe = new QActionGroup(menue);
    Ton& ton = ton_;
    const QString app = app_.quelle.schluessel;
    const auto eintrag = [&](const QString& titel, const std::optional<QString>& uid) {
        QAction* aktion = menue->addAction(titel);
        aktion->setCheckable(true);
        aktion->setChecked(app_.geraet == uid);
        aktion->setData(uid ? *uid : QString());
        gruppe->addAction(aktion);
        // The row may be gone by the time the choice is made; the model is not.
        QObject::connect(aktion, &QAction::triggered, &ton, [&ton, app, uid] { ton.waehleGeraet(app, uid); });
    };
    eintrag(t(QStringLiteral("Standard folgen")), std::nullopt);
    for (const Ausgabegeraet& g : ton_.geraete())
        eintrag(g.name, g.uid);
    return menue;
}

void AppZeile::setze(const AppTon& app, bool festeHoehe) {
    app_ = app;
    const QString& name = app.quelle.name;
    static_cast<Appsymbol*>(symbol_)->setze(app.quelle);
    name_->setze(name);
    geraeteKnopf_->setze(app.geraet ? QStringLiteral("hifispeaker") : QStringLiteral("speaker.wave.2"),
                         Farbe::wahl(Farbe::textGedaempft));
    geraeteKnopf_->setAccessibleName(t(QStringLiteral("Ausgabegerät für %@"), {name}));
    const QString tipp = stummTipp();
    if (stummKnopf_->toolTip() != tipp && isEnabled()) {
        // A tooltip in sight that no longer says what a click does goes; the next rest shows the new one.
        if (QToolTip::isVisible() && stummKnopf_->underMouse() && QToolTip::text() == stummKnopf_->toolTip())
            QToolTip::hideText();
        stummKnopf_->setToolTip(tipp);
    }
    if (app.stumm) {
        stummKnopf_->setze(QStringLiteral("speaker.slash.fill"), fehlerfarbe());
        stummKnopf_->setAccessibleName(t(QStringLiteral("%@ Ton an"), {name}));
    } else {
        stummKnopf_->setze(QStringLiteral("speaker.fill"), Farbe::wahl(Farbe::textGedaempft));
        stummKnopf_->setAccessibleName(t(QStringLiteral("%@ stumm"), {name}));
    }
    regler_->setAccessibleName(t(QStringLiteral("Lautstärke %@"), {name}));
    regler_->zeige(std::clamp(app.wert, 0, 100) * 10);
    prozent_->setze(t(QStringLiteral("%@%"), {QString::number(app.wert)}));
    if (festeHoehe)
        return;
    fehler_->setze(app.fehler ? t(*app.fehler) : QString());
    fehler_->setVisible(app.fehler.has_value());
}

QString AppZeile::stummTipp() const {
    return app_.stumm ? t(QStringLiteral("Ton an")) : t(QStringLiteral("Stumm"));
}

void AppZeile::setzeErreichbar(bool erreichbar) {
    zeigeErreichbar(this, erreichbar);
    if (erreichbar) {
        for (const auto& [knopf, tipp] : {std::pair{geraeteKnopf_, t(QStringLiteral("Ausgabegerät"))},
                                          std::pair{stummKnopf_, stummTipp()}})
            if (knopf->toolTip() != tipp)
                knopf->setToolTip(tipp);
        return;
    }
    // A tooltip in sight over a button that takes no click any more would tell of an app that is gone.
    // Disabled buttons still show tooltips, so they have none while the row is dimmed.
    for (Symbolknopf* knopf : {geraeteKnopf_, stummKnopf_}) {
        if (QToolTip::isVisible() && !knopf->toolTip().isEmpty() && QToolTip::text() == knopf->toolTip() &&
            knopf->rect().contains(knopf->mapFromGlobal(QCursor::pos())))
            verbirgTipp();
        knopf->setToolTip(QString());
    }
}

// ---- TonReiter ----

TonReiter::TonReiter(Ton& ton, QWidget* eltern) : QWidget(eltern), ton_(ton) {
    auto* spalte = new QVBoxLayout(this);
    spalte->setContentsMargins(0, 0, 0, 0);
    spalte->setSpacing(8);
    auto* geraeteKarte = new Tonkarte(this);
    auto* appsKarte = new Tonkarte(this);
    geraete_ = geraeteKarte->spalte();
    apps_ = appsKarte->spalte();
    rolle_ = new QScrollArea(appsKarte);
    rolle_->setFrameShape(QFrame::NoFrame);
    rolle_->setWidgetResizable(true);
    rolle_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card's own fill shows through the scroll area.
    rolle_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget, QWidget#tonAppsInnen { background: transparent; }"));
    for (QWidget* w : {static_cast<QWidget*>(rolle_), rolle_->viewport()}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
    auto* innen = new QWidget;
    innen->setObjectName(QStringLiteral("tonAppsInnen"));
    innen->setAutoFillBackground(false);
    appListe_ = new QVBoxLayout(innen);
    appListe_->setContentsMargins(0, 0, 0, 0);
    appListe_->setSpacing(0);
    rolle_->setWidget(innen);
    rolle_->installEventFilter(this);
    spalte->addWidget(geraeteKarte);
    spalte->addWidget(appsKarte);
    spalte->addStretch(1);
    // Enter and leave alone can be wrong about the pointer: no enter comes when the tab shows under a
    // resting pointer, a leave comes without a move when a window maps under it or a grab begins. Its
    // place decides, and a waiting change looks at it again until it may go in.
    nachsehen_.setInterval(200);
    connect(&nachsehen_, &QTimer::timeout, this, &TonReiter::holeNach);
    connect(&ton_, &Ton::geaendert, this, &TonReiter::aktualisiere);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    aktualisiere();
}

void TonReiter::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    ton_.reiterGeoeffnet();
}

void TonReiter::hideEvent(QHideEvent* ereignis) {
    QWidget::hideEvent(ereignis);
    // A hidden tab gets no leave; it is shown anew with the rows as they are by then.
    zeiger_ = false;
    holeNach();
}

void TonReiter::enterEvent(QEnterEvent* ereignis) {
    QWidget::enterEvent(ereignis);
    zeiger_ = true;
}

void TonReiter::leaveEvent(QEvent* ereignis) {
    QWidget::leaveEvent(ereignis);
    zeiger_ = false;
    holeNach();
}

bool TonReiter::zeigerDarueber() const {
    return zeiger_ || (window()->isVisible() && rect().contains(mapFromGlobal(QCursor::pos())));
}

bool TonReiter::haelt() const {
    if (!isVisible())
        return false;
    if (zeigerDarueber())
        return true;
    const auto gehalten = [](const auto& zeilen) {
        return std::any_of(zeilen.begin(), zeilen.end(),
                           [](const auto& paar) { return paar.second->regler()->isSliderDown(); });
    };
    return gehalten(geraeteZeilen_) || gehalten(appZeilen_);
}

void TonReiter::holeNach() {
    if (!aufgeschoben_ || haelt())
        return;
    // Not from inside the signal of a row that the update may take away.
    QTimer::singleShot(0, this, [this] {
        if (aufgeschoben_ && !haelt())
            aktualisiere();
    });
}

// The rows in sight take the model's values where they stand: no row comes, goes or moves, no note line
// changes, so nothing under the pointer moves while the user aims at it or turns a slider. A row whose
// app or device is gone takes no input.
void TonReiter::frischeAuf() {
    for (auto& [id, zeile] : geraeteZeilen_) {
        const auto& geraete = ton_.geraete();
        const auto g = std::find_if(geraete.begin(), geraete.end(),
                                    [id = id](const Ausgabegeraet& d) { return d.id == id; });
        if (g != geraete.end() && g->lautstaerke.has_value() == zeile->regler()->isVisibleTo(zeile))
            zeile->setze(*g, ton_.standard() == g->id);
        zeigeErreichbar(zeile, g != geraete.end() && ton_.geraeteLesbar());
    }
    for (auto& [schluessel, zeile] : appZeilen_) {
        const auto& apps = ton_.apps();
        const auto app = std::find_if(apps.begin(), apps.end(), [&schluessel = schluessel](const AppTon& a) {
            return a.quelle.schluessel == schluessel;
        });
        const bool erreichbar =
            app != apps.end() && ton_.appsLesbar() && ton_.freigabe() == Freigabe::erteilt;
        // Reachable first: the row's tooltips follow what it shows now.
        if (erreichbar)
            zeile->setzeErreichbar(true);
        if (app != apps.end())
            zeile->setze(*app, true);
        zeile->setzeErreichbar(erreichbar);
    }
}

namespace {
template <class Zeile> std::vector<Zeile*> zeilenIn(const QVBoxLayout* karte) {
    std::vector<Zeile*> zeilen;
    for (int i = 0; i < karte->count(); ++i)
        if (auto* z = qobject_cast<Zeile*>(karte->itemAt(i)->widget()))
            zeilen.push_back(z);
    return zeilen;
}
} // namespace

std::vector<GeraeteZeile*> TonReiter::geraeteZeilen() const {
    return zeilenIn<GeraeteZeile>(geraete_);
}

std::vector<AppZeile*> TonReiter::appZeilen() const {
    return zeilenIn<AppZeile>(appListe_);
}

void TonReiter::aktualisiere() {
    if (haelt()) {
        aufgeschoben_ = true;
        if (!nachsehen_.isActive())
            nachsehen_.start();
        frischeAuf();
        return;
    }
    aufgeschoben_ = false;
    nachsehen_.stop();
    // Rows live on while their device or app does, so a slider being dragged is never replaced.
    for (QWidget* w : fluechtig_)
        delete w;
    fluechtig_.clear();
    while (geraete_->count())
        delete geraete_->takeAt(0);
    while (apps_->count())
        delete apps_->takeAt(0);
    while (appListe_->count())
        delete appListe_->takeAt(0);

    std::map<std::uint32_t, GeraeteZeile*> geraete;
    for (const Ausgabegeraet& g : ton_.geraete()) {
        auto alt = geraeteZeilen_.find(g.id);
        GeraeteZeile* zeile = alt != geraeteZeilen_.end() ? alt->second : neueZeile<GeraeteZeile>(this);
        if (alt != geraeteZeilen_.end())
            geraeteZeilen_.erase(alt);
        zeile->setze(g, ton_.standard() == g.id);
        zeigeErreichbar(zeile, ton_.geraeteLesbar());
        geraete_->addWidget(zeile);
        zeile->show();
        geraete.emplace(g.id, zeile);
    }
    // Later: the row may be the sender of the change that led here.
    for (auto& [id, zeile] : geraeteZeilen_) {
        zeile->hide();
        zeile->deleteLater();
    }
    geraeteZeilen_ = std::move(geraete);
    // A note or failure line, rebuilt on every change.
    const auto notiz = [this](QVBoxLayout* karte, const QString& text, Farbe::Farbwahl farbe,
                              Qt::Alignment ausrichtung) {
        auto* inhalt =
            new Tontext(Schrift::klein(), std::move(farbe), ausrichtung | Qt::AlignVCenter, true, this);
        inhalt->setze(text);
        QWidget* zeile = zeilenrahmen(inhalt, this);
        karte->addWidget(zeile);
        fluechtig_.push_back(zeile);
    };
    // A list read in full with nothing in it: said in words, not left as an empty strip.
    if (ton_.geraete().empty() && ton_.geraeteLesbar())
        notiz(geraete_, t(QString::fromUtf8("Kein Ausgabegerät")), Farbe::wahl(Farbe::textGedaempft),
              Qt::AlignHCenter);
    for (const QString& text : ton_.geraeteFehler())
        notiz(geraete_, t(text), fehlerfarbe(), Qt::AlignHCenter);

    std::map<QString, AppZeile*> apps;
    if (ton_.freigabe() != Freigabe::erteilt) {
        notiz(apps_, t(QStringLiteral("Für Apps mit Ton braucht Zorvik die Freigabe für Systemaudio.")),
              Farbe::wahl(Farbe::textGedaempft), Qt::AlignLeft);
    } else {
        if (const auto hinweis = ton_.appsHinweis())
            notiz(apps_, t(*hinweis), ton_.appsFehler() ? fehlerfarbe() : Farbe::wahl(Farbe::textGedaempft),
                  Qt::AlignHCenter);
        for (const AppTon& app : ton_.apps()) {
            auto alt = appZeilen_.find(app.quelle.schluessel);
            AppZeile* zeile = alt != appZeilen_.end() ? alt->second : neueZeile<AppZeile>(rolle_->widget());
            if (alt != appZeilen_.end())
                appZeilen_.erase(alt);
            if (ton_.appsLesbar())
                zeile->setzeErreichbar(true);
            zeile->setze(app);
            zeile->setzeErreichbar(ton_.appsLesbar());
            appListe_->addWidget(zeile);
            zeile->show();
            apps.emplace(app.quelle.schluessel, zeile);
        }
        if (!ton_.apps().empty())
            apps_->addWidget(rolle_);
        if (const auto punkt = ton_.punktHinweis())
            notiz(apps_, *punkt, Farbe::wahl(Farbe::textGedaempft), Qt::AlignLeft);
    }
    for (auto& [schluessel, zeile] : appZeilen_) {
        zeile->hide();
        zeile->deleteLater();
    }
    appZeilen_ = std::move(apps);
    rolle_->setVisible(!appZeilen_.empty());
    passeRolleAn();
}

void TonReiter::passeRolleAn() {
    // As high as the rows up to the limit; beyond it they scroll, with the scroll bar in sight. A failure
    // line that wraps makes its row higher at the list's width than its size hint says.
    appListe_->activate();
    QWidget* innen = rolle_->widget();
    const int hoehe = innen->hasHeightForWidth() ? innen->heightForWidth(std::max(1, rolle_->width()))
                                                 : innen->sizeHint().height();
    rolle_->setVerticalScrollBarPolicy(hoehe > appsHoechstens ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
    rolle_->setFixedHeight(std::min(hoehe, appsHoechstens));
}

bool TonReiter::eventFilter(QObject* objekt, QEvent* ereignis) {
    if (objekt == rolle_ && ereignis->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(ereignis)->oldSize().width() != rolle_->width())
        passeRolleAn();
    return QWidget::eventFilter(objekt, ereignis);
}

} // namespace zorvik
