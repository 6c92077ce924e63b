/*
 * Draws the tab for external displays, one row per display with a slider, and keeps it in step
 * with the model. Data runs in a loop: a slider movement goes to the model as a percentage, the
 * model's change signal leads back to a refresh of the tab, and that refresh hands each row its
 * new state. The tab keeps no levels of its own, so what is shown comes from the model. Rows are
 * kept across refreshes as long as the displays and their order stay the same. Colours are set
 * again when the appearance changes.
 */
#include "Monitor/MonitorReiter.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Symbole.hpp"
#include "Kit/Tastenkappen.hpp"
#include "Shell/Kuerzel.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zorvik {

const QString MonitorReiter::keinBildschirm = QStringLiteral("Kein externer Bildschirm");
const QString MonitorReiter::freigabeText = QStringLiteral("Helligkeitstasten brauchen die Bedienungshilfen");

namespace {

const QString softwareHinweis =
    QStringLiteral("Hardware-Helligkeit nicht erreichbar, abgedunkelt per Software");
// The %@ is filled with the display's ohneRecht value when the row shows the hint, so the
// placeholder has to survive any rewording.
const QString rechteHinweis =
    QStringLiteral("Hardware-Helligkeit nicht erreichbar, abgedunkelt per Software. Kein Zugriff auf %@: den "
                   "Benutzer in die Gruppe i2c aufnehmen oder eine udev-Regel für i2c-dev anlegen, dann neu "
                   "anmelden.");

// Setting the role without a colour group covers active, inactive and disabled alike, so the text
// keeps its colour when the window loses focus. The palette is copied first so that the label's
// other roles stay as they are.
void setzeFarbe(QLabel* label, const QColor& farbe) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, farbe);
    label->setPalette(palette);
}

QLabel* textFeld(const QFont& schrift, bool umbrechen, QWidget* eltern) {
    auto* label = new QLabel(eltern);
    label->setFont(schrift);
    label->setWordWrap(umbrechen);
    // QLabel guesses the format by default; display names and error texts come from elsewhere, and
    // markup in them would otherwise be rendered instead of shown.
    label->setTextFormat(Qt::PlainText);
    // Wrapped texts take the full width on offer, and their size hint is the least height the
    // layout may give them.
    if (umbrechen)
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

MonitorZeile::MonitorZeile(Monitor& monitor, const Anzeige& anzeige, QWidget* eltern)
    : QWidget(eltern), monitor_(monitor), anzeige_(anzeige) {
    setMinimumHeight(56);
    auto* zeile = new QHBoxLayout(this);
    zeile->setContentsMargins(8, 8, 8, 8);
    zeile->setSpacing(12);
    // The icon is painted by the row; this keeps its place.
    auto* symbolPlatz = new QWidget(this);
    // Size and position must match the field that paintEvent draws: the margins of 8 put this
    // placeholder at (8, 8), and it is 28 wide and high.
    symbolPlatz->setFixedSize(28, 28);
    zeile->addWidget(symbolPlatz, 0, Qt::AlignTop);

    auto* spalte = new QVBoxLayout;
    spalte->setSpacing(4);
    auto* kopf = new QHBoxLayout;
    kopf->setSpacing(6);
    name_ = textFeld(Schrift::name(), false, this);
    stufe_ = textFeld(Schrift::zahl(), false, this);
    // The name takes the stretch, which pushes the percentage to the right edge of the row.
    kopf->addWidget(name_, 1);
    kopf->addWidget(stufe_);
    spalte->addLayout(kopf);
    // The slider counts in tenths of a percent, so 1000 stands for 100 %; prozent() and the factor
    // 10 in zeige() convert between the two scales.
    regler_ = new Regler(1000, this);
    spalte->addWidget(regler_);
    hinweis_ = textFeld(Schrift::klein(), true, this);
    fehler_ = textFeld(Schrift::klein(), true, this);
    spalte->addWidget(hinweis_);
    spalte->addWidget(fehler_);
    zeile->addLayout(spalte, 1);
    zeile->setAlignment(spalte, Qt::AlignTop);

    // Every change goes to the model; it writes only the newest of a burst.
    connect(regler_, &QSlider::valueChanged, this,
            [this](int zehntel) { monitor_.setze(anzeige_.id, MonitorReiter::prozent(zehntel)); });
    faerbe();
    // The labels hold their colours in palettes and need faerbe(), while the icon picks its
    // colours during painting and needs update(). Passing this as context ends the connection with
    // the row, which matters because the tab deletes rows while the appearance object lives on.
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] {
        faerbe();
        update();
    });
    zeige(anzeige);
}

