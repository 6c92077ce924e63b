#include "Einstellungen/Zeilen.hpp"

#include "Installation/Anmeldung.hpp"
#include "Installation/Updates.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Symbole.hpp"
#include "Shell/Absturzberichte.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Dateiwahl.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/BildschirmfotoAuftrag.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zorvik {

namespace {

Erscheinung erscheinung() {
    return Darstellung::instanz().erscheinung();
}

} // namespace

void faerbe(QLabel* text, const QColor& farbe) {
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, farbe);
    text->setPalette(p);
}

// Labels follow the appearance as kit views do.
QLabel* textLabel(const QString& text, const QFont& schrift, std::function<QColor()> farbe, QWidget* eltern) {
    auto* label = new QLabel(text, eltern);
    label->setFont(schrift);
    faerbe(label, farbe());
    QObject::connect(&Darstellung::instanz(), &Darstellung::geaendert, label,
                     [label, farbe] { faerbe(label, farbe()); });
    return label;
}

Gruppe::Gruppe(const QString& titel, const QList<QWidget*>& zeilen, QWidget* eltern)
    : QWidget(eltern), titel_(titel) {
    auto* stapel = new QVBoxLayout(this);
    stapel->setContentsMargins(0, 0, 0, 0);
    stapel->setSpacing(6);
    auto* kopf = textLabel(
        t(titel), Schrift::titel(), [] { return Farbe::text.farbe(erscheinung()); }, this);
    kopf->setContentsMargins(4, 0, 0, 0);
    kopf->setAccessibleName(t(titel));
    stapel->addWidget(kopf);
    karte_ = new QWidget(this);
    auto* inhalt = new QVBoxLayout(karte_);
    inhalt->setContentsMargins(0, 0, 0, 0);
    inhalt->setSpacing(0);
    for (qsizetype i = 0; i < zeilen.size(); ++i) {
        if (i > 0) {
            auto* linie = new QWidget(karte_);
            linie->setFixedHeight(1);
            linie->setObjectName(QStringLiteral("haarlinie"));
            inhalt->addWidget(linie);
        }
        inhalt->addWidget(zeilen[i]);
    }
    stapel->addWidget(karte_);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void Gruppe::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinung();
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const QRectF karte = QRectF(karte_->geometry()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath form;
    form.addRoundedRect(karte, 12, 12);
    maler.fillPath(form, Farbe::flaeche.farbe(e));
    maler.setPen(QPen(Farbe::linie.farbe(e), 0.5));
    maler.drawPath(form);
    // Hairlines between the rows, half a point high.
    for (const QWidget* kind :
         karte_->findChildren<QWidget*>(QStringLiteral("haarlinie"), Qt::FindDirectChildrenOnly)) {
        const QRectF r = QRectF(kind->geometry()).translated(karte_->pos());
        maler.fillRect(QRectF(r.left(), r.top(), r.width(), 0.5), Farbe::linie.farbe(e));
    }
}

EinstellungsZeile::EinstellungsZeile(const QString& titel, QWidget* unter, QWidget* rechts, QWidget* eltern)
    : QWidget(eltern), titel_(titel), rechts_(rechts) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(12, 10, 12, 10);
    reihe->setSpacing(12);
    auto* links = new QVBoxLayout;
    links->setSpacing(2);
    auto* kopf = textLabel(
        t(titel), Schrift::text(), [] { return Farbe::text.farbe(erscheinung()); }, this);
    kopf->setWordWrap(true);
    links->addWidget(kopf);
    if (unter) {
        links->addWidget(unter, 0, Qt::AlignLeft);
    } else {
        unterText_ = textLabel(
            {}, Schrift::klein(), [] { return Farbe::textGedaempft.farbe(erscheinung()); }, this);
        unterText_->setWordWrap(true);
        unterText_->hide();
        links->addWidget(unterText_);
    }
    reihe->addLayout(links, 1);
    if (rechts) {
        rechts->setParent(this);
        reihe->addWidget(rechts, 0, Qt::AlignVCenter | Qt::AlignRight);
        rechts->setAccessibleName(rechts->accessibleName().isEmpty() ? t(titel) : rechts->accessibleName());
    }
    setMinimumHeight(56);
}

EinstellungsZeile::EinstellungsZeile(const QString& titel, const QString& unterText, QWidget* rechts,
                                     QWidget* eltern)
    : EinstellungsZeile(titel, static_cast<QWidget*>(nullptr), rechts, eltern) {
    setzeUnter(unterText);
}

