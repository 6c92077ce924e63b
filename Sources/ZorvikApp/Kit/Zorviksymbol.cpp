/*
 * Renders the status icon from SVG resources and builds the in-between frames of its pulse by
 * editing the SVG text. `puls` rounds an opacity to a step, and for a step not yet cached
 * `pulsText` splices in the Z outline that `zPfad` cut from the off symbol; the result becomes a
 * `Symbolbild`. Missing or unreadable symbols end the program, so callers get no null pointer.
 */
#include "Kit/Zorviksymbol.hpp"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <charconv>
#include <cmath>

namespace zorvik {

Symbolbild::Symbolbild(QByteArray svg, QString name) : svg_(std::move(svg)) {
    renderer_ = std::make_unique<QSvgRenderer>(svg_);
    // A broken symbol is a defect of the build, not something to limp along with.
    if (!renderer_->isValid())
        qFatal("Symbol nicht lesbar: %s", qUtf8Printable(name));
}

Symbolbild::~Symbolbild() = default;

QImage Symbolbild::bild(qreal skala, const QColor& farbe) const {
    // Rounded up so that a fractional scale loses no edge: at 1.25 the 22.5 pixels become 23.
    const int pixel = int(std::ceil(18 * skala));
    QImage bild(pixel, pixel, QImage::Format_ARGB32_Premultiplied);
    bild.fill(Qt::transparent);
    QPainter maler(&bild);
    maler.setRenderHint(QPainter::Antialiasing);
    renderer_->render(&maler, QRectF(0, 0, pixel, pixel));
    // SourceIn keeps the alpha drawn so far and replaces the colour, so the fill tints the shape
    // and leaves the transparent rest empty.
    maler.setCompositionMode(QPainter::CompositionMode_SourceIn);
    maler.fillRect(bild.rect(), farbe);
    maler.end();
    bild.setDevicePixelRatio(skala);
    return bild;
}

namespace Zorviksymbol {

namespace {

const QString pA = QStringLiteral("<path fill=\"#000\" fill-opacity=\"");
const QString pB = QStringLiteral("\" d=\"");
const QString pC = QStringLiteral("\"/></svg>");
const QString pD = QStringLiteral("\"/>");
const QString pE = QStringLiteral("<path fill=\"#000\" d=\"");

QString text(const QString& name) {
    QFile datei(QStringLiteral(":/Symbol/%1.svg").arg(name));
    if (!datei.open(QIODevice::ReadOnly))
        qFatal("Symbol fehlt im Bündel: %s.svg", qUtf8Printable(name));
    const QByteArray bytes = datei.readAll();
    QString inhalt = QString::fromUtf8(bytes);
    if (inhalt.toUtf8() != bytes)
        qFatal("Symbol fehlt im Bündel: %s.svg", qUtf8Printable(name));
    return inhalt;
}

SymbolbildZeiger vorbereitet(const QByteArray& svg, const QString& name) {
    return std::make_shared<const Symbolbild>(svg, name);
}

} // namespace

SymbolbildZeiger an() {
    static const SymbolbildZeiger bild =
        vorbereitet(text(QStringLiteral("zorvik-symbol-an")).toUtf8(), QStringLiteral("zorvik-symbol-an"));
    return bild;
}

SymbolbildZeiger aus() {
    static const SymbolbildZeiger bild =
        vorbereitet(text(QStringLiteral("zorvik-symbol-aus")).toUtf8(), QStringLiteral("zorvik-symbol-aus"));
    return bild;
}

QString zPfad() {
    static const QString pfad = [] {
        // A plain search: a regular expression here would map the pattern compiler for one fixed string.
        const QString svg = text(QStringLiteral("zorvik-symbol-aus"));
        const QString vorne = QStringLiteral("<path fill=\"#000\" d=\"");
        const qsizetype gefunden = svg.indexOf(vorne);
        const qsizetype anfang = gefunden + vorne.size();
        const qsizetype ende = gefunden < 0 ? -1 : svg.indexOf(u'"', anfang);
        // Without a match `ende` is -1 and the first test stops before `sliced` sees it. The
        // closing characters are checked because `pulsText` searches for the element as a whole.
        if (ende <= anfang || !QStringView(svg).sliced(ende).startsWith(u"\"/>"))
            qFatal("Z-Pfad fehlt in zorvik-symbol-aus.svg");
        return svg.mid(anfang, ende - anfang);
    }();
    return pfad;
}

int stufe(double deckkraft) {
    // Negated so that NaN lands here too. Below, 0.33 gives 6.6 and so step 7; values above 1 stay
    // at 20.
    if (!(deckkraft >= 0))
        return 0;
    return int(std::round(std::min(deckkraft, 1.0) * 20));
}

QString zahlText(double wert) {
    char puffer[64];
    const auto ende = std::to_chars(puffer, puffer + sizeof puffer, wert, std::chars_format::fixed).ptr;
    QString text = QString::fromLatin1(puffer, int(ende - puffer));
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString pulsText(bool istAn, int k) {
    const double e = k / 20.0;
    // At k = 5 the on symbol gets the Z painted over it at 0.75, so a lower opacity means a denser
    // cover, while the off symbol has its own Z redrawn at 0.25.
    if (istAn) {
        QString svg = text(QStringLiteral("zorvik-symbol-an"));
        return svg.replace(QStringLiteral("</svg>"), pA + zahlText(1 - e) + pB + zPfad() + pC);
    }
    QString svg = text(QStringLiteral("zorvik-symbol-aus"));
    return svg.replace(pE + zPfad() + pD, pA + zahlText(e) + pB + zPfad() + pD);
}

SymbolbildZeiger puls(bool istAn, double deckkraft) {
    static QHash<int, SymbolbildZeiger> pulsbilder;
    const int k = stufe(deckkraft);
    if (k == 20)
        return istAn ? an() : aus();
    // Steps run from 0 to 19 here, so `~k` gives -1 to -20 and the two symbols never share a key.
    const int schluessel = istAn ? k : ~k;
    if (auto it = pulsbilder.constFind(schluessel); it != pulsbilder.constEnd())
        return *it;
    SymbolbildZeiger bild = vorbereitet(pulsText(istAn, k).toUtf8(), QStringLiteral("Puls"));
    pulsbilder.insert(schluessel, bild);
    return bild;
}

} // namespace Zorviksymbol

} // namespace zorvik
