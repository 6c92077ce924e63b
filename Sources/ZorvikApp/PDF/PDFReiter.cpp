/*
 * Shows the PDF collection as a list that can be reordered by dragging, with a card of actions
 * below it, or as a drop field while it is empty. The tab changes nothing itself: removing,
 * moving, clearing and dropping go to the PDFSammlung, whose signals lead back to baue(), which
 * refreshes the rows in place or builds everything anew. Mouse events of the rows arrive in
 * eventFilter and drive a PDFZug through beginneZug, bewegeZug and lasseLos, while stelleZeilen
 * turns that state into row positions. Rows and drop field paint themselves with fixed measures
 * that the layout code has to match.
 */
#include "PDF/PDFReiter.hpp"

#include "Kit/Darstellung.hpp"
#include "Kit/Design.hpp"
#include "Kit/Fassungskarten.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Symbole.hpp"
#include "Shell/Sprache.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace zorvik {

namespace {

Erscheinung erscheinung() {
    return Darstellung::instanz().erscheinung();
}

// Goes through the raw bytes of the path and Qt's file name decoding, the reverse of the
// encodeName in dropEvent, so names with umlauts survive the way in and out.
QString dateiname(const PDFEintrag& e) {
    return QFile::decodeName(QByteArray::fromStdString(e.url.filename().native()));
}

// The rounded box the list and the empty drop field lie on.
class Kasten : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        QPainterPath form;
        form.addRoundedRect(QRectF(rect()), 12, 12);
        maler.fillPath(form, Farbe::flaeche.farbe(erscheinung()));
    }
};

// Where row `index` sits when nothing moves: rows after the first begin with their separator.
qreal grundlage(int index) {
    return index * PDFZug::teilung;
}

// The height of a row without its separator; rows after the first are one pixel taller.
constexpr int zeilenHoehe = 52;

} // namespace

// The index where the row would land, kept within the list. With four rows and row 1 dragged down
// by 1.6 spacings, the steps round to 2 and the result is 3; dragged up by 3 spacings it would be
// -2 and becomes 0.
int PDFZug::ziel() const {
    // Halves count away from zero, as std::round does.
    const int schritte = int(std::round(versatz / teilung));
    return std::min(anzahl - 1, std::max(0, von + schritte));
}

// How far row `index` is shifted from its resting place. The dragged row follows the pointer but
// stops at the first and last place; the rows between start and landing place make room by one
// spacing. With row 1 heading for 3, rows 2 and 3 move up and row 0 stays; with row 3 heading for
// 1, rows 1 and 2 move down.
qreal PDFZug::lage(int index) const {
    if (index == von)
        return std::clamp(versatz, -von * teilung, (anzahl - von - 1) * teilung);
    const int z = ziel();
    if (von < index && index <= z)
        return -teilung;
    if (z <= index && index < von)
        return teilung;
    return 0;
}

QString PDFReiter::seitenText(int seiten) {
    return seiten == 1 ? t(QStringLiteral("1 Seite"))
                       : t(QStringLiteral("%@ Seiten"), {QString::number(seiten)});
}

QString PDFReiter::ziel(const std::optional<QString>& name) {
    if (!name)
        return QStringLiteral("Ziel neben der ersten lesbaren Datei. Die Originale bleiben.");
    return t(QStringLiteral("Neben der ersten Datei als \"%@\". Die Originale bleiben."), {*name});
}

// The entries are the same strings baueKarte uses as button titles, so both have to change
// together. One readable file locks only the merging; none, or a job that is running, locks both.
QSet<QString> PDFReiter::gesperrt(const PDFSammlung& sammlung) {
    QSet<QString> gesperrt;
    const qsizetype lesbar = sammlung.lesbar().size();
    if (lesbar == 0 || sammlung.laeuft())
        gesperrt << QStringLiteral("Verkleinern");
    if (lesbar < 2 || sammlung.laeuft())
        gesperrt << QStringLiteral("Zusammenfügen");
    return gesperrt;
}

