/*
 * Turns the session's entries into rows with thumbnail, status, chip and buttons, and today's
 * balance or the running batch into a summary. Free functions first work out texts, chips and
 * buttons as plain values; the widgets then compare or display them. Liste keeps its rows by entry
 * id and reuses them across updates, while a click travels from the row's signal through
 * fuehreAus() to the session. Updates that arrive while the window is hidden only set veraltet_,
 * and the rows are built on the next show or by bereite(). Updating happens on the main thread.
 */
#include "Fenster/Liste.hpp"

#include "Fenster/Fenster.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Vorschau.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Video/Video.hpp"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QHideEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace zorvik {

namespace {

// Widgets may only be touched on the thread of the application object. Q_ASSERT checks this in
// debug builds; release builds normally leave it out.
void imHauptfaden() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

QString zahl(std::int64_t wert) {
    return QString::number(wert);
}

// vorher − nachher, held at the 64-bit limits instead of overflowing.
std::int64_t gespart(std::int64_t vorher, std::int64_t nachher) {
    // The result may be negative: 100 before and 120 after give −20. Only a difference that does
    // not fit into 64 bits goes on to the limits below.
    std::int64_t ergebnis = 0;
    if (!__builtin_sub_overflow(vorher, nachher, &ergebnis))
        return ergebnis;
    // Subtracting a negative number can only overflow upwards, subtracting a positive one only
    // downwards, so the sign of nachher picks the limit: the smallest value minus 1 stays the
    // smallest value.
    return nachher < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The chip's word: as written in German, else translated with a capital first letter.
QString chipwort(const QString& wort) {
    if (Sprache::aktuell() == QLatin1String("de"))
        return wort;
    // An empty translation has no first letter, so the length is checked before the letter is
    // replaced.
    QString text = t(wort);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

// Without a batch the summary tells today's balance and leaves anteil unset, which makes Summe
// hide the bar. With a batch it tells the progress and leaves ersparnis unset.
Summentexte summentexte(const Bilanz& heute, const std::optional<Stapel>& stapel,
                        std::optional<double> fortschritt) {
    Summentexte s;
    if (!stapel) {
        s.titel = t(QStringLiteral("HEUTE GESPART"));
        s.gross = t(Groesse::text(gespart(heute.vorher, heute.nachher)));
        // With nothing counted before, there is no saving to name; the field stays unset and its
        // label hidden.
        if (heute.vorher > 0)
            s.ersparnis = t(Groesse::ersparnis(heute.vorher, heute.nachher));
        if (heute.fertig < 1)
            s.zeile = t(QStringLiteral("Noch nichts verkleinert"));
        else
            s.zeile = t(t(QString::fromUtf8("%@ von %@ · %@ → %@"),
                          {zahl(heute.verkleinert), zahl(heute.fertig), Groesse::text(heute.vorher),
                           Groesse::text(heute.nachher)}));
        return s;
    }
    // Skipped and failed entries do not count as work: 10 in all, 2 skipped and 1 failed leave 7.
    // At least 1 remains, because the share below is divided by n.
    const int n = std::max(1, stapel->gesamt - stapel->uebersprungen - stapel->fehler);
    s.titel = t(QStringLiteral("WIRD VERKLEINERT"));
    // Names the entry being worked on, so one more than is finished: 3 done of 7 reads as 4 of 7.
    // After the last one the number stays at 7 and does not become 8.
    s.gross = t(t(QStringLiteral("%@ von %@"), {zahl(std::min(n, stapel->fertig + 1)), zahl(n)}));
    QStringList teile;
    if (stapel->uebersprungen > 0)
        teile << t(QString::fromUtf8("%@ übersprungen"), {zahl(stapel->uebersprungen)});
    if (stapel->fehler > 0)
        teile << t(QStringLiteral("%@ Fehler"), {zahl(stapel->fehler)});
    s.zeile = t(teile.isEmpty() ? QString::fromUtf8("läuft") : teile.join(QString::fromUtf8(" · ")));
    // The running entry counts with its own fraction: 3 finished and a progress of 0.5 give 3.5 /
    // 7 = 0.5. Without a known progress it counts as 0.
    s.anteil = (stapel->fertig + fortschritt.value_or(0)) / double(n);
    return s;
}

// The text comes back translated, the colours as a pointer to a shared palette, which lets
// Zeile::setze() compare two chips cheaply by address.
Chipangabe chipangabe(const Zustand& zustand) {
    // The branch is chosen at compile time for each state. The last one takes whatever the others
    // leave, so a state newly added to the variant would compile and appear as paused.
    return std::visit(
        [](const auto& z) -> Chipangabe {
            using T = std::decay_t<decltype(z)>;
            if constexpr (std::is_same_v<T, zustand::Verkleinert> || std::is_same_v<T, zustand::Aufgenommen>)
                return {QStringLiteral("checkmark"), t(Groesse::ersparnis(z.vorher, z.nachher)),
                        &Farbe::Chips::verkleinert, true};
            else if constexpr (std::is_same_v<T, zustand::OrtEntfernt>)
                return {QStringLiteral("location.slash"), chipwort(QStringLiteral("Ort entfernt")),
                        &Farbe::Chips::neutral};
            else if constexpr (std::is_same_v<T, zustand::SchonKomprimiert>)
                return {QStringLiteral("equal.circle"), chipwort(QStringLiteral("schon komprimiert")),
                        &Farbe::Chips::neutral};
            else if constexpr (std::is_same_v<T, zustand::Uebersprungen>)
                return {QStringLiteral("minus.circle"), chipwort(QString::fromUtf8("übersprungen")),
                        &Farbe::Chips::neutral};
            else if constexpr (std::is_same_v<T, zustand::Fehler>)
                return {QStringLiteral("exclamationmark.triangle"), chipwort(QStringLiteral("Fehler")),
                        &Farbe::Chips::fehler};
            else if constexpr (std::is_same_v<T, zustand::Wartet>)
                return {QStringLiteral("clock"), chipwort(QStringLiteral("wartet")), &Farbe::Chips::neutral};
            else if constexpr (std::is_same_v<T, zustand::Laeuft>)
                return {QStringLiteral("arrow.triangle.2.circlepath"), chipwort(QString::fromUtf8("läuft")),
                        &Farbe::Chips::laeuft};
            else
                return {QStringLiteral("pause.circle"), chipwort(QStringLiteral("pausiert")),
                        &Farbe::Chips::neutral};
        },
        zustand);
}

// A failed undo shows the error chip although the entry keeps its state, and zeilenknoepfe() goes
// by that state, so a shrunk row still offers the undo again.
Chipangabe chipangabe(const Eintrag& eintrag) {
    if (eintrag.rueckgaengigFehler)
        return chipangabe(zustand::Fehler{});
    return chipangabe(eintrag.zustand);
}

// The palette pointer is dereferenced without a check, so an angabe must carry one; those from
// chipangabe() do.
Chip* baueChip(const Chipangabe& angabe, QWidget* eltern) {
    return new Chip(angabe.symbol, angabe.text, *angabe.farben, angabe.zahl, eltern);
}

// Titles are returned in German and not translated, and an empty result means a row without
// buttons. The order here is the order in the row.
std::vector<Eintragsknopf> zeilenknoepfe(const Eintrag& eintrag) {
    // Compares the extension without its dot and in lower case: ".MP4" becomes "mp4". It is asked
    // only for a running entry, as only running videos get buttons.
    const auto video = [&] {
        const QString endung = QString::fromStdString(eintrag.datei.extension().string()).mid(1).toLower();
        return Video::endungen().count(endung) > 0;
    };
    const Eintragsknopf abbrechen{QStringLiteral("Abbrechen"), QStringLiteral("xmark"), false, true,
                                  Zeilenaktion::abbrechen};
    // In the error branch the reason is compared as text, so rewording it where it is set would
    // bring the retry button back for an unclear swap.
    return std::visit(
        [&](const auto& z) -> std::vector<Eintragsknopf> {
            using T = std::decay_t<decltype(z)>;
            if constexpr (std::is_same_v<T, zustand::Verkleinert> || std::is_same_v<T, zustand::OrtEntfernt>)
                return {{eintrag.rueckgaengigFehler ? QString::fromUtf8("Rückgängig erneut")
                                                    : QString::fromUtf8("Rückgängig"),
                         QStringLiteral("arrow.uturn.backward"), true, false, Zeilenaktion::rueckgaengig}};
            else if constexpr (std::is_same_v<T, zustand::Fehler>) {
                // A swap left open or never clear must not be tried again blindly.
                if (eintrag.offenImJournal ||
                    z.grund == QStringLiteral("Tausch nicht eindeutig, nichts angefasst"))
                    return {};
                return {{QStringLiteral("Erneut"), {}, false, false, Zeilenaktion::erneut}};
            } else if constexpr (std::is_same_v<T, zustand::Wartet>)
                return {{QStringLiteral("Entfernen"), {}, false, false, Zeilenaktion::entfernen}};
            else if constexpr (std::is_same_v<T, zustand::Laeuft>) {
                if (!video())
                    return {};
                return {{QStringLiteral("Pausieren"), QStringLiteral("pause.fill"), false, true,
                         Zeilenaktion::pausieren},
                        abbrechen};
            } else if constexpr (std::is_same_v<T, zustand::Pausiert>)
                return {{QStringLiteral("Fortsetzen"), QStringLiteral("play.fill"), false, true,
                         Zeilenaktion::fortsetzen},
                        abbrechen};
            else
                return {};
        },
        eintrag.zustand);
}

// The labels start empty and are filled by setze(). The height is fixed to what the visible parts
// need, the width takes what is offered.
Summe::Summe(QWidget* eltern) : Kasten(Farbe::wahl(Farbe::flaeche), 12, eltern) {
    auto* stapel = new QVBoxLayout(this);
    stapel->setContentsMargins(12, 12, 12, 12);
    stapel->setSpacing(4);
    QFont label = Schrift::label();
    label.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    titel_ = new Beschriftung({}, label, Farbe::wahl(Farbe::textGedaempft), this);
    stapel->addWidget(titel_);
    auto* reihe = new QHBoxLayout;
    reihe->setSpacing(8);
    QFont summe = Schrift::summe();
    summe.setLetterSpacing(QFont::AbsoluteSpacing, -0.84);
    gross_ = new Beschriftung({}, summe, Farbe::wahl(Farbe::text), this);
    ersparnis_ = new Beschriftung({}, Schrift::zahlGross(), Farbe::wahl(Farbe::erfolg), this);
    reihe->addWidget(gross_, 0, Qt::AlignBaseline);
    reihe->addWidget(ersparnis_, 0, Qt::AlignBaseline);
    reihe->addStretch(1);
    stapel->addLayout(reihe);
    zeile_ = new Beschriftung({}, Schrift::zahl(), Farbe::wahl(Farbe::textGedaempft), this);
    stapel->addWidget(zeile_);
    // The bar sits in a holder with its margin, so hiding the holder removes the gap above the bar
    // as well.
    balkenPlatz_ = new QWidget(this);
    auto* platz = new QVBoxLayout(balkenPlatz_);
    platz->setContentsMargins(0, 4, 0, 0);
    balken_ = new Balken(0, 4, Farbe::wahl(Farbe::lauf), balkenPlatz_);
    platz->addWidget(balken_);
    stapel->addWidget(balkenPlatz_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Fields that summentexte() left unset hide their widgets and are emptied too, so no old saving or
// bar position remains from the state before.
void Summe::setze(const Bilanz& heute, const std::optional<Stapel>& stapel,
                  std::optional<double> fortschritt) {
    imHauptfaden();
    const Summentexte s = summentexte(heute, stapel, fortschritt);
    titel_->setText(s.titel);
    gross_->setText(s.gross);
    ersparnis_->setText(s.ersparnis.value_or(QString()));
    ersparnis_->setVisible(s.ersparnis.has_value());
    zeile_->setText(s.zeile);
    balkenPlatz_->setVisible(s.anteil.has_value());
    balken_->setzeAnteil(s.anteil.value_or(0));
}

// Builds the fixed parts only; the chip and the buttons are made in setze(), which also serves
// later updates.
Zeile::Zeile(const Eintrag& eintrag, QWidget* eltern) : QWidget(eltern), eintrag_(eintrag) {
    setMinimumHeight(Liste::zeilenhoehe);
    setAttribute(Qt::WA_Hover);
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(4, 4, 8, 4);
    reihe->setSpacing(12);
    vorschau_ = new Vorschau(eintrag.gezeigt(), 44, 8, true, this);
    reihe->addWidget(vorschau_, 0, Qt::AlignVCenter);

    auto* mitte = new QVBoxLayout;
    mitte->setSpacing(2);
    name_ = new Beschriftung({}, Schrift::name(), Farbe::wahl(Farbe::text), this);
    // The label's own text width is ignored by the layout, so a long file name cannot widen the
    // row.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_ = new Beschriftung({}, Schrift::zahl(), Farbe::wahl(Farbe::textGedaempft), this);
    status_->umbrechen();
    mitte->addStretch(1);
    mitte->addWidget(name_);
    mitte->addWidget(status_);
    auto* balkenPlatz = new QWidget(this);
    auto* platz = new QVBoxLayout(balkenPlatz);
    platz->setContentsMargins(0, 2, 0, 0);
    balken_ = new Balken(0, 3, Farbe::wahl(Farbe::lauf), balkenPlatz);
    platz->addWidget(balken_);
    mitte->addWidget(balkenPlatz);
    mitte->addStretch(1);
    reihe->addLayout(mitte, 1);

    // Two stretches frame this column and centre what lies between them. setze() inserts chip and
    // buttons in front of the last stretch and counts on both being there.
    rechts_ = new QVBoxLayout;
    rechts_->setSpacing(4);
    rechts_->addStretch(1);
    reihe->addLayout(rechts_, 0);
    rechts_->addStretch(1);
    // Last, because it writes to the labels, the bar and the column created above.
    setze(eintrag);
}

// Texts and progress are written on each call; thumbnail, chip and buttons only when their own
// data differ, so frequent progress updates leave them alone.
void Zeile::setze(const Eintrag& eintrag) {
    imHauptfaden();
    eintrag_ = eintrag;
    if (vorschau_->datei() != eintrag.gezeigt())
        vorschau_->setzeDatei(eintrag.gezeigt());
    const QString name = QString::fromStdString(eintrag.gezeigt().filename().string());
    name_->setToolTip(name);
    // One line, shortened in the middle to the width the row leaves.
    name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(40, name_->width())));
    // The label may hold a shortened text, so the whole name is kept beside it; paintEvent()
    // shortens it afresh once the real width is known.
    name_->setProperty("ganzerName", name);
    status_->setText(t(eintrag.zeile()));
    const bool inArbeit = std::holds_alternative<zustand::Laeuft>(eintrag.zustand) ||
                          std::holds_alternative<zustand::Pausiert>(eintrag.zustand);
    // The holder is switched, not the bar, so its margin goes too. A running entry without a known
    // progress shows no bar.
    balken_->parentWidget()->setVisible(inArbeit && eintrag.fortschritt.has_value());
    balken_->setzeAnteil(eintrag.fortschritt.value_or(0));

    // Only what changed is replaced: a button rebuilt between press and release loses the click.
    const Chipangabe angabe = chipangabe(eintrag);
    if (!chip_ || angabe.symbol != chipAngabe_.symbol || angabe.text != chipAngabe_.text ||
        angabe.farben != chipAngabe_.farben || angabe.zahl != chipAngabe_.zahl) {
        if (chip_) {
            rechts_->removeWidget(chip_);
            chip_->hide();
            chip_->deleteLater();
        }
        chipAngabe_ = angabe;
        chip_ = baueChip(angabe, this);
        // The chip belongs above the buttons. With a button row the column counts 3 items, 3 − 1 −
        // 1 = 1; without one it counts 2, 2 − 1 = 1: right behind the first stretch both times.
        rechts_->insertWidget(rechts_->count() - 1 - (knopfreihe_ ? 1 : 0), chip_, 0, Qt::AlignRight);
    }
    std::vector<Eintragsknopf> knopfangaben = zeilenknoepfe(eintrag);
    if (knopfreihe_ && knopfangaben == knopfAngaben_)
        return;
    if (knopfreihe_) {
        // Later: one of its buttons may be what changed the entry.
        rechts_->removeWidget(knopfreihe_);
        knopfreihe_->hide();
        knopfreihe_->deleteLater();
    }
    // The new description is stored for the comparison on the next call, and the loop below reads
    // it from the member, since the local one is moved from.
    knopfAngaben_ = std::move(knopfangaben);
    knopfreihe_ = new QWidget(this);
    auto* knoepfe = new QHBoxLayout(knopfreihe_);
    knoepfe->setContentsMargins(0, 0, 0, 0);
    knoepfe->setSpacing(4);
    for (const Eintragsknopf& angabe : knopfAngaben_) {
        auto* knopf =
            new Knopf(angabe.titel, angabe.symbol, Farbe::wahl(Farbe::tag),
                      angabe.gedaempft ? Farbe::wahl(Farbe::textGedaempft) : Farbe::wahl(Farbe::text),
                      angabe.nurSymbol, knopfreihe_);
        if (angabe.nurSymbol)
            knopf->setToolTip(t(angabe.titel));
        // Every shrunk row has one: the file's name tells them apart for assistive technology.
        if (angabe.aktion == Zeilenaktion::rueckgaengig)
            knopf->setAccessibleName(t(eintrag.rueckgaengigFehler ? QString::fromUtf8("Rückgängig erneut: %@")
                                                                  : QString::fromUtf8("Rückgängig: %@"),
                                       {name}));
        // The action is copied into the handler, as the stored descriptions may be replaced later.
        // The id is read at the click and so belongs to the entry the row shows then.
        connect(knopf, &QAbstractButton::clicked, this,
                [this, a = angabe.aktion] { emit aktion(a, eintrag_.id); });
        knoepfe->addWidget(knopf);
    }
    // An empty row is hidden but stays in the column, so the position worked out for the chip
    // still holds, and the next equal update returns early.
    knopfreihe_->setVisible(knoepfe->count() > 0);
    rechts_->insertWidget(rechts_->count() - 1, knopfreihe_, 0, Qt::AlignRight);
}

// Looks only inside the present button row; a replaced one that still waits for its deletion is
// not found.
QList<QAbstractButton*> Zeile::knoepfe() const {
    return knopfreihe_ ? knopfreihe_->findChildren<QAbstractButton*>() : QList<QAbstractButton*>{};
}

void Zeile::paintEvent(QPaintEvent*) {
    // The width is often not final when setze() runs, so the name is fitted again here.
    if (name_->width() > 0) {
        const QString name = name_->property("ganzerName").toString();
        const QString gekuerzt = name_->fontMetrics().elidedText(name, Qt::ElideMiddle, name_->width());
        // Setting a text asks for another repaint. Without the comparison each painting would
        // cause the next.
        if (gekuerzt != name_->text())
            name_->setText(gekuerzt);
    }
    if (!ueber_)
        return;
    zeichneMarkierung(this);
}

void Zeile::enterEvent(QEnterEvent*) {
    ueber_ = true;
    update();
}

void Zeile::leaveEvent(QEvent*) {
    ueber_ = false;
    update();
}

// Rows are not necessarily made here: the call at the end only marks the list as stale while its
// window is not visible.
Liste::Liste(Sitzung& sitzung, QWidget* eltern)
    : Kasten(Farbe::wahl(Farbe::flaeche), 12, eltern), sitzung_(&sitzung) {
    auto* aussen = new QVBoxLayout(this);
    aussen->setContentsMargins(4, 4, 4, 4);
    aussen->setSpacing(0);
    rolle_ = new QScrollArea(this);
    rolle_->setFrameShape(QFrame::NoFrame);
    rolle_->setWidgetResizable(true);
    rolle_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rolle_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The card's own fill shows through the scroll area.
    for (QWidget* w : {static_cast<QWidget*>(rolle_), rolle_->viewport()}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
    // Created without a parent; setWidget() below hands it to the scroll area, which then owns it.
    // Its layout is set before that, as Qt asks for.
    innen_ = new QWidget;
    innen_->setObjectName(QStringLiteral("listeInnen"));
    // The app's style sheet would otherwise clear the scrolled area instead of leaving the card's fill.
    rolle_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget, QWidget#listeInnen { background: transparent; }"));
    stapel_ = new QVBoxLayout(innen_);
    stapel_->setContentsMargins(0, 0, 0, 0);
    stapel_->setSpacing(0);
    aussen->addWidget(rolle_);
    rolle_->setWidget(innen_);
    // The scroll area fills its content by default, which makes Qt skip the card below it; marked so
    // and left unfilled, the rows are drawn over whatever was in the window before.
    innen_->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    aktualisiere();
}

// What counts is the window, not the list: behind another tab of an open window the rows are still
// kept up to date.
void Liste::aktualisiere() {
    imHauptfaden();
    if (!window()->isVisible()) {
        veraltet_ = true;
        return;
    }
    baue();
}

// Builds a stale list even while the window is hidden, so that its height is settled before
// showing. showEvent() then finds nothing left to do.
void Liste::bereite() {
    imHauptfaden();
    if (veraltet_)
        baue();
}

void Liste::showEvent(QShowEvent* ereignis) {
    Kasten::showEvent(ereignis);
    if (veraltet_)
        baue();
}

// A spontaneous hide comes from the window system, such as minimising, and keeps the rows, because
// the panel has not been closed.
void Liste::hideEvent(QHideEvent* ereignis) {
    Kasten::hideEvent(ereignis);
    // Another tab hides only the list; the rows go when the panel closes. Each row holds widgets, their
    // style data and a thumbnail, up to fifty of them.
    if (ereignis->spontaneous() || window()->isVisible())
        return;
    gibFrei();
}

// With no rows there is nothing to release and the list is not marked stale. Otherwise the mark
// makes the next show or bereite() build them anew from the session.
void Liste::gibFrei() {
    if (zeilen_.isEmpty())
        return;
    for (Zeile* zeile : std::as_const(zeilen_)) {
        stapel_->removeWidget(zeile);
        zeile->hide();
        // Later: the click that closed the panel may come from one of its buttons.
        zeile->deleteLater();
    }
    zeilen_.clear();
    veraltet_ = true;
    // What the rows held goes back to the system once they are gone.
    QTimer::singleShot(1000, this, [this] {
        // If the list was built again within the second, its memory is in use and nothing is given
        // back. The timer is bound to this list and dies with it.
        if (veraltet_)
            Hintergrund::gibSpeicherZurueck();
    });
}

// Matches old rows and new entries by id. With rows A, B, C and entries C, A, D, the rows C and A
// are taken over and moved, D is made new, and B remains in zeilen_ as the one to remove.
void Liste::baue() {
    veraltet_ = false;
    if (!sitzung_)
        return;
    const QList<Eintrag> eintraege = sitzung_->eintraege();
    QHash<QUuid, Zeile*> neu;
    for (int i = 0; i < eintraege.size(); ++i) {
        const Eintrag& eintrag = eintraege[i];
        Zeile* zeile = zeilen_.take(eintrag.id);
        if (!zeile) {
            zeile = new Zeile(eintrag, innen_);
            connect(zeile, &Zeile::aktion, this, &Liste::fuehreAus);
        } else if (!(zeile->eintrag() == eintrag)) {
            // Only an entry that differs reaches the row, so an unchanged one costs no text or
            // layout work.
            zeile->setze(eintrag);
        }
        // Inserting a row that is already in the layout moves it. The places before i are filled
        // by then, so the rows end up in the order of the entries.
        stapel_->insertWidget(i, zeile);
        // A row made while the list shows would only show on the next turn, after it was measured.
        zeile->show();
        neu.insert(eintrag.id, zeile);
    }
    // Later: the row's own button may be what asked for this update.
    for (Zeile* alt : std::as_const(zeilen_)) {
        stapel_->removeWidget(alt);
        alt->hide();
        alt->deleteLater();
    }
    // Must come before rollt(), which counts the rows in zeilen_.
    zeilen_ = neu;

    // From the seventh entry on the list scrolls inside a fixed height.
    const bool rollen = rollt();
    // Switched before the width is read, because a visible scroll bar takes room from the
    // viewport.
    rolle_->setVerticalScrollBarPolicy(rollen ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Rows with wrapped status lines grow: measure at the width the panel gives the list.
    const int breite =
        rolle_->viewport()->width() > 100 ? rolle_->viewport()->width() : Fenster::breite - 16 - 8;
    // Qt answers −1 when no item's height depends on the width, as with an empty layout; that
    // becomes 0.
    const int hoehe = rollen ? hoechsteHoehe : std::max(0, stapel_->totalHeightForWidth(breite));
    rolle_->setFixedHeight(hoehe);
    // The fixed height belongs to the scroll area inside, so the layout around the card has to be
    // told to ask again.
    updateGeometry();
}

// Reckons with the nominal row height, so wrapped status lines do not start the scrolling; a total
// exactly at the limit does not scroll yet.
bool Liste::rollt() const {
    return zeilen_.size() * zeilenhoehe > hoechsteHoehe;
}

// Read from the layout, because the hash keeps no order; the result follows the rows from top to
// bottom.
QList<Zeile*> Liste::zeilen() const {
    QList<Zeile*> liste;
    for (int i = 0; i < stapel_->count(); ++i)
        if (auto* z = qobject_cast<Zeile*>(stapel_->itemAt(i)->widget()))
            liste << z;
    return liste;
}

// Passes the click on and changes no row itself; the rows follow when aktualisiere() runs. The id
// is a copy, so it stays valid if the row's entry is replaced during the call.
void Liste::fuehreAus(Zeilenaktion aktion, QUuid id) {
    imHauptfaden();
    if (!sitzung_)
        return;
    switch (aktion) {
    case Zeilenaktion::rueckgaengig:
        sitzung_->rueckgaengig(id);
        break;
    case Zeilenaktion::erneut:
        sitzung_->erneut(id);
        break;
    case Zeilenaktion::entfernen:
        sitzung_->entferne(id);
        break;
    case Zeilenaktion::pausieren:
        sitzung_->pausiere(id);
        break;
    case Zeilenaktion::fortsetzen:
        sitzung_->setzeFort(id);
        break;
    case Zeilenaktion::abbrechen:
        sitzung_->brichAb(id);
        break;
    }
}

} // namespace zorvik
