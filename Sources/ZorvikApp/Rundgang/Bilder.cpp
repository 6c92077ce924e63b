/*
 * Paints the animated pictures of the tour, such as the desk, the island, level sliders and PDF
 * rows, from keyframes read at the current point of a loop. Each `male` works out positions and
 * opacities from zeit() and draws with the shared helpers. A frame may be painted in several
 * strips, each an image of its own: while a Rahmenspeicher lives, fonts, measures and shaped texts
 * are kept, and trifftStreifen lets groups that miss the strip be skipped. Icons and desks have
 * small caches of their own. These tables are plain statics without locks, so painting has to stay
 * on one thread.
 */
#include "Rundgang/Bilder.hpp"

#include "Kit/Design.hpp"
#include "Kit/Symbole.hpp"
#include "Shell/Sprache.hpp"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace zorvik {

using Farbe::srgb;

namespace {

// Runs diagonally across `r`, so the same two colours tilt with the proportions of the area.
QLinearGradient verlauf(const QRectF& r, const QColor& von, const QColor& bis) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, von);
    g.setColorAt(1, bis);
    return g;
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with a factor
// of 0.6 ends at 0.3. Clamped, since a factor beyond the range would make an invalid alpha.
QColor mitDeckkraft(QColor farbe, double deckkraft) {
    farbe.setAlphaF(float(std::clamp(farbe.alphaF() * deckkraft, 0.0, 1.0)));
    return farbe;
}

// What every strip of one off-screen frame asks for alike; present while a `Rahmenspeicher` lives.
struct Rahmen {
    // Keyed by the function that makes the font, so each one is called once per frame.
    std::map<QFont (*)(), QFont> schriften;
    // The screen's resolution the fonts are measured for.
    qreal dpi = 0;
};
// Null outside a frame, which turns the font and text caches off. The outermost Rahmenspeicher
// sets and clears it.
Rahmen* imRahmen = nullptr;

// Measures and shortened texts of the fonts the frames use, kept from frame to frame: a running picture
// measures the same few labels again and again.
struct Masse {
    QFont schrift;
    // Part of the key, because the same font measures differently at another resolution.
    qreal dpi;
    QFontMetricsF masse;
    QHash<QString, qreal> breiten;
    std::map<std::pair<qreal, QString>, QString> gekuerzt;
    // Each text shaped into glyphs, with its baseline below the top of its line.
    QHash<QString, std::pair<QList<QGlyphRun>, qreal>> glyphen;
};
std::vector<Masse>& gemessen() {
    static std::vector<Masse> alle;
    return alle;
}

// A font of `Schrift` (building one may list the installed families).
QFont schriftVon(QFont (*art)()) {
    // Within a frame each call returns a copy of one stored font. That is what lets masseIm
    // recognise it by isCopyOf, without comparing all its properties.
    if (!imRahmen)
        return art();
    auto it = imRahmen->schriften.find(art);
    if (it == imRahmen->schriften.end())
        it = imRahmen->schriften.emplace(art, art()).first;
    return it->second;
}

// Returns null outside a frame, and callers then measure directly. The pointer leads into the
// vector and holds only until the next call, which may add an entry or empty the table.
Masse* masseIm(const QFont& schrift) {
    if (!imRahmen)
        return nullptr;
    auto& alle = gemessen();
    // A copy is found at once; an equal font of an earlier frame takes its place.
    for (Masse& m : alle)
        if (m.dpi == imRahmen->dpi && m.schrift.isCopyOf(schrift))
            return &m;
    for (Masse& m : alle)
        if (m.dpi == imRahmen->dpi && m.schrift == schrift) {
            // Storing the font of this frame makes the quick first pass succeed for the rest of
            // it.
            m.schrift = schrift;
            return &m;
        }
    // A full table is emptied as a whole; the fonts in use are measured again on their next call.
    if (alle.size() >= 16)
        alle.clear();
    alle.push_back({schrift, imRahmen->dpi, QFontMetricsF(schrift), {}, {}, {}});
    return &alle.back();
}

// Returned by value, so the metrics stay usable when a later masseIm call changes the table.
QFontMetricsF masseVon(const QFont& schrift) {
    const Masse* m = masseIm(schrift);
    return m ? m->masse : QFontMetricsF(schrift);
}

// Limited to 64 texts per font, since numbers that count up while a picture runs would otherwise
// add entries without end.
qreal textBreite(const QFont& schrift, const QString& text) {
    Masse* m = masseIm(schrift);
    if (!m)
        return QFontMetricsF(schrift).horizontalAdvance(text);
    auto it = m->breiten.constFind(text);
    if (it == m->breiten.constEnd()) {
        if (m->breiten.size() >= 64)
            m->breiten.clear();
        it = m->breiten.insert(text, m->masse.horizontalAdvance(text));
    }
    return *it;
}

qreal textHoehe(const QFont& schrift) {
    return masseVon(schrift).height();
}

// The exact width is part of the key, because the same text is cut elsewhere at another width.
// `masse` must be the metrics of `schrift`, as the result is stored under that font.
QString gekuerzt(const QFontMetricsF& masse, const QFont& schrift, const QString& text, qreal breite) {
    Masse* m = masseIm(schrift);
    if (!m)
        return masse.elidedText(text, Qt::ElideRight, breite);
    auto it = m->gekuerzt.find({breite, text});
    if (it == m->gekuerzt.end()) {
        if (m->gekuerzt.size() >= 64)
            m->gekuerzt.clear();
        it = m->gekuerzt.emplace(std::pair{breite, text}, masse.elidedText(text, Qt::ElideRight, breite))
                 .first;
    }
    return it->second;
}

// False when nothing drawn inside `flaeche` (painter coordinates) can reach the strip of an off-screen
// frame the painter draws on; `rand` is room for what reaches out of it, such as glyphs.
bool trifftStreifen(const QPainter& maler, const QRectF& flaeche, qreal rand) {
    // Outside a frame, or when the painter draws on something other than an image, everything
    // counts as visible.
    if (!imRahmen || !maler.device() || maler.device()->devType() != QInternal::Image)
        return true;
    // The painter's transform works in points, so the image height is brought to points too. An
    // image 80 pixels high at a ratio of 2 covers 0 to 40; an area from 10 to 30 under a shift of
    // -60 lands at -50 to -30 and is skipped. Only the vertical position is tested.
    const auto* streifen = static_cast<const QImage*>(maler.device());
    const QRectF r = maler.transform().mapRect(flaeche.adjusted(-rand, -rand, rand, rand));
    const qreal hoehe = streifen->height() / streifen->devicePixelRatio();
    return r.bottom() >= 0 && r.top() <= hoehe;
}