// One PDF among the files is enough. Only the extension counts, in upper or lower case, and an
// empty list is refused.
bool PDFReiter::nimmtAn(const QList<Pfad>& dateien) {
    for (const Pfad& d : dateien)
        if (QString::fromStdString(d.extension().native()).toLower() == QLatin1String(".pdf"))
            return true;
    return false;
}

// Keeps a reference to the collection, which therefore has to outlive the tab.
PDFReiter::PDFReiter(PDFSammlung& sammlung, std::function<void()> verkleinere,
                     std::function<void()> fuegeZusammen, QWidget* eltern)
    : QWidget(eltern), sammlung_(sammlung), verkleinere_(std::move(verkleinere)),
      fuegeZusammen_(std::move(fuegeZusammen)) {
    setAcceptDrops(true);
    stapel_ = new QVBoxLayout(this);
    stapel_->setContentsMargins(0, 0, 0, 0);
    stapel_->setSpacing(10);
    connect(&sammlung_, &PDFSammlung::eintraegeGeaendert, this, &PDFReiter::baue);
    // The start and end of a job change only which buttons are locked. The entries are the same
    // then, so baue() takes its short way and replaces just the card.
    connect(&sammlung_, &PDFSammlung::laeuftGeaendert, this, &PDFReiter::baue);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, qOverload<>(&QWidget::update));
    baue();
}

void PDFReiter::baue() {
    const QList<PDFEintrag>& eintraege = sammlung_.eintraege();
    // A page count or thumbnail arriving while a row is dragged must not end the drag.
    if (frischeAuf(eintraege)) {
        baueKarte();
        return;
    }
    // A drag refers to rows by index, and those rows are about to go. Whatever was being dragged
    // ends here.
    zug_.reset();
    griffStart_.reset();
    zeilen_.clear();
    // Later: a button of the old content may be what asked for this rebuild.
    while (QLayoutItem* alt = stapel_->takeAt(0)) {
        if (QWidget* w = alt->widget()) {
            w->hide();
            w->deleteLater();
        }
        // Deleting the layout item doesn't delete its widget, which deleteLater takes care of.
        delete alt;
    }
    // Both point at widgets that are on their way out. The null list makes the next frischeAuf
    // refuse, and the null card keeps baueKarte from removing the old one a second time.
    liste_ = nullptr;
    karte_ = nullptr;
    if (eintraege.isEmpty()) {
        auto* kasten = new Kasten(this);
        auto* innen = new QVBoxLayout(kasten);
        innen->setContentsMargins(12, 8, 12, 8);
        innen->setSpacing(8);
        innen->addWidget(new PDFAblage(kasten));
        auto* waehlen = new Kartenknopf(QStringLiteral("PDFs auswählen …"), false, false, kasten);
        connect(waehlen, &QAbstractButton::clicked, &sammlung_, &PDFSammlung::waehle);
        innen->addWidget(waehlen, 0, Qt::AlignHCenter);
        stapel_->addWidget(kasten);
        return;
    }

    auto* kasten = new Kasten(this);
    auto* innen = new QVBoxLayout(kasten);
    innen->setContentsMargins(12, 8, 12, 8);
    innen->setSpacing(8);
    liste_ = new QWidget(kasten);
    // No layout places the rows, so the height has to be set: the top of the last row plus one
    // row, rounded up.
    liste_->setFixedHeight(int(std::ceil(grundlage(int(eintraege.size()) - 1) + zeilenHoehe)));
    // The filter reports the list's resizes, which are what gives the rows their width.
    liste_->installEventFilter(this);
    for (qsizetype i = 0; i < eintraege.size(); ++i) {
        // The button remembers the id, not the index or the entry, so it removes the right file
        // whatever has happened to the order in the meantime.
        const QUuid id = eintraege[i].id;
        auto* zeile = new PDFZeile(
            int(i) + 1, eintraege[i], [this, id] { sammlung_.entferne(id); }, liste_);
        // Dragging starts from the row's own mouse events. The remove button is a child that gets
        // its events itself, so pressing it doesn't start a drag.
        zeile->installEventFilter(this);
        zeilen_ << zeile;
    }
    innen->addWidget(liste_);
    auto* hinweis = new QLabel(
        t(QStringLiteral("Zum Ändern der Reihenfolge ziehen. Weitere PDFs hier ablegen.")), kasten);
    hinweis->setFont(Schrift::fuss());
    hinweis->setAlignment(Qt::AlignHCenter);
    hinweis->setWordWrap(true);
    QPalette p = hinweis->palette();
    p.setColor(QPalette::WindowText, Farbe::textGedaempft.farbe(erscheinung()));
    hinweis->setPalette(p);
    innen->addWidget(hinweis);
    stapel_->addWidget(kasten);
    baueKarte();
    // Gives the rows a first place at once. When the layout later sets the list's real width, the
    // resize event places them again.
    stelleZeilen(false);
}

