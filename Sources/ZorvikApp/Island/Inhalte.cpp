/*
 * Builds the widgets that show one state of the island, such as running work, a result, a question
 * or the drop field, together with their texts, chips and widths. baueInhalt is the way in: it
 * chooses a card, a compact line or a padded row by form and content, and meldungInhalt turns the
 * content variant into a row, mostly through meldungszeile. The widgets keep copies of what they
 * show and reach the session through a QPointer when a button is clicked or files are dropped.
 * schichtBreite works out the width apart from the build, so its numbers have to agree with those
 * used there. Rows are created without a parent and get one from whoever embeds them, which also
 * settles who deletes them.
 */
#include "Island/Inhalte.hpp"

#include "Bildweg/Formate.hpp"
#include "Bildschirmvideo/Bildschirmvideo.hpp"
#include "Island/Island.hpp"
#include "Island/ZiehQuelle.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Symbole.hpp"
#include "Kit/Vorschau.hpp"
#include "Kit/Fassungskarten.hpp"
#include "Kit/Zeigen.hpp"
#include "Fenster/Bausteine.hpp"
#include "Fenster/Liste.hpp"
#include "PDF/PDFReiter.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Verteilung.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QIcon>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <map>

Q_DECLARE_LOGGING_CATEGORY(islandProtokoll)

namespace zorvik {

namespace {

// Merges several lambdas into one visitor for std::visit by inheriting their call operators;
// overload resolution then picks the case. An exact parameter type wins over a generic `const
// auto&`, so such a lambda serves as the default, and without one an alternative that has no case
// fails to compile.
template <class... F> struct Faelle : F... { using F::operator()...; };
template <class... F> Faelle(F...) -> Faelle<F...>;

// Joins the parts of a second line and is also what Textfeld::zeilenFuer splits at, so a text
// joined in another way loses the wrapping between its parts. It has to begin with exactly one
// space, because the wrapping code replaces that first character.
const QString trenner = QStringLiteral(" · ");
const QString pfeil = QStringLiteral(" → ");

// The path's bytes are read as UTF-8 here; the result is for display and for matching the
// extension, not for opening the file again.
QString name(const Pfad& datei) {
    return QString::fromStdString(datei.filename().string());
}

// The widget is the context of the connection, which therefore ends with it. The size is announced
// along with the repaint because size hints here measure text, and a layout would otherwise keep
// the old measure.
void folgeDarstellung(QWidget* widget) {
    QObject::connect(&Darstellung::instanz(), &Darstellung::geaendert, widget, [widget] {
        widget->updateGeometry();
        widget->update();
    });
}

// A text in a token font and colour, wrapped to at most `zeilen` lines (0: no limit) and truncated in
// the middle or at the end; its height follows its width.
class Textfeld final : public QWidget {
public:
    // `abstand` is extra letter spacing in pixels and 0 leaves the font as it came. Measuring,
    // wrapping and painting all use schrift_, so the spacing has to be in it before the first of
    // them runs.
    Textfeld(QString text, QFont schrift, Farbe::Farbwahl farbe, int zeilen, Qt::TextElideMode kuerzen,
             QWidget* eltern = nullptr, qreal abstand = 0)
        : QWidget(eltern), text_(std::move(text)), schrift_(std::move(schrift)), farbe_(std::move(farbe)),
          zeilen_(zeilen), kuerzen_(kuerzen) {
        if (abstand != 0)
            schrift_.setLetterSpacing(QFont::AbsoluteSpacing, abstand);
        setFont(schrift_);
        QSizePolicy politik(QSizePolicy::Preferred, QSizePolicy::Preferred);
        politik.setHeightForWidth(true);
        setSizePolicy(politik);
        // Screen readers get the whole text, also when the drawing shortens it.
        setAccessibleName(text_);
        setObjectName(QStringLiteral("textfeld"));
        folgeDarstellung(this);
    }