// One line of text with its top-left at `ecke`.
void schreibe(QPainter& maler, const QPointF& ecke, const QFont& schrift, const QColor& farbe,
              const QString& text, qreal breite = -1) {
    // Font and pen stay set on the painter after the call, even when the text is skipped, so
    // shapes drawn afterwards have to set their own pen.
    maler.setFont(schrift);
    maler.setPen(farbe);
    const QFontMetricsF masse = masseVon(schrift);
    // Shaping the text is what costs; a whole line height of room above and below for tall glyphs.
    if (!trifftStreifen(maler, QRectF(ecke.x(), ecke.y(), 1, masse.height()), masse.height()))
        return;
    // The default of -1 writes the text in full; from 0 on it is shortened to the width. The
    // glyphs are stored under the shortened text, so two widths that cut alike share them.
    const QString gezeigt = breite >= 0 ? gekuerzt(masse, schrift, text, breite) : text;
    // Shaped once per text and font, then drawn as glyphs: a running picture writes the same few labels
    // in every strip of every frame.
    const auto forme = [&] {
        // Laid out as a single line. If no valid line comes about, the ascent of the font's
        // metrics stands in for the line's.
        QTextLayout satz(gezeigt, schrift, maler.device());
        satz.beginLayout();
        const QTextLine linie = satz.createLine();
        satz.endLayout();
        return std::pair{satz.glyphRuns(), linie.isValid() ? linie.ascent() : masse.ascent()};
    };
    // Fetched only now: gekuerzt above also calls masseIm, and a pointer taken before that could
    // have gone stale.
    Masse* m = masseIm(schrift);
    std::pair<QList<QGlyphRun>, qreal> geformt;
    if (!m)
        geformt = forme();
    else {
        auto it = m->glyphen.constFind(gezeigt);
        if (it == m->glyphen.constEnd()) {
            if (m->glyphen.size() >= 64)
                m->glyphen.clear();
            it = m->glyphen.insert(gezeigt, forme());
        }
        geformt = *it;
    }
    // Puts the baseline where the font's own metrics have it, even if the shaped line is taller
    // because of a glyph from another font. With a font ascent of 12 and a line ascent of 14 the
    // line starts 2 above `ecke`, and its baseline lies 12 below it.
    const QPointF ursprung(ecke.x(), ecke.y() + masse.ascent() - geformt.second);
    for (const QGlyphRun& lauf : geformt.first)
        maler.drawGlyphRun(ursprung, lauf);
}

// A line icon as `Symbole::zeichne` draws it, each rendering kept: the pictures draw the same few icons
// in every frame.
void symbol(QPainter& maler, const QString& name, const QRectF& rahmen, const QColor& farbe) {
    // An unknown icon draws nothing and takes no place in the table.
    if (!Symbole::vorhanden(name))
        return;
    // The icon is rendered for the pixel density of the target, so it stays sharp on dense
    // screens; hence the scale belongs to the key.
    const qreal skala = maler.device() ? maler.device()->devicePixelRatioF() : 1.0;
    const qreal seite = std::min(rahmen.width(), rahmen.height());
    struct Eintrag {
        QString name;
        qreal seite, skala;
        QColor farbe;
        QImage bild;
    };
    static std::vector<Eintrag> gezeichnet;
    auto it = std::find_if(gezeichnet.begin(), gezeichnet.end(), [&](const Eintrag& x) {
        return x.name == name && x.seite == seite && x.skala == skala && x.farbe == farbe;
    });
    if (it == gezeichnet.end()) {
        // The oldest entry goes first. `it` is set again after push_back, since erasing and adding
        // invalidate it.
        if (gezeichnet.size() >= 16)
            gezeichnet.erase(gezeichnet.begin());
        gezeichnet.push_back({name, seite, skala, farbe, Symbole::bild(name, seite, farbe, skala)});
        it = gezeichnet.end() - 1;
    }
    // The icon is square with the shorter side of `rahmen`, centred in it.
    const QPointF ecke(rahmen.center().x() - seite / 2, rahmen.center().y() - seite / 2);
    maler.drawImage(QRectF(ecke, QSizeF(seite, seite)), it->bild);
}

// Pictures are decoration: fixed height, no clicks.
void stellAuf(QWidget* bild, int hoehe) {
    bild->setFixedHeight(hoehe);
    bild->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Half the shorter side as radius rounds the ends fully: a track 100 by 4 gets a radius of 2. Pen
// and brush stay changed on the painter.
void kapsel(QPainter& maler, const QRectF& r, const QColor& farbe) {
    maler.setPen(Qt::NoPen);
    maler.setBrush(farbe);
    const qreal radius = std::min(r.width(), r.height()) / 2;
    maler.drawRoundedRect(r, radius, radius);
}

} // namespace

