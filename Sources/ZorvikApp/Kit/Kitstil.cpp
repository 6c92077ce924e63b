/*
 * Turns the design tokens of one appearance into an application-wide style sheet. bogen assembles
 * the sheet, with helpers that write colours as text, flatten translucent ones and supply the
 * arrow image as a file. wendeAn installs the result together with the tooltip palette and repeats
 * both when Darstellung reports a change. abschnitt needs no call to wendeAn, but its muted colour
 * comes from the sheet's rule for disabled menu items.
 */
#include "Kit/Kitstil.hpp"

#include "Kit/Darstellung.hpp"

#include <QApplication>
#include <QDir>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QToolTip>

#include <unistd.h>

namespace zorvik::Kitstil {

namespace {

// Red, green and blue are written as 0 to 255, alpha as a fraction with three decimals: white at
// 0.28 becomes rgba(255, 255, 255, 0.280).
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// A translucent token laid over the opaque surface: menus and tooltips are windows of their own, which
// may have no compositor to blend them.
QColor auf(const QColor& oben, const QColor& unten) {
    // Expects unten to be opaque, since its alpha is not read; the result is opaque as well. White
    // at 0.18 over black gives 1 * 0.18 + 0 * 0.82 = 0.18 in each channel.
    const double a = oben.alphaF();
    return QColor::fromRgbF(float(oben.redF() * a + unten.redF() * (1 - a)),
                            float(oben.greenF() * a + unten.greenF() * (1 - a)),
                            float(oben.blueF() * a + unten.blueF() * (1 - a)));
}

// The combo box's chevron in a colour, as a file the sheet can name (a sheet takes images only by path).
QString pfeil(const QColor& farbe) {
    const QString ordner = QDir::tempPath() + QStringLiteral("/zorvik-kit-%1").arg(QString::number(getuid()));
    // The colour is part of the file name, so light and dark can each have their own picture:
    // #8a8b90 leads to pfeil-8a8b90.svg. name() leaves out alpha, so the arrow is drawn opaque.
    const QString datei = ordner + QStringLiteral("/pfeil-%1.svg").arg(farbe.name().mid(1));
    // A file already there is reused as it is. After a change to the drawing, the file name has to
    // change too, or the old picture stays in use for that colour.
    if (!QFile::exists(datei)) {
        QDir().mkpath(ordner);
        QFile f(datei);
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                                   "stroke=\"%1\" stroke-width=\"2.2\" stroke-linecap=\"round\" "
                                   "stroke-linejoin=\"round\"><path d=\"M7.5 9.5L12 5l4.5 4.5M7.5 14.5L12 19l4.5-4.5\"/>"
                                   "</svg>")
                        .arg(farbe.name())
                        .toUtf8());
    }
    return datei;
}

} // namespace