// Updates the rows in place if the same ids stand in the same order, and returns false if a
// rebuild is needed. A mere change of order counts as different, because a row's number is fixed
// when it is made.
bool PDFReiter::frischeAuf(const QList<PDFEintrag>& eintraege) {
    if (!liste_ || eintraege.size() != zeilen_.size())
        return false;
    // All ids are compared before the first row is touched, so a refusal leaves no row half way
    // between old and new.
    for (qsizetype i = 0; i < eintraege.size(); ++i)
        if (zeilen_[i]->eintrag().id != eintraege[i].id)
            return false;
    for (qsizetype i = 0; i < eintraege.size(); ++i)
        zeilen_[i]->setzeEintrag(eintraege[i]);
    return true;
}

// The card is replaced as a whole, since its texts and locked buttons are worked out once, when it
// is made. baue() calls this after both a refresh and a rebuild.
void PDFReiter::baueKarte() {
    if (karte_) {
        // Later: one of its buttons may be what asked for the new card.
        stapel_->removeWidget(karte_);
        karte_->hide();
        karte_->deleteLater();
    }
    Fassungskarte::Angaben angaben;
    angaben.symbol = QStringLiteral("doc.text");
    angaben.ohneSymbol = true;
    angaben.titel = seitenText(sammlung_.seiten());
    // If the collection names a file for the shrunk version, the card announces that one;
    // otherwise it describes where the merged file will go.
    const auto verkleinert = sammlung_.verkleinertName();
    angaben.unter = verkleinert
                        ? t(QStringLiteral("Verkleinern legt \"%@\" neben das Original."), {*verkleinert})
                        : ziel(sammlung_.zielname());
    // Emptying the collection comes back through its signal to baue(), which takes away this very
    // card while its button is still handling the click.
    angaben.knoepfe = {{QStringLiteral("Leeren"), false, [this] { sammlung_.setzeEintraege({}); }},
                       {QStringLiteral("Verkleinern"), false, [this] { verkleinere_(); }},
                       {QStringLiteral("Zusammenfügen"), true, [this] { fuegeZusammen_(); }}};
    angaben.gesperrt = gesperrt(sammlung_);
    karte_ = new Fassungskarte(std::move(angaben), this);
    stapel_->addWidget(karte_);
}

