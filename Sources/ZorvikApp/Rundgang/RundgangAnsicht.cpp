/*
 * Builds the content of the tour window: the seven steps are created up front as pages of one
 * stacked layout, with step dots and buttons beneath them. Moving on or back goes to the Rundgang,
 * whose schrittGeaendert signal leads to zeigeSchritt; that switches the page, the dots, the
 * buttons and the running pictures. Controls write to the shared Einstellungen, and their
 * geaendert signal updates pictures, folder name and status texts, so changes made elsewhere
 * arrive the same way. With a Sitzung present, its state decides whether the automation is shown
 * as working; without one the stored switch alone counts.
 */
#include "Rundgang/RundgangAnsicht.hpp"

#include "Installation/Anmeldung.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "Fenster/Fenster.hpp"
#include "Island/IslandInhalt.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Segmente.hpp"
#include "Kit/Tastenkappen.hpp"
#include "Shell/Kuerzel.hpp"
#include "Kit/Zorviksymbol.hpp"
#include "Rundgang/Bilder.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QKeyEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace zorvik {

namespace {

// A label in the text colour, following the appearance.
QLabel* textZeile(const QString& text, const QFont& schrift, QWidget* eltern, bool umbrechen = true) {
    // The colour goes in as a function, so it can be worked out again for another appearance. It
    // captures the parent pointer, so that widget has to live as long as the function is in use.
    auto* label = zorvik::textLabel(
        text, schrift, [eltern] { return Farbe::text.farbe(erscheinungFuer(eltern)); }, eltern);
    label->setWordWrap(umbrechen);
    return label;
}

// The surface colour in a rounded rectangle: cards and row groups.
void zeichneKarte(QWidget* karte) {
    QPainter maler(karte);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::flaeche.farbe(erscheinungFuer(karte)));
    maler.drawRoundedRect(QRectF(karte->rect()), 12, 12);
}

// A card on the surface colour with rounded corners.
class Flaechenkarte final : public QWidget {
public:
    explicit Flaechenkarte(QWidget* eltern) : QWidget(eltern) {
        // The card reads its colour only while painting, so a change of appearance needs nothing
        // but a repaint. qOverload picks the update without arguments, as QWidget has several.
        connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override { zeichneKarte(this); }
};

// The stylised menu bar with the status symbol ringed at its right end.
class Menueleiste final : public QWidget {
public:
    explicit Menueleiste(QWidget* eltern) : QWidget(eltern) {
        setFixedHeight(28);
        // The bar is only an illustration: mouse events pass through it to whatever lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The symbol the tray shows: on only while the automation really watches.
    void setzeAn(bool an) {
        an_ = an;
        update();
    }
    bool an() const { return an_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::menueleiste);
        maler.drawRoundedRect(r, 8, 8);
        // The ring's square is 20 wide and ends 10 before the right edge, centred in the height.
        // In a bar 400 wide and 28 high it runs from 370 to 390 and from 4 to 24, and the 14 wide
        // symbol inside it from 373 to 387.
        const QRectF rahmen(r.right() - 10 - 20, r.center().y() - 10, 20, 20);
        // The image is requested with the device pixel ratio in its factor and then drawn into 14
        // logical units, so it stays sharp on dense screens. At a ratio of 2 the factor is 2 * 14
        // / 18, about 1.56.
        const qreal skala = devicePixelRatioF();
        const SymbolbildZeiger symbol = an_ ? Zorviksymbol::an() : Zorviksymbol::aus();
        maler.drawImage(QRectF(rahmen.center() - QPointF(7, 7), QSizeF(14, 14)),
                        symbol->bild(skala * 14.0 / 18.0, Farbe::menueleistenText));
        maler.setPen(QPen(Farbe::steuerung.farbe(e), 2));
        maler.setBrush(Qt::NoBrush);
        // A pen of width 2 reaches 1 to either side of its path, so the path is moved in by 1 and
        // the ring stays within its 20 by 20 square.
        maler.drawRoundedRect(rahmen.adjusted(1, 1, -1, -1), 5, 5);
    }

private:
    bool an_ = true;
};

// The layout is installed on the widget and owned by it. It starts without margins, and callers
// that need some set them afterwards.
QVBoxLayout* stapel(QWidget* w, int abstand = 0) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(abstand);
    return l;
}

} // namespace