namespace Bildteile {

namespace {

// How many Rahmenspeicher live inside one another; only the outermost creates and deletes the
// shared data.
int rahmenTiefe = 0;

// Paints the desk directly: a diagonal gradient, then two soft spots of colour, all clipped to a
// rounded edge on top of any clip already set.
void zeichneTisch(QPainter& maler, const QRectF& r, const Erscheinung& e) {
    const bool hell = !e.dunkel;
    QPainterPath rand;
    rand.addRoundedRect(r, 12, 12);
    maler.save();
    maler.setClipPath(rand, Qt::IntersectClip);
    maler.fillRect(r, verlauf(r, srgb(hell ? 0xB9C5E6 : 0x2B3D68), srgb(hell ? 0xD8CDE6 : 0x4A4672)));
    const auto fleck = [&](double fx, double fy, QColor farbe, double reichweite) {
        // Elliptical: a unit circle stretched over the desk's width and height.
        QRadialGradient g(QPointF(0, 0), 1);
        g.setColorAt(0, farbe);
        // The same colour at alpha 0, set at `reichweite` and again at the rim, ends the spot at
        // that share of its radius.
        farbe.setAlphaF(0);
        g.setColorAt(reichweite, farbe);
        g.setColorAt(1, farbe);
        maler.save();
        maler.translate(r.left() + fx * r.width(), r.top() + fy * r.height());
        maler.scale(r.width(), r.height());
        // The origin lies at the spot's centre and one unit is the whole desk, so this rectangle
        // covers exactly the desk. With fx 0.15 it runs from -0.15 to 0.85 of the width, which is
        // from the left edge to the right.
        maler.fillRect(QRectF(-fx, -fy, 1, 1), g);
        maler.restore();
    };
    fleck(0.15, 0.1, srgb(hell ? 0xC9D6F2 : 0x4B6AA8), 0.66);
    fleck(0.9, 0.9, srgb(hell ? 0xE6CFE9 : 0x7B5A96), 0.54);
    maler.restore();
}

} // namespace

// Inner ones only raise the depth and share the fonts of the outer one. Without a screen the
// resolution is 0, which still works as a key.
Rahmenspeicher::Rahmenspeicher() {
    if (rahmenTiefe++ == 0) {
        imRahmen = new Rahmen;
        const QScreen* schirm = QGuiApplication::primaryScreen();
        imRahmen->dpi = schirm ? schirm->logicalDotsPerInchY() : 0;
    }
}

// The fonts go with the frame; the measures in gemessen() stay and are found again by equality in
// the next one.
Rahmenspeicher::~Rahmenspeicher() {
    if (--rahmenTiefe == 0) {
        delete imRahmen;
        imRahmen = nullptr;
    }
}

void tisch(QPainter& maler, const QRectF& r, const Erscheinung& e) {
    // The copy lands on whole pixels only: no transform but a shift by whole device pixels.
    const QTransform& lage = maler.transform();
    const qreal dichte = maler.device() ? maler.device()->devicePixelRatioF() : 1;
    // A shift of 10.5 at a ratio of 2 is 21 device pixels and counts as whole; at a ratio of 1 it
    // does not. The small tolerance absorbs rounding in the product.
    const auto ganz = [dichte](qreal v) { return std::abs(v * dichte - std::round(v * dichte)) < 1e-9; };
    // The stored picture is used only within a frame, for a desk at the origin and without a clip,
    // where copying it gives what painting would. In every other case the desk is painted afresh.
    if (rahmenTiefe == 0 || lage.type() > QTransform::TxTranslate || !ganz(lage.dx()) || !ganz(lage.dy()) ||
        maler.hasClipping() || r.topLeft() != QPointF() || !maler.device()) {
        zeichneTisch(maler, r, e);
        return;
    }
    struct Eintrag {
        QSizeF groesse;
        qreal dichte;
        bool dunkel;
        QImage bild;
    };
    // A tour step shows at most a few desk sizes; the oldest goes first.
    static std::vector<Eintrag> speicher;
    auto eintrag = std::find_if(speicher.begin(), speicher.end(), [&](const Eintrag& x) {
        return x.groesse == r.size() && x.dichte == dichte && x.dunkel == e.dunkel;
    });
    if (eintrag == speicher.end()) {
        if (speicher.size() >= 6)
            speicher.erase(speicher.begin());
        // Rounded up to whole pixels so that the last, partly covered row and column are included.
        QImage bild(QSize(int(std::ceil(r.width() * dichte)), int(std::ceil(r.height() * dichte))),
                    QImage::Format_ARGB32_Premultiplied);
        bild.setDevicePixelRatio(dichte);
        bild.fill(Qt::transparent);
        QPainter p(&bild);
        // Taken from the target painter, so the rounded edge comes out as it would when painted
        // directly.
        p.setRenderHints(maler.renderHints());
        zeichneTisch(p, r, e);
        p.end();
        speicher.push_back({r.size(), dichte, e.dunkel, std::move(bild)});
        eintrag = speicher.end() - 1;
    }
    maler.drawImage(QPointF(0, 0), eintrag->bild);
}

// A 44 point tile with a badge at its lower left. The badge is as wide as the text plus 3 on
// either side, so it follows the length of `typ`.
void vorschauflaeche(QPainter& maler, const QPointF& ecke, const QString& typ) {
    const QRectF r(ecke, QSizeF(44, 44));
    maler.setPen(Qt::NoPen);
    maler.setBrush(verlauf(r, srgb(0x3A4D7A), srgb(0x5C4F7E)));
    maler.drawRoundedRect(r, 8, 8);
    const QFont schrift = schriftVon(Schrift::label);
    const QSizeF marke(textBreite(schrift, typ) + 6, textHoehe(schrift));
    const QRectF m(QPointF(r.left() + 3, r.bottom() - 3 - marke.height()), marke);
    maler.setBrush(QColor(0, 0, 0, int(0.66 * 255)));
    maler.drawRoundedRect(m, 3, 3);
    schreibe(maler, m.topLeft() + QPointF(3, 0), schrift, Qt::white, typ);
}

// Padding 8, icon slot 9, gap 4, text, padding 8. Kept apart from prozentchip because maleInsel
// needs the width beforehand, to align the chip on the right and to limit the text beside it. The
// offsets in prozentchip must match.
QSizeF prozentchipGroesse() {
    const QFont schrift = schriftVon(Schrift::chipZahl);
    return {8 + 9 + 4 + textBreite(schrift, QStringLiteral("−88%")) + 8, textHoehe(schrift) + 6};
}

void prozentchip(QPainter& maler, const QPointF& mitte, const QColor& textfarbe, const QColor& flaeche) {
    const QSizeF g = prozentchipGroesse();
    const QRectF r(mitte.x() - g.width() / 2, mitte.y() - g.height() / 2, g.width(), g.height());
    kapsel(maler, r, flaeche);
    symbol(maler, QStringLiteral("checkmark"), QRectF(r.left() + 8, r.center().y() - 5, 10, 10), textfarbe);
    schreibe(maler, QPointF(r.left() + 8 + 9 + 4, r.top() + 3), schriftVon(Schrift::chipZahl), textfarbe,
             QStringLiteral("−88%"));
}

// A rectangle with one radius for the top corners and another for the bottom ones, drawn as
// quadratic curves around the corner points. The top radius is limited to half the shorter side,
// the bottom one to what the top leaves. At 96 by 18 with radii 0 and 18, the lower corners may
// take the full height of 18.
QPainterPath form(const QRectF& r, qreal radiusOben, qreal radiusUnten) {
    const qreal grenze = std::min(r.width(), r.height()) / 2;
    const qreal o = std::clamp(radiusOben, 0.0, grenze);
    const qreal u = std::clamp(radiusUnten, 0.0, std::min(grenze * 2 - o, r.width() / 2));
    QPainterPath p;
    p.moveTo(r.left() + o, r.top());
    p.lineTo(r.right() - o, r.top());
    p.quadTo(r.right(), r.top(), r.right(), r.top() + o);
    p.lineTo(r.right(), r.bottom() - u);
    p.quadTo(r.right(), r.bottom(), r.right() - u, r.bottom());
    p.lineTo(r.left() + u, r.bottom());
    p.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - u);
    p.lineTo(r.left(), r.top() + o);
    p.quadTo(r.left(), r.top(), r.left() + o, r.top());
    p.closeSubpath();
    return p;
}

// Each layer covers those before it: glass, tint, opaque cover, black. With `schwarz` at 1 the
// black hides the rest, and the border fades out with it.
void lagen(QPainter& maler, const QPainterPath& f, double ton, double deck, double schwarz,
           const Erscheinung& e) {
    maler.fillPath(f, Farbe::rundgangGlas.farbe(e));
    maler.fillPath(f, mitDeckkraft(Farbe::Chips::verkleinert.flaeche.farbe(e), ton * 0.6));
    maler.fillPath(f, mitDeckkraft(Farbe::rundgangDeckend.farbe(e), deck));
    maler.fillPath(f, mitDeckkraft(Farbe::Island::grund, schwarz));
    // The border lies inside the edge.
    maler.save();
    maler.setClipPath(f, Qt::IntersectClip);
    // The pen is 2 wide, but the clip cuts off the outer half, which leaves 1 point inside the
    // edge. With `schwarz` at 0.5 the alpha is half its full value, 20 instead of 40.
    maler.setPen(QPen(QColor(255, 255, 255, int(0.16 * 255 * std::clamp(1 - schwarz, 0.0, 1.0))), 2));
    maler.setBrush(Qt::NoBrush);
    maler.drawPath(f);
    maler.restore();
}

void zeiger(QPainter& maler, const QPointF& spitze) {
    // The arrow's tip sits at (5, 2.5) of its 24-unit box; drawn 16 points high.
    const qreal seite = 16;
    // Moves the icon so that its tip, not its corner, lands on `spitze`: 3.33 to the left and 1.67
    // up.
    const QRectF r(spitze.x() - seite * 5 / 24, spitze.y() - seite * 2.5 / 24, seite, seite);
    // A dark copy a little lower serves as the shadow and must be drawn before the white arrow.
    symbol(maler, QStringLiteral("cursorarrow"), r.translated(0, 0.8), QColor(0, 0, 0, 128));
    symbol(maler, QStringLiteral("cursorarrow"), r, Qt::white);
}

} // namespace Bildteile

// ---- BildAutomatik ------------------------------------------------------------------------------

BildAutomatik::BildAutomatik(bool an, QWidget* eltern) : Schleifenbild(7, eltern), an_(an) {
    stellAuf(this, 188);
}

// An unchanged setting causes no redraw; callers may pass it on every update.
void BildAutomatik::setzeAn(bool an) {
    if (an == an_)
        return;
    an_ = an;
    erneuere();
}

// The island's size, the opacity and state of the progress, and the opacity of the result at one
// point of the loop. Keyframes are pairs of loop share and value. The progress is full at 0.44 and
// has faded out at 0.49, and the result appears only from 0.5, so the two do not overlap. Switched
// off, the island keeps its small size and both contents stay hidden.
BildAutomatik::Insel BildAutomatik::insel(const ImTakt& w, bool an) {
    const Schluesselliste fortschritt{{0, 0.05}, {0.25, 0.05}, {0.44, 1}, {1, 1}};
    if (!an)
        return {96, 18, 0, w(fortschritt), 0};
    return {w({{0, 96}, {0.18, 96}, {0.25, 250}, {0.46, 250}, {0.53, 390}, {0.88, 390}, {0.96, 96}, {1, 96}}),
            w({{0, 18}, {0.18, 18}, {0.25, 36}, {0.46, 36}, {0.53, 80}, {0.88, 80}, {0.96, 18}, {1, 18}}),
            w({{0, 0}, {0.22, 0}, {0.27, 1}, {0.45, 1}, {0.49, 0}, {1, 0}}), w(fortschritt),
            w({{0, 0}, {0.5, 0}, {0.56, 1}, {0.85, 1}, {0.9, 0}, {1, 0}})};
}

