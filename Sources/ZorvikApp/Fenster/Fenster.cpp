/*
 * Builds the panel and keeps it in step with the session and the settings. The selected tab lives
 * in the settings: the picker writes it there, and the change signal makes the panel show the
 * matching content, so a click and a change from elsewhere take the same path. Session signals
 * refresh the automation row and the header mark directly, while list and totals are refreshed
 * once per burst. Whatever alters the content ends in `passeAn`, which fits the height and
 * announces it. Dropped files go through `dateienAus` and `nimmDateien` to the session. Refreshes
 * have to run on the main thread.
 */
#include "Fenster/Fenster.hpp"

#include "Fenster/AufnahmeKnoepfe.hpp"
#include "Fenster/Liste.hpp"
#include "Fenster/Steuerung.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Segmente.hpp"
#include "Kit/Symbole.hpp"
#include "Kit/Zorviksymbol.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Verteilung.hpp"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace zorvik {

namespace {

// Each key serves for reading, and also for matching the change signal or for writing. Changing a
// string makes values already stored under the old one count as missing.
const QString automatikSchluessel = QStringLiteral("automatik");
const QString ordnerSchluessel = QStringLiteral("automatikOrdner");
const QString reiterSchluessel = QStringLiteral("reiter");

// Checked in builds with assertions; elsewhere Q_ASSERT compiles to nothing, so callers still have
// to keep to the main thread.
void imHauptfaden() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

bool automatikAn(const Einstellungen& einstellungen) {
    // With no stored value the automation counts as on.
    return einstellungen.wahrheit(automatikSchluessel).value_or(true);
}

// The product mark of the header: the automation's symbol in the text colour.
class Marke : public QWidget {
public:
    explicit Marke(QWidget* eltern) : QWidget(eltern) {
        setFixedSize(18, 18);
        connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    }
    void setzeAn(bool an) {
        an_ = an;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        const SymbolbildZeiger symbol = an_ ? Zorviksymbol::an() : Zorviksymbol::aus();
        // The image is requested for the current pixel ratio and text colour on each paint, so a
        // move to another screen or a theme change needs no cached state here.
        maler.drawImage(QRectF(0, 0, 18, 18),
                        symbol->bild(devicePixelRatioF(), Farbe::text.farbe(erscheinungFuer(this))));
    }

private:
    bool an_ = true;
};

} // namespace

// The cases are tested in order of precedence: switched off, then an error, then a missing folder,
// then normal watching. With the automation off and an error present, the line therefore says it
// is off and stays in the muted colour. Of these cases the error alone asks for the error colour.
Automatikstatus automatikStatus(bool an, const std::optional<QString>& fehler, bool ordnerFehlt,
                                const QString& ordnerPfad) {
    if (!an)
        return {t(QStringLiteral("Aus. Ablegen und Auswählen gehen weiter")), false};
    if (fehler)
        return {t(t(QStringLiteral("Nicht aktiv: %@"), {t(*fehler)})), true};
    // With no folder stored, the text names the standard folder.
    const Pfad ordner = ordnerPfad.isEmpty() ? Automatik::standardordner() : Pfad(ordnerPfad.toStdString());
    // Often a folder that never was (no Desktop on this system): the user has to pick another.
    if (ordnerFehlt)
        return {
            t(QStringLiteral("Den Ordner \"%@\" gibt es nicht. In den Einstellungen einen anderen wählen."),
              {Automatik::name(ordner)}),
            false};
    return {t(t(QStringLiteral("Neues %@, oberste Ebene"), {Automatik::ort(ordner)})), false};
}

QString automatikSymbol() {
    return QStringLiteral("display");
}

Reiter gespeicherterReiter(const Einstellungen& einstellungen) {
    // Reads the settings afresh on each call. Header and panel both go through here, so they agree
    // on the tab and on the fallback.
    return reiter(einstellungen.text(reiterSchluessel).value_or(QString())).value_or(Reiter::kompression);
}

