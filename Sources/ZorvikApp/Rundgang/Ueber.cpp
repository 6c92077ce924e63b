/*
 * Builds the content of the About window and supplies its two texts, the version string and the
 * licence notes read from a Qt resource. The constructor stacks the labels, a scroll area with the
 * notes and an OK button, then colours the labels once. Later changes of appearance run the same
 * colouring again, while an event filter on the notes repairs only their colour. The OK button and
 * the closing keys end in the one callback given at construction.
 */
#include "Rundgang/Ueber.hpp"

#include "Einstellungen/Zeilen.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Shell/Sprache.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace zorvik {

QString zorvikFassung() {
    const QString fassung = QCoreApplication::applicationVersion();
    return fassung.isEmpty() ? QStringLiteral(ZORVIK_FASSUNG) : fassung;
}

// Trimming drops the line break at the end of the text, which would otherwise show as a blank line
// under the last note.
QString lizenzhinweise() {
    QFile datei(QStringLiteral(":/Lizenzhinweise.txt"));
    if (!datei.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(datei.readAll()).trimmed();
}

UeberAnsicht::UeberAnsicht(std::function<void()> schliesse, QWidget* eltern)
    : QWidget(eltern), schliesse_(std::move(schliesse)) {
    setFixedWidth(breite);
    auto* stapel = new QVBoxLayout(this);
    stapel->setContentsMargins(24, 40, 24, 20);
    stapel->setSpacing(0);
    stapel->addWidget(new AppSymbol(64, this), 0, Qt::AlignHCenter);
    stapel->addSpacing(12);

    const auto zeile = [this](const QString& text, const QFont& schrift) {
        auto* label = new QLabel(text, this);
        label->setFont(schrift);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setAccessibleName(text);
        return label;
    };
    titel_ = zeile(QStringLiteral("Zorvik"), Schrift::dialogTitel());
    stapel->addWidget(titel_);
    stapel->addSpacing(4);
    fassung_ = zeile(t(QStringLiteral("Version %@"), {zorvikFassung()}), Schrift::text());
    fassung_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stapel->addWidget(fassung_);
    stapel->addSpacing(18);

    ueberschrift_ = new QLabel(t(QStringLiteral("Zorvik verwendet diese Bibliotheken und Programme:")), this);
    ueberschrift_->setFont(Schrift::name());
    ueberschrift_->setWordWrap(true);
    stapel->addWidget(ueberschrift_);
    stapel->addSpacing(6);

    // Made without a parent because `setWidget` below hands the label to the scroll area, which
    // then owns and deletes it.
    hinweise_ = new QLabel(lizenzhinweise());
    hinweise_->setFont(Schrift::klein());
    hinweise_->setWordWrap(true);
    hinweise_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hinweise_->setContentsMargins(0, 0, 8, 0);
    hinweise_->installEventFilter(this);
    rolle_ = new QScrollArea(this);
    rolle_->setWidget(hinweise_);
    // The notes take the width of the viewport and wrap there, so the text grows only in height
    // and needs no horizontal bar.
    rolle_->setWidgetResizable(true);
    rolle_->setFrameShape(QFrame::NoFrame);
    rolle_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The notes lie on the window's own surface.
    rolle_->viewport()->setAutoFillBackground(false);
    // Has to come after `setWidget`, which turns the background filling of its widget on.
    hinweise_->setAutoFillBackground(false);
    rolle_->setFixedHeight(150);
    stapel->addWidget(rolle_);
    stapel->addSpacing(18);

    auto* ok = new RundgangKnopf(QStringLiteral("OK"), true, true, {}, this);
    stapel->addWidget(ok);
    connect(ok, &QAbstractButton::clicked, this, [this] {
        if (schliesse_)
            schliesse_();
    });

    faerbeAlles();
    // With `this` as context the connection ends with the view, so no later change reaches deleted
    // labels.
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, [this] { faerbeAlles(); });
}

void UeberAnsicht::faerbeAlles() {
    const Erscheinung e = erscheinungFuer(this);
    faerbe(titel_, Farbe::text.farbe(e));
    faerbe(fassung_, Farbe::textGedaempft.farbe(e));
    faerbe(ueberschrift_, Farbe::text.farbe(e));
    faerbe(hinweise_, Farbe::textGedaempft.farbe(e));
}

bool UeberAnsicht::eventFilter(QObject* ziel, QEvent* ereignis) {
    // The scroll area polishes the notes before they are coloured, and the app's style sheet puts that
    // first palette back whenever it polishes them again (when this view moves into its window): the
    // colour of the appearance goes on again after each.
    if (ziel == hinweise_ && ereignis->type() == QEvent::StyleChange)
        faerbe(hinweise_, Farbe::textGedaempft.farbe(erscheinungFuer(this)));
    return QWidget::eventFilter(ziel, ereignis);
}

// Escape, Return and Enter count as handled only when there is a callback. Without one they go to
// the base class like other keys, which ignores them so that the parent can have them.
void UeberAnsicht::keyPressEvent(QKeyEvent* ereignis) {
    if ((ereignis->key() == Qt::Key_Escape || ereignis->key() == Qt::Key_Return ||
         ereignis->key() == Qt::Key_Enter) &&
        schliesse_) {
        schliesse_();
        return;
    }
    QWidget::keyPressEvent(ereignis);
}

} // namespace zorvik