void BildAutomatik::male(QPainter& maler, const Erscheinung& e) {
    const QRectF r(rect());
    Bildteile::tisch(maler, r, e);
    maler.save();
    // The rounded edge clips only in the rows of its corners; between them it is the plain rectangle.
    const qreal ecke = 12;
    // Only strips that touch the corner rows pay for a path clip; the others get a plain rectangle
    // with the same effect there.
    if (trifftStreifen(maler, QRectF(r.left(), r.top(), r.width(), ecke), 0) ||
        trifftStreifen(maler, QRectF(r.left(), r.bottom() - ecke, r.width(), ecke), 0)) {
        QPainterPath rand;
        rand.addRoundedRect(r, ecke, ecke);
        maler.setClipPath(rand);
    } else
        maler.setClipRect(r);
    const ImTakt w{zeit(), periode};
    const QFont chip = schriftVon(Schrift::chip);
    const QString name = t(QStringLiteral("Bildschirmfoto.png"));
    // Photo, gap and caption. It is worked out here because both the strip test and maleSpalte
    // need it.
    const qreal spalteHoehe = 54 + 5 + textHoehe(chip);
    // Each group reads its keyframes only in the strips its whole path can reach.
    if (trifftStreifen(
            maler, QRectF(r.right() - 60 - 128, r.bottom() - 18 - spalteHoehe - 70, 128, spalteHoehe + 70),
            4))
        maleSpalte(maler, w, spalteHoehe, name, e);
    // Tested with the largest size the island reaches, 390 by 80, so that no phase of the loop is
    // missed.
    if (trifftStreifen(maler, QRectF(r.center().x() - 195, r.top(), 390, 80), 4))
        maleInsel(maler, w, name);
    maler.restore();
}

// Draws the screenshot with its name. Switched on, it falls into place from 70 points above while
// fading in, which is why the caller's strip test reaches 70 higher. Switched off, it stands still
// and fully opaque.
void BildAutomatik::maleSpalte(QPainter& maler, const ImTakt& w, qreal spalteHoehe, const QString& name,
                               const Erscheinung& e) const {
    const QRectF r(rect());
    const QFont chip = schriftVon(Schrift::chip);
    // The new screenshot.
    const double deckkraft = an_ ? w({{0, 0}, {0.04, 0}, {0.14, 1}, {0.9, 1}, {1, 0}}) : 1;
    const double versatz = an_ ? w({{0, -70}, {0.04, -70}, {0.14, 0}, {1, 0}}) : 0;
    const QRectF spalte(r.right() - 60 - 128, r.bottom() - 18 - spalteHoehe + versatz, 128, spalteHoehe);
    // Its path crosses the island's strips; where it is not now, nothing is drawn.
    if (!trifftStreifen(maler, spalte, 4))
        return;
    maler.save();
    maler.setOpacity(std::clamp(deckkraft, 0.0, 1.0));
    const QRectF foto(spalte.left(), spalte.top(), 128, 54);
    maler.setPen(Qt::NoPen);
    maler.setBrush(verlauf(foto, srgb(0x3A4D7A), srgb(0x5C4F7E)));
    maler.drawRoundedRect(foto, 6, 6);
    maler.setPen(QPen(Qt::white, 2));
    maler.setBrush(Qt::NoBrush);
    // Inset by half the pen width so that the border's outer edge meets the edge of the photo; the
    // radius shrinks by the same 1 point.
    maler.drawRoundedRect(foto.adjusted(1, 1, -1, -1), 5, 5);
    schreibe(maler, QPointF(spalte.center().x() - textBreite(chip, name) / 2, foto.bottom() + 5), chip,
             Farbe::text.farbe(e), name);
    maler.restore();
}

// Draws the island and whichever content is visible. Both contents are laid out for the island's
// full width in their phase and cut by its current shape, so the text stays in place while the
// island grows around it.
void BildAutomatik::maleInsel(QPainter& maler, const ImTakt& w, const QString& name) const {
    const QRectF r(rect());
    const QFont chip = schriftVon(Schrift::chip);
    // The island at the top edge.
    const Insel i = insel(w, an_);
    const QRectF insel(r.center().x() - i.breite / 2, r.top(), i.breite, i.hoehe);
    const QPainterPath inselForm = Bildteile::form(insel, 0, 18);
    maler.fillPath(inselForm, Farbe::Island::grund);
    maler.save();
    maler.setClipPath(inselForm, Qt::IntersectClip);
    const QPointF mitte = insel.center();
    if (i.fortschrittDeckkraft > 0) {
        maler.save();
        maler.setOpacity(std::clamp(i.fortschrittDeckkraft, 0.0, 1.0));
        const QString text = t(QStringLiteral("Wird verkleinert"));
        // Half of the 250 points the island has in this phase, plus 14 of padding.
        const qreal links = mitte.x() - 125 + 14;
        const qreal tw = textBreite(chip, text);
        schreibe(maler, QPointF(links, mitte.y() - textHoehe(chip) / 2), chip, Farbe::Island::text, text);
        // The track takes what the text leaves: with a text 90 wide that is 250 - 28 - 90 - 10 =
        // 122. A long translation can use it all up, hence the limit at 0.
        const QRectF spur(links + tw + 10, mitte.y() - 2, std::max(0.0, 250 - 28 - tw - 10), 4);
        kapsel(maler, spur, Farbe::Island::ring);
        kapsel(maler, QRectF(spur.left(), spur.top(), spur.width() * std::clamp(i.fortschritt, 0.0, 1.0), 4),
               Farbe::Island::lauf);
        maler.restore();
    }
    if (i.ergebnisDeckkraft > 0) {
        maler.save();
        maler.setOpacity(std::clamp(i.ergebnisDeckkraft, 0.0, 1.0));
        const qreal links = mitte.x() - 195 + 14;
        const qreal rechts = mitte.x() + 195 - 14;
        Bildteile::vorschauflaeche(maler, QPointF(links, mitte.y() - 22), QStringLiteral("PNG"));
        const QSizeF chipGroesse = Bildteile::prozentchipGroesse();
        Bildteile::prozentchip(maler, QPointF(rechts - chipGroesse.width() / 2, mitte.y()),
                               Farbe::Island::chipErfolgText, Farbe::Island::chipErfolgFlaeche);
        const QFont zeile = schriftVon(Schrift::rundgangZeile);
        const QFont zahl = schriftVon(Schrift::chipZahl);
        const qreal spaltenHoehe = textHoehe(zeile) + 2 + textHoehe(zahl);
        const qreal x = links + 44 + 10;
        // The space between tile and chip, 298 minus the chip's width; longer names are shortened
        // to it.
        const qreal breite = rechts - chipGroesse.width() - 10 - x;
        schreibe(maler, QPointF(x, mitte.y() - spaltenHoehe / 2), zeile, Farbe::Island::text, name, breite);
        schreibe(maler, QPointF(x, mitte.y() - spaltenHoehe / 2 + textHoehe(zeile) + 2), zahl,
                 Farbe::Island::text, QStringLiteral("1.22MB → 146KB"), breite);
        maler.restore();
    }
    maler.restore();
}

// ---- BildViertel --------------------------------------------------------------------------------

BildViertel::BildViertel(bool an, QWidget* eltern) : Schleifenbild(5, eltern), an_(an) {
    // The 85 high frame with 12 above and below, as `male` places it.
    stellAuf(this, 85 + 24);
}

void BildViertel::setzeAn(bool an) {
    if (an == an_)
        return;
    an_ = an;
    erneuere();
}