    // At least its ideal width: one line, never truncated. It may be laid out wider: a column it lies in
    // is not held to its width.
    void ganz() {
        // This flag does three things: the ideal width becomes the minimum, height-for-width is
        // switched off, and zeilenFuer returns the text unbroken whatever the width.
        ganz_ = true;
        setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // The spare pixel keeps the text from wrapping through rounding at its own ideal width: an
        // advance of 87.3 gives 88 + 1 = 89.
        const QFontMetricsF m(schrift_);
        return {int(std::ceil(m.horizontalAdvance(text_))) + 1, int(std::ceil(m.height()))};
    }
    // The width of 10 lets a layout squeeze the field far below its text, which then wraps or is
    // truncated; after ganz() the layout has to grant the full width.
    QSize minimumSizeHint() const override { return {ganz_ ? sizeHint().width() : 10, sizeHint().height()}; }
    bool hasHeightForWidth() const override { return !ganz_; }
    // Counts the lines with the same function that paintEvent draws from, so the height asked for
    // fits what is drawn. Three lines with a spacing of 15.5 give 46.5, rounded up to 47.
    int heightForWidth(int breite) const override {
        return int(std::ceil(zeilenFuer(breite).size() * QFontMetricsF(schrift_).lineSpacing()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setFont(schrift_);
        // The colour is looked up at each paint, so a change of appearance needs no more than an
        // update().
        maler.setPen(farbe_(erscheinungFuer(this)));
        const QFontMetricsF m(schrift_);
        qreal y = 0;
        const QStringList zeilen = zeilenFuer(width());
        for (const QString& zeile : zeilen) {
            // drawText takes the baseline, not the top of the line, hence the ascent on top of y.
            maler.drawText(QPointF(0, y + m.ascent()), zeile);
            y += m.lineSpacing();
        }
        // For whoever checks the drawing: whether this width showed less than the whole text.
        const auto ohneLeer = [](const QString& text) {
            // Spaces are left out of the comparison because zeilenFuer trims its lines; a mere
            // wrap must not count as shortened, while an ellipsis or missing characters must.
            QString rest;
            for (const QChar c : text)
                if (!c.isSpace())
                    rest += c;
            return rest;
        };
        // Covers the unbroken text of ganz(), which is complete but may be wider than the widget.
        // One pixel of tolerance absorbs the rounding of fractional widths.
        const bool zuBreit = std::any_of(zeilen.begin(), zeilen.end(), [&](const QString& zeile) {
            return m.horizontalAdvance(zeile) > width() + 1;
        });
        // Both results are dynamic properties, readable from outside through QObject without
        // knowing this class; they describe the latest paint and do not exist before the first.
        setProperty("gekuerzt", zuBreit || ohneLeer(zeilen.join(QString())) != ohneLeer(text_));
        setProperty("zeilen", zeilen);
    }

private:
    // Returns the lines for a width as pieces of text_. Text that fits comes back whole. Otherwise
    // QTextLayout finds the breaks in satzText, a variant with extra characters that steer the
    // wrapping, and herkunft leads each break back to its place in text_. The helper characters
    // therefore never reach the screen or the `zeilen` property.
    QStringList zeilenFuer(int breite) const {
        const QFontMetricsF m(schrift_);
        if (ganz_ || m.horizontalAdvance(text_) <= breite)
            return {text_};
        // Wrap; the last allowed line takes the rest of the text, truncated in the middle or at the end.
        // A line of parts joined by " · " breaks between its parts, not inside one ("1 Ort entfernt",
        // "12 Bilder/s"), unless a part is too wide for a line of its own.
        QString satzText = text_;
        // Where each character laid out stands in the text shown (empty: the same place).
        QList<qsizetype> herkunft;
        if (text_.contains(trenner)) {
            // Without a separator satzText stays equal to text_ and herkunft stays empty, which
            // imText reads as the same position in both.
            const QStringList teile = text_.split(trenner);
            // The dot stays at the end of its line, never at the start of the next.
            const QString fuge = QString(QChar(QChar::Nbsp)) + trenner.mid(1);
            // The joint starts with a no-break space and ends with a plain one, so a line can end
            // after the dot but not before it.
            satzText.clear();
            qsizetype hier = 0;
            for (qsizetype i = 0; i < teile.size(); ++i) {
                if (i > 0)
                    for (const QChar c : fuge) {
                        // The joint is as long as the separator, three characters, so counting on
                        // by one for each keeps `hier` in step with text_.
                        satzText += c;
                        herkunft << hier++;
                    }
                const QString& teil = teile[i];
                // A part wider than the line gets neither joiners nor no-break spaces; held
                // together it could not be wrapped at its own spaces.
                const bool passt = m.horizontalAdvance(teil) <= breite;
                // No joiner goes in front of a low surrogate, since it would tear apart the two
                // halves of one character such as an emoji.
                for (qsizetype k = 0; k < teil.size(); ++k) {
                    // A word joiner between its characters: no break anywhere inside the part.
                    if (passt && k > 0 && !teil[k].isLowSurrogate()) {
                        // The joiner has no character of its own in text_ and is given the place
                        // of the one that follows. "12 B" becomes seven characters with the places
                        // 0, 1, 1, 2, 2, 3, 3, so a break before or after a joiner leads to the
                        // same place.
                        satzText += QChar(0x2060);
                        herkunft << hier;
                    }
                    satzText += passt && teil[k] == u' ' ? QChar(QChar::Nbsp) : teil[k];
                    herkunft << hier++;
                }
            }
        }
        // Turns a position in the laid out text into one in text_. The end of a line may lie one
        // past the last entry of herkunft, and that means the end of text_.
        const auto imText = [&](qsizetype i) {
            if (herkunft.isEmpty())
                return i;
            return i < herkunft.size() ? herkunft[i] : text_.size();
        };
        QTextLayout satz(satzText, schrift_);
        QTextOption option;
        // A single word wider than the line is broken inside instead of running out of the field.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        satz.setTextOption(option);
        satz.beginLayout();
        QStringList zeilen;
        for (QTextLine zeile = satz.createLine(); zeile.isValid(); zeile = satz.createLine()) {
            zeile.setLineWidth(breite);
            // Lines are cut by their place in text_, not by the layout's own text, which contains
            // the helper characters.
            const qsizetype anfang = imText(zeile.textStart());
            if (zeilen_ > 0 && zeilen.size() == zeilen_ - 1) {
                // Takes everything left, not just this line's share: with a limit of 2 the first
                // line wraps normally and the second receives the whole rest. elidedText returns
                // it unchanged when it fits.
                zeilen << m.elidedText(text_.mid(anfang).trimmed(), kuerzen_, breite);
                break;
            }
            // Trimming drops the space at the break, so "a · b" split after the dot gives "a ·"
            // and "b".
            zeilen << text_.mid(anfang, imText(zeile.textStart() + zeile.textLength()) - anfang).trimmed();
        }
        // Reached after the break as well, because beginLayout has to be matched by endLayout.
        satz.endLayout();
        return zeilen;
    }

    // The text as given, without helper characters; measuring, cutting and the check in paintEvent
    // all start from it.
    QString text_;
    QFont schrift_;
    Farbe::Farbwahl farbe_;
    int zeilen_;
    Qt::TextElideMode kuerzen_;
    bool ganz_ = false;
};

// A square that takes every click on it and does nothing with it: a click on a thumbnail never reaches
// the stage's click handling.
class Daumen final : public QWidget {
public:
    Daumen(qreal seite, QWidget* eltern) : QWidget(eltern) { setFixedSize(QSizeF(seite, seite).toSize()); }

protected:
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
};

// Builds the square from up to two layers, both children of it: a drag source when there is
// something to drag out, and the picture above it. With `platz` the picture is left out and the
// square merely reserves the room.
QWidget* daumen(const Pfad& datei, qreal seite, qreal radius, bool platz, QWidget* eltern,
                const std::optional<Ziehgut>& gut = std::nullopt) {
    auto* d = new Daumen(seite, eltern);
    // Created before the picture, so it lies beneath it; siblings stack in the order of their
    // creation.
    if (gut) {
        // Dragging the thumbnail drags the result out of the overlay.
        auto* quelle = new ZiehAnsicht(*gut, datei, d);
        quelle->setGeometry(0, 0, int(seite), int(seite));
    }
    // The object name given here is the one vorschauPlatz() searches for; change both together or
    // the stage gets no rectangle.
    if (platz) {
        // The stage draws the picture here.
        d->setObjectName(QStringLiteral("vorschauPlatz"));
        return d;
    }
    auto* bild = new Vorschau(datei, seite, radius, false, d);
    bild->setGeometry(0, 0, int(seite), int(seite));
    // The picture covers the drag source completely and would catch the press that starts a drag,
    // so mouse events have to pass through it.
    bild->setAttribute(Qt::WA_TransparentForMouseEvents);
    return d;
}

class Ring final : public QWidget {
public:
    // With a value the ring is a still picture of that amount and gets no timer; progress is shown
    // by building a new ring. Without one it turns.
    Ring(std::optional<double> anteil, QWidget* eltern) : QWidget(eltern), anteil_(anteil) {
        setFixedSize(18, 18);
        if (!anteil_) {
            // The 30 % arc turns once per second for as long as the amount stays unknown.
            uhr_.start();
            auto* takt = new QTimer(this);
            QObject::connect(takt, &QTimer::timeout, this, qOverload<>(&QWidget::update));
            // Roughly sixty repaints a second. The timer is a child of the ring and ends with it.
            takt->start(16);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        // Inset by half the pen width of 2.4, so the stroke is not cut off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(1.2, 1.2, -1.2, -1.2);
        QPen spur(Farbe::Island::ring, 2.4, Qt::SolidLine, Qt::FlatCap);
        maler.setPen(spur);
        maler.drawEllipse(r);
        // An unknown amount is drawn as 0.3, and values outside 0 to 1 are held at the ends.
        const double anteil = std::clamp(anteil_.value_or(0.3), 0.0, 1.0);
        // At zero the round cap would still leave a dot at the top, so only the track is drawn.
        if (anteil <= 0)
            return;
        // The angle comes from the elapsed time, not from counted ticks, so late ticks do not slow
        // the turn. After 1250 ms the remainder 0.25 gives 90 degrees: the arc starts at (90 - 90)
        // * 16 = 0, three o'clock, and spans -0.3 * 360 * 16 = -1728, clockwise because it is
        // negative.
        const double drehung = anteil_ ? 0 : std::fmod(uhr_.elapsed() / 1000.0, 1.0) * 360;
        QPen bogen(Farbe::Island::lauf, 2.4, Qt::SolidLine, Qt::RoundCap);
        maler.setPen(bogen);
        // Qt's angles run counter-clockwise from three o'clock in 1/16 degrees.
        maler.drawArc(r, int((90 - drehung) * 16), int(-anteil * 360 * 16));
    }

private:
    std::optional<double> anteil_;
    // Started only when the amount is unknown, and read only in that case.
    QElapsedTimer uhr_;
};

// The green-light chip for results that have no before and after to show, with a check mark and a
// label in a pill 20 high. Size and drawing share one row of distances and have to be changed
// together.
class FertigChip final : public QWidget {
public:
    explicit FertigChip(QWidget* eltern) : QWidget(eltern) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        folgeDarstellung(this);
    }
    QSize sizeHint() const override {
        // Margin 8, check mark 12, gap 4, label, margin 8. The drawing starts the label at 24 = 8
        // + 12 + 4 and gives it the width less 32, which is those 24 and the right margin.
        return {
            int(std::ceil(8 + 12 + 4 + QFontMetricsF(Schrift::chip()).horizontalAdvance(t("Fertig")) + 8)),
            20};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        // A layout may make the widget taller than the pill; the pill then sits in the middle
        // instead of stretching.
        const QRectF r(QPointF(0, (height() - 20) / 2.0), QSizeF(sizeHint()));
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::Chips::verkleinert.flaeche.farbe(e));
        maler.drawRoundedRect(r, 10, 10);
        const QColor farbe = Farbe::Chips::verkleinert.textfarbe.farbe(e);
        Symbole::zeichne(maler, QStringLiteral("checkmark"), QRectF(r.left() + 8, r.center().y() - 6, 12, 12),
                         farbe);
        maler.setFont(Schrift::chip());
        maler.setPen(farbe);
        maler.drawText(QRectF(r.left() + 24, r.top(), r.width() - 32, r.height()),
                       Qt::AlignVCenter | Qt::AlignLeft, t("Fertig"));
    }
};

// For a bare state without an entry behind it, as in a summary or a finished video.
Chip* zustandsChip(const Zustand& zustand, QWidget* eltern) {
    return baueChip(chipangabe(zustand), eltern);
}

// A pill with a drawn stop square. It inherits click, keyboard and accessibility handling from
// QAbstractButton and supplies just size and look; what a click does is connected by
// videoLaufAnsicht.
class Stoppknopf final : public QAbstractButton {
public:
    explicit Stoppknopf(QWidget* eltern) : QAbstractButton(eltern) {
        setAccessibleName(t("Stopp"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        folgeDarstellung(this);
    }
    QSize sizeHint() const override {
        // Margin 7, square 8, gap 6, label, margin 9. The label is drawn from 21 = 7 + 8 + 6 with
        // the width less 30, so the two places have to agree.
        return {int(std::ceil(7 + 8 + 6 + QFontMetricsF(Schrift::knopf()).horizontalAdvance(t("Stopp")) + 9)),
                20};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        const QRectF r(QPointF(0, (height() - 20) / 2.0), QSizeF(width(), 20));
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::knopf.farbe(e));
        maler.drawRoundedRect(r, 10, 10);
        const QColor farbe = Farbe::text.farbe(e);
        maler.setBrush(farbe);
        maler.drawRoundedRect(QRectF(r.left() + 7, r.center().y() - 4, 8, 8), 2, 2);
        maler.setFont(Schrift::knopf());
        maler.setPen(farbe);
        maler.drawText(QRectF(r.left() + 21, r.top(), r.width() - 30, r.height()),
                       Qt::AlignVCenter | Qt::AlignLeft, t("Stopp"));
    }
};

// The recording dot with its halo and the elapsed time, ticking on each whole second from the start; 0:00
// while the start is not known yet.
class VideoLauf final : public QWidget {
public:
    VideoLauf(Aufnahmeuhr uhr, QWidget* eltern) : QWidget(eltern), uhr_(uhr) {
        setAccessibleName(t("Aufnahme läuft"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Decided once at construction: without a start no timer is made and nothing here begins
        // ticking later, so the row has to be built anew once the start is known.
        if (!uhr_.laeuft())
            return;
        takt_ = new QTimer(this);
        // Single shot and set again after each tick, so the delay of one tick is not carried into
        // the next as with a repeating timer.
        takt_->setSingleShot(true);
        // Qt's default coarse timer may be off by five percent, which would be 50 ms in a wait of
        // one second and visible as uneven ticking.
        takt_->setTimerType(Qt::PreciseTimer);
        QObject::connect(takt_, &QTimer::timeout, this, [this] {
            // The text can grow while it runs, for instance when the minutes gain a digit, so the
            // layout has to ask for the size again.
            updateGeometry();
            update();
            // What the clock shows, with the moment on the monotonic clock it was read.
            const auto jetzt = Aufnahmeuhr::Uhr::now();
            qCDebug(islandProtokoll).noquote()
                << "Uhr zeigt:" << zeit() << "bei" << Aufnahmeuhr(jetzt).beginnMs();
            // Waits for what is missing to the next whole second: at 2350 ms that is 1000 - 350 =
            // 650 ms. At exactly 3000 ms it is a full 1000, so the wait is never zero.
            stelleTakt();
        });
        stelleTakt();
    }
    QString zeit() const { return Videoergebnis::zeit(double(vergangen()) / 1000.0); }
    // The left part is 3 for the halo, 8 for the dot and 8 for the gap, which matches the text's
    // start at hof + 16 in paintEvent. The height is at least 14, the diameter of the halo.
    QSize sizeHint() const override {
        QFont f = Schrift::zahlGross();
        return {int(std::ceil(hof + 8 + 8 + QFontMetricsF(f).horizontalAdvance(zeit()))) + 2,
                int(std::ceil(std::max<qreal>(QFontMetricsF(f).height(), 14)))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        // The dot's centre lies at hof + 4 = 7. The halo with radius 7 thus begins at 0, and the
        // dot with radius 4 reaches from 3 to 11.
        const qreal mitte = height() / 2.0;
        maler.setPen(Qt::NoPen);
        // The halo reaches 3 points beyond the dot; the view keeps that room at its left so it is drawn whole.
        maler.setBrush(Farbe::Island::laufHof);
        maler.drawEllipse(QPointF(hof + 4, mitte), 7, 7);
        maler.setBrush(Farbe::Island::lauf);
        maler.drawEllipse(QPointF(hof + 4, mitte), 4, 4);
        maler.setFont(Schrift::zahlGross());
        // The island's light text on its dark shape; a light card needs the dark text.
        maler.setPen(erscheinungFuer(this).dunkel ? Farbe::Island::text
                                                  : Farbe::text.farbe(erscheinungFuer(this)));
        maler.drawText(QRectF(hof + 16, 0, width() - hof - 16, height()), Qt::AlignVCenter | Qt::AlignLeft,
                       zeit());
    }

public:
    // The halo's overhang on the left.
    static constexpr qreal hof = 3;

private:
    qint64 vergangen() const { return uhr_.vergangenMs(); }
    // The next tick at the next whole second of the recording.
    void stelleTakt() { takt_->start(int(1000 - vergangen() % 1000)); }

    Aufnahmeuhr uhr_;
    // Stays null while the recording's start is unknown; stelleTakt uses it unchecked and is
    // called only after it has been set.
    QTimer* takt_ = nullptr;
};

// A bare column without margins and without a parent: whoever calls it has to put it into a widget
// or another layout, which then owns it. Qt's default margins would otherwise add up in nested
// layouts.
QVBoxLayout* spalte(int abstand, Qt::Alignment ausrichtung = {}) {
    auto* s = new QVBoxLayout;
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(abstand);
    if (ausrichtung)
        s->setAlignment(ausrichtung);
    return s;
}

// The horizontal counterpart of spalte, with the same rule on ownership.
QHBoxLayout* reihe(int abstand) {
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(abstand);
    return r;
}

// The row most contents share: thumbnail, title and second line, right-hand column.
QWidget* meldungszeile(const std::optional<Pfad>& datei, const QString& titel, const QString& zeile,
                       const std::function<void(QVBoxLayout*, QWidget*)>& rechts, bool platz,
                       const std::optional<Ziehgut>& gut = std::nullopt) {
    // Returned without a parent. `rechts` receives the right-hand column and this widget, which it
    // must use as parent for what it adds; how many items it adds decides the arrangement below.
    auto* w = new QWidget;
    auto* r = reihe(12);
    w->setLayout(r);
    if (datei)
        r->addWidget(daumen(*datei, 44, 10, platz, w, gut), 0, Qt::AlignVCenter);
    auto* texte = spalte(2);
    // The title is shortened in the middle, which keeps a file name's beginning and its extension
    // readable.
    auto* oben = new Textfeld(titel, Schrift::name(), Farbe::wahl(Farbe::text), 2, Qt::ElideMiddle, w);
    auto* unten =
        new Textfeld(t(zeile), Schrift::zahl(), Farbe::wahl(Farbe::textGedaempft), 2, Qt::ElideRight, w);
    r->addLayout(texte, 1);
    // Not yet part of the row: it is filled first, and only then is it clear whether it is used as
    // it stands or taken apart.
    auto* rechtsSpalte = spalte(4, Qt::AlignRight | Qt::AlignVCenter);
    if (rechts)
        rechts(rechtsSpalte, w);
    // None or one item stays a column beside the texts. With exactly two, both have to be widgets,
    // since itemAt(i)->widget() is null for a nested layout or a spacer.
    if (rechtsSpalte->count() != 2) {
        texte->addWidget(oben);
        texte->addWidget(unten);
        r->addLayout(rechtsSpalte, 0);
        return w;
    }
    // A chip and a button: the chip beside the title and the button beside the line under it, so the
    // title has the room up to the chip, not only what the wider button leaves.
    QWidget* chip = rechtsSpalte->itemAt(0)->widget();
    QWidget* knopf = rechtsSpalte->itemAt(1)->widget();
    // Deleting a layout removes its items but not the widgets in them. These belong to `w`, and
    // their pointers were fetched before, so they can move into the new rows.
    delete rechtsSpalte;
    // Each text takes the stretch of its row, so the chip limits just the title and the button
    // just the second line.
    for (auto [text, rechtsDaneben] : {std::pair{oben, chip}, std::pair{unten, knopf}}) {
        auto* zeile = reihe(12);
        zeile->addWidget(text, 1);
        zeile->addWidget(rechtsDaneben, 0, Qt::AlignRight | Qt::AlignVCenter);
        texte->addLayout(zeile);
    }
    return w;
}

Knopf* knopf(const QString& titel, const QString& symbol, Farbe::Farbwahl grund, Farbe::Farbwahl vorne,
             QWidget* eltern) {
    return new Knopf(titel, symbol, std::move(grund), std::move(vorne), false, eltern);
}

// The button is the context of the connection: the function and whatever it captured go away with
// the button.
template <class F> void beiKlick(QAbstractButton* knopf, F&& f) {
    QObject::connect(knopf, &QAbstractButton::clicked, knopf, std::forward<F>(f));
}

// The row of one finished entry. Since a chip and a button make two items, meldungszeile sets the
// chip beside the title and the button beside the second line; without a button the chip stands
// alone in its column.
QWidget* ergebnisZeile(const Eintrag& eintrag, Sitzung& sitzung, bool platz) {
    // The row can still be on screen when the session is gone, so the click handlers test this
    // pointer instead of holding a reference.
    QPointer<Sitzung> s(&sitzung);
    const QUuid id = eintrag.id;
    return meldungszeile(
        eintrag.datei, name(eintrag.datei), eintrag.zeile(),
        [eintrag, s, id](QVBoxLayout* rechts, QWidget* w) {
            rechts->addWidget(baueChip(chipangabe(eintrag), w), 0, Qt::AlignRight);
            const Ergebnisknopf art = ergebnisknopf(eintrag);
            if (art == Ergebnisknopf::keiner)
                return;
            Knopf* k = nullptr;
            if (art == Ergebnisknopf::erneut) {
                k = knopf(QStringLiteral("Erneut"), {}, Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::text), w);
                // Hands over the id, not the entry captured above: that copy shows how things
                // stood when the row was built.
                beiKlick(k, [s, id] {
                    if (s)
                        s->erneut(id);
                });
            } else {
                // The first undo and its repetition after a failure differ in the label alone;
                // both lead to rueckgaengig(id).
                k = knopf(art == Ergebnisknopf::rueckgaengigErneut ? QStringLiteral("Rückgängig erneut")
                                                                   : QStringLiteral("Rückgängig"),
                          QStringLiteral("arrow.uturn.backward"), Farbe::wahl(Farbe::tag),
                          Farbe::wahl(Farbe::textGedaempft), w);
                beiKlick(k, [s, id] {
                    if (s)
                        s->rueckgaengig(id);
                });
            }
            rechts->addWidget(k, 0, Qt::AlignRight);
        },
        platz, ziehgutVon(eintrag));
}

// The row for a finished batch. What it says and offers is decided by zusammenfassung(); here it
// is only laid out. No drag item is passed, so the thumbnail cannot be dragged out.
QWidget* zusammenfassungsZeile(const QList<Eintrag>& eintraege, Sitzung& sitzung, bool platz) {
    const Zusammenfassungsbild b = zusammenfassung(eintraege);
    QPointer<Sitzung> s(&sitzung);
    return meldungszeile(
        b.datei, b.titel, b.zeile,
        [b, s](QVBoxLayout* rechts, QWidget* w) {
            rechts->addWidget(zustandsChip(b.chip, w), 0, Qt::AlignRight);
            if (!b.alleRueckgaengig)
                return;
            auto* k = knopf(QStringLiteral("Alle rückgängig"), QStringLiteral("arrow.uturn.backward"),
                            Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::textGedaempft), w);
            const QList<QUuid> ids = b.ids;
            // One call with the whole list, so the session gets the batch as one undo and not as a
            // series of single ones.
            beiKlick(k, [s, ids] {
                if (s)
                    s->rueckgaengig(ids);
            });
            rechts->addWidget(k, 0, Qt::AlignRight);
        },
        platz);
}

QWidget* rueckfrageAnsicht(const Rueckfrage& frage, Sitzung& sitzung, bool platz) {
    auto* w = new QWidget;
    auto* s = spalte(12);
    w->setLayout(s);
    // Stays empty for a question without files; meldungszeile then leaves the thumbnail out.
    std::optional<Pfad> erste;
    if (!frage.dateien.isEmpty())
        erste = frage.dateien.first();
    auto* zeile =
        meldungszeile(erste, frage.frage(), QStringLiteral("AUTOMATIK · HÖCHSTENS AUF EINMAL"), {}, platz);
    zeile->setParent(w);
    s->addWidget(zeile);
    auto* knoepfe = reihe(8);
    // The stretch comes first and pushes both answers to the right.
    knoepfe->addStretch(1);
    QPointer<Sitzung> sz(&sitzung);
    auto* liegen = knopf(QStringLiteral("Liegen lassen"), {}, Farbe::wahl(Farbe::tag),
                         Farbe::wahl(Farbe::textGedaempft), w);
    // Both answers read the question as it stands at the click: the automation may have merged more files
    // into it since it was shown.
    beiKlick(liegen, [sz] {
        if (sz)
            Automatik::beantworte(*sz, false);
    });
    auto* verkleinern = knopf(QStringLiteral("Verkleinern"), {}, Farbe::fest(Farbe::srgb(0x1FA98B)),
                              Farbe::fest(Farbe::srgb(0x1D1D1F)), w);
    beiKlick(verkleinern, [sz] {
        if (sz)
            Automatik::beantworte(*sz, true);
    });
    knoepfe->addWidget(liegen);
    knoepfe->addWidget(verkleinern);
    s->addLayout(knoepfe);
    return w;
}

QWidget* hinweisZeile(const Hinweis& h) {
    return meldungszeile(
        std::nullopt, t(h.text), h.unter,
        [h](QVBoxLayout* rechts, QWidget* w) {
            // Leaves the right-hand column empty, so the texts take the whole row.
            if (!h.knopf)
                return;
            auto* k = knopf(h.knopf->titel, {}, Farbe::wahl(Farbe::tag), Farbe::wahl(Farbe::text), w);
            // Copied out so the click handler keeps just the address and not the whole notice.
            const QUrl ziel = h.knopf->ziel;
            beiKlick(k, [ziel] { QDesktopServices::openUrl(ziel); });
            rechts->addWidget(k, 0, Qt::AlignRight);
        },
        false);
}

QWidget* helligkeitsAnsicht(const inhalt::Helligkeit& h) {
    auto* w = new QWidget;
    auto* s = spalte(8);
    w->setLayout(s);
    auto* zeile = meldungszeile(std::nullopt, h.name, helligkeitZeile(h.stufe), {}, false);
    zeile->setParent(w);
    s->addWidget(zeile);
    // The bar wants a share from 0 to 1: level 4 of 16 fills 0.25. The 16 is also written out in
    // helligkeitZeile.
    s->addWidget(new Balken(h.stufe / 16.0, 4, Farbe::wahl(Farbe::lauf), w));
    return w;
}

// Takes the list by value because the click handler keeps it after the caller has returned.
QWidget* zeigenKnopf(QList<Pfad> dateien, QWidget* eltern) {
    auto* k = new Kartenknopf(QStringLiteral("Im Ordner zeigen"), false, false, eltern);
    beiKlick(k, [dateien] { Zeigen::imDateimanager(dateien); });
    return k;
}

// Takes the place of the thumbnail in the row of a finished PDF, with the same 44 points as in
// meldungszeile. The symbol sits in the middle: 13 + 18 + 13 = 44.
class Dokumentsymbol final : public QWidget {
public:
    explicit Dokumentsymbol(QWidget* eltern) : QWidget(eltern) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::Island::dokument);
        maler.drawRoundedRect(QRectF(rect()), 10, 10);
        Symbole::zeichne(maler, QStringLiteral("doc.text"), QRectF(13, 13, 18, 18), Farbe::Island::text);
    }
};

QWidget* pdfAnsicht(const PDFErgebnis& e) {
    auto* w = new QWidget;
    auto* r = reihe(12);
    w->setLayout(r);
    r->addWidget(new Dokumentsymbol(w), 0, Qt::AlignVCenter);
    auto* texte = spalte(2);
    // The chip beside the name and the button beside the line under it: the name has the room up to the
    // chip, not only what the button's width leaves.
    auto* oben = reihe(12);
    oben->addWidget(
        new Textfeld(name(e.ziel), Schrift::rundgangZeile(), Farbe::wahl(Farbe::text), 2, Qt::ElideMiddle, w),
        1);
    oben->addWidget(new FertigChip(w), 0, Qt::AlignRight | Qt::AlignVCenter);
    texte->addLayout(oben);
    auto* unten = reihe(12);
    // The 0 lifts the line limit: the second line may wrap as often as it has to, and nothing of
    // the sizes or counts is shortened.
    unten->addWidget(new Textfeld(t(pdfZeile(e)), Schrift::zahl(), Farbe::wahl(Farbe::textGedaempft), 0,
                                  Qt::ElideRight, w),
                     1);
    // The main result comes first and the further files follow, so the button shows all of them in
    // one request.
    QList<Pfad> dateien{e.ziel};
    for (const Pfad& p : e.weitere)
        dateien << p;
    unten->addWidget(zeigenKnopf(dateien, w), 0, Qt::AlignRight | Qt::AlignVCenter);
    texte->addLayout(unten);
    r->addLayout(texte, 1);
    return w;
}

// A video thumbnail with a play symbol on top. A parent paints beneath its children, so the symbol
// cannot be drawn in this widget's own paintEvent; a second child above the picture carries it,
// and an event filter paints there without a class of its own.
class Abspielvorschau final : public QWidget {
public:
    Abspielvorschau(const Pfad& datei, QWidget* eltern) : QWidget(eltern) {
        setFixedSize(44, 44);
        auto* bild = new Vorschau(datei, 44, 8, true, this);
        bild->setGeometry(0, 0, 44, 44);
        // Created after the picture, which puts it above.
        auto* oben = new QWidget(this);
        oben->setGeometry(0, 0, 44, 44);
        oben->installEventFilter(this);
        oben_ = oben;
    }

protected:
    bool eventFilter(QObject* ziel, QEvent* e) override {
        if (ziel == oben_ && e->type() == QEvent::Paint) {
            QPainter maler(oben_);
            maler.setRenderHint(QPainter::Antialiasing);
            Symbole::zeichne(maler, QStringLiteral("play.fill"), QRectF(15, 15, 14, 14),
                             Farbe::Island::abspielen);
            // Ends the handling of the paint event, so the overlay's own paintEvent does not run
            // after it.
            return true;
        }
        return false;
    }

private:
    QWidget* oben_;
};

// With `ganz` name and second line keep their full width on one line; videoFertigBreite builds the
// row that way to measure it. The shown row is built without it and fits its texts into the width
// it gets.
QWidget* videoFertigAnsicht(const Videoergebnis& v, bool ganz) {
    auto* w = new QWidget;
    auto* r = reihe(12);
    w->setLayout(r);
    r->addWidget(new Abspielvorschau(v.ziel, w), 0, Qt::AlignVCenter);
    auto* texte = spalte(2);
    auto* titel =
        new Textfeld(name(v.ziel), Schrift::rundgangZeile(), Farbe::wahl(Farbe::text), 1, Qt::ElideMiddle, w);
    if (ganz)
        titel->ganz();
    // The chip beside the name and the button beside the line under it: the name has the room up to the
    // chip, not only what the button's width leaves.
    auto* oben = reihe(12);
    oben->addWidget(titel, 1);
    texte->addLayout(oben);
    // One line where the row has room for it; in a narrow card it goes on between its parts rather than
    // losing the sizes at its end (a GIF's three parts take a line each there).
    auto* zeile =
        new Textfeld(t(v.zeile()), Schrift::zahl(), Farbe::wahl(Farbe::textGedaempft), 3, Qt::ElideRight, w);
    if (ganz)
        zeile->ganz();
    auto* unten = reihe(12);
    unten->addWidget(zeile, 1);
    texte->addLayout(unten);
    // The extra hint appears for GIFs from the length langesGIF on, that length included.
    if (v.format == Videoformat::gif && v.dauer >= Bildschirmvideo::langesGIF)
        texte->addWidget(new Textfeld(t(QStringLiteral("Lang für ein GIF, besser als Video")),
                                      Schrift::klein(), Farbe::wahl(Farbe::textGedaempft), 0, Qt::ElideRight,
                                      w));
    // The chip and the button are added to `oben` and `unten` after these were placed in the
    // column; a layout accepts items later as well.
    r->addLayout(texte, 1);
    if (v.format == Videoformat::gif)
        oben->addWidget(new FertigChip(w), 0, Qt::AlignRight | Qt::AlignVCenter);
    else
        oben->addWidget(zustandsChip(zustand::Aufgenommen{v.vorher, v.nachher}, w), 0,
                        Qt::AlignRight | Qt::AlignVCenter);
    unten->addWidget(zeigenKnopf({v.ziel}, w), 0, Qt::AlignRight | Qt::AlignVCenter);
    return w;
}

// The running recording with its stop button, at least `mitte` apart (the notch's width in the compact line).
QWidget* videoLaufAnsicht(const Aufnahmeuhr& beginn, Sitzung& sitzung, int mitte = 0) {
    auto* w = new QWidget;
    // With a notch to keep free the spacing is 0, so the fixed gap below is exactly `mitte`;
    // otherwise 8 keeps dot and button apart.
    auto* r = reihe(mitte > 0 ? 0 : 8);
    w->setLayout(r);
    r->addWidget(new VideoLauf(beginn, w), 0, Qt::AlignVCenter);
    // The stretch takes the spare width and holds the button at the right edge; the spacing after
    // it is the least distance that remains.
    r->addStretch(1);
    if (mitte > 0)
        r->addSpacing(mitte);
    auto* stopp = new Stoppknopf(w);
    QPointer<Sitzung> s(&sitzung);
    // Goes through stoppeVideo, where the stop function is used up, so a second click does
    // nothing.
    beiKlick(stopp, [s] {
        if (s)
            stoppeVideo(*s);
    });
    r->addWidget(stopp, 0, Qt::AlignVCenter);
    return w;
}

QString typsymbolName(const Pfad& datei) {
    // Matches the extension alone, so the file is not opened while its icon is being drawn.
    const QMimeType typ = QMimeDatabase().mimeTypeForFile(name(datei), QMimeDatabase::MatchExtension);
    return typ.iconName();
}

// The dashed drop target; files dropped on it go to the session, or to the PDF merge.
class Ablagefeld final : public QWidget {
public:
    Ablagefeld(const inhalt::Ablegen& a, Sitzung& sitzung, QWidget* eltern)
        : QWidget(eltern), a_(a), sitzung_(&sitzung) {
        setAcceptDrops(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Margin 12, symbol 36, margin 12 and another 12 make 72; paintEvent centres symbol and
        // text in whatever height there is.
        setFixedHeight(12 + 36 + 12 + 12);
        setAccessibleName(ablageBeschriftung(a_.pdf, ueber_));
        folgeDarstellung(this);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        // Without accepting the enter event the widget gets no drop either, so dragged text or
        // images without addresses pass it by.
        if (!e->mimeData()->hasUrls())
            return;
        e->acceptProposedAction();
        setzeUeber(true);
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setzeUeber(false); }
    void dropEvent(QDropEvent* e) override {
        QList<Pfad> dateien;
        // The enter check lets in any address, and here those that are not local files are left
        // out; the list may therefore end up empty.
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile())
                dateien << Pfad(url.toLocalFile().toStdString());
        e->acceptProposedAction();
        // Qt sends no leave event after a drop, so the highlighted wording has to be taken back
        // here.
        setzeUeber(false);
        if (sitzung_)
            verteile(*sitzung_, dateien);
    }

    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        maler.setPen(Qt::NoPen);
        maler.setBrush(Farbe::Island::ablageFlaeche);
        maler.drawRoundedRect(r, 16, 16);
        QPen rand(Farbe::Island::akzent, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt counts dashes in pen widths: 4 / 1.5 times the pen of 1.5 makes dashes and gaps of 4
        // pixels.
        rand.setDashPattern({4 / 1.5, 4 / 1.5});
        maler.setPen(rand);
        maler.setBrush(Qt::NoBrush);
        // Moved in by half the pen width so the line lies fully inside the field; the radius
        // shrinks by the same 0.75, from 16 to 15.25, to stay parallel to the filled shape.
        maler.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 15.25, 15.25);