void MonitorZeile::zeige(const Anzeige& anzeige) {
    // The slider's handler reads the id from this copy, so a row must only be given states of the
    // display it was built for.
    anzeige_ = anzeige;
    name_->setText(anzeige.name);
    stufe_->setText(uebersetze(MonitorReiter::stufeText(anzeige.wert)));
    regler_->setAccessibleName(t(QStringLiteral("Helligkeit %@"), {anzeige.name}));
    // A level of 37 becomes 370 on the slider, and prozent(370) gives 37 again, so showing a whole
    // level and reading it back does not shift it.
    regler_->zeige(anzeige.wert * 10);
    const std::optional<QString> hinweis = MonitorReiter::hinweis(anzeige);
    hinweis_->setVisible(hinweis.has_value());
    if (hinweis) {
        // hinweis() picks the text with the placeholder on the same condition, so the argument is
        // there exactly when the text needs it.
        hinweis_->setText(anzeige.ohneRecht ? t(*hinweis, {*anzeige.ohneRecht}) : uebersetze(*hinweis));
    }
    fehler_->setVisible(anzeige.fehler.has_value());
    if (anzeige.fehler)
        fehler_->setText(uebersetze(*anzeige.fehler));
}

void MonitorZeile::faerbe() {
    const Erscheinung e = erscheinungFuer(this);
    setzeFarbe(name_, Farbe::text.farbe(e));
    setzeFarbe(stufe_, Farbe::textGedaempft.farbe(e));
    setzeFarbe(hinweis_, Farbe::textGedaempft.farbe(e));
    setzeFarbe(fehler_, Farbe::Chips::fehler.textfarbe.farbe(e));
}

void MonitorZeile::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const Erscheinung e = erscheinungFuer(this);
    // Painted by hand over the empty placeholder; a change to the row's margins or the
    // placeholder's size has to be repeated here.
    const QRectF feld(8, 8, 28, 28);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::Chips::verkleinert.flaeche.farbe(e));
    maler.drawRoundedRect(feld, 8, 8);
    // The icon is as large as a line of body text and centred in the field. With a height of 16,
    // the centre (22, 22) less 8 puts its corner at (14, 14).
    const qreal seite = QFontMetricsF(Schrift::text()).height();
    Symbole::zeichne(maler, QStringLiteral("display"),
                     QRectF(feld.center() - QPointF(seite / 2, seite / 2), QSizeF(seite, seite)),
                     Farbe::Chips::verkleinert.textfarbe.farbe(e));
}

// ---------------------------------------------------------------------------------------------------