Kopf::Kopf(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern)
    : QWidget(eltern), einstellungen_(std::move(einstellungen)) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(8, 4, 8, 2);
    reihe->setSpacing(8);
    auto* marke = new Marke(this);
    marke->setObjectName(QStringLiteral("marke"));
    reihe->addWidget(marke, 0, Qt::AlignVCenter);
    reihe->addWidget(
        new Beschriftung(t(QStringLiteral("Zorvik")), Schrift::titel(), Farbe::wahl(Farbe::text), this), 0,
        Qt::AlignVCenter);
    reihe->addStretch(1);
    // The picker's callback holds the settings weakly, so it does not keep them alive; once they
    // are gone a click stores nothing.
    std::weak_ptr<Einstellungen> schwach = einstellungen_;
    reiter_ = reiterWahl(
        true, rohwert(gespeicherterReiter(*einstellungen_)),
        [schwach](const QString& roh) {
            if (auto e = schwach.lock())
                e->setze(reiterSchluessel, roh);
        },
        this);
    reihe->addWidget(reiter_, 0, Qt::AlignVCenter);
    // `automatikWirkt` cannot be set yet at this point, so this first pass uses the stored switch.
    // Whoever sets the function has to call `aktualisiere` again, as the panel's constructor does.
    aktualisiere();
}

void Kopf::aktualisiere() {
    imHauptfaden();
    an_ = automatikWirkt ? automatikWirkt() : automatikAn(*einstellungen_);
    // `Marke` has no Q_OBJECT, so it is looked up as a plain widget by its object name and then
    // cast. The name must stay the one given in the constructor and belong to no other child, or
    // the cast is wrong.
    static_cast<Marke*>(findChild<QWidget*>(QStringLiteral("marke")))->setzeAn(an_);
    const Reiter gewaehlt = gespeicherterReiter(*einstellungen_);
    // The position in `alleReiter` is used as the segment index, so both orders have to match. The
    // picker is touched only when its selection differs from the stored tab.
    for (std::size_t i = 0; i < alleReiter.size(); ++i)
        if (alleReiter[i] == gewaehlt && reiter_->gewaehlt() != int(i))
            reiter_->setzeGewaehlt(int(i));
}

void Kopf::paintEvent(QPaintEvent*) {}

AutomatikZeile::AutomatikZeile(Sitzung& sitzung, QWidget* eltern)
    : Kasten(Farbe::wahl(Farbe::flaeche), 12, eltern), sitzung_(&sitzung) {
    setMinimumHeight(36);
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(12, 8, 12, 8);
    reihe->setSpacing(12);
    symbol_ = new Symbolkachel(automatikSymbol(), this);
    reihe->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* texte = new QVBoxLayout;
    texte->setSpacing(0);
    texte->addWidget(
        new Beschriftung(t(QStringLiteral("Automatik")), Schrift::name(), Farbe::wahl(Farbe::text), this));
    status_ = new Beschriftung({}, Schrift::klein(), Farbe::wahl(Farbe::textGedaempft), this);
    status_->umbrechen();
    texte->addWidget(status_);
    reihe->addLayout(texte, 1);
    schalter_ = new Schalter(QStringLiteral("Automatik"), this);
    reihe->addWidget(schalter_, 0, Qt::AlignVCenter);
    // `clicked` and not `toggled`: `aktualisiere` calls `setChecked`, which emits `toggled`.
    // Listening to that would write the corrected switch position back into the settings.
    connect(schalter_, &QAbstractButton::clicked, this, [this](bool an) {
        if (!sitzung_)
            return;
        sitzung_->einstellungen()->setze(automatikSchluessel, an);
        // Turned on while its folder is missing, the setting stays as it was and the switch goes back.
        aktualisiere();
    });
    aktualisiere();
}