void EinstellungsZeile::ersetzeRechts(QWidget* neu) {
    QWidget* alt = rechts_;
    if (!alt || !neu || alt == neu)
        return;
    neu->setParent(this);
    neu->setAccessibleName(neu->accessibleName().isEmpty() ? alt->accessibleName() : neu->accessibleName());
    delete layout()->replaceWidget(alt, neu);
    rechts_ = neu;
    alt->hide();
    alt->deleteLater();
}

void EinstellungsZeile::setzeUnter(const QString& text, bool hervorgehoben) {
    if (!unterText_)
        return;
    unterText_->setText(text);
    unterText_->setVisible(!text.isEmpty());
    QFont schrift = Schrift::klein();
    schrift.setWeight(hervorgehoben ? QFont::DemiBold : schrift.weight());
    unterText_->setFont(schrift);
    faerbe(unterText_, hervorgehoben ? Farbe::Chips::verkleinert.textfarbe.farbe(erscheinung())
                                     : Farbe::textGedaempft.farbe(erscheinung()));
}

ZorvikSchalter::ZorvikSchalter(const QString& bezeichnung, QWidget* eltern) : QAbstractButton(eltern) {
    setCheckable(true);
    setAccessibleName(t(bezeichnung));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(38, 22);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void ZorvikSchalter::zeige(bool an) {
    if (isChecked() == an)
        return;
    setChecked(an);
    gleite(an);
}

void ZorvikSchalter::nextCheckState() {
    setChecked(!isChecked());
    gleite(isChecked());
    emit umgeschaltet(isChecked());
}

void ZorvikSchalter::gleite(bool an) {
    delete bewegung_.data();
    const qreal ziel = an ? 1 : 0;
    if (erscheinung().bewegungReduziert || !isVisible()) {
        lage_ = ziel;
        update();
        return;
    }
    // Response 0.34 s, critically damped: the knob slides without overshoot.
    const Feder feder{0.34, 1.0, 0};
    auto* bewegung = new QVariantAnimation(this);
    bewegung->setStartValue(lage_);
    bewegung->setEndValue(ziel);
    bewegung->setDuration(int(feder.dauer() * 1000));
    const qreal von = lage_;
    connect(bewegung, &QVariantAnimation::valueChanged, this,
            [this, bewegung, feder, von, ziel](const QVariant&) {
                const double t = bewegung->currentTime() / 1000.0;
                lage_ = von + (ziel - von) * feder.wert(t);
                update();
            });
    bewegung_ = bewegung;
    bewegung->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZorvikSchalter::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinung();
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    // Unavailable reads as greyed, as the platform's own switches do.
    if (!isEnabled())
        maler.setOpacity(0.4);
    const QRectF kapsel(0, 0, 38, 22);
    QPainterPath form;
    form.addRoundedRect(kapsel, 11, 11);
    maler.fillPath(form, isChecked() ? Farbe::steuerung.farbe(e) : Farbe::knopf.farbe(e));
    const QRectF knopf(2 + lage_ * 16, 2, 18, 18);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::schalterSchatten);
    maler.drawEllipse(knopf.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
    maler.setBrush(Farbe::schalterKnopf);
    maler.drawEllipse(knopf);
}

namespace {
// A switch that cannot act in this build: off, greyed and deaf to clicks; its row says why.
ZorvikSchalter* unverfuegbarerSchalter(const QString& bezeichnung, QWidget* eltern) {
    auto* schalter = new ZorvikSchalter(bezeichnung, eltern);
    schalter->setEnabled(false);
    return schalter;
}
} // namespace

ZorvikSchalter* schalterFuer(const QString& bezeichnung, const std::shared_ptr<Einstellungen>& einstellungen,
                             const QString& schluessel, bool vorgabe, QWidget* eltern) {
    auto* schalter = new ZorvikSchalter(bezeichnung, eltern);
    schalter->zeige(einstellungen->wahrheit(schluessel).value_or(vorgabe));
    QObject::connect(schalter, &ZorvikSchalter::umgeschaltet, schalter,
                     [einstellungen, schluessel](bool an) { einstellungen->setze(schluessel, an); });
    // A change made elsewhere (panel, tour, shortcut) shows at once.
    QObject::connect(einstellungen.get(), &Einstellungen::geaendert, schalter,
                     [schalter, einstellungen, schluessel, vorgabe](const QString& geaendert) {
                         if (geaendert == schluessel)
                             schalter->zeige(einstellungen->wahrheit(schluessel).value_or(vorgabe));
                     });
    return schalter;
}

ZorvikSchalter* automatikSchalter(const std::shared_ptr<Einstellungen>& einstellungen, QWidget* eltern) {
    return schalterFuer(QStringLiteral("Automatisch verkleinern"), einstellungen, QStringLiteral("automatik"),
                        true, eltern);
}

ZorvikSchalter* absturzSchalter(const std::shared_ptr<Einstellungen>& einstellungen, QWidget* eltern) {
    if (!Absturzberichte::aktuell().hatZiel())
        return unverfuegbarerSchalter(QStringLiteral("Absturzberichte senden"), eltern);
    return schalterFuer(QStringLiteral("Absturzberichte senden"), einstellungen,
                        QStringLiteral("absturzberichteSenden"), false, eltern);
}

QString absturzUnterzeile() {
    return Absturzberichte::aktuell().hatZiel()
               ? t(QStringLiteral(
                     "Schickt bei einem Absturz einen anonymen Bericht, ohne Dateinamen und Inhalte."))
               : t(QStringLiteral("Diese Ausgabe sendet keine Absturzberichte"));
}

ZorvikSchalter* anmeldeSchalter(Anmeldung& anmeldung, QWidget* eltern) {
    if (anmeldung.unverfuegbar())
        return unverfuegbarerSchalter(QStringLiteral("Bei der Anmeldung starten"), eltern);
    auto* schalter = new ZorvikSchalter(QStringLiteral("Bei der Anmeldung starten"), eltern);
    schalter->zeige(anmeldung.an());
    QPointer<ZorvikSchalter> zeiger(schalter);
    // The switch shows what the service says after every attempt: a refusal with the same text as the
    // last one changes no state of the model and so sends no signal.
    QObject::connect(schalter, &ZorvikSchalter::umgeschaltet, &anmeldung, [&anmeldung, zeiger](bool an) {
        anmeldung.setze(an);
        if (zeiger)
            zeiger->zeige(anmeldung.an());
    });
    QObject::connect(&anmeldung, &Anmeldung::anGeaendert, schalter, &ZorvikSchalter::zeige);
    QObject::connect(&anmeldung, &Anmeldung::fehlerGeaendert, schalter, [zeiger, &anmeldung] {
        if (zeiger)
            zeiger->zeige(anmeldung.an());
    });
    return schalter;
}

Kuerzelmarke::Kuerzelmarke(const QString& text, QWidget* eltern) : QWidget(eltern), text_(text) {
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
}

void Kuerzelmarke::setzeText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

QSize Kuerzelmarke::sizeHint() const {
    const QFontMetrics m(Schrift::kuerzel());
    return {m.horizontalAdvance(t(text_)) + 16, m.height() + 4};
}

void Kuerzelmarke::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinung();
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    QPainterPath form;
    form.addRoundedRect(QRectF(rect()), 5, 5);
    maler.fillPath(form, Farbe::tag.farbe(e));
    maler.setPen(Farbe::text.farbe(e));
    maler.setFont(Schrift::kuerzel());
    maler.drawText(rect(), Qt::AlignCenter, t(text_));
}

