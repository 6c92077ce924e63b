/*
 * Turns a shortcut into its other forms: the stored text, the label for the user, a Qt key
 * sequence and the modifier mask of an X grab. aus reads what rawValue wrote and moves letter and
 * digit codes of the other keyboard family to keysyms, which tastenfolge expects. The key words
 * come from Tastenname, and a translator feeds the same words to Qt for its own text of a
 * sequence.
 */
#include "Shell/Kuerzel.hpp"

#include "Kit/Tastenkappen.hpp"
#include "Shell/Sprache.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QTranslator>

#include <limits>
#include <string_view>

namespace zorvik {

namespace {

// Letters and digits by their key code on the other keyboard family; "." is no letter or digit.
constexpr std::string_view fremdeCodes = "ASDFHGZXCV.BQWERYT123465.97.80.OU.IP.LJ.K....NM";

char fremdesZeichen(std::uint32_t code) {
    return code < fremdeCodes.size() && fremdeCodes[code] != '.' ? fremdeCodes[code] : 0;
}

// The keysym of a letter is its lower-case character, that of a digit the digit itself.
std::uint32_t keysymVon(char zeichen) {
    return zeichen >= 'A' && zeichen <= 'Z' ? std::uint32_t(zeichen - 'A' + 'a') : std::uint32_t(zeichen);
}

std::optional<std::uint64_t> zahl(const QString& text, std::uint64_t hoechstens) {
    if (text.isEmpty())
        return std::nullopt;
    std::uint64_t wert = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const std::uint64_t ziffer = std::uint64_t(c.unicode() - '0');
        // Checked before multiplying, so wert cannot overflow. With the bound 4294967295 and wert
        // 429496729, the digit 5 still fits, while 6 makes the right side 429496728 and is
        // refused.
        if (wert > (hoechstens - ziffer) / 10)
            return std::nullopt;
        wert = wert * 10 + ziffer;
    }
    return wert;
}

} // namespace

QString Kuerzel::rawValue() const {
    // zeichen goes in last: a percent sign with a digit in it would otherwise be taken for the
    // place of a later arg.
    return QStringLiteral("%1|%2|%3").arg(taste).arg(modifikatoren).arg(zeichen);
}

std::optional<Kuerzel> Kuerzel::aus(const QString& gespeichert) {
    const qsizetype erster = gespeichert.indexOf(QLatin1Char('|'));
    if (erster < 0)
        return std::nullopt;
    // Only the first two bars part the text, so zeichen may be a bar itself: 124|0|| gives taste
    // 124, no modifiers and the character |.
    const qsizetype zweiter = gespeichert.indexOf(QLatin1Char('|'), erster + 1);
    if (zweiter < 0)
        return std::nullopt;
    const auto taste = zahl(gespeichert.left(erster), std::numeric_limits<std::uint32_t>::max());
    const auto flags =
        zahl(gespeichert.mid(erster + 1, zweiter - erster - 1), std::numeric_limits<std::uint64_t>::max());
    if (!taste || !flags)
        return std::nullopt;
    Kuerzel k{std::uint32_t(*taste), *flags & alleModifikatoren, gespeichert.mid(zweiter + 1)};
    if (k.zeichen.size() == 1) {
        const char fremd = fremdesZeichen(k.taste);
        // Changed only when code and character agree: 0|0|a finds A at code 0 and becomes 97. The
        // table ends at code 46, below 48, the keysym of the digit 0, so a stored letter or digit
        // keysym is left alone.
        if (fremd && k.zeichen.at(0).toUpper() == QLatin1Char(fremd))
            k.taste = keysymVon(fremd);
    }
    return k;
}

QString Kuerzel::anzeige() const {
    QStringList teile;
    if (modifikatoren & control)
        teile << Tastenname::strg();
    if (modifikatoren & alt)
        teile << Tastenname::alt();
    if (modifikatoren & shift)
        teile << Tastenname::umschalt();
    if (modifikatoren & super)
        teile << Tastenname::super();
    teile << (zeichen == QLatin1String(" ") ? Tastenname::leertaste() : zeichen);
    return teile.join(QLatin1Char('+'));
}