QString bogen(const Erscheinung& e) {
    const QColor grund = Farbe::deckend.farbe(e);
    const QColor text = Farbe::text.farbe(e);
    const QColor gedaempft = Farbe::textGedaempft.farbe(e);
    const QColor linie = auf(Farbe::linie.farbe(e), grund);
    const QColor rahmen = auf(e.dunkel ? Farbe::srgb(0xFFFFFF, 0.18) : Farbe::srgb(0x000000, 0.16), grund);
    const QColor akzent = Farbe::steuerung.farbe(e);
    const QColor aufAkzent = Farbe::aufAkzent;
    const QColor feld = auf(Farbe::knopf.farbe(e), grund);
    // The grips keep their alpha, unlike the lines and frames above: scrollbars lie inside a
    // window, over content that is already painted.
    const QColor griff = e.dunkel ? Farbe::srgb(0xFFFFFF, 0.28) : Farbe::srgb(0x000000, 0.26);
    const QColor griffUeber = e.dunkel ? Farbe::srgb(0xFFFFFF, 0.42) : Farbe::srgb(0x000000, 0.40);

    QString s;
    // The arguments fill the placeholders by position, so %7 is the separator colour here. A new
    // colour goes at the end of the list, or the numbers in the text must be shifted.
    s += QStringLiteral(
             "QMenu { background: %1; color: %2; border: 1px solid %3; padding: 5px 4px; }"
             "QMenu::item { padding: 5px 18px 5px 10px; border-radius: 6px; background: transparent; }"
             "QMenu::item:selected { background: %4; color: %5; }"
             "QMenu::item:disabled { color: %6; background: transparent; }"
             "QMenu::separator { height: 1px; background: %7; margin: 4px 8px; }"
             "QMenu::indicator { width: 14px; height: 14px; padding-left: 4px; }")
             .arg(css(grund), css(text), css(rahmen), css(akzent), css(aufAkzent), css(gedaempft), css(linie));
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
                        "padding: 3px 6px; }")
             .arg(css(grund), css(text), css(rahmen));
    // The arrow buttons are given no size and the track is transparent, which leaves just the
    // handle to see. Its minimum of 28 pixels keeps it easy to grab when the content is very long.
    s += QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px; border: none; }"
             "QScrollBar:horizontal { background: transparent; height: 10px; margin: 1px 2px; border: none; }"
             "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 28px; "
             "margin: 0 1px; }"
             "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 28px; "
             "margin: 1px 0; }"
             "QScrollBar::handle:hover { background: %2; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; "
             "background: transparent; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
             .arg(css(griff), css(griffUeber));
    // The arrow's path is passed in the same call as the colours. That call replaces all
    // placeholders in one pass, so a percent sign in the path is not mistaken for one.
    s += QStringLiteral(
             "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; "
             "padding: 3px 8px 3px 10px; min-height: 20px; }"
             "QComboBox:hover { border-color: %4; }"
             "QComboBox:focus { border-color: %4; }"
             "QComboBox::drop-down { border: none; width: 18px; subcontrol-origin: padding; "
             "subcontrol-position: center right; }"
             "QComboBox::down-arrow { image: url(%7); width: 12px; height: 12px; }"
             "QComboBox QAbstractItemView { background: %5; color: %2; border: 1px solid %3; "
             "selection-background-color: %4; selection-color: %6; outline: 0; padding: 4px; }")
             .arg(css(feld), css(text), css(rahmen), css(akzent), css(grund), css(aufAkzent),
                  pfeil(Farbe::textGedaempft.farbe(e)));
    return s;
}

// Returns without effect when there is no application or it is not a QApplication, since only that
// class carries a style sheet.
void wendeAn() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // Remembers which application is already connected. The pointer clears itself when that
    // application is destroyed, so a later one gets a connection of its own.
    static QPointer<QApplication> angewandt;
    const auto setze = [app] {
        // Read anew at each run, so the connected copy of this lambda picks up the appearance
        // valid at the time of the change.
        const Erscheinung e = Darstellung::instanz().erscheinung();
        app->setStyleSheet(bogen(e));
        // Tooltips take their colours from their own palette before a sheet is read.
        QPalette p = QToolTip::palette();
        p.setColor(QPalette::ToolTipBase, Farbe::deckend.farbe(e));
        p.setColor(QPalette::ToolTipText, Farbe::text.farbe(e));
        QToolTip::setPalette(p);
    };
    // Runs before the check below: a repeated call still refreshes the sheet but does not connect
    // a second time.
    setze();
    if (angewandt == app)
        return;
    angewandt = app;
    // With app as the context the connection ends when the application does, so the captured
    // pointer is not used after that.
    QObject::connect(&Darstellung::instanz(), &Darstellung::geaendert, app, setze);
}

// The menu owns the returned action. The title is shown as passed in, so a caller wanting a
// translation must supply it.
QAction* abschnitt(QMenu& menue, const QString& titel) {
    QAction* aktion = menue.addAction(titel);
    aktion->setEnabled(false);
    // Starting from the menu's font keeps its family and size and changes just the weight.
    QFont schrift = menue.font();
    schrift.setBold(true);
    aktion->setFont(schrift);
    return aktion;
}

} // namespace zorvik::Kitstil