// Puts each row where the current drag, or its absence, wants it. Safe to call at any time between
// drags too: without one, every row goes to its resting place and loses its highlight.
void PDFReiter::stelleZeilen(bool animiert) {
    const bool ruhig = erscheinung().bewegungReduziert;
    for (qsizetype i = 0; i < zeilen_.size(); ++i) {
        PDFZeile* zeile = zeilen_[i];
        const int index = int(i);
        const bool gezogen = zug_ && zug_->von == index;
        zeile->setzeMarkiert(gezogen);
        // Rows after the first start half a pixel higher and are one pixel taller, which leaves
        // room for the separator. paintEvent shifts its content down by the same 0.5, so the two
        // have to agree.
        const qreal oben = grundlage(index) - (index > 0 ? 0.5 : 0) + (zug_ ? zug_->lage(index) : 0);
        const QPoint ziel(0, int(std::round(oben)));
        zeile->resize(liste_->width(), zeilenHoehe + (index > 0 ? 1 : 0));
        if (gezogen)
            zeile->raise();
        // The dragged row jumps straight to its place, as an animation would lag behind the
        // pointer. With reduced motion all rows do.
        if (!animiert || gezogen || ruhig) {
            zeile->move(ziel);
            continue;
        }
        if (zeile->pos() == ziel)
            continue;
        // Without a start value it runs from wherever the row is now, so a row caught mid-way
        // doesn't jump back. The row is its parent, so a rebuild that deletes the row takes the
        // animation along.
        auto* bewegung = new QPropertyAnimation(zeile, "pos", zeile);
        bewegung->setEndValue(ziel);
        bewegung->setDuration(int(Feder::morphen.dauer() * 1000));
        bewegung->setEasingCurve(Feder::morphenKurve());
        bewegung->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// An index outside the list is ignored, including the -1 that indexOf gives for an unknown row;
// the caller sees that by `zug_` staying empty.
void PDFReiter::beginneZug(int index) {
    if (index < 0 || index >= zeilen_.size())
        return;
    zug_ = PDFZug{index, int(zeilen_.size()), 0};
    stelleZeilen(true);
}

// `versatz` is the whole way since the press, not the step since the last move, so missed events
// add no error.
void PDFReiter::bewegeZug(qreal versatz) {
    if (!zug_)
        return;
    const int vorher = zug_->ziel();
    zug_->versatz = versatz;
    // Only a new landing place moves the other rows; the dragged one follows the pointer.
    stelleZeilen(zug_->ziel() != vorher);
}

// Ends the drag and hands a real move to the collection. Dropped on its own place, the row glides
// back and the order stays.
void PDFReiter::lasseLos() {
    if (!zug_)
        return;
    const PDFZug zug = *zug_;
    // Cleared before the collection is changed, since its signal can run baue() before verschiebe
    // returns, and that must not find a drag still going on.
    zug_.reset();
    const QList<PDFEintrag>& eintraege = sammlung_.eintraege();
    const int z = zug.ziel();
    // The indices come from the start of the drag, so they are checked against the present list
    // before being used on it.
    if (z != zug.von && zug.von < eintraege.size() && z < eintraege.size()) {
        sammlung_.verschiebe(eintraege[zug.von].id, eintraege[z].id);
        return; // the list changed: rebuilt from the collection
    }
    stelleZeilen(true);
}

bool PDFReiter::eventFilter(QObject* objekt, QEvent* ereignis) {
    // Rows are placed by hand: they follow the list's width.
    if (objekt == liste_ && ereignis->type() == QEvent::Resize) {
        // Not animated: the rows have to keep up with the new width at once. Returning false lets
        // the list handle the resize as usual.
        stelleZeilen(false);
        return false;
    }
    auto* zeile = qobject_cast<PDFZeile*>(objekt);
    if (!zeile)
        return QWidget::eventFilter(objekt, ereignis);
    // Only the three mouse events below are mouse events; the cast waits for the type.
    const auto maus = [ereignis] { return static_cast<QMouseEvent*>(ereignis); };
    switch (ereignis->type()) {
    case QEvent::MouseButtonPress:
        // Only notes where the pointer went down. Whether this becomes a drag or stays a click is
        // decided by the moves that follow.
        if (maus()->button() == Qt::LeftButton)
            griffStart_ = maus()->globalPosition();
        break;
    case QEvent::MouseMove:
        if (griffStart_) {
            // Measured in global coordinates, because the row moves along with the pointer and a
            // local position would shift under it.
            const QPointF weg = maus()->globalPosition() - *griffStart_;
            // The threshold holds in any direction: a move of (2, 2) is about 2.8 and not yet a
            // drag, (0, 3) is. After that only the vertical part counts.
            if (!zug_ && std::hypot(weg.x(), weg.y()) >= 3)
                beginneZug(int(zeilen_.indexOf(zeile)));
            // Asked again, as beginneZug may have refused. The distance covered before the
            // threshold is included, so the row catches up with the pointer.
            if (zug_)
                bewegeZug(weg.y());
            // Moves are swallowed while the press is held, even those below the threshold.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // Forgotten at each release, so that later moves can't start a drag. Only a release that
        // ends a drag is swallowed; a plain click goes on to the row.
        griffStart_.reset();
        if (zug_) {
            lasseLos();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(objekt, ereignis);
}

// The collection gets all the files, whatever their type. The result only says whether at least
// one PDF was among them, which decides if the drop counts as accepted.
bool PDFReiter::ablegen(const QList<Pfad>& dateien) {
    sammlung_.lege(dateien);
    return nimmtAn(dateien);
}

// Lets in anything with URLs; the file types are looked at only when it is dropped.
void PDFReiter::dragEnterEvent(QDragEnterEvent* ereignis) {
    if (ereignis->mimeData()->hasUrls())
        ereignis->acceptProposedAction();
}

void PDFReiter::dropEvent(QDropEvent* ereignis) {
    QList<Pfad> dateien;
    // Web addresses and other remote URLs are left out. If nothing local remains, the list is
    // empty and the drop is refused.
    for (const QUrl& url : ereignis->mimeData()->urls())
        if (url.isLocalFile())
            dateien << Pfad(QFile::encodeName(url.toLocalFile()).toStdString());
    if (ablegen(dateien))
        ereignis->acceptProposedAction();
    else
        ereignis->ignore();
}

// `nummer` counts from 1. It is both the number shown and the sign for a separator, which rows
// from 2 on have.
PDFZeile::PDFZeile(int nummer, const PDFEintrag& eintrag, std::function<void()> entferne, QWidget* eltern)
    : QWidget(eltern), nummer_(nummer), eintrag_(eintrag) {
    auto* weg = new Knopf(QString(), QStringLiteral("xmark"), Farbe::wahl(Farbe::knopf),
                          Farbe::wahl(Farbe::textGedaempft), true, this);
    weg->setFixedSize(20, 20);
    weg->setAccessibleName(t(QStringLiteral("%@ entfernen"), {dateiname(eintrag)}));
    connect(weg, &QAbstractButton::clicked, this, [entferne = std::move(entferne)] { entferne(); });
    // paintEvent finds the button by this name to place it, so the two strings must stay the same.
    weg->setObjectName(QStringLiteral("entfernen"));
    setAccessibleName(dateiname(eintrag) + QStringLiteral(", ") + eintrag.zeile());
}

QSize PDFZeile::sizeHint() const {
    return {300, zeilenHoehe + (nummer_ > 1 ? 1 : 0)};
}

void PDFZeile::setzeEintrag(const PDFEintrag& eintrag) {
    // The cache key is compared as well, so that a newly arrived thumbnail leads to a repaint. It
    // identifies the image data without comparing pixels, which keeps the check cheap when all
    // rows are refreshed.
    if (eintrag == eintrag_ && eintrag.vorschau.cacheKey() == eintrag_.vorschau.cacheKey())
        return;
    eintrag_ = eintrag;
    setAccessibleName(dateiname(eintrag) + QStringLiteral(", ") + eintrag.zeile());
    update();
}

// stelleZeilen calls this for every row at each pointer move, so only a real change causes a
// repaint.
void PDFZeile::setzeMarkiert(bool markiert) {
    if (markiert_ != markiert) {
        markiert_ = markiert;
        update();
    }
}

// Works inwards from both sides: `x` moves right past grip, number and sheet, `rechts` moves left
// past button and chip, and the text gets what lies between. In a row 300 wide without a chip the
// text runs from 84 to 270.
void PDFZeile::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinung();
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    const qreal oben = nummer_ > 1 ? 0.5 : 0;
    // The highlighted row drops its separator, as the line would cut across the top of its rounded
    // field.
    if (nummer_ > 1 && !markiert_)
        maler.fillRect(QRectF(0, 0, width(), 0.5), Farbe::linie.farbe(e));
    const QRectF feld(0, oben, width(), zeilenHoehe);
    if (markiert_) {
        QPainterPath form;
        form.addRoundedRect(feld, 9, 9);
        maler.fillPath(form, Farbe::zeileMarkiert.farbe(e));
    }
    const qreal mitte = feld.center().y();
    qreal x = 0;
    // The grip: six dots.
    QColor punkt = Farbe::textGedaempft.farbe(e);
    punkt.setAlphaF(punkt.alphaF() * 0.7);
    maler.setPen(Qt::NoPen);
    maler.setBrush(punkt);
    // Two columns and three rows of dots 2.4 wide, 4 apart. They span 2.8 to 9.2 across and 2.8 to
    // 13.2 down, which centres them in a field of 12 × 16.
    for (const qreal px : {2.8, 6.8})
        for (const qreal py : {2.8, 6.8, 10.8})
            maler.drawEllipse(QRectF(x + px, mitte - 8 + py, 2.4, 2.4));
    x += 12 + 10;
    // The number, right-aligned in 12.
    maler.setFont(Schrift::chipZahl());
    maler.setPen(Farbe::textGedaempft.farbe(e));
    maler.drawText(QRectF(x, feld.top(), 12, feld.height()), Qt::AlignVCenter | Qt::AlignRight,
                   QString::number(nummer_));
    x += 12 + 10;
    // The page thumbnail: a 30 × 40 sheet.
    const QRectF blatt(x, mitte - 20, 30, 40);
    QPainterPath blattForm;
    blattForm.addRoundedRect(blatt, 4, 4);
    maler.fillPath(blattForm, Farbe::pdfBlatt);
    if (!eintrag_.vorschau.isNull()) {
        maler.save();
        // Keeps the page image inside the sheet's rounded corners. The save and restore around it
        // lift the clip again, or the texts further on would be cut off.
        maler.setClipPath(blattForm);
        // Fits the whole page into the sheet without distorting it: 400 × 300 becomes 30 × 22.5
        // and is centred, with the sheet's colour above and below.
        const QSizeF passend = QSizeF(eintrag_.vorschau.size()).scaled(blatt.size(), Qt::KeepAspectRatio);
        const QRectF bild(blatt.center().x() - passend.width() / 2, blatt.center().y() - passend.height() / 2,
                          passend.width(), passend.height());
        maler.drawImage(bild, eintrag_.vorschau);
        maler.restore();
    }
    maler.setPen(QPen(Farbe::pdfBlattRand, 0.5));
    maler.setBrush(Qt::NoBrush);
    maler.drawPath(blattForm);
    x += 30 + 10;

    // Right side: the remove button, and before it the chip of a locked or unreadable file.
    qreal rechts = width() - 20;
    // The button has no layout, so it is placed here, where the row's current width is known.
    // Moving it to where it already is changes nothing.
    if (auto* weg = findChild<QWidget*>(QStringLiteral("entfernen")))
        weg->move(int(rechts), int(mitte - 10));
    rechts -= 10;
    QString chip;
    // A `stand` that isn't set yet, or is neither of these two, shows no chip and leaves its space
    // to the name.
    if (eintrag_.stand && std::holds_alternative<pdfstand::Geschuetzt>(*eintrag_.stand))
        chip = t(QStringLiteral("geschützt"));
    else if (eintrag_.stand && std::holds_alternative<pdfstand::Unlesbar>(*eintrag_.stand))
        chip = t(QStringLiteral("nicht lesbar"));
    if (!chip.isEmpty()) {
        const QFontMetricsF m(Schrift::chip());
        // 8 of padding on each side of the text.
        const qreal breite = m.horizontalAdvance(chip) + 16;
        const QRectF kapsel(rechts - breite, mitte - 10, breite, 20);
        QPainterPath form;
        form.addRoundedRect(kapsel, 10, 10);
        maler.fillPath(form, Farbe::Chips::fehler.flaeche.farbe(e));
        maler.setFont(Schrift::chip());
        maler.setPen(Farbe::Chips::fehler.textfarbe.farbe(e));
        maler.drawText(kapsel, Qt::AlignCenter, chip);
        rechts = kapsel.left() - 10;
    }
    // Name and line take what is left.
    const qreal breite = std::max<qreal>(0, rechts - x);
    maler.setFont(Schrift::rundgangZeile());
    maler.setPen(Farbe::text.farbe(e));
    const QFontMetricsF name(Schrift::rundgangZeile());
    const QFontMetricsF zahl(Schrift::zahl());
    const qreal hoehe = name.height() + 2 + zahl.height();
    const qreal y = mitte - hoehe / 2;
    // Shortened in the middle, so that the beginning of the name and its extension both stay
    // readable.
    maler.drawText(QRectF(x, y, breite, name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   name.elidedText(dateiname(eintrag_), Qt::ElideMiddle, breite));
    maler.setFont(Schrift::zahl());
    maler.setPen(Farbe::textGedaempft.farbe(e));
    maler.drawText(QRectF(x, y + name.height() + 2, breite, zahl.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   zahl.elidedText(eintrag_.zeile(), Qt::ElideRight, breite));
}

PDFAblage::PDFAblage(QWidget* eltern) : QWidget(eltern) {
    setAccessibleName(t(QStringLiteral("PDFs hierher ziehen")) + QStringLiteral(", ") + zweiteZeile());
}

QString PDFAblage::zweiteZeile() {
    return t(QStringLiteral("oder oben an den Bildschirmrand · ab 2 Dateien"));
}

namespace {
// Capitals and wider spacing make the text broader, so measuring and painting both have to use
// this font or the line breaks would differ.
QFont zweiteSchrift() {
    QFont label = Schrift::label();
    label.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label.setCapitalization(QFont::AllUppercase);
    return label;
}
// The second line may need two lines in the panel's width.
QRectF zweiteZeileRahmen(qreal breite) {
    // The width decides where the text wraps; 1000 is merely more height than it needs. Only the
    // height of the result is used.
    return QFontMetricsF(zweiteSchrift())
        .boundingRect(QRectF(0, 0, breite, 1000), Qt::AlignHCenter | Qt::TextWordWrap,
                      PDFAblage::zweiteZeile());
}
} // namespace

bool PDFAblage::hasHeightForWidth() const {
    return true;
}

// Adds up the same steps paintEvent takes: 18 of margin, the symbol as tall as a title line, 8,
// the first line, 4, the wrapped second line and 18 again. The 24 are the side margins of 12 each.
// A change to one has to be made in the other, or the text gets cut off.
int PDFAblage::heightForWidth(int breite) const {
    const QFontMetrics titel(Schrift::rundgangTitel());
    const QFontMetrics zeile(Schrift::rundgangZeile());
    return int(std::ceil(18 + titel.height() + 8 + zeile.height() + 4 +
                         zweiteZeileRahmen(breite - 24).height() + 18));
}

QSize PDFAblage::sizeHint() const {
    return {300, heightForWidth(300)};
}

void PDFAblage::paintEvent(QPaintEvent*) {
    const Erscheinung e = erscheinung();
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    // Half the width of the 1.5 pen, so that the outline lies fully inside the widget and isn't
    // clipped at the edges.
    const QRectF feld = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath form;
    form.addRoundedRect(feld, 12, 12);
    maler.fillPath(form, Farbe::Chips::verkleinert.flaeche.farbe(e));
    QPen rand(Farbe::steuerung.farbe(e), 1.5);
    // Qt counts dash lengths in pen widths, so 4 / 1.5 gives dashes and gaps of 4 pixels.
    rand.setDashPattern({4 / 1.5, 4 / 1.5});
    maler.setPen(rand);
    maler.drawPath(form);

    const QFontMetrics titel(Schrift::rundgangTitel());
    qreal y = 18;
    const qreal seite = titel.height();
    Symbole::zeichne(maler, QStringLiteral("doc.text"), QRectF(width() / 2.0 - seite / 2, y, seite, seite),
                     Farbe::steuerung.farbe(e));
    y += seite + 4 + 4;
    maler.setFont(Schrift::rundgangZeile());
    maler.setPen(Farbe::text.farbe(e));
    const QFontMetrics zeile(Schrift::rundgangZeile());
    maler.drawText(QRectF(12, y, width() - 24, zeile.height()), Qt::AlignCenter,
                   t(QStringLiteral("PDFs hierher ziehen")));
    y += zeile.height() + 4;
    maler.setFont(zweiteSchrift());
    maler.setPen(Farbe::textGedaempft.farbe(e));
    // Measured with the width it is drawn in, so the frame is as tall as the wrapped text, be it
    // one line or two.
    maler.drawText(QRectF(12, y, width() - 24, zweiteZeileRahmen(width() - 24).height()),
                   Qt::AlignHCenter | Qt::TextWordWrap, zweiteZeile());
}

} // namespace zorvik