void AutomatikZeile::aktualisiere() {
    imHauptfaden();
    if (!sitzung_)
        return;
    const Einstellungen& einstellungen = *sitzung_->einstellungen();
    const bool an = automatikAn(einstellungen);
    // The general automation error goes before the read error; when both are set, the read error
    // is not shown.
    const std::optional<QString> fehler =
        sitzung_->automatikFehler() ? sitzung_->automatikFehler() : sitzung_->automatikLesefehler();
    const Automatikstatus status = automatikStatus(an, fehler, sitzung_->automatikOrdnerFehlt(),
                                                   einstellungen.text(ordnerSchluessel).value_or(QString()));
    status_->setText(status.text);
    status_->setzeFarbe(status.fehlerfarbe ? Farbe::wahl(Farbe::Chips::fehler.textfarbe)
                                           : Farbe::wahl(Farbe::textGedaempft));
    // A watched folder that is missing leaves the automation idle: the switch shows what it does.
    const bool ordnerFehlt = sitzung_->automatikOrdnerFehlt();
    // The tile dims in more cases than the switch turns off. With the setting on, the folder
    // present and an error reported, the tile is dimmed but the switch stays on, since the user's
    // choice still stands. With the folder missing both show off.
    gedimmt_ = !an || fehler.has_value() || ordnerFehlt;
    symbol_->setzeGedimmt(gedimmt_);
    schalter_->setChecked(an && !ordnerFehlt);
}

Ablagezeile::Ablagezeile(std::function<void()> waehle, QWidget* eltern)
    : Kasten(Farbe::wahl(Farbe::flaeche), 12, eltern) {
    setMinimumHeight(56 + 8);
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(4 + 8, 4, 4 + 8, 4);
    reihe->setSpacing(8);
    auto* text = new Beschriftung(t(QStringLiteral("Dateien hierher ziehen")), Schrift::klein(),
                                  Farbe::wahl(Farbe::textGedaempft), this);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    reihe->addWidget(text, 1);
    knopf_ = new Kartenknopf(QString::fromUtf8("Dateien wählen …"), false, false, this);
    // The function is moved into the connection, which ends with the row. An empty function makes
    // the click do nothing.
    connect(knopf_, &QAbstractButton::clicked, this, [waehle = std::move(waehle)] {
        if (waehle)
            waehle();
    });
    reihe->addWidget(knopf_, 0, Qt::AlignVCenter);
}

Fuss::Fuss(std::function<void()> einstellungen, std::function<void()> beenden, QWidget* eltern)
    : QWidget(eltern) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(8, 0, 8, 4);
    auto* links = new Textknopf(QStringLiteral("Einstellungen"), Schrift::fuss(),
                                Farbe::wahl(Farbe::textGedaempft), this);
    auto* rechts =
        new Textknopf(QStringLiteral("Beenden"), Schrift::fuss(), Farbe::wahl(Farbe::textGedaempft), this);
    connect(links, &QAbstractButton::clicked, this, [a = std::move(einstellungen)] {
        if (a)
            a();
    });
    connect(rechts, &QAbstractButton::clicked, this, [a = std::move(beenden)] {
        if (a)
            a();
    });
    reihe->addWidget(links);
    reihe->addStretch(1);
    reihe->addWidget(rechts);
}

// The order in which the parts are added is their order on screen. The children take the session
// by reference, while this view keeps a QPointer, so a refresh that comes after the session's end
// returns without touching it.
Kompressionsreiter::Kompressionsreiter(Sitzung& sitzung, QWidget* eltern)
    : QWidget(eltern), sitzung_(&sitzung) {
    auto* stapel = new QVBoxLayout(this);
    stapel->setContentsMargins(0, 0, 0, 0);
    stapel->setSpacing(8);
    automatik_ = new AutomatikZeile(sitzung, this);
    stapel->addWidget(automatik_);
    journalfehler_ =
        new Beschriftung({}, Schrift::klein(), Farbe::wahl(Farbe::Chips::fehler.textfarbe), this);
    journalfehler_->umbrechen();
    journalfehler_->setContentsMargins(8, 0, 8, 0);
    stapel->addWidget(journalfehler_);
    summe_ = new Summe(this);
    stapel->addWidget(summe_);
    liste_ = new Liste(sitzung, this);
    stapel->addWidget(liste_);
    QPointer<Sitzung> s(&sitzung);
    ablage_ = new Ablagezeile(
        [s] {
            if (s)
                s->waehle();
        },
        this);
    stapel->addWidget(ablage_);

    // These signals can come in quick succession, so they go through the delayed refresh. The
    // automation signals below refresh their one row at once, without rebuilding the list.
    for (auto signal : {&Sitzung::alleGeaendert, &Sitzung::heuteGeaendert, &Sitzung::stapelGeaendert,
                        &Sitzung::journalFehlerGeaendert})
        connect(&sitzung, signal, this, &Kompressionsreiter::planeAktualisierung);
    for (auto signal : {&Sitzung::automatikFehlerGeaendert, &Sitzung::automatikLesefehlerGeaendert,
                        &Sitzung::automatikOrdnerFehltGeaendert})
        connect(&sitzung, signal, automatik_, &AutomatikZeile::aktualisiere);
    // The settings are shared and can outlive this view. With the row as context object, the
    // connection ends when the row is destroyed, so the captured `this` is not used afterwards.
    connect(sitzung.einstellungen().get(), &Einstellungen::geaendert, automatik_,
            [this](const QString& schluessel) {
                if (schluessel == automatikSchluessel || schluessel == ordnerSchluessel)
                    automatik_->aktualisiere();
            });
    aktualisiere();
}