Stepper::Stepper(std::shared_ptr<Einstellungen> einstellungen, QString schluessel, int vorgabe, int von,
                 int bis, int schritt, QString einheit, QWidget* eltern)
    : QWidget(eltern), einstellungen_(std::move(einstellungen)), schluessel_(std::move(schluessel)),
      vorgabe_(vorgabe), von_(von), bis_(bis), schritt_(schritt), einheit_(std::move(einheit)) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(0, 0, 0, 0);
    reihe->setSpacing(4);
    zahl_ = textLabel(
        {}, Schrift::zahl(), [] { return Farbe::text.farbe(erscheinung()); }, this);
    reihe->addWidget(zahl_);
    for (const auto& [zeichen, richtung] :
         {std::pair{QStringLiteral("−"), -1}, std::pair{QStringLiteral("+"), 1}}) {
        auto* knopf =
            new Knopf(zeichen, {}, Farbe::wahl(Farbe::knopf), Farbe::wahl(Farbe::text), false, this);
        knopf->setAccessibleName(richtung < 0 ? t(QStringLiteral("Weniger")) : t(QStringLiteral("Mehr")));
        reihe->addWidget(knopf);
        connect(knopf, &QAbstractButton::clicked, this, [this, r = richtung] { aendere(r); });
    }
    connect(einstellungen_.get(), &Einstellungen::geaendert, this, [this](const QString& k) {
        if (k == schluessel_)
            zeige();
    });
    zeige();
}

int Stepper::wert() const {
    return int(einstellungen_->zahl(schluessel_, von_, bis_).value_or(vorgabe_));
}

