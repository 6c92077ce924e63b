/*
 * Works out the panel's rectangle by integer geometry alone, with no window and no stored state.
 * `panellage` asks `leistenkante` for the bar's edge, centres the panel on the icon or pointer
 * along it and notes in `untenFest` whether the bottom edge is the fixed one. For a new size,
 * `panelrahmen` takes a frame and that flag, resizes through `neuerRahmen` and pushes the result
 * back into the free area.
 */
#include "Menueleiste/Platzierung.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zorvik {

namespace {
constexpr int abstandLeiste = 4;
constexpr int abstandRand = 8;

// Lower bound first, then the upper one: when both conflict, the far edge wins.
int zwischen(int wert, int unten, int oben) {
    // A panel 400 wide in a free area 300 wide gives the bounds 8 and -108; the result is -108, so
    // the right margin holds and the left side runs off.
    return std::min(std::max(wert, unten), oben);
}
} // namespace

Leistenkante leistenkante(const QRect& bildschirm, const QRect& verfuegbar, QPoint anker) {
    const std::array<std::pair<int, Leistenkante>, 4> luecken{{
        {verfuegbar.top() - bildschirm.top(), Leistenkante::oben},
        {bildschirm.bottom() - verfuegbar.bottom(), Leistenkante::unten},
        {verfuegbar.left() - bildschirm.left(), Leistenkante::links},
        {bildschirm.right() - verfuegbar.right(), Leistenkante::rechts},
    }};
    const auto groesste =
        std::max_element(luecken.begin(), luecken.end(), [](auto a, auto b) { return a.first < b.first; });
    // With no positive gap no side is reserved, so the anchor decides: (1900, 10) on a 1920x1080
    // screen is 10 from the top and 19 from the right, which gives `oben`.
    if (groesste->first > 0)
        return groesste->second;
    const std::array<std::pair<int, Leistenkante>, 4> naehe{{
        {anker.y() - bildschirm.top(), Leistenkante::oben},
        {bildschirm.bottom() - anker.y(), Leistenkante::unten},
        {anker.x() - bildschirm.left(), Leistenkante::links},
        {bildschirm.right() - anker.x(), Leistenkante::rechts},
    }};
    return std::min_element(naehe.begin(), naehe.end(), [](auto a, auto b) { return a.first < b.first; })
        ->second;
}

Panellage panellage(const std::optional<QRect>& symbol, QPoint zeiger, const QRect& bildschirm,
                    const QRect& verfuegbar, QSize groesse) {
    // The branches below dereference `symbol` only when this holds; an invalid rectangle counts as
    // no icon.
    const bool mitSymbol = symbol && symbol->isValid();
    const QPoint mitte = mitSymbol ? symbol->center() : zeiger;
    Panellage lage;
    lage.kante = leistenkante(bildschirm, verfuegbar, mitte);
    const int w = groesse.width();
    const int h = groesse.height();
    int x = 0;
    int y = 0;
    switch (lage.kante) {
    case Leistenkante::oben:
    case Leistenkante::unten:
        // `QRect::right()` is the last pixel inside, hence the + 1. With a free width of 1920, a
        // panel 400 wide and an icon centred at 1800, the wanted 1600 is cut to 1512.
        x = zwischen(mitte.x() - w / 2, verfuegbar.left() + abstandRand,
                     verfuegbar.right() + 1 - w - abstandRand);
        if (lage.kante == Leistenkante::oben) {
            y = (mitSymbol ? symbol->bottom() + 1 : verfuegbar.top()) + abstandLeiste;
        } else {
            // Only the axis along the bar is bounded here; a panel taller than the room above the
            // icon still gets a negative `y`, which `panelrahmen` can correct.
            y = (mitSymbol ? symbol->top() : verfuegbar.bottom() + 1) - abstandLeiste - h;
            lage.untenFest = true;
        }
        break;
    case Leistenkante::links:
    case Leistenkante::rechts:
        y = zwischen(mitte.y() - h / 2, verfuegbar.top() + abstandRand,
                     verfuegbar.bottom() + 1 - h - abstandRand);
        if (lage.kante == Leistenkante::links)
            x = (mitSymbol ? symbol->right() + 1 : verfuegbar.left()) + abstandLeiste;
        else
            x = (mitSymbol ? symbol->left() : verfuegbar.right() + 1) - abstandLeiste - w;
        break;
    }
    lage.rahmen = QRect(x, y, w, h);
    return lage;
}

QRect neuerRahmen(const QRect& jetzt, QSize groesse, bool untenFest) {
    // Keeps the bottom edge: a frame from 546 to 1045 shrunk to a height of 300 starts at 746 and
    // still ends at 1045.
    if (untenFest)
        return {jetzt.left(), jetzt.bottom() + 1 - groesse.height(), groesse.width(), groesse.height()};
    return {jetzt.topLeft(), groesse};
}

QRect panelrahmen(const QRect& anker, QSize groesse, bool untenFest, const QRect& verfuegbar) {
    QRect r = neuerRahmen(anker, groesse, untenFest);
    if (!verfuegbar.isValid())
        return r;
    // Inside the free area; when taller than it, the edge at the bar wins.
    if (untenFest) {
        // The later move wins, so the order matters. 1200 px in a free area from 0 to 1049 first
        // move to top 0, then to bottom 1049, leaving the top at -150.
        if (r.top() < verfuegbar.top())
            r.moveTop(verfuegbar.top());
        if (r.bottom() > verfuegbar.bottom())
            r.moveBottom(verfuegbar.bottom());
    } else {
        if (r.bottom() > verfuegbar.bottom())
            r.moveBottom(verfuegbar.bottom());
        if (r.top() < verfuegbar.top())
            r.moveTop(verfuegbar.top());
    }
    return r;
}

} // namespace zorvik