// Scale of the picture and the opacities of the large and the small measurements. Half of each
// side is a quarter of the area, so 2880 × 1800 becomes 1440 × 900. Between 0.24 and 0.3 both
// texts are partly visible, one fading into the other.
BildViertel::Werte BildViertel::werte(const ImTakt& w, bool an) {
    if (!an)
        return {1, 1, 0};
    return {w({{0, 1}, {0.18, 1}, {0.36, 0.5}, {0.84, 0.5}, {1, 1}}),
            w({{0, 1}, {0.18, 1}, {0.3, 0}, {0.88, 0}, {1, 1}}),
            w({{0, 0}, {0.24, 0}, {0.36, 1}, {0.84, 1}, {0.94, 0}, {1, 0}})};
}

void BildViertel::male(QPainter& maler, const Erscheinung& e) {
    const QRectF r(rect());
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::flaeche.farbe(e));
    maler.drawRoundedRect(r, 12, 12);
    const Werte v = werte(ImTakt{zeit(), periode}, an_);

    const QRectF rahmen(r.left() + 14, r.top() + 12, 136, 85);
    maler.save();
    maler.translate(rahmen.topLeft());
    // Scaled from the top left corner after moving there, so the picture shrinks inside the dashed
    // frame, which keeps the old size: 136 by 85 becomes 68 by 42.5.
    maler.scale(v.skala, v.skala);
    const QRectF bild(0, 0, rahmen.width(), rahmen.height());
    maler.setBrush(verlauf(bild, srgb(0x7A8FBF), srgb(0xB18BBF)));
    maler.drawRoundedRect(bild, 6, 6);
    maler.restore();
    QPen strich(Farbe::steuerung.farbe(e), 1.5);
    // Dashes of 3 points: Qt counts dash lengths in pen widths.
    strich.setDashPattern({3 / 1.5, 3 / 1.5});
    maler.setPen(strich);
    maler.setBrush(Qt::NoBrush);
    maler.drawRoundedRect(rahmen.adjusted(0.75, 0.75, -0.75, -0.75), 7.25, 7.25);

    const QFont feld = schriftVon(Schrift::feld);
    const QFont text = schriftVon(Schrift::rundgangText);
    const qreal hoehe = textHoehe(feld) + 4 + textHoehe(text);
    const QPointF ecke(rahmen.right() + 20, r.center().y() - hoehe / 2);
    const QColor farbe = Farbe::text.farbe(e);
    maler.save();
    maler.setOpacity(std::clamp(v.grossDeckkraft, 0.0, 1.0));
    // Both measurements are written at the same place; their opacities decide which one is seen.
    schreibe(maler, ecke, feld, farbe, QStringLiteral("2880 × 1800"));
    maler.setOpacity(std::clamp(v.kleinDeckkraft, 0.0, 1.0));
    schreibe(maler, ecke, feld, farbe, QStringLiteral("1440 × 900"));
    maler.restore();
    schreibe(maler, ecke + QPointF(0, textHoehe(feld) + 4), text, farbe,
             t(QStringLiteral("Ein Viertel der Fläche")));
}

// ---- BildDarstellung ----------------------------------------------------------------------------

BildDarstellung::BildDarstellung(std::optional<Meldungsort> ort, std::optional<Oberflaeche> material,
                                 QWidget* eltern)
    : Schleifenbild(0, eltern), ort_(ort), material_(material) {
    stellAuf(this, 178);
}

// Changes place and material with a transition from what is on screen to the new state. An absent
// value means that the loop runs through the variants by itself.
void BildDarstellung::setze(std::optional<Meldungsort> ort, std::optional<Oberflaeche> material) {
    if (ort == ort_ && material == material_)
        return;
    const bool ortNeu = ort != ort_;
    // Must be taken before the new settings are stored and the running transition is stopped,
    // since jetzt() reads both. A change in the middle of a transition thus starts from the
    // visible state without a jump.
    von_ = jetzt();
    ort_ = ort;
    material_ = material;
    if (wechsel_)
        wechsel_->stop();
    if (isVisible()) {
        // Only a change of place moves with the spring, and only while motion is not reduced; a
        // new material or reduced motion gets a short 150 ms blend.
        feder_ = ortNeu && !erscheinungFuer(this).bewegungReduziert;
        const Feder feder{0.35, 0.9};
        auto* a = new QVariantAnimation(this);
        a->setStartValue(0.0);
        a->setEndValue(1.0);
        a->setDuration(feder_ ? int(std::ceil(feder.dauer() * 1000)) : 150);
        if (!feder_)
            a->setEasingCurve(QEasingCurve::InOutQuad);
        connect(a, &QVariantAnimation::valueChanged, this, [this] { erneuere(); });
        wechsel_ = a;
        a->start(QAbstractAnimation::DeleteWhenStopped);
    }
    erneuere();
}

// The state to draw now: the target itself, or a mix of `von_` and the target while a transition
// runs. The target is read afresh each time, so a loop that is still running goes on underneath.
BildDarstellung::Werte BildDarstellung::jetzt() const {
    const Werte ziel = werte(ImTakt{zeit(), periode}, ort_, material_);
    if (!wechsel_)
        return ziel;
    double p = wechsel_->currentValue().toDouble();
    // The animation delivers a plain share of its duration, and the spring wants seconds: half of
    // 600 ms becomes 0.3. The spring's values must equal those in `setze`, which took the duration
    // from them.
    if (feder_)
        p = Feder{0.35, 0.9}.wert(p * wechsel_->duration() / 1000.0);
    // Not clamped, so a spring value above 1 carries the shape past its target before it settles.
    const auto mische = [p](double a, double b) { return a + (b - a) * p; };
    return {{mische(von_.form.x, ziel.form.x), mische(von_.form.y, ziel.form.y),
             mische(von_.form.breite, ziel.form.breite), mische(von_.form.hoehe, ziel.form.hoehe),
             mische(von_.form.radiusOben, ziel.form.radiusOben),
             mische(von_.form.radiusUnten, ziel.form.radiusUnten)},
            mische(von_.schwarz, ziel.schwarz),
            mische(von_.ton, ziel.ton),
            mische(von_.deck, ziel.deck)};
}

// Positions for a desk 504 by 178. The island is centred, (504 - 150) / 2 = 177, and lies flush
// with the top. The cards keep 12 to the edges: 362 + 130 = 492 and 122 + 44 = 166.
BildDarstellung::Form BildDarstellung::formFuer(Meldungsort ort) {
    switch (ort) {
    case Meldungsort::island:
        return {177, 0, 150, 30, 0, 14};
    case Meldungsort::obenRechts:
        return {362, 12, 130, 44, 12, 12};
    case Meldungsort::untenRechts:
        return {362, 122, 130, 44, 12, 12};
    }
    // Reached only by a value outside the enumerators, which is then shown as the island.
    return {177, 0, 150, 30, 0, 14};
}