void Stepper::aendere(int schritte) {
    const int neu = std::clamp(wert() + schritte * schritt_, von_, bis_);
    if (neu != wert())
        einstellungen_->setze(schluessel_, neu);
}

void Stepper::zeige() {
    zahl_->setText(QString::number(wert()) + einheit_);
    setAccessibleName(zahl_->text());
}

OrdnerWahl::Waehler& OrdnerWahl::waehler() {
    static Waehler waehler = [](const Pfad& start, bool ordnerAnlegen) -> std::optional<Pfad> {
        const auto d = dialog(start, ordnerAnlegen);
        if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty())
            return std::nullopt;
        const QString gewaehlt = d->selectedFiles().first();
        Dateiwahl::merke(gewaehlt);
        return Pfad(QFile::encodeName(gewaehlt).toStdString());
    };
    return waehler;
}

std::unique_ptr<QFileDialog> OrdnerWahl::dialog(const Pfad& start, bool ordnerAnlegen) {
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::ReadOnly, !ordnerAnlegen);
    dialog->setLabelText(QFileDialog::Accept, t(QStringLiteral("Wählen")));
    // Never the folder the program was started from: the given folder while it exists, else home.
    const QString ordner = QString::fromStdString(start.native());
    dialog->setDirectory(!start.empty() && QFileInfo(ordner).isDir() ? ordner : QDir::homePath());
    return dialog;
}

std::optional<Pfad> OrdnerWahl::waehle() {
    return waehler()(Automatik::ordner(*Ablage::aktuell().einstellungen), false);
}

OrdnerWahl::OrdnerWahl(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern)
    : QAbstractButton(eltern), einstellungen_(std::move(einstellungen)) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (const auto ordner = waehler()(Automatik::ordner(*einstellungen_), false))
            einstellungen_->setze(QStringLiteral("automatikOrdner"), pfadText(*ordner));
    });
    connect(einstellungen_.get(), &Einstellungen::geaendert, this, [this](const QString& k) {
        if (k == QLatin1String("automatikOrdner"))
            leseName();
    });
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    leseName();
}

void OrdnerWahl::leseName() {
    // The name can take a moment on a slow mount: read it after this turn of the event loop and drop an
    // answer for a folder that was replaced meanwhile.
    const int lauf = ++lauf_;
    const Pfad ordner = Automatik::ordner(*einstellungen_);
    QTimer::singleShot(0, this, [this, lauf, ordner] {
        if (lauf != lauf_)
            return;
        // The Desktop by the name the panel, the menu and the tour give it.
        name_ = Automatik::name(ordner);
        setAccessibleName(t(QStringLiteral("Ordner der Automatik: %@"), {name_}));
        updateGeometry();
        update();
        emit nameGeaendert(name_);
    });
}

QSize OrdnerWahl::sizeHint() const {
    const QFontMetrics m(Schrift::text());
    return {m.horizontalAdvance(name_) + (name_.isEmpty() ? 0 : 4) + 12, m.height() + 4};
}

void OrdnerWahl::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinung();
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const QColor farbe = Farbe::textGedaempft.farbe(e);
    maler.setPen(farbe);
    maler.setFont(Schrift::text());
    const QFontMetrics m(Schrift::text());
    const int textBreite = m.horizontalAdvance(name_);
    maler.drawText(QRect(0, 0, textBreite, height()), Qt::AlignVCenter | Qt::AlignLeft, name_);
    const QRectF symbol(width() - 12, (height() - 12) / 2.0, 12, 12);
    Symbole::zeichne(maler, QStringLiteral("chevron.up.chevron.down"), symbol, farbe);
}

BildschirmfotoZielWahl::BildschirmfotoZielWahl(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern)
    : QAbstractButton(eltern), einstellungen_(std::move(einstellungen)) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (const auto ordner =
                OrdnerWahl::waehler()(Pfad(Automatik::startordner(*einstellungen_).toStdString()), true))
            einstellungen_->setze(QStringLiteral("bildschirmfotosZiel"), pfadText(*ordner));
    });
    connect(einstellungen_.get(), &Einstellungen::geaendert, this, [this](const QString& k) {
        if (k == QLatin1String("bildschirmfotosZiel"))
            aktualisiere();
    });
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    aktualisiere();
}