std::optional<QKeySequence> Kuerzel::tastenfolge() const {
    int taste = 0;
    // Qt's codes for letters are the upper-case characters, so the keysym 99 of c becomes 67,
    // Qt::Key_C. A key outside these ranges yields no sequence.
    if (this->taste >= 'a' && this->taste <= 'z')
        taste = Qt::Key_A + int(this->taste - 'a');
    else if ((this->taste >= 'A' && this->taste <= 'Z') || (this->taste >= '0' && this->taste <= '9') ||
             this->taste == ' ')
        taste = int(this->taste);
    else if (this->taste >= 0xffbe && this->taste <= 0xffc9) // F1 to F12
        taste = Qt::Key_F1 + int(this->taste - 0xffbe);
    if (!taste)
        return std::nullopt;
    int mit = 0;
    if (modifikatoren & shift)
        mit |= Qt::SHIFT;
    if (modifikatoren & control)
        mit |= Qt::CTRL;
    if (modifikatoren & alt)
        mit |= Qt::ALT;
    if (modifikatoren & super)
        mit |= Qt::META;
    return QKeySequence(mit | taste);
}

std::uint16_t Kuerzel::xModifikatoren() const {
    // The bits are those of the X protocol, not those of modifikatoren: control with alt gives 4 +
    // 8 = 12.
    std::uint16_t maske = 0;
    if (modifikatoren & shift)
        maske |= 1; // ShiftMask
    if (modifikatoren & control)
        maske |= 4; // ControlMask
    if (modifikatoren & alt)
        maske |= 8; // Mod1Mask
    if (modifikatoren & super)
        maske |= 64; // Mod4Mask
    return maske;
}

namespace {
// Answers the words Qt asks for when it writes a key sequence (context "QShortcut"); everything else is
// left to Qt.
class Tastenwoerter final : public QTranslator {
public:
    using QTranslator::QTranslator;
    // No file is loaded, so the base class would answer true, and installTranslator would then
    // announce no language change.
    bool isEmpty() const override { return false; }
    QString translate(const char* kontext, const char* quelle, const char*, int) const override {
        if (qstrcmp(kontext, "QShortcut") != 0 || !quelle)
            return {};
        const QLatin1StringView wort(quelle);
        if (wort == QLatin1String("Ctrl"))
            return Tastenname::strg();
        if (wort == QLatin1String("Shift"))
            return Tastenname::umschalt();
        if (wort == QLatin1String("Alt"))
            return Tastenname::alt();
        if (wort == QLatin1String("Meta"))
            return Tastenname::super();
        if (wort == QLatin1String("Space"))
            return Tastenname::leertaste();
        if (wort == QLatin1String("Print"))
            return Tastenname::druck();
        return {};
    }
};
} // namespace

namespace Tastenname {
void fuerQtEinrichten() {
    // The application object owns the translator, so this goes null with it and a later
    // application object gets a new one. A call before there is one does nothing and has to be
    // repeated.
    static QPointer<Tastenwoerter> woerter;
    if (woerter || !QCoreApplication::instance())
        return;
    woerter = new Tastenwoerter(QCoreApplication::instance());
    QCoreApplication::installTranslator(woerter);
}

QString strg() {
    return t(QStringLiteral("Strg"));
}
QString alt() {
    return QStringLiteral("Alt");
}
QString umschalt() {
    return t(QStringLiteral("Umschalt"));
}
QString super() {
    return QStringLiteral("Super");
}
QString leertaste() {
    return t(QStringLiteral("Leertaste"));
}
QString druck() {
    return t(QStringLiteral("Druck"));
}
Tastennamen fuerKappen() {
    return {strg(), alt(), druck()};
}
} // namespace Tastenname

} // namespace zorvik