void Kompressionsreiter::planeAktualisierung() {
    // Once for a burst of changes: every file of a batch changes the session as it starts and as it ends.
    if (faellig_)
        return;
    faellig_ = true;
    // A zero timer runs once control is back in the event loop: ten signals in one turn give one
    // refresh. With `this` as context, a pending call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a change raised during it can schedule another one
        // and is not lost.
        faellig_ = false;
        aktualisiere();
    });
}

void Kompressionsreiter::aktualisiere() {
    imHauptfaden();
    if (!sitzung_)
        return;
    const std::optional<QString>& fehler = sitzung_->journalFehler();
    journalfehler_->setText(fehler ? t(*fehler) : QString());
    journalfehler_->setVisible(fehler.has_value());
    const QList<Eintrag> eintraege = sitzung_->eintraege();
    std::optional<double> fortschritt;
    // The progress of the first running entry in list order goes to the totals card; further
    // running entries are not looked at. Without one the value stays empty.
    for (const Eintrag& e : eintraege)
        if (std::holds_alternative<zustand::Laeuft>(e.zustand)) {
            fortschritt = e.fortschritt;
            break;
        }
    summe_->setze(sitzung_->heute(), sitzung_->stapel(), fortschritt);
    liste_->aktualisiere();
    // List and drop row exclude each other: the row shows while there are no entries. Files can
    // still be dropped when it is hidden, because the panel itself takes them.
    liste_->setVisible(!eintraege.isEmpty());
    ablage_->setVisible(eintraege.isEmpty());
}

