#pragma once

// One keyboard shortcut and its stored form "key|flags|character": the X keysym of the key, the modifier
// flags (Shift 0x20000, Control 0x40000, Alt 0x80000, Super 0x100000) and the character shown for it.

#include <QKeySequence>
#include <QString>

#include <cstdint>
#include <optional>

namespace zorvik {

struct Tastennamen;

struct Kuerzel {
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t alt = 0x80000;
    static constexpr std::uint64_t super = 0x100000;
    static constexpr std::uint64_t alleModifikatoren = shift | control | alt | super;

    std::uint32_t taste = 0; // X keysym
    std::uint64_t modifikatoren = 0;
    QString zeichen;

    // The stored form, for example "108|786432|L" for Strg+Alt+L.
    QString rawValue() const;
    // None unless the text has three parts, a key that fits 32 bits and flags that fit 64 bits; other
    // flag bits (Caps Lock) are dropped. A letter or digit stored under the key code of the other
    // keyboard family reads as the keysym of that character.
    static std::optional<Kuerzel> aus(const QString& gespeichert);

    // "Strg+Alt+L" in German, "Ctrl+Alt+L" in English: Control, Alt, Shift, Super, then the character.
    QString anzeige() const;
    // The same shortcut as Qt writes it in menus; none for a key Qt has no name for here.
    std::optional<QKeySequence> tastenfolge() const;
    // The X modifier mask: ShiftMask, ControlMask, Mod1 for Alt, Mod4 for Super.
    std::uint16_t xModifikatoren() const;

    bool operator==(const Kuerzel& andere) const { return rawValue() == andere.rawValue(); }
};

// Key names as a Linux keyboard labels them, translated.
namespace Tastenname {
QString strg();
QString alt();
QString umschalt();
QString super();
QString leertaste();
QString druck();
// The names the keycap rows show.
Tastennamen fuerKappen();
// Qt writes shortcuts in menus with its own words ("Ctrl"); from this call on it takes these instead.
// Idempotent; main thread, once an application exists.
void fuerQtEinrichten();
} // namespace Tastenname

} // namespace zorvik