BildDarstellung::Werte BildDarstellung::werte(const ImTakt& w, std::optional<Meldungsort> ort,
                                              std::optional<Oberflaeche> material) {
    Werte v{};
    if (ort) {
        v.form = formFuer(*ort);
        v.schwarz = *ort == Meldungsort::island ? 1 : 0;
    } else {
        // Without a fixed place the loop stays on each one for about a third: island, top right,
        // bottom right. The materials below change at the same points, so every stop shows a
        // different pair. The last keyframe equals the first, so the loop closes without a jump.
        v.form.x = w({{0, 177}, {0.3, 177}, {0.34, 362}, {0.63, 362}, {0.67, 362}, {0.96, 362}, {1, 177}});
        v.form.y = w({{0, 0}, {0.3, 0}, {0.34, 12}, {0.63, 12}, {0.67, 122}, {0.96, 122}, {1, 0}});
        v.form.breite =
            w({{0, 150}, {0.3, 150}, {0.34, 130}, {0.63, 130}, {0.67, 130}, {0.96, 130}, {1, 150}});
        v.form.hoehe = w({{0, 30}, {0.3, 30}, {0.34, 44}, {0.63, 44}, {0.67, 44}, {0.96, 44}, {1, 30}});
        v.form.radiusOben = w({{0, 0}, {0.3, 0}, {0.34, 12}, {0.63, 12}, {0.67, 12}, {0.96, 12}, {1, 0}});
        v.form.radiusUnten = w({{0, 14}, {0.3, 14}, {0.34, 12}, {0.63, 12}, {0.67, 12}, {0.96, 12}, {1, 14}});
        v.schwarz = w({{0, 1}, {0.3, 1}, {0.34, 0}, {0.96, 0}, {1, 1}});
    }
    if (material) {
        // Plain glass is the case where both are 0.
        v.ton = *material == Oberflaeche::getoent ? 1 : 0;
        v.deck = *material == Oberflaeche::deckend ? 1 : 0;
    } else {
        v.ton = w({{0, 0}, {0.3, 0}, {0.34, 1}, {0.63, 1}, {0.67, 0}, {1, 0}});
        v.deck = w({{0, 0}, {0.63, 0}, {0.67, 1}, {0.96, 1}, {1, 0}});
    }
    return v;
}

void BildDarstellung::male(QPainter& maler, const Erscheinung& e) {
    const QRectF r(rect());
    Bildteile::tisch(maler, r, e);
    const Werte v = jetzt();
    maler.save();
    QPainterPath rand;
    rand.addRoundedRect(r, 12, 12);
    maler.setClipPath(rand);
    // Laid out for a desk 504 wide; a wider or narrower desk keeps the picture centred.
    maler.translate(r.left() + (r.width() - 504) / 2, r.top());

    const QRectF panel(35.28, 40, 191.52, 116);
    QPainterPath panelForm;
    panelForm.addRoundedRect(panel, 12, 12);
    // The panel takes part in the change of material but stays free of black, which belongs to the
    // island card alone.
    Bildteile::lagen(maler, panelForm, v.ton, v.deck, 0, e);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::flaeche.farbe(e));
    for (int i = 0; i < 3; ++i)
        maler.drawRoundedRect(QRectF(panel.left() + 10, panel.top() + 10 + i * 26, panel.width() - 20, 20), 6,
                              6);

    const QRectF karte(v.form.x, v.form.y, v.form.breite, v.form.hoehe);
    Bildteile::lagen(maler, Bildteile::form(karte, v.form.radiusOben, v.form.radiusUnten), v.ton, v.deck,
                     v.schwarz, e);
    // The chip's colours are not blended; they switch halfway, when the card beneath turns from
    // dark to light or back.
    if (v.schwarz > 0.5)
        Bildteile::prozentchip(maler, karte.center(), Farbe::Island::chipErfolgText,
                               Farbe::Island::chipErfolgFlaeche);
    else
        Bildteile::prozentchip(maler, karte.center(), Farbe::Chips::verkleinert.textfarbe.farbe(e),
                               Farbe::Chips::verkleinert.flaeche.farbe(e));
    maler.restore();
}

// ---- BildPegel ----------------------------------------------------------------------------------

namespace {

// Padding, the taller of the two texts, gap, track, then 7 for the knob: its radius of 9 around
// the middle of the 4 point track reaches 7 below it, and 10 of padding follow. The offsets in
// pegelZeile must match.
qreal pegelHoehe() {
    return 10 +
           std::max(textHoehe(schriftVon(Schrift::rundgangZeile)), textHoehe(schriftVon(Schrift::chipZahl))) +
           13 + 4 + 7 + 10;
}

void pegelZeile(QPainter& maler, const QRectF& r, const QString& titel, double wert, const Erscheinung& e) {
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::flaeche.farbe(e));
    maler.drawRoundedRect(r, 12, 12);
    const QRectF innen = r.adjusted(12, 10, -12, -10);
    const QFont zeile = schriftVon(Schrift::rundgangZeile);
    const QFont zahl = schriftVon(Schrift::chipZahl);
    const qreal kopf = std::max(textHoehe(zeile), textHoehe(zahl));
    const QColor farbe = Farbe::text.farbe(e);
    const QString prozent = BildPegel::prozent(wert);
    const qreal zahlBreite = textBreite(zahl, prozent);
    // The title gives way to the number, keeping 8 points between them, and is shortened if it
    // does not fit.
    schreibe(maler, QPointF(innen.left(), innen.top() + (kopf - textHoehe(zeile)) / 2), zeile, farbe, titel,
             innen.width() - zahlBreite - 8);
    schreibe(maler, QPointF(innen.right() - zahlBreite, innen.top() + (kopf - textHoehe(zahl)) / 2), zahl,
             farbe, prozent);
    const QRectF spur(innen.left(), innen.top() + kopf + 13, innen.width(), 4);
    kapsel(maler, spur, Farbe::linie.farbe(e));
    // Clamped, so a value outside 0 to 100 cannot push the bar over the ends. In a row 504 wide
    // the track is 480, and 25 percent fill 120 of it.
    const qreal laenge = spur.width() * std::clamp(wert, 0.0, 100.0) / 100;
    kapsel(maler, QRectF(spur.left(), spur.top(), laenge, 4), farbe);
    const QPointF knopf(spur.left() + laenge, spur.center().y());
    // The knob's shadow, slightly larger and 1 point lower, so it has to be drawn before the knob.
    maler.setBrush(QColor(0, 0, 0, int(0.3 * 255 * 0.6)));
    maler.drawEllipse(knopf + QPointF(0, 1), 9.6, 9.6);
    maler.setBrush(Qt::white);
    maler.drawEllipse(knopf, 9, 9);
}

} // namespace

BildPegel::BildPegel(QWidget* eltern) : Schleifenbild(4, eltern) {
    stellAuf(this, sizeHint().height());
    // Read out as its rows at the still frame, each as title and percentage.
    setAccessibleName(beschriftungen(endbild()).join(QStringLiteral(", ")));
}

// The rows as texts for a given moment, built from the same keyframes and rounding as the picture,
// so what is read out agrees with what is shown.
QStringList BildPegel::beschriftungen(double zeit) {
    const ImTakt w{zeit, periode};
    QStringList liste;
    for (const Zeile& z : zeilen())
        liste << t(QStringLiteral("%@ %@"), {t(z.titel), prozent(w(z.werte))});
    return liste;
}

QSize BildPegel::sizeHint() const {
    // Three rows and the two gaps of 6 between them. This must agree with the number of entries in
    // zeilen() and the step in `male`. With texts 16 high a row is 60, and the whole 192.
    return {504, int(std::ceil(3 * pegelHoehe() + 2 * 6))};
}

const std::vector<BildPegel::Zeile>& BildPegel::zeilen() {
    // Titles are source texts and are translated at each use. The movements start one after
    // another at 0.2, 0.25 and 0.3, and each row ends on its first value, so the loop restarts
    // without a jump.
    static const std::vector<Zeile> liste{
        {QStringLiteral("Musik leiser"), {{0, 80}, {0.2, 80}, {0.45, 25}, {0.85, 25}, {1, 80}}},
        {QStringLiteral("Call lauter"), {{0, 40}, {0.25, 40}, {0.5, 95}, {0.85, 95}, {1, 40}}},
        {QStringLiteral("Externer Bildschirm heller"), {{0, 35}, {0.3, 35}, {0.55, 80}, {0.85, 80}, {1, 35}}},
    };
    return liste;
}

QString BildPegel::prozent(double wert) {
    return QString::number(static_cast<long long>(std::round(wert))) + QLatin1Char('%');
}