Fenster::Fenster(Aufbau aufbau, QWidget* eltern) : ZorvikGrund(18, eltern), aufbau_(std::move(aufbau)) {
    // The session is required, and the next line already dereferences it. The functions in
    // `aufbau` may be left empty where their receiver checks for that, as the footer does.
    Q_ASSERT(aufbau_.sitzung);
    einstellungen_ = aufbau_.sitzung->einstellungen();
    setAcceptDrops(true);
    setFixedWidth(breite);
    stapel_ = new QVBoxLayout(this);
    stapel_->setContentsMargins(8, 8, 8, 8);
    stapel_->setSpacing(8);
    kopf_ = new Kopf(einstellungen_, this);
    QPointer<Sitzung> wirkt(aufbau_.sitzung);
    // Once the session is gone this reports false, so the mark shows the automation as off.
    kopf_->automatikWirkt = [wirkt] { return wirkt && wirkt->automatikWirkt(); };
    for (auto signal : {&Sitzung::automatikFehlerGeaendert, &Sitzung::automatikLesefehlerGeaendert,
                        &Sitzung::automatikOrdnerFehltGeaendert})
        connect(aufbau_.sitzung, signal, kopf_, &Kopf::aktualisiere);
    // Repeats the refresh from the header's constructor, now that the mark can ask the session
    // instead of the stored switch.
    kopf_->aktualisiere();
    stapel_->addWidget(kopf_);
    hinweis_ = new Kasten(Farbe::wahl(Farbe::flaeche), 12, this);
    hinweis_->setObjectName(QStringLiteral("hinweis"));
    auto* hinweisTexte = new QVBoxLayout(hinweis_);
    hinweisTexte->setContentsMargins(12, 8, 12, 8);
    hinweisTexte->setSpacing(0);
    hinweisTitel_ = new Beschriftung({}, Schrift::name(), Farbe::wahl(Farbe::text), hinweis_);
    hinweisText_ = new Beschriftung({}, Schrift::klein(), Farbe::wahl(Farbe::textGedaempft), hinweis_);
    hinweisText_->umbrechen();
    hinweisTexte->addWidget(hinweisTitel_);
    hinweisTexte->addWidget(hinweisText_);
    hinweis_->hide();
    stapel_->addWidget(hinweis_);
    kompression_ = new Kompressionsreiter(*aufbau_.sitzung, this);
    aufnahme_ = new AufnahmeKnoepfe(aufbau_.nimmAuf, einstellungen_, this);
    inhalte_[Reiter::kompression] = kompression_;
    inhalte_[Reiter::aufnahme] = aufnahme_;
    // Both built-in tabs start hidden; `zeigeReiter` at the end of the constructor shows the
    // stored one. Registering them in `inhalte_` also keeps `inhalt` from looking for a builder
    // for them.
    for (auto& [r, w] : inhalte_) {
        w->hide();
        stapel_->addWidget(w);
    }
    inhaltIndex_ = stapel_->count();
    fuss_ = new Fuss(aufbau_.einstellungen, aufbau_.beenden, this);
    stapel_->addWidget(fuss_);

    // Invisible, takes no room: only its shortcut acts, in every tab.
    auto* waehle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    // Window scope lets the shortcut act wherever the focus is within the window.
    waehle->setContext(Qt::WindowShortcut);
    QPointer<Sitzung> sitzung(aufbau_.sitzung);
    connect(waehle, &QShortcut::activated, this, [sitzung] {
        if (sitzung)
            sitzung->waehle();
    });

    // A click in the picker arrives here as a changed setting. The header is refreshed as well,
    // because the tab may have been changed from elsewhere and the picker then has to follow.
    connect(einstellungen_.get(), &Einstellungen::geaendert, this, [this](const QString& schluessel) {
        if (schluessel == reiterSchluessel) {
            zeigeReiter();
            kopf_->aktualisiere();
        } else if (schluessel == automatikSchluessel) {
            kopf_->aktualisiere();
        }
    });
    zeigeReiter();
}

// Content already built for the tab, placeholder or real, is deleted so that `inhalt` builds it
// anew with the new builder. The two built-in tabs are exempt, since `kompression_` and
// `aufnahme_` keep pointing at their widgets; a builder set for one of them is stored but not
// used. The closing `zeigeReiter` builds the new content at once if its tab is the selected one.
void Fenster::setzeReiterbau(Reiter reiter, Reiterbau bau) {
    baue_[reiter] = std::move(bau);
    auto it = inhalte_.find(reiter);
    if (it != inhalte_.end() && reiter != Reiter::kompression && reiter != Reiter::aufnahme) {
        delete it->second;
        inhalte_.erase(it);
    }
    zeigeReiter();
}

void Fenster::setzeUpdatezeile(QWidget* zeile) {
    // The QPointer becomes null if the row was destroyed elsewhere, and deleting null does
    // nothing. Deleting a widget also takes it out of the layout.
    delete updatezeile_;
    updatezeile_ = zeile;
    if (zeile) {
        zeile->setParent(this);
        // Index 0 is the header, so the row lands directly below it and above the note card.
        stapel_->insertWidget(1, zeile);
        zeile->show();
    }
    passeAn();
}

void Fenster::setzeHinweis(const QString& titel, const QString& text) {
    imHauptfaden();
    hinweisTitel_->setText(titel);
    hinweisText_->setText(text);
    // Visibility depends on the title alone: a text without a title stays hidden.
    hinweis_->setVisible(!titel.isEmpty());
    passeAn();
}