// The title's height is measured at breite - 56, which is the view's width less the 28 that the
// step area keeps on the left and on the right. If those margins change in RundgangAnsicht, this
// number has to follow, or the measured line breaks no longer match the real ones.
Kopfzeilen::Kopfzeilen(const QString& titel, const QString& unter, QWidget* eltern) : QWidget(eltern) {
    auto* l = stapel(this, 8);
    l->setContentsMargins(0, 0, 0, 18);
    QFont titelSchrift = Schrift::rundgangTitel();
    titelSchrift.setLetterSpacing(QFont::AbsoluteSpacing, -0.44);
    auto* kopf = textZeile(t(titel), titelSchrift, this);
    kopf->setAlignment(Qt::AlignCenter);
    kopf->setAccessibleName(kopf->text());
    kopf->setAccessibleDescription(QStringLiteral("heading"));
    // The step's width is fixed, so the wrapped heights are known: the fixed-size window honours no
    // height-for-width.
    kopf->setMinimumHeight(kopf->heightForWidth(RundgangAnsicht::breite - 56));
    l->addWidget(kopf);
    auto* unterzeile = textZeile(t(unter), Schrift::text(), this);
    unterzeile->setAlignment(Qt::AlignCenter);
    // The width fixed here and the width the height is measured for in the next line must be the
    // same number, otherwise a wrapped line could be cut off or leave a gap.
    unterzeile->setFixedWidth(310);
    unterzeile->setMinimumHeight(unterzeile->heightForWidth(310));
    l->addWidget(unterzeile, 0, Qt::AlignHCenter);
}

// The control on the right is optional and may be null. If there is one, the row becomes its
// parent. The text column has the only stretch, so the control keeps to the right edge.
RundgangZeile::RundgangZeile(const QString& titel, const std::optional<QString>& unter, QWidget* rechts,
                             QWidget* eltern)
    : QWidget(eltern), titel_(titel), rechts_(rechts) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(14, 10, 14, 10);
    reihe->setSpacing(12);
    auto* spalte = new QVBoxLayout;
    spalte->setSpacing(2);
    spalte->addWidget(textZeile(t(titel), Schrift::rundgangZeile(), this));
    // The second line exists even when the row starts without one, so that setzeUnter can fill it
    // later. Here only an absent value hides it; an empty string hides it once it goes through
    // setzeUnter.
    unter_ = textZeile(unter ? t(*unter) : QString(), Schrift::rundgangText(), this);
    unter_->setVisible(unter.has_value());
    spalte->addWidget(unter_);
    reihe->addLayout(spalte, 1);
    if (rechts) {
        rechts->setParent(this);
        // A name the control already has is kept; only a nameless one takes the row's title, so
        // that a screen reader has something to say for it.
        if (rechts->accessibleName().isEmpty())
            rechts->setAccessibleName(t(titel));
        reihe->addWidget(rechts, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(48);
}

void RundgangZeile::setzeUnter(const QString& text) {
    unter_->setText(text);
    unter_->setVisible(!text.isEmpty());
}

QString RundgangZeile::unter() const {
    // isHidden looks at the label's own flag. isVisible would also be false while the window or
    // the step is not showing, and the automation step reads its usual text here while it is still
    // being built.
    return unter_->isHidden() ? QString() : unter_->text();
}

// Between the rows go separators of height 1, one fewer than there are rows: four rows get three,
// a single row none. They only hold the place in the layout; paintEvent finds them by their object
// name and fills them, so the name has to be the same in both methods.
RundgangGruppe::RundgangGruppe(const QList<QWidget*>& zeilen, QWidget* eltern) : QWidget(eltern) {
    auto* l = stapel(this);
    for (qsizetype i = 0; i < zeilen.size(); ++i) {
        if (i > 0) {
            auto* linie = new QWidget(this);
            linie->setFixedHeight(1);
            linie->setObjectName(QStringLiteral("linie"));
            l->addWidget(linie);
        }
        l->addWidget(zeilen[i]);
    }
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void RundgangGruppe::paintEvent(QPaintEvent*) {
    zeichneKarte(this);
    const Erscheinung e = erscheinungFuer(this);
    // zeichneKarte uses a painter of its own, which has ended by the time it returns. This one
    // must not start earlier, because a widget takes only one active painter at a time.
    QPainter maler(this);
    for (const QWidget* linie : findChildren<QWidget*>(QStringLiteral("linie"), Qt::FindDirectChildrenOnly))
        maler.fillRect(linie->geometry(), Farbe::linie.farbe(e));
}

Schrittpunkte::Schrittpunkte(int aktiv, QWidget* eltern) : QWidget(eltern), aktiv_(aktiv) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setzeAktiv(aktiv);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void Schrittpunkte::setzeAktiv(int aktiv) {
    aktiv_ = aktiv;
    // The position is otherwise told only by width and colour, so it is also put into words, for
    // example step 3 of 7.
    setAccessibleName(
        t(QStringLiteral("Schritt %@ von %@"), {QString::number(aktiv), QString::number(Rundgang::anzahl)}));
    update();
}

QSize Schrittpunkte::sizeHint() const {
    // One mark is 16 wide, the other six are 6 wide and each brings a gap of 6: 16 + 6 * 12 = 88.
    // The sum is the same for each step, so moving on does not shift the layout.
    return {16 + (Rundgang::anzahl - 1) * (6 + 6), 6};
}

void Schrittpunkte::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinungFuer(this);
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    maler.setPen(Qt::NoPen);
    qreal x = 0;
    const qreal y = (height() - 6) / 2.0;
    // The position advances by the width just drawn plus 6. With step 3 active the marks start at
    // 0, 12, 24, 46, 58, 70 and 82; the third is the wide one, and the last ends at 88, the width
    // from sizeHint.
    for (Rundgang::Schritt s : Rundgang::alleSchritte) {
        const bool an = Rundgang::roh(s) == aktiv_;
        const qreal b = an ? 16 : 6;
        maler.setBrush(an ? Farbe::steuerung.farbe(e) : Farbe::linie.farbe(e));
        maler.drawRoundedRect(QRectF(x, y, b, 6), 3, 3);
        x += b + 6;
    }
}

OrdnerZeile::OrdnerZeile(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern)
    : QWidget(eltern), einstellungen_(std::move(einstellungen)) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(0, 0, 0, 0);
    reihe->setSpacing(10);
    name_ = textZeile({}, Schrift::rundgangText(), this, false);
    reihe->addWidget(name_);
    auto* knopf = new RundgangKnopf(QStringLiteral("Ordner wählen …"), false, false, {}, this);
    reihe->addWidget(knopf);
    // The button only stores the path. The label follows through geaendert below, the same way as
    // for a folder changed elsewhere. A choice that returns nothing leaves the setting as it is.
    connect(knopf, &QAbstractButton::clicked, this, [this] {
        if (const auto ordner = OrdnerWahl::waehle())
            einstellungen_->setze(QStringLiteral("automatikOrdner"), pfadText(*ordner));
    });
    connect(einstellungen_.get(), &Einstellungen::geaendert, this, [this](const QString& k) {
        if (k == QLatin1String("automatikOrdner"))
            leseName();
    });
    leseName();
}