void BildschirmfotoZielWahl::aktualisiere() {
    const Pfad ziel = BildschirmfotoAuftrag::ziel(*einstellungen_);
    QString pfad = pfadText(ziel);
    const QString heim = QDir::homePath();
    if (pfad == heim || pfad.startsWith(heim + u'/'))
        pfad = u'~' + pfad.mid(heim.size());
    setText(t(QStringLiteral("Nach %@/JJJJ-MM"), {pfad}));
    setAccessibleName(t(QStringLiteral("Ziel für Bildschirmfotos: %@/JJJJ-MM"), {pfadText(ziel.filename())}));
    updateGeometry();
    update();
}

QSize BildschirmfotoZielWahl::sizeHint() const {
    const QFontMetrics m(Schrift::klein());
    return {m.horizontalAdvance(text()) + 2, m.height() + 2};
}

void BildschirmfotoZielWahl::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    QFont schrift = Schrift::klein();
    schrift.setUnderline(true);
    maler.setFont(schrift);
    maler.setPen(Farbe::textGedaempft.farbe(erscheinung()));
    maler.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(schrift).elidedText(text(), Qt::ElideMiddle, width()));
}

QWidget* allgemeinGruppe(Anmeldung& anmeldung, const std::shared_ptr<Einstellungen>& einstellungen,
                         QWidget* eltern) {
    auto* anmelden = new EinstellungsZeile(QStringLiteral("Bei der Anmeldung starten"),
                                           anmeldung.unterzeile(), anmeldeSchalter(anmeldung));
    QObject::connect(&anmeldung, &Anmeldung::fehlerGeaendert, anmelden,
                     [anmelden, &anmeldung] { anmelden->setzeUnter(anmeldung.unterzeile()); });
    auto* absturz = new EinstellungsZeile(QStringLiteral("Absturzberichte senden"), absturzUnterzeile(),
                                          absturzSchalter(einstellungen));
    return new Gruppe(QStringLiteral("Allgemein"), {anmelden, absturz}, eltern);
}

QWidget* updatesGruppe(Updates& updates, const QString& fassung, QWidget* eltern) {
    const bool sucht = updates.kannSuchen();
    // One place holds the current button for every connection below: a replaced button is gone for all.
    auto knopf = std::make_shared<QPointer<Kartenknopf>>();
    if (sucht)
        *knopf = new Kartenknopf(QStringLiteral("Nach Updates suchen"), false, false);
    auto* fassungszeile = new EinstellungsZeile(QStringLiteral("Zorvik ") + fassung, QString(), knopf->data());
    QPointer<EinstellungsZeile> zeileZeiger(fassungszeile);
    // The button's title and weight follow whether an update was found; the line follows the status.
    auto folge = [zeileZeiger, &updates, knopf] {
        if (!zeileZeiger)
            return;
        const auto zeile = updates.statuszeile();
        zeileZeiger->setzeUnter(zeile.ende, zeile.bereit);
        Kartenknopf* alt = knopf->data();
        const bool gefunden = updates.gefunden().has_value();
        if (!alt || gefunden == alt->haupt())
            return;
        auto* neu = new Kartenknopf(gefunden ? QStringLiteral("Installieren …")
                                             : QStringLiteral("Nach Updates suchen"),
                                    gefunden, false);
        QObject::connect(neu, &QAbstractButton::clicked, &updates, &Updates::suche);
        zeileZeiger->ersetzeRechts(neu);
        *knopf = neu;
    };
    if (*knopf)
        QObject::connect(knopf->data(), &QAbstractButton::clicked, &updates, &Updates::suche);
    QObject::connect(&updates, &Updates::gefundenGeaendert, fassungszeile, folge);
    QObject::connect(&updates, &Updates::zuletztGesuchtGeaendert, fassungszeile, folge);
    folge();
    if (!sucht)
        return new Gruppe(QStringLiteral("Updates"), {fassungszeile}, eltern);

    auto* schalter = new ZorvikSchalter(QStringLiteral("Automatisch nach Updates suchen"));
    schalter->zeige(updates.automatisch());
    QObject::connect(schalter, &ZorvikSchalter::umgeschaltet, &updates, &Updates::setzeAutomatisch);
    QPointer<ZorvikSchalter> schalterZeiger(schalter);
    QObject::connect(&updates, &Updates::automatischGeaendert, schalter, [schalterZeiger, &updates] {
        if (schalterZeiger)
            schalterZeiger->zeige(updates.automatisch());
    });
    auto* automatisch = new EinstellungsZeile(
        QStringLiteral("Automatisch nach Updates suchen"),
        t(QStringLiteral("Beim Start und einmal täglich. Installiert wird nur nach Rückfrage.")), schalter);
    return new Gruppe(QStringLiteral("Updates"), {fassungszeile, automatisch}, eltern);
}

} // namespace zorvik
