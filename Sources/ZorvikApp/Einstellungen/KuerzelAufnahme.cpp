#include "Einstellungen/KuerzelAufnahme.hpp"

#include "Einstellungen/Zeilen.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Kuerzel.hpp"
#include "Shell/Sprache.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>

namespace zorvik {

namespace {

// Ctrl+Alt+L, as the shortcut's reader assumes when nothing is stored.
const Kuerzel vorgabe{0x6c, Kuerzel::control | Kuerzel::alt, QStringLiteral("L")};

Kuerzel gespeichert(const Einstellungen& e) {
    if (const auto text = e.text(QStringLiteral("kuerzel")))
        if (const auto k = Kuerzel::aus(*text))
            return *k;
    return vorgabe;
}

std::uint64_t modifikatoren(Qt::KeyboardModifiers m) {
    std::uint64_t flags = 0;
    if (m & Qt::ShiftModifier)
        flags |= Kuerzel::shift;
    if (m & Qt::ControlModifier)
        flags |= Kuerzel::control;
    if (m & Qt::AltModifier)
        flags |= Kuerzel::alt;
    if (m & Qt::MetaModifier)
        flags |= Kuerzel::super;
    return flags;
}

// The key's X keysym, the letter's lower-case one (Shift is a flag of its own).
std::uint32_t keysym(const QKeyEvent& e) {
    std::uint32_t sym = e.nativeVirtualKey();
    if (sym == 0 && e.key() >= Qt::Key_Space && e.key() <= Qt::Key_AsciiTilde)
        sym = std::uint32_t(e.key());
    if (sym >= 'A' && sym <= 'Z')
        sym += 'a' - 'A';
    return sym;
}

bool istModifikatortaste(int taste) {
    switch (taste) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

} // namespace

KuerzelAufnahme::KuerzelAufnahme(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern)
    : QAbstractButton(eltern), einstellungen_(std::move(einstellungen)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(0, 0, 0, 0);
    marke_ = new Kuerzelmarke(QString(), this);
    marke_->setAttribute(Qt::WA_TransparentForMouseEvents);
    reihe->addWidget(marke_);
    connect(this, &QAbstractButton::clicked, this, [this] { aufnahme_ ? stoppe() : starte(); });
    connect(einstellungen_.get(), &Einstellungen::geaendert, this, [this](const QString& k) {
        if (k == QLatin1String("kuerzel"))
            zeige();
    });
    zeige();
}

QString KuerzelAufnahme::anzeige() const {
    return aufnahme_ ? t(QStringLiteral("Tasten drücken …")) : gespeichert(*einstellungen_).anzeige();
}

void KuerzelAufnahme::zeige() {
    marke_->setzeText(anzeige());
    setAccessibleName(aufnahme_ ? t(QStringLiteral("Neues Tastenkürzel, Tasten drücken"))
                                : t(QStringLiteral("Tastenkürzel %@, ändern"), {anzeige()}));
    updateGeometry();
}

QSize KuerzelAufnahme::sizeHint() const {
    return marke_->sizeHint();
}

void KuerzelAufnahme::starte() {
    if (aufnahme_)
        return;
    aufnahme_ = true;
    setFocus(Qt::OtherFocusReason);
    grabKeyboard();
    zeige();
}

void KuerzelAufnahme::stoppe() {
    if (!aufnahme_)
        return;
    aufnahme_ = false;
    releaseKeyboard();
    zeige();
}

void KuerzelAufnahme::keyPressEvent(QKeyEvent* ereignis) {
    if (!aufnahme_) {
        QAbstractButton::keyPressEvent(ereignis);
        return;
    }
    // While recording every key is ours, whatever it does.
    ereignis->accept();
    if (ereignis->key() == Qt::Key_Escape) {
        stoppe();
        return;
    }
    const std::uint64_t flags = modifikatoren(ereignis->modifiers());
    if (!(flags & (Kuerzel::control | Kuerzel::alt | Kuerzel::super)) || istModifikatortaste(ereignis->key()))
        return;
    const QString zeichen = QKeySequence(ereignis->key()).toString(QKeySequence::PortableText).toUpper();
    const std::uint32_t sym = keysym(*ereignis);
    if (zeichen.isEmpty() || sym == 0)
        return;
    // An earlier "taken" message goes first: the registration writes a new one if this one is taken too.
    einstellungen_->setze(QStringLiteral("kuerzelFehler"), QString());
    einstellungen_->setze(QStringLiteral("kuerzel"), Kuerzel{sym, flags, zeichen}.rawValue());
    stoppe();
}

void KuerzelAufnahme::keyReleaseEvent(QKeyEvent* ereignis) {
    if (aufnahme_)
        ereignis->accept();
    else
        QAbstractButton::keyReleaseEvent(ereignis);
}

void KuerzelAufnahme::hideEvent(QHideEvent* ereignis) {
    stoppe();
    QAbstractButton::hideEvent(ereignis);
}

void KuerzelAufnahme::paintEvent(QPaintEvent*) {}

} // namespace zorvik