void OrdnerZeile::leseName() {
    const QString pfad = einstellungen_->text(QStringLiteral("automatikOrdner")).value_or(QString());
    // The number is raised before the empty path is handled, so going back to the standard folder
    // also outdates a lookup that is still running. Example: lookup 1 is under way, the setting is
    // cleared and the count becomes 2; when 1 finishes, its answer no longer matches and is
    // dropped.
    const int lauf = ++lauf_;
    if (pfad.isEmpty()) {
        zeige(Automatik::name(Automatik::standardordner()));
        return;
    }
    // A slow mount must not stall the window; an answer for a path replaced meanwhile is dropped.
    auto* waechter = new QFutureWatcher<QString>(this);
    // The watcher is a child of the row, so it goes with the row if that is destroyed first.
    // Otherwise it is deleted after its answer, used or not, and with deleteLater because its own
    // signal is still being delivered.
    connect(waechter, &QFutureWatcher<QString>::finished, this, [this, waechter, lauf] {
        if (lauf == lauf_)
            zeige(waechter->result());
        waechter->deleteLater();
    });
    // The future is set only after the connection is made, so that a lookup that ends at once is
    // not missed. The task works on a copy of the path and touches no member, since it runs on
    // another thread.
    waechter->setFuture(QtConcurrent::run([pfad] {
        const QFileInfo info(pfad);
        const QString name = info.fileName();
        // The file name is empty for a root such as "/" or for a path with a trailing slash; the
        // absolute path is shown then, so the label is not left blank.
        return name.isEmpty() ? info.absoluteFilePath() : name;
    }));
}

void OrdnerZeile::zeige(const QString& name) {
    // A long name is shortened in its middle, where its start and its end still tell it apart; the whole of
    // it is in the tooltip.
    voll_ = name;
    const QFontMetrics masse(name_->font());
    // The limit is a width, not a number of letters: with an average character of 7 it is 112,
    // which holds more narrow letters than wide ones.
    const int hoechstens = masse.averageCharWidth() * 16;
    const QString kurz = masse.elidedText(name, Qt::ElideMiddle, hoechstens);
    name_->setText(kurz);
    // The minimum is the width of the text as shown, so the layout cannot squeeze it and cut it a
    // second time.
    name_->setMinimumWidth(masse.horizontalAdvance(kurz));
    name_->setToolTip(kurz == name ? QString() : name);
}