void BildPegel::male(QPainter& maler, const Erscheinung& e) {
    const ImTakt w{zeit(), periode};
    const qreal h = pegelHoehe();
    qreal y = 0;
    for (const Zeile& z : zeilen()) {
        const QRectF zeile(0, y, width(), h);
        if (trifftStreifen(maler, zeile, 2))
            pegelZeile(maler, zeile, t(z.titel), w(z.werte), e);
        // Moves on for skipped rows too, or the rows after them would slide up.
        y += h + 6;
    }
}

// ---- BildPDF ------------------------------------------------------------------------------------

namespace {

// Lays a row out from both sides: `x` moves right past grip and page, `rechts` moves left past the
// chip, and the texts get what lies between. Without a grip the page starts at the left edge.
void pdfZeile(QPainter& maler, const QRectF& r, const BildPDF::Zeile& z, const Erscheinung& e) {
    qreal x = r.left();
    const qreal mitte = r.center().y();
    const QColor farbe = Farbe::text.farbe(e);
    if (z.griff) {
        symbol(maler, QStringLiteral("circle.grid.2x3.fill"), QRectF(x, mitte - 6, 12, 12),
               mitDeckkraft(farbe, 0.7));
        x += 12 + 10;
    }
    const QRectF blatt(x, mitte - 20, 30, 40);
    maler.setPen(Qt::NoPen);
    maler.setBrush(Qt::white);
    maler.drawRoundedRect(blatt, 4, 4);
    maler.setBrush(srgb(0xC9CCD4));
    for (int i = 0; i < (z.bild ? 3 : 5); ++i)
        maler.drawRect(QRectF(blatt.left() + 5, blatt.top() + 5 + i * 5, 20, 2));
    if (z.bild) {
        // Fits below the three lines: the last of them ends 17 from the top of the 40 high page,
        // and the picture starts at 23. A page without a picture has five lines instead.
        const QRectF bild(blatt.left() + 5, blatt.bottom() - 5 - 12, 20, 12);
        maler.setBrush(verlauf(bild, srgb(0x7A8FBF), srgb(0xB18BBF)));
        maler.drawRoundedRect(bild, 2, 2);
    }
    x = blatt.right() + 10;
    const QFont name = schriftVon(Schrift::rundgangZeile);
    const QFont zahl = schriftVon(Schrift::chipZahl);
    const qreal hoehe = textHoehe(name) + 2 + textHoehe(zahl);
    qreal rechts = r.right();
    if (z.fertig) {
        const QFont chip = schriftVon(Schrift::chipZahl);
        const QSizeF g(8 + 9 + 8, textHoehe(chip) + 6);
        const QRectF c(r.right() - g.width(), mitte - g.height() / 2, g.width(), g.height());
        kapsel(maler, c, Farbe::Chips::verkleinert.flaeche.farbe(e));
        symbol(maler, QStringLiteral("checkmark"), QRectF(c.left() + 8, mitte - 5, 10, 10),
               Farbe::Chips::verkleinert.textfarbe.farbe(e));
        rechts = c.left() - 10;
    }
    schreibe(maler, QPointF(x, mitte - hoehe / 2), name, farbe, t(z.name), rechts - x);
    schreibe(maler, QPointF(x, mitte - hoehe / 2 + textHoehe(name) + 2), zahl, farbe, t(z.zeile), rechts - x);
}

// Measured from the translated label with 11 on each side and 5 above and below, so the size
// follows the language. Both sizeHint and `male` use it.
QSizeF zusammenKnopf() {
    const QFont schrift = schriftVon(Schrift::knopf);
    return {textBreite(schrift, t(QStringLiteral("Zusammenfügen"))) + 22, textHoehe(schrift) + 10};
}

} // namespace

BildPDF::BildPDF(QWidget* eltern) : Schleifenbild(9, eltern) {
    stellAuf(this, sizeHint().height());
}

QSize BildPDF::sizeHint() const {
    // The 156 are three rows of 52. Padding, gap and button follow the layout in `male`; a button
    // 26 high gives 208.
    return {504, int(std::ceil(10 + 156 + 6 + zusammenKnopf().height() + 10))};
}

// Three source files and the merged one, in the order of lagen(), which is indexed alike. The
// figures agree: 4 + 1 + 6 = 11 pages, and 1.2MB, 3.8MB and 210KB come to about 5.2MB.
const std::array<BildPDF::Zeile, 4>& BildPDF::zeilen() {
    static const std::array<Zeile, 4> liste{{
        {QStringLiteral("Offerte.pdf"), QStringLiteral("4 Seiten · 1.2MB"), false, true, false},
        {QStringLiteral("Plan.pdf"), QStringLiteral("1 Seite · 3.8MB"), true, true, false},
        {QStringLiteral("AGB.pdf"), QStringLiteral("6 Seiten · 210KB"), false, true, false},
        {QStringLiteral("Offerte zusammengefügt.pdf"), QStringLiteral("11 Seiten · 5.2MB"), false, false,
         true},
    }};
    return liste;
}

// Offset, opacity and scale of each row. The sources drop in one after another and come to rest 52
// apart. From 0.34 to 0.42 the second and third swap places, as after a drag. From 0.62 on all of
// them gather at the middle slot and fade, and the merged file grows out of that slot.
std::array<BildPDF::Lage, 4> BildPDF::lagen(const ImTakt& w) {
    const Schluesselliste ausblenden{{0.62, 1}, {0.7, 0}, {1, 0}};
    const auto einblenden = [&](double von, double bis) {
        // Puts a row's own fade-in before the common fade-out. `bis` has to lie before 0.62, or
        // the keyframes would no longer be in ascending order.
        Schluesselliste l{{0, 0}, {von, 0}, {bis, 1}};
        l.insert(l.end(), ausblenden.begin(), ausblenden.end());
        return w(l);
    };
    return {{
        {w({{0, -52}, {0.03, -52}, {0.1, 0}, {0.62, 0}, {0.7, 52}, {1, 52}}), einblenden(0.03, 0.1), 1},
        {w({{0, -4}, {0.09, -4}, {0.16, 52}, {0.34, 52}, {0.42, 104}, {0.62, 104}, {0.7, 52}, {1, 52}}),
         einblenden(0.09, 0.16), 1},
        {w({{0, 48}, {0.15, 48}, {0.22, 104}, {0.34, 104}, {0.42, 52}, {0.7, 52}, {1, 52}}),
         einblenden(0.15, 0.22), 1},
        {52, w({{0, 0}, {0.68, 0}, {0.75, 1}, {0.94, 1}, {1, 0}}),
         w({{0, 0.96}, {0.68, 0.96}, {0.75, 1}, {1, 1}})},
    }};
}

// The button is pressed down to 0.94 at 0.58 and is back at full size at 0.62, exactly when the
// rows begin to run together.
double BildPDF::druck(const ImTakt& w) {
    return w({{0, 1}, {0.54, 1}, {0.58, 0.94}, {0.62, 1}, {1, 1}});
}