        const QColor text = e.dunkel ? Farbe::Island::text : Farbe::srgb(Farbe::Paare::ablageHell().text);
        const QColor gedaempft =
            e.dunkel ? Farbe::Island::gedaempft : Farbe::srgb(Farbe::Paare::ablageHellGedaempft().text);
        const QRectF symbol(12, (height() - 36) / 2.0, 36, 36);
        if (a_.erste) {
            // The desktop's icon theme decides the look of the first file's type; if it has no
            // such icon, our own document symbol is drawn with 4 points of margin.
            const QIcon icon = QIcon::fromTheme(typsymbolName(*a_.erste));
            if (!icon.isNull())
                icon.paint(&maler, symbol.toRect());
            else
                Symbole::zeichne(maler, QStringLiteral("doc"), symbol.adjusted(4, 4, -4, -4), text);
        } else {
            maler.setPen(Qt::NoPen);
            maler.setBrush(Farbe::Island::ablageKnopf);
            maler.drawEllipse(symbol);
            Symbole::zeichne(maler, QStringLiteral("arrow.down.to.line"), symbol.adjusted(9, 9, -9, -9),
                             Farbe::srgb(0x1D1D1F));
        }
        // The text begins at 12 + 36 + 12 = 60. Both lines are shortened to the width less x and
        // 12 for the right margin.
        const qreal x = symbol.right() + 12;
        const QFontMetricsF titelMass(Schrift::titel());
        QFont label = Schrift::label();
        // Set before labelMass is made, or the shortening would measure narrower letters than are
        // drawn.
        label.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        const QFontMetricsF labelMass(label);
        const qreal hoehe = titelMass.height() + 2 + labelMass.height();
        // Title, a gap of 2 and the label are centred as one block; y is its top and moves down by
        // the title's height and the gap.
        qreal y = (height() - hoehe) / 2;
        maler.setFont(Schrift::titel());
        maler.setPen(text);
        maler.drawText(QPointF(x, y + titelMass.ascent()),
                       titelMass.elidedText(ablageTitel(a_.pdf, ueber_), Qt::ElideRight, width() - x - 12));
        y += titelMass.height() + 2;
        maler.setFont(label);
        maler.setPen(gedaempft);
        maler.drawText(
            QPointF(x, y + labelMass.ascent()),
            labelMass.elidedText(ablageZweiteZeile(a_.anzahl, a_.pdf), Qt::ElideRight, width() - x - 12));
    }

private:
    // The single place where the hover state changes, so drawing and accessible name cannot drift
    // apart.
    void setzeUeber(bool ueber) {
        ueber_ = ueber;
        setAccessibleName(ablageBeschriftung(a_.pdf, ueber_));
        update();
    }