RundgangAnsicht::RundgangAnsicht(Rundgang& rundgang, std::shared_ptr<Einstellungen> einstellungen,
                                 std::function<void()> schliesse, Sitzung* sitzung, QWidget* eltern)
    : QWidget(eltern), rundgang_(rundgang), einstellungen_(std::move(einstellungen)),
      schliesse_(std::move(schliesse)), sitzung_(sitzung) {
    setFixedWidth(breite);
    auto* ganz = stapel(this);
    ganz->setContentsMargins(0, 44, 0, 0);

    auto* schrittFlaeche = new QWidget(this);
    schrittFlaeche->setContentsMargins(28, 4, 28, 0);
    stapel_ = new QStackedLayout(schrittFlaeche);
    // The pages go into schritte_ in the order of alleSchritte, and schritt() relies on that order
    // for its index. They are built once and kept, so each step holds its state and its
    // connections while the user moves back and forth.
    for (Rundgang::Schritt s : Rundgang::alleSchritte) {
        QWidget* w = inhalt(s);
        schritte_.push_back(w);
        stapel_->addWidget(w);
    }
    ganz->addWidget(schrittFlaeche);

    auto* fuss = new QHBoxLayout;
    fuss->setContentsMargins(28, 18, 28, 20);
    fuss->setSpacing(12);
    punkte_ = new Schrittpunkte(Rundgang::roh(rundgang_.schritt()), this);
    fuss->addWidget(punkte_);
    fuss->addStretch(1);
    auto* knoepfe = new QHBoxLayout;
    knoepfe->setSpacing(8);
    zurueck_ = new RundgangKnopf(QStringLiteral("Zurück"), false, false, {}, this);
    weiter_ = new RundgangKnopf(QStringLiteral("Weiter"), true, false, {}, this);
    fertig_ = new RundgangKnopf(QStringLiteral("Fertig"), true, false, {}, this);
    knoepfe->addWidget(zurueck_);
    knoepfe->addWidget(weiter_);
    knoepfe->addWidget(fertig_);
    fuss->addLayout(knoepfe);
    ganz->addLayout(fuss);

    connect(zurueck_, &QAbstractButton::clicked, this, [this] { rundgang_.zurueck(); });
    connect(weiter_, &QAbstractButton::clicked, this, [this] { rundgang_.weiter(); });
    connect(fertig_, &QAbstractButton::clicked, this, [this] { schliesse_(); });
    connect(&rundgang_, &Rundgang::schrittGeaendert, this, [this] { zeigeSchritt(); });
    // The Rundgang reports changes only, so the step it is already on has to be shown by hand.
    // This comes last because zeigeSchritt uses the dots and all three buttons.
    zeigeSchritt();
}

// Raw step values start at 1, the vector at 0: pdf has the raw value 5 and sits at index 4.
QWidget* RundgangAnsicht::schritt(Rundgang::Schritt s) const {
    return schritte_[std::size_t(Rundgang::roh(s) - 1)];
}

// The keys press the real buttons instead of calling the Rundgang, so mouse and keyboard take the
// same path. Keys not handled here go on to the base class.
void RundgangAnsicht::keyPressEvent(QKeyEvent* ereignis) {
    // Return presses the right-hand button, Escape closes the tour.
    if (ereignis->key() == Qt::Key_Return || ereignis->key() == Qt::Key_Enter)
        (rundgang_.schritt() == Rundgang::Schritt::start ? fertig_ : weiter_)->click();
    else if (ereignis->key() == Qt::Key_Escape)
        schliesse_();
    else
        QWidget::keyPressEvent(ereignis);
}

// Going through zeigeSchritt again is enough: the page stays the same, so nothing fades, and only
// the pictures of the current step start or stop.
void RundgangAnsicht::setzeImBild(bool an) {
    imBild_ = an;
    zeigeSchritt();
}

void RundgangAnsicht::zeigeSchritt() {
    const Rundgang::Schritt jetzt = rundgang_.schritt();
    // A fade needs a real change of page in a visible window. The call from the constructor and a
    // repeated call for the same step switch without one. The old page has to be captured before
    // setCurrentWidget hides it.
    QWidget* vorher = stapel_->currentWidget();
    if (vorher && vorher != schritt(jetzt) && isVisible())
        blendeAus(vorher);
    stapel_->setCurrentWidget(schritt(jetzt));
    for (Rundgang::Schritt s : Rundgang::alleSchritte) {
        const bool aktuell = s == jetzt;
        QWidget* w = schritt(s);
        w->setEnabled(aktuell);
        // Only the visible step moves, and only while the window can be seen.
        for (Schleifenbild* bild : w->findChildren<Schleifenbild*>())
            bild->setzeAktiv(aktuell && imBild_);
    }
    punkte_->setzeAktiv(Rundgang::roh(jetzt));
    // Going back is not offered on the first step. The other two buttons exclude each other, so
    // exactly one of them is on view at each step, and keyPressEvent picks by the same condition.
    zurueck_->setVisible(jetzt != Rundgang::Schritt::automatik);
    weiter_->setVisible(jetzt != Rundgang::Schritt::start);
    fertig_->setVisible(jetzt == Rundgang::Schritt::start);
}

void RundgangAnsicht::blendeAus(QWidget* vorher) {
    // The step change cross-fades: a picture of the old step over the new one, fading out.
    auto* bild = new QLabel(vorher->parentWidget());
    // The picture is a plain child of the step area and not part of the stacked layout, so it does
    // not count as a page and gets its position from the old page's geometry.
    bild->setObjectName(QStringLiteral("ueberblendung"));
    bild->setAttribute(Qt::WA_TransparentForMouseEvents);
    bild->setPixmap(vorher->grab());
    bild->setGeometry(vorher->geometry());
    // The label owns both the effect and the animation, so deleting the label at the end clears
    // away all three. Quick changes of step may leave several such pictures at once; each fades
    // and goes by itself.
    auto* deckkraft = new QGraphicsOpacityEffect(bild);
    bild->setGraphicsEffect(deckkraft);
    bild->show();
    bild->raise();
    auto* blende = new QPropertyAnimation(deckkraft, "opacity", bild);
    // Under reduced motion the fade remains, as nothing moves in it, but it is shorter.
    blende->setDuration(erscheinungFuer(this).bewegungReduziert ? 150 : 250);
    blende->setEasingCurve(QEasingCurve::InOutQuad);
    blende->setStartValue(1.0);
    blende->setEndValue(0.0);
    connect(blende, &QPropertyAnimation::finished, bild, &QObject::deleteLater);
    blende->start();
}