void BildPDF::male(QPainter& maler, const Erscheinung& e) {
    const QRectF r(rect());
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::flaeche.farbe(e));
    maler.drawRoundedRect(r, 12, 12);
    const ImTakt w{zeit(), periode};
    const QRectF liste(r.left() + 12, r.top() + 10, r.width() - 24, 156);
    // The keyframes of the rows are read only for strips that reach the list.
    const auto l = trifftStreifen(maler, liste, 2) ? lagen(w) : std::array<Lage, 4>{};
    maler.save();
    // Rows start above the list and pass through its edge, so they have to be cut there.
    maler.setClipRect(liste);
    for (std::size_t i = 0; i < 4; ++i) {
        if (l[i].deckkraft <= 0 ||
            !trifftStreifen(maler, QRectF(liste.left(), liste.top() + l[i].versatz + 2, liste.width(), 48),
                            2))
            continue;
        maler.save();
        maler.setOpacity(std::clamp(l[i].deckkraft, 0.0, 1.0));
        const QRectF zeile(liste.left(), liste.top() + l[i].versatz + 2, liste.width(), 48);
        // Moves to the row's centre, scales and moves back, so the row grows from its middle and
        // not from the painter's origin.
        maler.translate(zeile.center());
        maler.scale(l[i].skala, l[i].skala);
        maler.translate(-zeile.center());
        pdfZeile(maler, zeile, zeilen()[i], e);
        maler.restore();
    }
    maler.restore();

    const QSizeF g = zusammenKnopf();
    const QRectF knopf(r.right() - 12 - g.width(), liste.bottom() + 6, g.width(), g.height());
    // The full size is enough for this test, since the keyframes of the press do not exceed 1.
    if (!trifftStreifen(maler, knopf, 2))
        return;
    maler.save();
    const double s = druck(w);
    maler.translate(knopf.center());
    maler.scale(s, s);
    maler.translate(-knopf.center());
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::steuerung.farbe(e));
    maler.drawRoundedRect(knopf, 10, 10);
    const QFont schrift = schriftVon(Schrift::knopf);
    const QString text = t(QStringLiteral("Zusammenfügen"));
    schreibe(maler,
             QPointF(knopf.center().x() - textBreite(schrift, text) / 2,
                     knopf.center().y() - textHoehe(schrift) / 2),
             schrift, srgb(0x1D1D1F), text);
    maler.restore();
}

// ---- BildAuswahl, BildFenster -------------------------------------------------------------------

BildAuswahl::BildAuswahl(QWidget* eltern) : Schleifenbild(5, eltern) {
    stellAuf(this, 112);
    // Takes the width on offer while the height stays fixed; `male` places everything as shares of
    // the width and height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BildAuswahl::male(QPainter& maler, const Erscheinung& e) {
    const QRectF r(rect());
    Bildteile::tisch(maler, r, e);
    const ImTakt w{zeit(), periode};
    // Width and height of the selection as the same share of the desk. It starts at 0.18 and grows
    // by 0.6, so it ends at 0.78 on both axes.
    const double s = w({{0, 0}, {0.16, 0}, {0.46, 0.6}, {1, 0.6}});
    const double deckkraft = w({{0, 0}, {0.12, 0}, {0.16, 1}, {0.84, 1}, {0.92, 0}, {1, 0}});
    if (deckkraft <= 0)
        return;
    maler.save();
    maler.setOpacity(std::clamp(deckkraft, 0.0, 1.0));
    const QRectF wahl(r.left() + 0.18 * r.width(), r.top() + 0.18 * r.height(), s * r.width(),
                      s * r.height());
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::Chips::verkleinert.flaeche.farbe(e));
    maler.drawRect(wahl);
    maler.setPen(QPen(Farbe::steuerung.farbe(e), 1.5));
    maler.setBrush(Qt::NoBrush);
    // The border is inset by half its pen; a selection smaller than the pen would turn inside out.
    if (wahl.width() > 1.5 && wahl.height() > 1.5)
        maler.drawRect(wahl.adjusted(0.75, 0.75, -0.75, -0.75));
    // The tip sits 4 points inside the lower right corner and so seems to pull the selection open.
    Bildteile::zeiger(maler, wahl.topLeft() + QPointF(wahl.width() - 4, wahl.height() - 4));
    maler.restore();
}

BildFenster::BildFenster(QWidget* eltern) : Schleifenbild(5, eltern) {
    stellAuf(this, 112);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The pointer moves onto a window, which then lights up. On a desk of 504 by 112 its tip starts at
// about 444, to the right of the window's edge at 393, and ends at 354 by 40, inside it.
void BildFenster::male(QPainter& maler, const Erscheinung& e) {
    const QRectF r(rect());
    Bildteile::tisch(maler, r, e);
    const ImTakt w{zeit(), periode};
    // The highlight begins at 0.3, shortly before the pointer comes to rest at 0.38, and both
    // start to go back at 0.84.
    const double hervor = w({{0, 0}, {0.3, 0}, {0.4, 1}, {0.84, 1}, {0.92, 0}, {1, 0}});
    const double dx = w({{0, 0}, {0.12, 0}, {0.38, -90}, {0.84, -90}, {1, 0}});
    const double dy = w({{0, 0}, {0.12, 0}, {0.38, -50}, {0.84, -50}, {1, 0}});
    const QRectF fenster(r.left() + 0.22 * r.width(), r.top() + 0.2 * r.height(), 0.56 * r.width(),
                         0.62 * r.height());
    QPainterPath form;
    form.addRoundedRect(fenster, 8, 8);
    maler.fillPath(form, Farbe::rundgangGlas.farbe(e));
    if (hervor > 0) {
        maler.save();
        maler.setOpacity(std::clamp(hervor, 0.0, 1.0));
        maler.fillPath(form, Farbe::Chips::verkleinert.flaeche.farbe(e));
        QPainterPath innen;
        innen.addRoundedRect(fenster.adjusted(0.75, 0.75, -0.75, -0.75), 7.25, 7.25);
        maler.strokePath(innen, QPen(Farbe::steuerung.farbe(e), 1.5));
        maler.restore();
    }
    // Drawn last so that the pointer lies above the window and its highlight.
    Bildteile::zeiger(maler, QPointF(r.left() + 0.88 * r.width() + dx, r.top() + 0.8 * r.height() + dy));
}

// ---- BildVideoIsland ----------------------------------------------------------------------------

BildVideoIsland::BildVideoIsland(QWidget* eltern) : QWidget(eltern) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A still picture of the running recording, laid out from both ends: dot and time from the left,
// the stop button from the right. It opens no Rahmenspeicher of its own, so unless one is alive,
// fonts and texts are made anew on every paint.
void BildVideoIsland::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    maler.fillPath(Bildteile::form(r, 0, 12), Farbe::Island::grund);
    const qreal mitte = r.center().y();
    qreal x = r.left() + 10;
    maler.setPen(Qt::NoPen);
    // The wider halo comes first so that the dot lies on top of it.
    maler.setBrush(Farbe::Island::laufHof);
    maler.drawEllipse(QPointF(x + 4, mitte), 7, 7);
    maler.setBrush(Farbe::Island::lauf);
    maler.drawEllipse(QPointF(x + 4, mitte), 4, 4);
    x += 8 + 8;
    const QFont zahl = schriftVon(Schrift::chipZahl);
    schreibe(maler, QPointF(x, mitte - textHoehe(zahl) / 2), zahl, Farbe::Island::text,
             QStringLiteral("0:42"));

    const QFont stopp = schriftVon(Schrift::stoppKlein);
    const QString wort = t(QStringLiteral("Stopp"));
    // Padding, the 8 point stop square, gap, the translated word, padding. The button grows to the
    // left with a longer word, as its right edge is fixed.
    const QSizeF knopf(6 + 8 + 6 + textBreite(stopp, wort) + 7, textHoehe(stopp) + 4);
    const QRectF k(r.right() - 6 - knopf.width(), mitte - knopf.height() / 2, knopf.width(), knopf.height());
    maler.setPen(Qt::NoPen);
    maler.setBrush(Farbe::Island::knopf);
    maler.drawRoundedRect(k, 10, 10);
    maler.setBrush(Farbe::Island::text);
    maler.drawRoundedRect(QRectF(k.left() + 6, mitte - 4, 8, 8), 2, 2);
    schreibe(maler, QPointF(k.left() + 6 + 8 + 6, mitte - textHoehe(stopp) / 2), stopp, Farbe::Island::text,
             wort);
}

} // namespace zorvik