MonitorReiter::MonitorReiter(Monitor& monitor, QWidget* eltern) : QWidget(eltern), monitor_(monitor) {
    auto* stapel = new QVBoxLayout(this);
    stapel->setContentsMargins(4, 4, 4, 4);
    stapel->setSpacing(0);

    liste_ = new QVBoxLayout;
    liste_->setSpacing(0);
    stapel->addLayout(liste_);
    leer_ = textFeld(Schrift::klein(), false, this);
    leer_->setText(uebersetze(keinBildschirm));
    leer_->setAlignment(Qt::AlignCenter);
    leer_->setMinimumHeight(56);
    stapel->addWidget(leer_);

    tasten_ = new QWidget(this);
    tasten_->setMinimumHeight(56);
    auto* tastenReihe = new QHBoxLayout(tasten_);
    tastenReihe->setContentsMargins(8, 0, 8, 0);
    tastenReihe->setSpacing(8);
    tastenText_ = textFeld(Schrift::klein(), true, tasten_);
    tastenText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tastenReihe->addWidget(tastenText_, 1, Qt::AlignVCenter);
    stapel->addWidget(tasten_);

    freigabe_ = new QWidget(this);
    freigabe_->setMinimumHeight(56);
    auto* freigabeReihe = new QHBoxLayout(freigabe_);
    freigabeReihe->setContentsMargins(8, 0, 8, 0);
    freigabeReihe->setSpacing(8);
    freigabeText_ = textFeld(Schrift::klein(), true, freigabe_);
    freigabeText_->setText(uebersetze(freigabeText));
    freigabeReihe->addWidget(freigabeText_, 1, Qt::AlignVCenter);
    erlauben_ = new Kartenknopf(QStringLiteral("Erlauben"), false, false, freigabe_);
    freigabeReihe->addWidget(erlauben_, 0, Qt::AlignVCenter);
    // The callback is looked up at the click, so one installed after the tab was built still takes
    // effect; calling an empty std::function would throw.
    connect(erlauben_, &QAbstractButton::clicked, this, [this] {
        if (monitor_.erlaubeTasten)
            monitor_.erlaubeTasten();
    });
    stapel->addWidget(freigabe_);

    tastenFehler_ = textFeld(Schrift::klein(), true, this);
    tastenFehler_->setAlignment(Qt::AlignCenter);
    tastenFehler_->setMinimumHeight(56);
    stapel->addWidget(tastenFehler_);
    // Takes up the spare height, so the rows stay at the top instead of spreading out.
    stapel->addStretch(1);

    faerbe();
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] {
        faerbe();
        update();
    });
    connect(&monitor_, &Monitor::geaendert, this, &MonitorReiter::zeige);
    // The model may have no settings, in which case there is nothing to listen to and zeige()
    // treats the keys as switched on.
    if (const auto& einstellungen = monitor_.einstellungen())
        connect(einstellungen.get(), &Einstellungen::geaendert, this, [this](const QString& schluessel) {
            // Other settings have no influence on what zeige() shows, so their changes are
            // skipped.
            if (schluessel == QLatin1String("helligkeitstasten"))
                zeige();
        });
    zeige();
}

// Returns the untranslated text, or none while the hardware sets the level; the row translates it
// and fills in the placeholder.
std::optional<QString> MonitorReiter::hinweis(const Anzeige& anzeige) {
    if (!anzeige.software)
        return std::nullopt;
    return anzeige.ohneRecht ? rechteHinweis : softwareHinweis;
}

QString MonitorReiter::tastenText(bool mitEingebautem) {
    return mitEingebautem ? QStringLiteral("für den externen Bildschirm")
                          : QStringLiteral("für den Bildschirm unter dem Zeiger");
}

// The spoken counterpart of tastenText(): it names the keys in words, since the key caps beside
// the visible text are a drawing.
QString MonitorReiter::tastenLabel(bool mitEingebautem) {
    return mitEingebautem ? QStringLiteral("Strg und Helligkeitstaste für den externen Bildschirm")
                          : QStringLiteral("Helligkeitstaste für den Bildschirm unter dem Zeiger");
}

int MonitorReiter::prozent(int zehntel) {
    // Rounds to the nearest percent with halves going up: 744 gives 74, 745 gives 75.
    return int(std::lround(double(zehntel) / 10.0));
}

QString MonitorReiter::stufeText(int wert) {
    return QString::number(wert) + QLatin1Char('%');
}