    inhalt::Ablegen a_;
    QPointer<Sitzung> sitzung_;
    bool ueber_ = false;
};

// The measures of the compact line: without a notch its width is 0 and the height 32.
struct Kompaktmass {
    double b = 0; // notch width
    double h = 32;
};
Kompaktmass kompaktmass(const IslandForm& f) {
    // A notch can raise the height but not lower it: one of 38 gives 38, one of 30 still gives 32.
    if (const auto* n = std::get_if<form::Notch>(&f))
        return {n->breite, n->hoehe > 32 ? n->hoehe : 32};
    return {};
}

// Running work in the compact line: thumbnail on the left wing, progress on the right, the notch empty.
QWidget* kompakt(const inhalt::Laeuft& l, const IslandForm& f, bool platz) {
    const Kompaktmass m = kompaktmass(f);
    const std::optional<QString> text = kompaktText(l.eintrag, l.stapel);
    const double extra = text ? 216 : 88;
    // The same width that schichtBreite reports for running work; change both together.
    const double gesamt = std::max(m.b + extra, 300.0);
    // The notch stays in the middle because both wings share the rest equally. A notch of 200
    // without text needs 288, raised to 300, so a wing is 50 wide; 12 of it is outer margin and 38
    // remains for the content: 12 + 38 + 200 + 38 + 12 = 300.
    const double fluegel = (std::max(extra + m.b, 300.0) - m.b) / 2;
    auto* w = new QWidget;
    w->setFixedSize(QSizeF(gesamt, m.h).toSize());
    auto* r = reihe(0);
    r->setContentsMargins(12, 0, 12, 0);
    w->setLayout(r);
    auto* links = new QWidget(w);
    links->setFixedWidth(int(fluegel - 12));
    auto* lr = reihe(0);
    links->setLayout(lr);
    // The stretch after the thumbnail keeps it at the outer edge, as the one on the right wing
    // does for the text and the ring.
    lr->addWidget(daumen(l.eintrag.datei, 20, 5, platz, links), 0, Qt::AlignVCenter);
    lr->addStretch(1);
    r->addWidget(links);
    r->addSpacing(int(m.b));
    auto* rechts = new QWidget(w);
    rechts->setFixedWidth(int(fluegel - 12));
    auto* rr = reihe(8);
    rechts->setLayout(rr);
    rr->addStretch(1);
    if (text) {
        auto* feld = new Textfeld(t(*text), Schrift::label(), Farbe::fest(Farbe::Island::gedaempft), 1,
                                  Qt::ElideRight, rechts);
        feld->ganz();
        rr->addWidget(feld, 0, Qt::AlignVCenter);
    }
    rr->addWidget(new Ring(kompaktAnteil(l.eintrag, l.stapel), rechts), 0, Qt::AlignVCenter);
    r->addWidget(rechts);
    return w;
}

QWidget* videoKompakt(const Aufnahmeuhr& beginn, const IslandForm& f, Sitzung& sitzung) {
    const Kompaktmass m = kompaktmass(f);
    // The width matches the recording case of schichtBreite. Without a notch m.b is 0 as well, and
    // videoLaufAnsicht then uses its plain spacing.
    const double breite = std::holds_alternative<form::Notch>(f) ? std::max(m.b + 216, 300.0) : 300;
    QWidget* w = videoLaufAnsicht(beginn, sitzung, int(m.b));
    w->setFixedSize(QSizeF(breite, m.h).toSize());
    // The dot stays 14 points in; its halo lies in the margin.
    w->layout()->setContentsMargins(14 - int(VideoLauf::hof), 0, 6, 0);
    return w;
}

// One content as its row, without the frame around it.
QWidget* meldungInhalt(const IslandInhalt& inhalt, Sitzung& sitzung, bool platz) {
    // There is no generic case on purpose of the visitor: a new kind of content does not compile
    // until it has a row here. Some rows ignore `platz` because they have no thumbnail or draw
    // their own.
    return std::visit(
        Faelle{
            [&](const inhalt::Laeuft& l) {
                const std::optional<double> anteil = l.eintrag.fortschritt;
                return meldungszeile(
                    l.eintrag.datei, name(l.eintrag.datei), laufText(l.eintrag, l.stapel),
                    [anteil](QVBoxLayout* rechts, QWidget* w) { rechts->addWidget(new Ring(anteil, w)); },
                    platz);
            },
            [&](const inhalt::Erfolg& e) { return ergebnisZeile(e.eintrag, sitzung, platz); },
            [&](const inhalt::Zusammenfassung& z) {
                return zusammenfassungsZeile(z.eintraege, sitzung, platz);
            },
            [&](const inhalt::Ablegen& a) -> QWidget* {
                auto* w = new QWidget;
                auto* s = spalte(0);
                w->setLayout(s);
                s->addWidget(new Ablagefeld(a, sitzung, w));
                return w;
            },
            [&](const inhalt::Rueckfrage& r) { return rueckfrageAnsicht(r.frage, sitzung, platz); },
            [&](const inhalt::Hinweis& h) { return hinweisZeile(h.hinweis); },
            [&](const inhalt::Helligkeit& h) { return helligkeitsAnsicht(h); },
            [&](const inhalt::PdfFertig& p) { return pdfAnsicht(p.ergebnis); },
            [&](const inhalt::VideoLaeuft& v) { return videoLaufAnsicht(v.seit, sitzung); },
            [&](const inhalt::VideoFertig& v) { return videoFertigAnsicht(v.ergebnis, false); },
        },
        inhalt);
}

// A content inside padding at a fixed width; the height follows the content.
class Rand final : public QWidget {
public:
    // Takes over the content and becomes its parent. With a width of 380 and side margins of 12
    // the content gets 356, and its wrapped texts decide the height from that.
    Rand(QWidget* inhalt, const QMargins& abstand, double breite, QWidget* eltern) : QWidget(eltern) {
        auto* s = new QVBoxLayout(this);
        s->setContentsMargins(abstand);
        s->setSpacing(0);
        inhalt->setParent(this);
        s->addWidget(inhalt);
        // Takes up surplus height below the content, so the row stays at the top when the frame is
        // taller than it needs to be.
        s->addStretch(0);
        setFixedWidth(int(std::round(breite)));
        QSizePolicy politik(QSizePolicy::Fixed, QSizePolicy::Preferred);
        politik.setHeightForWidth(true);
        setSizePolicy(politik);
    }
};

} // namespace

// In a batch the text names the file being worked on, not the number finished: 2 done of 5 reads
// "3 von 5". The minimum stops it at "5 von 5" once all five are done. A batch of one counts as a
// single entry and shows its own line.
QString laufText(const Eintrag& eintrag, const std::optional<Stapel>& stapel) {
    if (!stapel || stapel->gesamt < 2)
        return eintrag.zeile();
    return t(QStringLiteral("%@ von %@"), {QString::number(std::min(stapel->gesamt, stapel->fertig + 1)),
                                           QString::number(stapel->gesamt)});
}

// Decides which button a result gets. A changed file can be undone, with another label if an undo
// has already failed; an error can be tried again with the exceptions below; other states fall to
// the generic case and get none.
Ergebnisknopf ergebnisknopf(const Eintrag& e) {
    return std::visit(
        Faelle{
            [&](const zustand::Verkleinert&) {
                return e.rueckgaengigFehler ? Ergebnisknopf::rueckgaengigErneut : Ergebnisknopf::rueckgaengig;
            },
            [&](const zustand::OrtEntfernt&) {
                return e.rueckgaengigFehler ? Ergebnisknopf::rueckgaengigErneut : Ergebnisknopf::rueckgaengig;
            },
            [&](const zustand::Fehler& f) {
                // No retry while the journal still has the entry open or the swap was ambiguous.
                // The reason is compared as text, so this literal has to match the wording set
                // with the error letter by letter.
                if (e.offenImJournal || f.grund == QLatin1String("Tausch nicht eindeutig, nichts angefasst"))
                    return Ergebnisknopf::keiner;
                return Ergebnisknopf::erneut;
            },
            [](const auto&) { return Ergebnisknopf::keiner; },
        },
        e.zustand);
}

// Sums up a batch in one pass and derives title, line, chip and undo list. With two files shrunk
// from 4 to 1 MB and from 6 to 2 MB, one location removed, one skipped and one error, the title
// says 2 of 5, the line starts with 10 to 3 MB and goes on with the three counts, and three ids
// can be undone.
Zusammenfassungsbild zusammenfassung(const QList<Eintrag>& eintraege) {
    Zusammenfassungsbild b;
    std::int64_t vorher = 0, nachher = 0;
    QList<QUuid> verkleinert, geortet;
    int uebersprungen = 0, fehler = 0;
    for (const Eintrag& e : eintraege) {
        // Entries in other states raise no counter but still count in the total of the title.
        if (const auto* v = std::get_if<zustand::Verkleinert>(&e.zustand)) {
            verkleinert << e.id;
            vorher += v->vorher;
            nachher += v->nachher;
        } else if (std::holds_alternative<zustand::OrtEntfernt>(e.zustand)) {
            geortet << e.id;
        } else if (std::holds_alternative<zustand::Uebersprungen>(e.zustand)) {
            ++uebersprungen;
        } else if (std::holds_alternative<zustand::Fehler>(e.zustand)) {
            ++fehler;
        }
    }
    if (!eintraege.isEmpty())
        b.datei = eintraege.first().datei;
    b.titel = t(QStringLiteral("%@ von %@ verkleinert"),
                {QString::number(verkleinert.size()), QString::number(eintraege.size())});
    QStringList teile;
    if (!geortet.isEmpty())
        teile << t(QStringLiteral("%@ Ort entfernt"), {QString::number(geortet.size())});
    if (uebersprungen > 0)
        teile << t(QStringLiteral("%@ übersprungen"), {QString::number(uebersprungen)});
    if (fehler > 0)
        teile << t(QStringLiteral("%@ Fehler"), {QString::number(fehler)});
    // Put in front although it is added last, so the saving leads the line.
    if (!verkleinert.isEmpty())
        teile.prepend(Groesse::text(vorher) + pfeil + Groesse::text(nachher));
    // No part at all means nothing was changed, skipped or failed; an empty list ends here too.
    b.zeile = teile.isEmpty() ? t(QStringLiteral("Nichts zu holen, lohnt sich nicht")) : teile.join(trenner);
    // One chip has to speak for the whole batch, so the order sets its rank: shrunk files, removed
    // locations, errors, skipped files. Only the first two changed anything, hence the undo in
    // just these branches.
    if (!verkleinert.isEmpty()) {
        b.chip = zustand::Verkleinert{vorher, nachher, Pfad("/")};
        b.alleRueckgaengig = true;
    } else if (!geortet.isEmpty()) {
        b.chip = zustand::OrtEntfernt{Pfad("/")};
        b.alleRueckgaengig = true;
    } else if (fehler > 0) {
        b.chip = zustand::Fehler{};
    } else if (uebersprungen > 0) {
        b.chip = zustand::Uebersprungen{};
    } else {
        b.chip = zustand::SchonKomprimiert{};
    }
    // Both groups go into the undo, also when the chip mentions just the shrunk files.
    b.ids = verkleinert + geortet;
    return b;
}

QString helligkeitZeile(int stufe) {
    return t(QStringLiteral("HELLIGKEIT %@ VON %@"), {QString::number(stufe), QStringLiteral("16")});
}

QString ablageTitel(bool pdf, bool ziehen) {
    if (pdf)
        return ziehen ? t(QStringLiteral("Loslassen zum Zusammenfügen"))
                      : t(QStringLiteral("Hierher ziehen zum Zusammenfügen"));
    return ziehen ? t(QStringLiteral("Loslassen zum Verkleinern"))
                  : t(QStringLiteral("Hierher ziehen zum Verkleinern"));
}

QString ablageBeschriftung(bool pdf, bool ziehen) {
    // For PDFs the spoken label is the same with and without files above the field; the visible
    // title from ablageTitel does change.
    if (pdf)
        return t(QStringLiteral("Ablagefeld, hierher ziehen zum Zusammenfügen"));
    return ziehen ? t(QStringLiteral("Ablagefeld, loslassen zum Verkleinern"))
                  : t(QStringLiteral("Ablagefeld, hierher ziehen zum Verkleinern"));
}

QString ablageZeile(std::optional<int> anzahl) {
    QStringList teile;
    // Without a count this part is missing entirely, while a count of 0 is shown as "0 DATEIEN".
    if (anzahl)
        teile << (*anzahl == 1 ? t(QStringLiteral("1 DATEI"))
                               : t(QStringLiteral("%@ DATEIEN"), {QString::number(*anzahl)}));
    QStringList namen;
    for (const auto& [anzeige, endungen] : formate())
        namen << anzeige;
    // The format names form one part joined by spaces, so they follow the count behind a single
    // separator.
    teile << namen.join(u' ');
    return teile.join(trenner);
}

QString ablageZweiteZeile(std::optional<int> anzahl, bool pdf) {
    // The PDF line needs a number, so a missing count is shown as 0 here instead of being left
    // out.
    if (pdf)
        return t(QStringLiteral("%@ PDF · IN DIESER REIHENFOLGE"), {QString::number(anzahl.value_or(0))});
    return t(ablageZeile(anzahl));
}

QString pdfZeile(const PDFErgebnis& e) {
    QStringList teile{t(QStringLiteral("%@ PDF"), {QString::number(e.dateien)})};
    // The former size tells the two kinds of result apart. Without it the line names pages and
    // final size and may count skipped files; with it the line shows size before and after and may
    // count errors.
    if (!e.vorher) {
        teile << PDFReiter::seitenText(e.seiten) << Groesse::text(e.groesse);
        if (e.aufSchreibtisch)
            teile << t(QStringLiteral("auf dem Schreibtisch"));
        if (!e.uebersprungen.empty())
            teile << t(QStringLiteral("%@ übersprungen"), {QString::number(e.uebersprungen.size())});
    } else {
        teile << Groesse::text(*e.vorher) + pfeil + Groesse::text(e.groesse);
        if (e.aufSchreibtisch)
            teile << t(QStringLiteral("auf dem Schreibtisch"));
        if (e.fehler > 0)
            teile << t(QStringLiteral("%@ Fehler"), {QString::number(e.fehler)});
    }
    return teile.join(trenner);
}

// Measures the width a finished video's row wants by building that row unseen with unbroken texts
// and asking for its size hint. Since it creates widgets and fills a shared map without a lock, it
// belongs on the main thread.
double videoFertigBreite(const Videoergebnis& ergebnis) {
    static std::map<std::tuple<QString, int, double, std::int64_t, std::int64_t>, double> gemessen;
    // Holds the values of the result that the row's width is taken to depend on; a result that
    // differs in one of them is measured anew.
    const auto schluessel = std::make_tuple(pfadText(ergebnis.ziel), int(ergebnis.format), ergebnis.dauer,
                                            ergebnis.vorher, ergebnis.nachher);
    if (const auto it = gemessen.find(schluessel); it != gemessen.end())
        return it->second;
    QWidget hulle;
    hulle.setProperty("zorvikDunkel", true);
    QWidget* zeile = videoFertigAnsicht(ergebnis, true);
    // The shell on the stack owns the row and deletes it on return.
    zeile->setParent(&hulle);
    // 24 stands for the two side margins of 12 that baueInhalt puts around the row, and 8 is spare
    // room.
    const double breite = zeile->sizeHint().width() + 24 + 8;
    gemessen.emplace(schluessel, breite);
    return breite;
}

void stoppeVideo(Sitzung& sitzung) {
    if (!sitzung.stoppeVideo)
        return;
    // Taken out and cleared before the call, so a second click, or a call coming back from within
    // the function, finds nothing to stop. The local copy also keeps the function alive while it
    // runs.
    const std::function<void()> stoppe = std::move(sitzung.stoppeVideo);
    // A moved-from std::function is left in an unspecified state, so it has to be emptied
    // explicitly for the check above to work.
    sitzung.stoppeVideo = nullptr;
    stoppe();
}

// Gives the width for a content and form without building it. The card width, the compact widths
// and the limits 400 to 480 are repeated in baueInhalt and the compact builders, and both sides
// must change together. For a notch of 200, running work with text gives 200 + 216 = 416.
double schichtBreite(const IslandInhalt& inhalt, const IslandForm& f, const IslandBuehne& buehne) {
    if (istKarte(f))
        return 340;
    if (const auto* l = std::get_if<inhalt::Laeuft>(&inhalt)) {
        const Kompaktmass m = kompaktmass(f);
        return std::max(m.b + (kompaktText(l->eintrag, l->stapel) ? 216 : 88), 300.0);
    }
    if (std::holds_alternative<inhalt::VideoLaeuft>(inhalt)) {
        const Kompaktmass m = kompaktmass(f);
        return std::holds_alternative<form::Notch>(f) ? std::max(m.b + 216, 300.0) : 300;
    }
    // The measured width comes through the stage here, while baueInhalt calls videoFertigBreite
    // itself; both hold it between 400 and 480.
    if (const auto* v = std::get_if<inhalt::VideoFertig>(&inhalt))
        return std::clamp(buehne.videoBreite(v->ergebnis), 400.0, 480.0);
    return 380;
}

// The result belongs to `eltern`; if that is null, the caller has to delete it.
QWidget* baueInhalt(const IslandInhalt& inhalt, const IslandForm& f, Sitzung& sitzung, bool platz,
                    QWidget* eltern) {
    QWidget* ansicht = nullptr;
    // Asked first because a card shows running work and recordings as full rows too, not as
    // compact lines.
    if (istKarte(f)) {
        // Cards pass false for `platz`, whatever the caller asked for, so they draw their
        // thumbnails themselves.
        ansicht = new Rand(meldungInhalt(inhalt, sitzung, false), QMargins(12, 12, 12, 12), 340, eltern);
    } else if (const auto* l = std::get_if<inhalt::Laeuft>(&inhalt)) {
        ansicht = kompakt(*l, f, platz);
        ansicht->setParent(eltern);
    } else if (const auto* v = std::get_if<inhalt::VideoLaeuft>(&inhalt)) {
        ansicht = videoKompakt(v->seit, f, sitzung);
        ansicht->setParent(eltern);
    } else {
        const auto* n = std::get_if<form::Notch>(&f);
        // The row has to begin below the notch, which covers the top of the shape; without one the
        // margin is 12 as on the other sides.
        const int oben = n ? int(std::round(n->hoehe)) : 12;
        double breite = 380;
        if (const auto* v = std::get_if<inhalt::VideoFertig>(&inhalt))
            breite = std::clamp(videoFertigBreite(v->ergebnis), 400.0, 480.0);
        ansicht = new Rand(meldungInhalt(inhalt, sitzung, platz), QMargins(12, oben, 12, 12), breite, eltern);
    }
    return ansicht;
}

// Tells the stage where to draw the picture, in coordinates of `ansicht`. None means the content
// was built without a reserved place. The position is that of the last layout pass, so the view
// has to be laid out before the answer is of use.
std::optional<QRectF> vorschauPlatz(const QWidget* ansicht) {
    if (!ansicht)
        return std::nullopt;
    const auto* platz = ansicht->findChild<QWidget*>(QStringLiteral("vorschauPlatz"));
    if (!platz)
        return std::nullopt;
    return QRectF(platz->mapTo(ansicht, QPoint(0, 0)), QSizeF(platz->size()));
}

} // namespace zorvik