// Looks in the cache first, then asks the builder, then falls back to a placeholder. The
// placeholder is cached like real content, so a builder set later takes effect only because
// `setzeReiterbau` removes it. A builder that returns null also leads to the placeholder.
QWidget* Fenster::inhalt(Reiter reiter) {
    auto it = inhalte_.find(reiter);
    if (it != inhalte_.end())
        return it->second;
    QWidget* neu = nullptr;
    if (auto bau = baue_.find(reiter); bau != baue_.end() && bau->second)
        neu = bau->second(this);
    if (!neu) {
        // Until the tab's own view is set.
        neu = new Kasten(Farbe::wahl(Farbe::flaeche), 12, this);
        neu->setMinimumHeight(120);
        neu->setObjectName(QStringLiteral("platzhalter"));
    }
    neu->hide();
    // Placed by the footer's current position, since an update row or other tabs shift the
    // indices.
    stapel_->insertWidget(stapel_->indexOf(fuss_), neu);
    inhalte_[reiter] = neu;
    return neu;
}

void Fenster::zeigeReiter() {
    imHauptfaden();
    reiter_ = gespeicherterReiter(*einstellungen_);
    // Fetched before the loop, because `inhalt` may add a new entry to `inhalte_`. The loop then
    // shows this one widget and hides the others.
    QWidget* sichtbar = inhalt(reiter_);
    for (auto& [r, w] : inhalte_)
        w->setVisible(w == sichtbar);
    passeAn();
}

void Fenster::nimmDateien(const QList<Pfad>& dateien) {
    imHauptfaden();
    if (aufbau_.sitzung)
        verteile(*aufbau_.sitzung, dateien);
}

QList<Pfad> Fenster::dateienAus(const QMimeData* daten) {
    QList<Pfad> dateien;
    if (!daten)
        return dateien;
    for (const QUrl& url : daten->urls())
        if (url.isLocalFile())
            dateien << Pfad(QFile::encodeName(url.toLocalFile()).toStdString());
    return dateien;
}

// The argument is ignored because the column has one fixed width. The layout answers with a
// negative number when no item's height depends on the width; its size hint is used then.
int Fenster::heightForWidth(int) const {
    const int hoehe = layout()->totalHeightForWidth(breite);
    return hoehe >= 0 ? hoehe : layout()->totalSizeHint().height();
}

QSize Fenster::sizeHint() const {
    return {breite, heightForWidth(breite)};
}

bool Fenster::event(QEvent* ereignis) {
    // The base class handles the event first, so the height is measured afterwards. A layout
    // request comes when a child's size hint or visibility changes, such as a status text that
    // wraps onto another line.
    const bool ergebnis = ZorvikGrund::event(ereignis);
    if (ereignis->type() == QEvent::LayoutRequest)
        passeAn();
    return ergebnis;
}

void Fenster::passeAn() {
    const int hoehe = heightForWidth(breite);
    // The comparison ends the cycle in which a resize triggers a further layout request. Going
    // from 420 to 500 sets the height and emits 340 by 500 once; the next pass finds 500 equal and
    // does nothing.
    if (hoehe != height() || width() != breite) {
        setFixedHeight(hoehe);
        emit groesseGeaendert(QSize(breite, hoehe));
    }
}

void Fenster::dragEnterEvent(QDragEnterEvent* ereignis) {
    // Tests just for the presence of URLs. A drag of web links is therefore accepted here, and
    // `dateienAus` sorts them out at the drop.
    if (ereignis->mimeData()->hasUrls())
        ereignis->acceptProposedAction();
}

// Qt asks again while the pointer moves, so the same test is repeated to keep the drag accepted.
void Fenster::dragMoveEvent(QDragMoveEvent* ereignis) {
    if (ereignis->mimeData()->hasUrls())
        ereignis->acceptProposedAction();
}

void Fenster::dropEvent(QDropEvent* ereignis) {
    // Always accepted: the session decides what it can use.
    const QList<Pfad> dateien = dateienAus(ereignis->mimeData());
    ereignis->acceptProposedAction();
    // The list may be empty, for example after a drop of web links alone; it is passed on all the
    // same.
    nimmDateien(dateien);
}

} // namespace zorvik