// Brings the whole tab to the model's present state. It can be called at any time and repeatedly,
// as it compares the rows with the display list before touching them.
void MonitorReiter::zeige() {
    const std::vector<Anzeige>& anzeigen = monitor_.anzeigen();
    std::vector<std::uint32_t> ids;
    for (const Anzeige& a : anzeigen)
        ids.push_back(a.id);
    std::vector<std::uint32_t> bisher;
    for (const auto& [id, zeile] : zeilen_)
        bisher.push_back(id);
    // The rows' ids are read in the map's order, ascending, so the display ids need sorting before
    // the two can be compared. The unsorted ids are kept for the check of the order.
    std::vector<std::uint32_t> sortiert = ids;
    std::sort(sortiert.begin(), sortiert.end());
    // The order is checked only once both sets of ids match. The lookups by id then find existing
    // rows and add no empty entries, and the layout has as many items as there are ids.
    if (sortiert != bisher || [&] {
            // Same displays in another order: rebuild as well.
            for (int i = 0; i < liste_->count(); ++i)
                if (liste_->itemAt(i)->widget() != zeilen_[ids[std::size_t(i)]])
                    return true;
            return false;
        }()) {
        // Deleting a widget also takes it out of its layout, so the list is empty before the new
        // rows are added.
        for (auto& [id, zeile] : zeilen_)
            delete zeile;
        zeilen_.clear();
        for (const Anzeige& a : anzeigen) {
            auto* zeile = new MonitorZeile(monitor_, a, this);
            zeilen_[a.id] = zeile;
            liste_->addWidget(zeile);
        }
    } else {
        // Updating in place keeps the slider objects, so a drag in progress is not cut off by the
        // refresh.
        for (const Anzeige& a : anzeigen)
            zeilen_[a.id]->zeige(a);
    }
    leer_->setVisible(anzeigen.empty());

    // The keys count as switched on when there are no settings or the value was never stored.
    const bool tastenAn =
        monitor_.einstellungen()
            ? monitor_.einstellungen()->wahrheit(QStringLiteral("helligkeitstasten")).value_or(true)
            : true;
    const bool mitEingebautem = monitor_.mitEingebautem();
    // The key hint gives way to the request for permission, so the two never show together. The
    // request itself does not depend on the setting.
    tasten_->setVisible(tastenAn && !monitor_.tastenOhneFreigabe());
    // The key caps are built for one of the two variants and replaced only when the variant
    // changes, not at each refresh.
    if (kappenMitControl_ != mitEingebautem) {
        delete tastenKappen_;
        tastenKappen_ = new Tastenkappen(Tastenkappen::Foto::auswahl,
                                         mitEingebautem ? Tastenkappen::Helligkeit::mitControl
                                                        : Tastenkappen::Helligkeit::allein,
                                         false, Tastenname::fuerKappen(), tasten_);
        // Index 0 puts the caps before the text. The cast relies on the constructor having given
        // this widget a QHBoxLayout.
        static_cast<QHBoxLayout*>(tasten_->layout())->insertWidget(0, tastenKappen_, 0, Qt::AlignVCenter);
        kappenMitControl_ = mitEingebautem;
    }
    tastenText_->setText(uebersetze(tastenText(mitEingebautem)));
    tasten_->setAccessibleName(uebersetze(tastenLabel(mitEingebautem)));
    freigabe_->setVisible(monitor_.tastenOhneFreigabe());
    tastenFehler_->setVisible(monitor_.tastenFehler().has_value());
    if (monitor_.tastenFehler())
        tastenFehler_->setText(uebersetze(*monitor_.tastenFehler()));
}

void MonitorReiter::faerbe() {
    const Erscheinung e = erscheinungFuer(this);
    setzeFarbe(leer_, Farbe::textGedaempft.farbe(e));
    setzeFarbe(tastenText_, Farbe::textGedaempft.farbe(e));
    setzeFarbe(freigabeText_, Farbe::textGedaempft.farbe(e));
    setzeFarbe(tastenFehler_, Farbe::Chips::fehler.textfarbe.farbe(e));
}

void MonitorReiter::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::flaeche.farbe(erscheinungFuer(this)));
    maler.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace zorvik
