/*
 * Holds the state of the move question and shows it as a title, a text line, a progress bar and
 * two buttons. The setters report through the one signal fehlerGeaendert, and the view answers it
 * by reading text, progress and failure afresh in zeigeText. When several states are set at once,
 * a running move hides a failure, and a failure hides the newer version. The view moves nothing
 * itself: its buttons call the two functions it was given. It keeps a reference to the state,
 * which must therefore outlive it.
 */
#include "Installation/Verschiebefrage.hpp"

#include "Fenster/Glasfenster.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Shell/Sprache.hpp"

#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik {

namespace {

void faerbe(QWidget* text, const QColor& farbe) {
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, farbe);
    text->setPalette(p);
}

// A path such as "~/Applications" stays on one line: a word joiner after its slash, where the line
// breaker would otherwise end a line.
QString pfadeGanz(QString text) {
    return text.replace(QStringLiteral("~/"), QStringLiteral("~/") + QChar(0x2060));
}

} // namespace

void Verschiebefrage::setzeFehler(std::optional<QString> fehler) {
    fehler_ = std::move(fehler);
    emit fehlerGeaendert();
}

// Nothing clears this again: a later failure or progress covers it, and it shows once more when
// they are gone.
void Verschiebefrage::setzeNeuere(const QString& installiert, const QString& eigene) {
    neuere_ = std::pair(installiert, eigene);
    emit fehlerGeaendert();
}

void Verschiebefrage::setzeFortschritt(std::optional<int> prozent) {
    // An equal value sends no signal, so clearing a progress that is already none does not redraw
    // the view.
    if (prozent_ == prozent)
        return;
    prozent_ = prozent;
    emit fehlerGeaendert();
}

QString Verschiebefrage::text() const {
    // erklaerung() tests the states in the same order, so each branch here gets the template that
    // its values fit. At 42 percent the placeholder %@ becomes 42 and the line ends in "42 %".
    if (prozent_)
        return t(erklaerung(), {QString::number(*prozent_)});
    if (fehler_)
        return *fehler_;
    // The template has three places: with 2.1 installed and 2.0 running they are filled with 2.1,
    // 2.0 and 2.1.
    if (neuere_)
        return t(erklaerung(), {neuere_->first, neuere_->second, neuere_->first});
    return t(erklaerung());
}

QString Verschiebefrage::erklaerung() const {
    if (prozent_)
        return QStringLiteral("Zorvik wird nach ~/Applications kopiert … %@ %");
    if (fehler_)
        return *fehler_;
    if (neuere_)
        return QStringLiteral("In ~/Applications liegt schon Zorvik %@, neuer als diese Kopie (%@). "
                              "Verschieben ersetzt es nicht, sondern startet Zorvik %@ von dort.");
    return ausLaufwerk_ ? QStringLiteral("Zorvik läuft gerade direkt aus dem Laufwerk. In ~/Applications "
                                         "funktionieren Updates und der Start bei der Anmeldung.")
                        : QStringLiteral("Zorvik liegt nicht in ~/Applications. In ~/Applications "
                                         "funktionieren Updates und der Start bei der Anmeldung.");
}

VerschiebenAnsicht::VerschiebenAnsicht(Verschiebefrage& frage, std::function<void()> verschiebe,
                                       std::function<void()> nichtJetzt, QWidget* eltern)
    : QWidget(eltern), frage_(frage) {
    setFixedWidth(breite);
    auto* stapel = new QVBoxLayout(this);
    stapel->setContentsMargins(20, 22, 20, 18);
    stapel->setSpacing(0);
    stapel->addWidget(new AppSymbol(64, this), 0, Qt::AlignHCenter);
    stapel->addSpacing(12);
    auto* titel = new QLabel(pfadeGanz(t(QStringLiteral("Nach ~/Applications verschieben?"))), this);
    titel->setFont(Schrift::dialogTitel());
    titel->setAlignment(Qt::AlignCenter);
    titel->setWordWrap(true);
    titel->setAccessibleName(titel->text());
    stapel->addWidget(titel);
    stapel->addSpacing(8);
    text_ = new QLabel(this);
    text_->setFont(Schrift::rundgangText());
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    stapel->addWidget(text_);
    // The move's progress, in place of the space above the buttons while it runs: Qt's own bar, which
    // assistive technology reads.
    balken_ = new QProgressBar(this);
    balken_->setRange(0, 100);
    balken_->setTextVisible(false);
    balken_->setFixedHeight(4);
    balken_->setAccessibleName(t(QStringLiteral("Fortschritt")));
    QSizePolicy platz(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The hidden bar keeps its 4 pixels, so the buttons do not jump when a move starts or ends.
    platz.setRetainSizeWhenHidden(true);
    balken_->setSizePolicy(platz);
    stapel->addSpacing(6);
    stapel->addWidget(balken_);
    stapel->addSpacing(6);
    auto* los = new RundgangKnopf(QStringLiteral("Nach ~/Applications verschieben"), true, true, {}, this);
    auto* spaeter = new RundgangKnopf(QStringLiteral("Nicht jetzt"), false, true, {}, this);
    stapel->addWidget(los);
    stapel->addSpacing(8);
    stapel->addWidget(spaeter);
    connect(los, &QAbstractButton::clicked, this, [verschiebe] { verschiebe(); });
    connect(spaeter, &QAbstractButton::clicked, this, [nichtJetzt] { nichtJetzt(); });
    // Both must be set before faerbeAlles first runs: it calls zeigeText, which enables or
    // disables them.
    los_ = los;
    spaeter_ = spaeter;
    // Runs once now and again when the appearance changes. The colour of the text line depends on
    // the appearance as well as on the state, so zeigeText is called from here too.
    const auto faerbeAlles = [this, titel] {
        const Erscheinung e = erscheinungFuer(this);
        faerbe(titel, Farbe::text.farbe(e));
        balken_->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                                              "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                                   .arg(Farbe::knopf.farbe(e).name(QColor::HexArgb),
                                        Farbe::steuerung.farbe(e).name(QColor::HexArgb)));
        zeigeText();
    };
    faerbeAlles();
    connect(&frage_, &Verschiebefrage::fehlerGeaendert, this, [this] { zeigeText(); });
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, faerbeAlles);
}

void VerschiebenAnsicht::keyPressEvent(QKeyEvent* ereignis) {
    // The keys click the buttons instead of calling the functions: a disabled button ignores
    // click(), so Return and Escape do nothing while a move runs.
    if (ereignis->key() == Qt::Key_Return || ereignis->key() == Qt::Key_Enter)
        los_->click();
    else if (ereignis->key() == Qt::Key_Escape)
        spaeter_->click();
    else
        QWidget::keyPressEvent(ereignis);
}

void VerschiebenAnsicht::zeigeText() {
    const Erscheinung e = erscheinungFuer(this);
    text_->setText(pfadeGanz(frage_.text()));
    // Neither button means anything while the move runs: a second move, or an app that starts beside it.
    los_->setEnabled(!frage_.laeuft());
    spaeter_->setEnabled(!frage_.laeuft());
    balken_->setVisible(frage_.laeuft());
    if (const auto prozent = frage_.fortschritt())
        balken_->setValue(std::clamp(*prozent, 0, 100));
    faerbe(text_, frage_.fehler() ? Farbe::Chips::fehler.textfarbe.farbe(e) : Farbe::textGedaempft.farbe(e));
}

} // namespace zorvik
