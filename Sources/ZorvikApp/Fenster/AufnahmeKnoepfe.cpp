/*
 * Builds the panel from which a capture is started: a picker for screenshot or video, a card with
 * one clickable row per kind of capture, a format picker in video mode, and a hint. The stored
 * settings are the single source of state. A picker only writes its setting, the change signal
 * then leads to a full rebuild that reads the settings again. A click on a row changes nothing
 * here and goes to the callback handed to the constructor. The code belongs on the GUI thread.
 */
#include "Fenster/AufnahmeKnoepfe.hpp"

#include "Kit/Segmente.hpp"
#include "Kit/Symbole.hpp"
#include "Kit/Tastenkappen.hpp"
#include "Shell/Kuerzel.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QPainter>
#include <QThread>

namespace zorvik {

namespace {

// Qt widgets may only be used on the application's main thread. Q_ASSERT normally compiles to
// nothing in release builds, so this catches a mistake during development only.
void imHauptfaden() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

// Title, explanation and the plain hint come back as German source text. Callers pass them through
// t(), so showing one directly would leave it untranslated.
QString aufnahmeTitel(Aufnahmeart art) {
    return art == Aufnahmeart::auswahl ? QStringLiteral("Auswahl") : QStringLiteral("Fenster");
}

} // namespace

QString aufnahmeErklaerung(Aufnahmeart art, bool video) {
    if (art == Aufnahmeart::auswahl)
        return video ? QString::fromUtf8("Bereich aufziehen, dann läuft die Aufnahme. Esc bricht ab.")
                     : QStringLiteral("Bereich aufziehen. Esc bricht ab.");
    return video ? QStringLiteral("Fenster anklicken, nur dieses Fenster kommt ins Video.")
                 : QStringLiteral("Fenster anklicken, ohne Schatten.");
}

QString aufnahmeSymbol(Aufnahmeart art) {
    return art == Aufnahmeart::auswahl ? QStringLiteral("rectangle.dashed") : QStringLiteral("macwindow");
}

QString aufnahmeHinweis(bool video) {
    return video ? QString::fromUtf8(
                       "Gestoppt wird in der Island. Das Video läuft danach durch die Kompression, "
                       "wie unter Voreinstellung Video gewählt.")
                 : QStringLiteral("Zorvik verkleinert diese Bildschirmfotos ebenfalls.");
}

// The folder is named in one case only: screenshot mode with `tasten` false. The folder goes in as
// an argument of t(), so a single translated template serves every folder.
QString aufnahmeHinweistext(bool video, bool tasten, const Pfad& ordner) {
    if (video || tasten)
        return t(aufnahmeHinweis(video));
    return t(QStringLiteral("Zorvik verkleinert auch Bildschirmfotos %@."), {Automatik::ort(ordner)});
}

AufnahmeZeile::AufnahmeZeile(Aufnahmeart art, bool video, bool tasten, QWidget* eltern)
    : QAbstractButton(eltern), art_(art) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(t(aufnahmeTitel(art)));
    setAccessibleDescription(t(aufnahmeErklaerung(art, video)));
    // The explanation wraps, so a narrower row needs more height. The policy announces this, and
    // heightForWidth gives the figure.
    QSizePolicy politik(QSizePolicy::Expanding, QSizePolicy::Preferred);
    politik.setHeightForWidth(true);
    setSizePolicy(politik);

    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(0, 14, 0, 14);
    reihe->setSpacing(14);
    reihe->addWidget(new Symbolkachel(aufnahmeSymbol(art), this), 0, Qt::AlignVCenter);
    auto* texte = new QVBoxLayout;
    texte->setSpacing(0);
    auto* titel = new Beschriftung(t(aufnahmeTitel(art)), Schrift::name(), Farbe::wahl(Farbe::text), this);
    erklaerung_ = new Beschriftung(t(aufnahmeErklaerung(art, video)), Schrift::klein(),
                                   Farbe::wahl(Farbe::textGedaempft), this);
    erklaerung_->umbrechen();
    texte->addWidget(titel);
    texte->addWidget(erklaerung_);
    // Keycaps appear only for screenshots, and only if `tasten` is true. Otherwise the row ends
    // with the explanation.
    if (!video && tasten) {
        texte->addSpacing(8);
        kappen_ = new Tastenkappen(art == Aufnahmeart::fenster ? Tastenkappen::Foto::fenster
                                                               : Tastenkappen::Foto::auswahl,
                                   std::nullopt, false, Tastenname::fuerKappen(), this);
        texte->addWidget(kappen_);
    }
    // Stretch 1 gives the texts all the width the tile leaves. Create further children before the
    // loop below, as findChildren sees only those that already exist.
    reihe->addLayout(texte, 1);
    // The whole row is the button: its children let clicks through.
    for (QWidget* kind : findChildren<QWidget*>())
        kind->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The 56 is a floor, not a fixed height: a layout hint of 48 becomes 56, one of 80 stays 80.
QSize AufnahmeZeile::sizeHint() const {
    QSize s = layout()->sizeHint();
    s.setHeight(std::max(s.height(), 56));
    return s;
}

QSize AufnahmeZeile::minimumSizeHint() const {
    return {layout()->minimumSize().width(), 56};
}

// The total includes the 14 above and below the content. Content 50 high gives 78, content 20 high
// gives 48 and is raised to 56.
int AufnahmeZeile::heightForWidth(int breite) const {
    return std::max(56, layout()->totalHeightForWidth(breite));
}

// Draws just the hover mark. Qt paints children after their parent, so tile and texts end up on
// top of it.
void AufnahmeZeile::paintEvent(QPaintEvent*) {
    imHauptfaden();
    if (!ueber_)
        return;
    zeichneMarkierung(this);
}

// update() only queues a repaint; paintEvent then reads the flag.
void AufnahmeZeile::enterEvent(QEnterEvent*) {
    imHauptfaden();
    ueber_ = true;
    update();
}

void AufnahmeZeile::leaveEvent(QEvent*) {
    ueber_ = false;
    update();
}

// `einstellungen` must not be null, as it is dereferenced at once. `nimmAuf` may be empty, and
// clicks then do nothing. With `this` as the connection's context, the handler is dropped when the
// widget is destroyed.
AufnahmeKnoepfe::AufnahmeKnoepfe(std::function<void(Aufnahmeart)> nimmAuf,
                                 std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern)
    : QWidget(eltern), nimmAuf_(std::move(nimmAuf)), einstellungen_(std::move(einstellungen)) {
    stapel_ = new QVBoxLayout(this);
    stapel_->setContentsMargins(0, 0, 0, 0);
    stapel_->setSpacing(0);
    aktualisiere();
    // A further setting that influences the rebuild needs its key here, or the panel keeps showing
    // the old state.
    connect(einstellungen_.get(), &Einstellungen::geaendert, this, [this](const QString& schluessel) {
        if (schluessel == QLatin1String(Rohwerte<Aufnahmemodus>::schluessel) ||
            schluessel == QLatin1String(Rohwerte<Videoformat>::schluessel) ||
            schluessel == QLatin1String("automatikOrdner"))
            aktualisiere();
    });
}

void AufnahmeKnoepfe::aktualisiere() {
    imHauptfaden();
    // takeAt hands over ownership of the item, and deleting it leaves its widget alive, hence the
    // separate handling. Spacers have no widget and are simply deleted.
    while (QLayoutItem* element = stapel_->takeAt(0)) {
        // Later: the picker that asked for this rebuild is still in its signal.
        if (QWidget* alt = element->widget()) {
            // deleteLater takes effect only back in the event loop. Hiding keeps the old widgets
            // from showing among the new ones until then.
            alt->hide();
            alt->deleteLater();
        }
        delete element;
    }
    zeilen_.clear();
    trenner_.clear();
    // Set again only in video mode, so null means that there is no format row.
    format_ = nullptr;
    formatzeile_ = nullptr;

    const auto modus =
        ausGespeichertem<Aufnahmemodus>(einstellungen_->text(Rohwerte<Aufnahmemodus>::schluessel));
    const auto format =
        ausGespeichertem<Videoformat>(einstellungen_->text(Rohwerte<Videoformat>::schluessel));
    const bool video = modus == Aufnahmemodus::video;
    const Pfad ordner = Automatik::ordner(*einstellungen_);
    const bool tasten = Automatik::tastenSpeichernIn(ordner);
    // The picker callbacks hold the settings weakly: they don't prolong their life, and a choice
    // made after the settings are gone is ignored.
    std::weak_ptr<Einstellungen> schwach = einstellungen_;

    modus_ = segmente<Aufnahmemodus>(
        QStringLiteral("Aufnahme"), modus, {Aufnahmemodus::bildschirmfoto, Aufnahmemodus::video},
        [](const Aufnahmemodus& m) {
            return m == Aufnahmemodus::video ? QStringLiteral("Video") : QStringLiteral("Bildschirmfoto");
        },
        {}, false,
        [schwach](const Aufnahmemodus& m) {
            if (auto e = schwach.lock())
                e->setze(QLatin1String(Rohwerte<Aufnahmemodus>::schluessel), rohwert(m));
        },
        this);
    modus_->setzeGestreckt(true);
    stapel_->addSpacing(2);
    stapel_->addWidget(modus_);
    stapel_->addSpacing(14);

    auto* zeilen = new Kasten(Farbe::wahl(Farbe::flaeche), 12, this);
    auto* zeilenStapel = new QVBoxLayout(zeilen);
    zeilenStapel->setContentsMargins(13, 4, 13, 4);
    zeilenStapel->setSpacing(0);
    for (Aufnahmeart art : {Aufnahmeart::auswahl, Aufnahmeart::fenster}) {
        // The line goes before every row but the first, so two rows get one line.
        if (!zeilen_.isEmpty()) {
            auto* linie = new Trennlinie(zeilen);
            zeilenStapel->addWidget(linie);
            trenner_ << linie;
        }
        auto* zeile = new AufnahmeZeile(art, video, tasten, zeilen);
        // `art` is captured by value because the loop variable is gone by the time of the click.
        connect(zeile, &QAbstractButton::clicked, this, [this, art] {
            if (nimmAuf_)
                nimmAuf_(art);
        });
        zeilenStapel->addWidget(zeile);
        zeilen_ << zeile;
    }
    stapel_->addWidget(zeilen);

    if (video) {
        stapel_->addSpacing(10);
        auto* zeile = new Kasten(Farbe::wahl(Farbe::flaeche), 12, this);
        auto* reihe = new QHBoxLayout(zeile);
        reihe->setContentsMargins(14, 12, 14, 12);
        reihe->setSpacing(12);
        reihe->addWidget(
            new Beschriftung(t(QStringLiteral("Format")), Schrift::name(), Farbe::wahl(Farbe::text), zeile));
        reihe->addStretch(1);
        format_ = segmente<Videoformat>(
            QStringLiteral("Format"), format, {Videoformat::video, Videoformat::gif},
            [](const Videoformat& f) {
                return f == Videoformat::gif ? QStringLiteral("GIF") : QStringLiteral("Video");
            },
            {}, true,
            [schwach](const Videoformat& f) {
                if (auto e = schwach.lock())
                    e->setze(QLatin1String(Rohwerte<Videoformat>::schluessel), rohwert(f));
            },
            zeile);
        reihe->addWidget(format_);
        formatzeile_ = zeile;
        stapel_->addWidget(zeile);
    }

    hinweis_ = new Beschriftung(aufnahmeHinweistext(video, tasten, ordner), Schrift::klein(),
                                Farbe::wahl(Farbe::textGedaempft), this);
    // The folder's name makes the hint longer than the one line of the keycaps' hint.
    if (video || !tasten)
        hinweis_->umbrechen();
    hinweis_->setContentsMargins(8, 12, 8, 6);
    stapel_->addWidget(hinweis_);
    // New children of a shown tab would appear only a turn later, after the panel took its height.
    for (int i = 0; i < stapel_->count(); ++i)
        if (QWidget* w = stapel_->itemAt(i)->widget())
            w->setVisible(true);
    // Rows come and go with the mode, so the surrounding layout has to ask for the size again.
    // This comes after the showing, since layouts skip hidden widgets.
    updateGeometry();
}

} // namespace zorvik