// Builds the page for one step. The helpers that capture by reference are used only during this
// call; lambdas handed to connect run long after it and therefore capture copies of the pointers
// and strings they need. A lambda that captures a local by reference must not be connected.
QWidget* RundgangAnsicht::inhalt(Rundgang::Schritt s) {
    auto* w = new QWidget(this);
    auto* l = stapel(w);
    const auto gruppe = [&](const QList<QWidget*>& zeilen) {
        l->addSpacing(12);
        l->addWidget(new RundgangGruppe(zeilen, w));
    };
    const auto schalter = [&](const QString& titel, const QString& schluessel, bool vorgabe) {
        return new RundgangZeile(titel, std::nullopt,
                                 schalterFuer(titel, einstellungen_, schluessel, vorgabe), w);
    };
    // The first two steps both offer this setting. Each call makes a new row for the same key,
    // since a widget can stand in only one place.
    const auto videos = [&] {
        return schalter(QStringLiteral("Videos mitnehmen"), QStringLiteral("videosAutomatisch"), false);
    };
    // A key that was never stored counts as the default given here.
    const auto wahrheit = [this](const QString& schluessel, bool vorgabe) {
        return einstellungen_->wahrheit(schluessel).value_or(vorgabe);
    };
    // A picture that follows a Boolean setting.
    const auto folge = [this](auto* bild, const QString& schluessel, bool vorgabe) {
        // The picture is the context of the connection, so the connection ends with it. The signal
        // fires for other keys too, hence the comparison inside.
        connect(einstellungen_.get(), &Einstellungen::geaendert, bild,
                [this, bild, schluessel, vorgabe](const QString& k) {
                    if (k == schluessel)
                        bild->setzeAn(einstellungen_->wahrheit(schluessel).value_or(vorgabe));
                });
    };

    switch (s) {
    case Rundgang::Schritt::automatik: {
        l->addWidget(
            new Kopfzeilen(QStringLiteral("Neue Dateien werden von selbst kleiner"),
                           t(QStringLiteral("Ein Bildschirmfoto landet %@. Zorvik erledigt den Rest, das "
                                            "Original bleibt im Papierkorb."),
                             {Automatik::ort(Automatik::ordner(*einstellungen_))}),
                           w));
        auto* bild = new BildAutomatik(wahrheit(QStringLiteral("automatik"), true), w);
        l->addWidget(bild);
        auto* schalter = automatikSchalter(einstellungen_);
        auto* zeile = new RundgangZeile(
            QStringLiteral("Automatik"),
            QStringLiteral("Kommen mehr als 50 Dateien auf einmal, fragt Zorvik zuerst."), schalter, w);
        zeile->setObjectName(QStringLiteral("automatikzeile"));
        gruppe(
            {zeile,
             new RundgangZeile(QStringLiteral("Ordner"),
                               QStringLiteral("Zorvik beobachtet nur diesen Ordner, ohne seine Unterordner."),
                               new OrdnerZeile(einstellungen_), w),
             videos()});
        // What the panel, the tray and the last step say: a switch that is on while its folder is missing
        // shows off, the picture shows an idle automation, and the row says why in the panel's words.
        const QString ueblich = zeile->unter();
        // Tells three things apart: what the setting says, whether the automation really works,
        // and whether its folder is missing. With the setting on and the folder missing, the
        // switch shows off and the line below gives the reason; with the setting off, the switch
        // shows off too but the usual line stays.
        const auto zeigeZustand = [this, bild, schalter, zeile, ueblich] {
            const bool an = einstellungen_->wahrheit(QStringLiteral("automatik")).value_or(true);
            const bool wirkt = sitzung_ ? sitzung_->automatikWirkt() : an;
            const bool ordnerFehlt = sitzung_ && sitzung_->automatikOrdnerFehlt();
            bild->setzeAn(wirkt);
            schalter->zeige(an && !ordnerFehlt);
            // Without a session wirkt equals an, so this branch is entered only when sitzung_ is
            // set, and the calls on it below need no further check. An error of the automation
            // comes before a read error; if neither is there, the status is worked out from the
            // folder alone.
            if (an && !wirkt) {
                const std::optional<QString> fehler = sitzung_->automatikFehler()
                                                          ? sitzung_->automatikFehler()
                                                          : sitzung_->automatikLesefehler();
                zeile->setzeUnter(
                    automatikStatus(
                        an, fehler, ordnerFehlt,
                        einstellungen_->text(QStringLiteral("automatikOrdner")).value_or(QString()))
                        .text);
            } else {
                zeile->setzeUnter(ueblich);
            }
        };
        // The usual line was read just before the lambda was made. It has to be taken before this
        // first call, which may already replace it with a reason.
        zeigeZustand();
        // The session's state can change without any setting being touched, so its three signals
        // lead to the same function as the settings do.
        if (sitzung_)
            for (auto signal : {&Sitzung::automatikFehlerGeaendert, &Sitzung::automatikLesefehlerGeaendert,
                                &Sitzung::automatikOrdnerFehltGeaendert})
                connect(sitzung_.data(), signal, zeile, zeigeZustand);
        // After the switch's own handlers: an "on" that changes nothing while the folder is missing goes
        // back.
        connect(einstellungen_.get(), &Einstellungen::geaendert, zeile, [zeigeZustand](const QString& k) {
            if (k == QLatin1String("automatik") || k == QLatin1String("automatikOrdner"))
                zeigeZustand();
        });
        connect(schalter, &ZorvikSchalter::umgeschaltet, zeile, zeigeZustand);
        break;
    }
    case Rundgang::Schritt::bilder: {
        l->addWidget(new Kopfzeilen(
            QStringLiteral("Bilder, so klein wie nötig"),
            QStringLiteral("Halbe Grösse lässt ein Viertel der Pixel. Das reicht zum Teilen."), w));
        // The default true is stated three times, for the picture, for folge and for the switch.
        // They must agree, or with nothing stored the picture and the switch would contradict each
        // other.
        auto* bild = new BildViertel(wahrheit(QStringLiteral("bildschirmfotosHalbieren"), true), w);
        folge(bild, QStringLiteral("bildschirmfotosHalbieren"), true);
        l->addWidget(bild);
        gruppe({schalter(QStringLiteral("Halbe Grösse für Bildschirmfotos"),
                         QStringLiteral("bildschirmfotosHalbieren"), true),
                schalter(QStringLiteral("HEIC in JPG umwandeln"), QStringLiteral("heicZuJPG"), false),
                videos(),
                schalter(QStringLiteral("Grösse begrenzen"), QStringLiteral("groesseBegrenzen"), false)});
        break;
    }
    case Rundgang::Schritt::darstellung: {
        l->addWidget(new Kopfzeilen(
            QStringLiteral("Wo und wie sich Zorvik zeigt"),
            QStringLiteral("Deine Wahl gilt sofort und lässt sich in den Einstellungen ändern."), w));
        // Two absent choices let the picture go through all places and materials in a loop.
        auto* bild = new BildDarstellung(std::nullopt, std::nullopt, w);
        l->addWidget(bild);
        // The controls show the current choice from the start; the picture plays freely until the first
        // choice on this step, which pins it to both stored values.
        const auto wahl = [w](const QString& titel, const std::array<const char*, 3>& namen) {
            std::vector<Segmente::Segment> segmente;
            for (const char* name : namen)
                segmente.push_back({QString::fromUtf8(name), {}});
            return new Segmente(titel, std::move(segmente), -1, false, w);
        };
        auto* ort = wahl(QStringLiteral("Ort"), {"Oben Mitte", "Oben rechts", "Unten rechts"});
        auto* material = wahl(QStringLiteral("Material"), {"Glas", "Getönt", "Deckend"});
        // A stored text that is missing or names no known value falls back to island and glas, so
        // the controls have something to mark from the start.
        const auto gespeichert = [this] {
            const auto o =
                meldungsort(einstellungen_->text(QStringLiteral("meldungsort")).value_or(QString()))
                    .value_or(Meldungsort::island);
            const auto m = oberflaeche(einstellungen_->text(QStringLiteral("material")).value_or(QString()))
                               .value_or(Oberflaeche::glas);
            return std::pair{o, m};
        };
        const auto zeige = [this, bild, ort, material, gespeichert] {
            const auto [o, m] = gespeichert();
            // The enum value serves as the segment's index, and the handlers below go the other
            // way, from index to alleMeldungsorte or alleOberflaechen. Labels, enum and array
            // therefore need the same order: a new place or material has to be added at the same
            // position in all three.
            ort->setzeGewaehlt(int(o));
            material->setzeGewaehlt(int(m));
            if (!frei_)
                bild->setze(o, m);
        };
        zeige();
        connect(ort, &Segmente::gewaehltGeaendert, this, [this, zeige](int i) {
            einstellungen_->setze(QStringLiteral("meldungsort"), rohwert(alleMeldungsorte[std::size_t(i)]));
            // frei_ is cleared before the explicit call, which is what pins the picture. A call
            // set off by the settings signal during setze still finds frei_ set and updates only
            // the controls. The explicit call also covers a choice that stores the same value
            // again.
            frei_ = false;
            zeige();
        });
        // Choosing one of the two pins both: picking a material while no place is stored fixes the
        // picture to that material at the island.
        connect(material, &Segmente::gewaehltGeaendert, this, [this, zeige](int i) {
            einstellungen_->setze(QStringLiteral("material"), rohwert(alleOberflaechen[std::size_t(i)]));
            frei_ = false;
            zeige();
        });
        // Changes made elsewhere move the marked segments at once, but they reach the picture only
        // after a first choice here.
        connect(einstellungen_.get(), &Einstellungen::geaendert, this, [zeige](const QString& k) {
            if (k == QLatin1String("meldungsort") || k == QLatin1String("material"))
                zeige();
        });
        gruppe({new RundgangZeile(QStringLiteral("Ort"), std::nullopt, ort, w),
                new RundgangZeile(QStringLiteral("Material"), std::nullopt, material, w)});
        break;
    }
    case Rundgang::Schritt::tonMonitor:
        l->addWidget(
            new Kopfzeilen(QStringLiteral("Lautstärke je App, Helligkeit je Bildschirm"),
                           QStringLiteral("Musik leiser, Call lauter, der externe Bildschirm heller, alles "
                                          "aus der Systemleiste."),
                           w));
        // This step has no settings, so nothing is connected. The picture is found as a child of
        // the page by zeigeSchritt, which starts and stops it.
        l->addWidget(new BildPegel(w));
        break;
    case Rundgang::Schritt::pdf:
        l->addWidget(
            new Kopfzeilen(QStringLiteral("PDFs zusammenfügen oder verkleinern"),
                           QStringLiteral("Ablegen, in die richtige Reihenfolge ziehen, zusammenfügen. Oder "
                                          "ein PDF verkleinern, das Original bleibt."),
                           w));
        l->addWidget(new BildPDF(w));
        break;
    case Rundgang::Schritt::aufnahme: {
        l->addWidget(
            new Kopfzeilen(QStringLiteral("Genau aufnehmen, was du brauchst"),
                           QStringLiteral("Einen Bereich oder ein Fenster, als Bild, Video oder GIF, schon "
                                          "verkleinert."),
                           w));
        auto* spalten = new QHBoxLayout;
        spalten->setSpacing(10);
        // Builds one column in a widget of its own. The picture is created with the page as its
        // parent and moves into that widget when added; it remains a descendant of the page, so
        // zeigeSchritt still finds it.
        const auto spalte = [&](QWidget* bild, const QString& titel, const QString& unter, Aufnahmeart art) {
            auto* s = stapel(new QWidget(w), 2);
            s->addWidget(bild);
            // The column already has a spacing of 2, so the remaining 4 is added to reach a gap of
            // 6 below the picture.
            s->addSpacing(6 - 2);
            s->addWidget(textZeile(t(titel), Schrift::rundgangZeile(), w));
            s->addWidget(textZeile(t(unter), Schrift::rundgangText(), w));
            // The desktop's keys only where they are known to save into the watched folder.
            if (Automatik::tastenSpeichernIn(Automatik::ordner(*einstellungen_))) {
                s->addSpacing(4);
                const auto foto =
                    art == Aufnahmeart::fenster ? Tastenkappen::Foto::fenster : Tastenkappen::Foto::auswahl;
                s->addWidget(new Tastenkappen(foto, std::nullopt, false, Tastenname::fuerKappen(), w), 0,
                             Qt::AlignLeft);
            }
            s->addStretch(1);
            // s is the layout, and its parent widget is the column created above. Both columns
            // have stretch 1 and share the width equally; aligned to the top, their pictures start
            // level even if one text wraps into more lines.
            spalten->addWidget(s->parentWidget(), 1, Qt::AlignTop);
        };
        spalte(new BildAuswahl(w), QStringLiteral("Auswahl"), QStringLiteral("Bereich aufziehen"),
               Aufnahmeart::auswahl);
        spalte(new BildFenster(w), QStringLiteral("Fenster"), QStringLiteral("Fenster anklicken"),
               Aufnahmeart::fenster);
        l->addLayout(spalten);
        l->addSpacing(12);
        auto* karte = new Flaechenkarte(w);
        auto* reihe = new QHBoxLayout(karte);
        reihe->setContentsMargins(14, 14, 14, 14);
        reihe->setSpacing(14);
        // Unlike the other pictures this one is no Schleifenbild: it stands still, so zeigeSchritt
        // has nothing to switch on or off for it.
        reihe->addWidget(new BildVideoIsland(karte));
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(textZeile(t(QStringLiteral("Video oder GIF")), Schrift::rundgangZeile(), karte));
        text->addWidget(
            textZeile(t(QStringLiteral("Im Panel unter Aufnahme auf Video stellen, Bereich oder "
                                       "Fenster wählen. Stoppen in der Island oder mit einem Klick "
                                       "auf das Symbol in der Systemleiste.")),
                      Schrift::rundgangText(), karte));
        reihe->addLayout(text, 1);
        l->addWidget(karte);
        break;
    }
    case Rundgang::Schritt::start: {
        l->addWidget(new Kopfzeilen(QStringLiteral("Zorvik ist jetzt in der Systemleiste"),
                                    QStringLiteral("Von dort erreichst du alles, auch die Einstellungen."),
                                    w));
        auto* karte = new Flaechenkarte(w);
        auto* k = stapel(karte, 10);
        k->setContentsMargins(14, 14, 14, 14);
        auto* leiste = new Menueleiste(karte);
        leiste->setObjectName(QStringLiteral("menueleistenbild"));
        k->addWidget(leiste);
        // While the automation cannot watch, the panel's words for why, in the panel's colours.
        const auto statusfarbe = [karte] {
            // The state is kept as a property on the card because this function may be asked for
            // the colour later, outside zeigeAutomatik. Before the first status is set the
            // property is missing, which reads as false and gives the muted colour.
            const bool fehler = karte->property("fehlerfarbe").toBool();
            const Erscheinung e = erscheinungFuer(karte);
            return fehler ? Farbe::Chips::fehler.textfarbe.farbe(e) : Farbe::textGedaempft.farbe(e);
        };
        auto* status = zorvik::textLabel({}, Schrift::rundgangText(), statusfarbe, karte);
        status->setObjectName(QStringLiteral("automatikstatus"));
        status->setWordWrap(true);
        status->setContentsMargins(2, 0, 2, 0);
        k->addWidget(status);
        const auto zeigeAutomatik = [this, leiste, status, karte, statusfarbe] {
            const bool an = einstellungen_->wahrheit(QStringLiteral("automatik")).value_or(true);
            const bool wirkt = sitzung_ ? sitzung_->automatikWirkt() : an;
            leiste->setzeAn(wirkt);
            const bool still = an && !wirkt;
            // True only if the setting is on and the automation does not work. Without a session
            // the two values are equal, so the calls on sitzung_ in this block are reached only
            // when there is one.
            if (still) {
                const std::optional<QString> fehler = sitzung_->automatikFehler()
                                                          ? sitzung_->automatikFehler()
                                                          : sitzung_->automatikLesefehler();
                const Automatikstatus text = automatikStatus(
                    an, fehler, sitzung_->automatikOrdnerFehlt(),
                    einstellungen_->text(QStringLiteral("automatikOrdner")).value_or(QString()));
                // The property has to be set before faerbe below, because statusfarbe reads it to
                // choose the colour.
                karte->setProperty("fehlerfarbe", text.fehlerfarbe);
                status->setText(text.text);
                status->setAccessibleName(text.text);
                faerbe(status, statusfarbe());
            }
            // The line takes up room only while there is something to explain. When it is hidden
            // its old text stays in the label and is replaced before it is shown again.
            status->setVisible(still);
        };
        zeigeAutomatik();
        // The card is the context here, and the widgets the lambda uses are its children, so the
        // connections end when the card goes.
        if (sitzung_)
            for (auto signal : {&Sitzung::automatikFehlerGeaendert, &Sitzung::automatikLesefehlerGeaendert,
                                &Sitzung::automatikOrdnerFehltGeaendert})
                connect(sitzung_.data(), signal, karte, zeigeAutomatik);
        connect(einstellungen_.get(), &Einstellungen::geaendert, karte, [zeigeAutomatik](const QString& k) {
            if (k == QLatin1String("automatik") || k == QLatin1String("automatikOrdner"))
                zeigeAutomatik();
        });
        auto* klick =
            textZeile(t(QStringLiteral("Klick auf das Symbol öffnet das Panel, ein Rechtsklick das Menü. "
                                       "Während einer Aufnahme beendet jeder Klick darauf die Aufnahme.")),
                      Schrift::rundgangText(), karte);
        klick->setContentsMargins(2, 0, 2, 0);
        k->addWidget(klick);
        auto* kopie = new QHBoxLayout;
        kopie->setContentsMargins(2, 0, 2, 0);
        kopie->setSpacing(4);
        // This text does not wrap: it shares its line with the key caps that complete the
        // sentence, and the stretch after them keeps both together on the left.
        kopie->addWidget(textZeile(t(QStringLiteral("Ein kopiertes Bild verkleinerst du mit")),
                                   Schrift::rundgangText(), karte, false));
        kopie->addWidget(new Tastenkappen(Tastenkappen::Foto::auswahl, std::nullopt, true,
                                          Tastenname::fuerKappen(), karte));
        kopie->addStretch(1);
        k->addLayout(kopie);
        l->addWidget(karte);
        Anmeldung& anmeldung = rundgang_.anmeldung();
        // The second line starts empty and is filled by unter() a few lines below, before the row
        // is shown.
        auto* anmelden = new RundgangZeile(QStringLiteral("Bei der Anmeldung starten"), QString(),
                                           anmeldeSchalter(anmeldung), w);
        // Capturing the local reference binds to the Anmeldung itself and not to a variable of
        // this function, so it stays usable after the return. The object has to outlive the row,
        // just as the Rundgang that holds it requires.
        const auto unter = [anmelden, &anmeldung] {
            anmelden->setzeUnter(
                anmeldung.unterzeile(t(QStringLiteral("Zorvik ist nach jedem Neustart wieder da."))));
        };
        unter();
        // A failure to change the login item can come up at any time while the step is open, so
        // the line is asked for again on each such signal.
        connect(&anmeldung, &Anmeldung::fehlerGeaendert, anmelden, unter);
        gruppe({anmelden, new RundgangZeile(QStringLiteral("Absturzberichte senden"), absturzUnterzeile(),
                                            absturzSchalter(einstellungen_), w)});
        break;
    }
    }
    // The stacked layout gives all pages the same size, so a shorter step has height to spare. The
    // stretch takes it up at the bottom and keeps the content at the top.
    l->addStretch(1);
    return w;
}

} // namespace zorvik
