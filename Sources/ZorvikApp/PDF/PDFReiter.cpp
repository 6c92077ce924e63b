#include "PDF/PDFReiter.hpp"

#include "Fenster/Bausteine.hpp"
#include "Kit/Fassungskarten.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Symbole.hpp"
#include "Shell/Sprache.hpp"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {

void imHauptfaden() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

bool istPDF(const QUrl& url) {
    return QFileInfo(url.path()).suffix().toLower() == QLatin1String("pdf");
}

// The grip: six dots.
class Griff : public QWidget {
public:
    explicit Griff(QWidget* eltern) : QWidget(eltern) { setFixedSize(12, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setPen(Qt::NoPen);
        QColor farbe = Farbe::textGedaempft.farbe(erscheinungFuer(this));
        farbe.setAlphaF(farbe.alphaF() * 0.7);
        maler.setBrush(farbe);
        for (qreal x : {2.8, 6.8})
            for (qreal y : {2.8, 6.8, 10.8})
                maler.drawEllipse(QRectF(x, y, 2.4, 2.4));
    }
};

// A 30 × 40 sheet with the first page on it.
class Seitenvorschau : public QWidget {
public:
    Seitenvorschau(QImage bild, QWidget* eltern) : QWidget(eltern), bild_(std::move(bild)) {
        setFixedSize(30, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath form;
        form.addRoundedRect(QRectF(rect()), 4, 4);
        maler.setClipPath(form);
        maler.fillRect(rect(), Farbe::pdfBlatt);
        if (!bild_.isNull()) {
            const QSizeF groesse = QSizeF(bild_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            maler.drawImage(
                QRectF(QPointF((width() - groesse.width()) / 2, (height() - groesse.height()) / 2), groesse),
                bild_);
        }
        maler.setClipping(false);
        maler.setPen(QPen(Farbe::pdfBlattRand, 0.5));
        maler.setBrush(Qt::NoBrush);
        maler.drawPath(form.translated(0, 0));
    }

private:
    QImage bild_;
};

// The empty tab's drop field: a dashed frame asking for PDFs.
class PDFAblage : public QWidget {
public:
    explicit PDFAblage(QWidget* eltern) : QWidget(eltern) {
        auto* stapel = new QVBoxLayout(this);
        stapel->setContentsMargins(12, 18, 12, 18);
        stapel->setSpacing(4);
        auto* symbol = new QWidget(this);
        symbol->setFixedSize(28, 28);
        symbol->setObjectName(QStringLiteral("symbol"));
        stapel->addWidget(symbol, 0, Qt::AlignHCenter);
        stapel->addSpacing(4);
        auto* zeile = new Beschriftung(t(QStringLiteral("PDFs hierher ziehen")), Schrift::rundgangZeile(),
                                       Farbe::wahl(Farbe::text), this);
        stapel->addWidget(zeile, 0, Qt::AlignHCenter);
        // Without letter spacing: a label wraps its lines without counting it.
        const QFont label = Schrift::label();
        // No notch on this desktop: the other place for PDFs to merge is the top edge of the screen.
        auto* zweite =
            new Beschriftung(t(QStringLiteral("oder oben an den Bildschirmrand · ab 2 Dateien")).toUpper(),
                             label, Farbe::wahl(Farbe::textGedaempft), this);
        stapel->addWidget(zweite, 0, Qt::AlignHCenter);
        symbol_ = symbol;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Erscheinung e = erscheinungFuer(this);
        QPainter maler(this);
        maler.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        maler.setBrush(Farbe::Chips::verkleinert.flaeche.farbe(e));
        QPen rand(Farbe::steuerung.farbe(e), 1.5);
        rand.setDashPattern({4 / 1.5, 4 / 1.5});
        maler.setPen(rand);
        maler.drawRoundedRect(r, 12, 12);
        Symbole::zeichne(maler, QStringLiteral("doc.text"), QRectF(symbol_->geometry()),
                         Farbe::steuerung.farbe(e));
    }

private:
    QWidget* symbol_ = nullptr;
};

// Where the rows stand: each at its place on the fixed pitch, moved by the drag.
class Zeilenflaeche : public QWidget {
public:
    std::function<void()> ordne;

    explicit Zeilenflaeche(QWidget* eltern) : QWidget(eltern) {}

protected:
    void resizeEvent(QResizeEvent*) override {
        if (ordne)
            ordne();
    }
};

} // namespace

int PDFZug::ziel() const {
    // The nearest whole number of places, halves away from zero.
    const int k = int(std::lround(versatz / abstand));
    return std::min(anzahl - 1, std::max(0, von + k));
}

double PDFZug::lage(int index) const {
    const int z = ziel();
    if (index == von)
        return std::clamp(versatz, -von * abstand, (anzahl - von - 1) * abstand);
    if (von < index && index <= z)
        return -abstand;
    if (z <= index && index < von)
        return abstand;
    return 0;
}

PDFKnoepfe pdfKnoepfe(int lesbar, bool laeuft) {
    return {lesbar >= 1 && !laeuft, lesbar >= 2 && !laeuft};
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

PDFZeile::PDFZeile(int nummer, const PDFEintrag& eintrag, QWidget* eltern)
    : QWidget(eltern), eintrag_(eintrag) {
    setFixedHeight(52);
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(0, 6, 0, 6);
    reihe->setSpacing(10);
    reihe->addWidget(new Griff(this));
    auto* zahl = new Beschriftung(QString::number(nummer), Schrift::chipZahl(),
                                  Farbe::wahl(Farbe::textGedaempft), this);
    zahl->setFixedWidth(12);
    zahl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    reihe->addWidget(zahl);
    reihe->addWidget(new Seitenvorschau(eintrag.vorschau, this));
    auto* texte = new QVBoxLayout;
    texte->setSpacing(2);
    const QString name = QString::fromStdString(eintrag.url.filename().string());
    auto* titel = new Beschriftung(name, Schrift::rundgangZeile(), Farbe::wahl(Farbe::text), this);
    titel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titel_ = titel;
    texte->addWidget(titel);
    texte->addWidget(
        new Beschriftung(eintrag.zeile(), Schrift::zahl(), Farbe::wahl(Farbe::textGedaempft), this));
    reihe->addLayout(texte, 1);
    if (eintrag.stand && !std::holds_alternative<pdfstand::Lesbar>(*eintrag.stand)) {
        const bool geschuetzt = std::holds_alternative<pdfstand::Geschuetzt>(*eintrag.stand);
        chip_ =
            new Beschriftung(t(geschuetzt ? QString::fromUtf8("geschützt") : QStringLiteral("nicht lesbar")),
                             Schrift::chip(), Farbe::wahl(Farbe::Chips::fehler.textfarbe), this);
        auto* kapsel = new Kasten(Farbe::wahl(Farbe::Chips::fehler.flaeche), 10, this);
        auto* innen = new QHBoxLayout(kapsel);
        innen->setContentsMargins(8, 0, 8, 0);
        innen->addWidget(chip_);
        kapsel->setFixedHeight(20);
        reihe->addWidget(kapsel);
    }
    auto* weg = new Knopf(t(QStringLiteral("%@ entfernen"), {name}), QStringLiteral("xmark"),
                          Farbe::wahl(Farbe::knopf), Farbe::wahl(Farbe::textGedaempft), true, this);
    connect(weg, &QAbstractButton::clicked, this, &PDFZeile::entferne);
    reihe->addWidget(weg);
}

void PDFZeile::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    // One line, shortened in the middle to the width the row leaves.
    layout()->activate();
    const QString name = QString::fromStdString(eintrag_.url.filename().string());
    titel_->setText(titel_->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(20, titel_->width())));
}

void PDFZeile::paintEvent(QPaintEvent*) {
    if (gezogen)
        zeichneMarkierung(this);
}

void PDFZeile::mousePressEvent(QMouseEvent* ereignis) {
    druck_ = ereignis->globalPosition().y();
    zieht_ = false;
}

void PDFZeile::mouseMoveEvent(QMouseEvent* ereignis) {
    if (!druck_)
        return;
    const double weg = ereignis->globalPosition().y() - *druck_;
    if (!zieht_ && std::abs(weg) < 3)
        return;
    zieht_ = true;
    emit zieht(weg);
}

void PDFZeile::mouseReleaseEvent(QMouseEvent*) {
    druck_.reset();
    if (zieht_)
        emit losgelassen();
    zieht_ = false;
}

PDFReiter::PDFReiter(PDFSammlung& sammlung, std::function<void()> verkleinere,
                     std::function<void()> fuegeZusammen, QWidget* eltern)
    : QWidget(eltern), sammlung_(&sammlung), verkleinere_(std::move(verkleinere)),
      fuegeZusammen_(std::move(fuegeZusammen)) {
    setAcceptDrops(true);
    stapel_ = new QVBoxLayout(this);
    stapel_->setContentsMargins(0, 0, 0, 0);
    stapel_->setSpacing(8);
    connect(&sammlung, &PDFSammlung::eintraegeGeaendert, this, &PDFReiter::aktualisiere);
    connect(&sammlung, &PDFSammlung::laeuftGeaendert, this, &PDFReiter::aktualisiere);
    aktualisiere();
}

void PDFReiter::aktualisiere() {
    imHauptfaden();
    if (!sammlung_)
        return;
    zug_.reset();
    while (QLayoutItem* element = stapel_->takeAt(0)) {
        if (QWidget* alt = element->widget()) {
            alt->hide();
            alt->deleteLater();
        }
        delete element;
    }
    zeilen_.clear();
    liste_ = nullptr;
    ablage_ = nullptr;
    karte_ = nullptr;
    const QList<PDFEintrag> eintraege = sammlung_->eintraege();

    if (eintraege.isEmpty()) {
        auto* feld = new Kasten(Farbe::wahl(Farbe::flaeche), 12, this);
        auto* innen = new QVBoxLayout(feld);
        innen->setContentsMargins(12, 8, 12, 8);
        innen->setSpacing(8);
        innen->addWidget(new PDFAblage(feld));
        auto* waehle = new Kartenknopf(QString::fromUtf8("PDFs auswählen …"), false, false, feld);
        connect(waehle, &QAbstractButton::clicked, this, [this] {
            if (sammlung_)
                sammlung_->waehle();
        });
        innen->addWidget(waehle, 0, Qt::AlignHCenter);
        ablage_ = feld;
        stapel_->addWidget(feld);
    } else {
        auto* box = new Kasten(Farbe::wahl(Farbe::flaeche), 12, this);
        auto* innen = new QVBoxLayout(box);
        innen->setContentsMargins(12, 8, 12, 8);
        innen->setSpacing(8);
        auto* flaeche = new Zeilenflaeche(box);
        flaeche->setFixedHeight(int(std::ceil(eintraege.size() * PDFZug::abstand - 0.5)));
        flaeche->ordne = [this] { ordneZeilen(); };
        for (int i = 0; i < eintraege.size(); ++i) {
            auto* zeile = new PDFZeile(i + 1, eintraege[i], flaeche);
            const QUuid id = eintraege[i].id;
            connect(zeile, &PDFZeile::entferne, this, [this, id] {
                if (sammlung_)
                    sammlung_->entferne(id);
            });
            connect(zeile, &PDFZeile::zieht, this, [this, i](double versatz) { ziehe(i, versatz); });
            connect(zeile, &PDFZeile::losgelassen, this, &PDFReiter::lasseLos);
            zeilen_ << zeile;
        }
        innen->addWidget(flaeche);
        auto* hinweis = new Beschriftung(
            t(QStringLiteral("Zum Ändern der Reihenfolge ziehen. Weitere PDFs hier ablegen.")),
            Schrift::fuss(), Farbe::wahl(Farbe::textGedaempft), box);
        hinweis->umbrechen();
        hinweis->setAlignment(Qt::AlignHCenter);
        innen->addWidget(hinweis);
        liste_ = flaeche;
        stapel_->addWidget(box);

        const PDFKnoepfe knoepfe = pdfKnoepfe(int(sammlung_->lesbar().size()), sammlung_->laeuft());
        Fassungskarte::Angaben angaben;
        angaben.symbol = QStringLiteral("doc.text");
        angaben.ohneSymbol = true;
        angaben.titel = seitenText(sammlung_->seiten());
        const std::optional<QString> verkleinert = sammlung_->verkleinertName();
        angaben.unter = verkleinert
                            ? t(QStringLiteral("Verkleinern legt \"%@\" neben das Original."), {*verkleinert})
                            : ziel(sammlung_->zielname());
        QPointer<PDFSammlung> s = sammlung_;
        angaben.knoepfe = {{QStringLiteral("Leeren"), false,
                            [s] {
                                if (s)
                                    s->setzeEintraege({});
                            }},
                           {QStringLiteral("Verkleinern"), false, verkleinere_},
                           {QString::fromUtf8("Zusammenfügen"), true, fuegeZusammen_}};
        if (!knoepfe.verkleinern)
            angaben.gesperrt.insert(QStringLiteral("Verkleinern"));
        if (!knoepfe.zusammenfuegen)
            angaben.gesperrt.insert(QString::fromUtf8("Zusammenfügen"));
        karte_ = new Fassungskarte(std::move(angaben), this);
        auto* kartengrund = new Kasten(Farbe::wahl(Farbe::flaeche), 12, this);
        auto* kartenstapel = new QVBoxLayout(kartengrund);
        kartenstapel->setContentsMargins(0, 0, 0, 0);
        kartenstapel->addWidget(karte_);
        stapel_->addWidget(kartengrund);
    }
    for (int i = 0; i < stapel_->count(); ++i)
        if (QWidget* w = stapel_->itemAt(i)->widget())
            w->setVisible(true);
    ordneZeilen();
    updateGeometry();
}

void PDFReiter::ordneZeilen() {
    if (!liste_)
        return;
    for (int i = 0; i < zeilen_.size(); ++i) {
        PDFZeile* zeile = zeilen_[i];
        const double y = i * PDFZug::abstand + (zug_ ? zug_->lage(i) : 0);
        zeile->setGeometry(0, int(std::lround(y)), liste_->width(), 52);
        zeile->gezogen = zug_ && zug_->von == i;
        if (zeile->gezogen)
            zeile->raise();
        zeile->update();
    }
}

void PDFReiter::ziehe(int von, double versatz) {
    imHauptfaden();
    if (!zug_)
        zug_ = PDFZug{von, int(zeilen_.size()), 0};
    zug_->versatz = versatz;
    ordneZeilen();
}

void PDFReiter::lasseLos() {
    imHauptfaden();
    if (!zug_ || !sammlung_)
        return;
    const PDFZug zug = *zug_;
    zug_.reset();
    const QList<PDFEintrag> eintraege = sammlung_->eintraege();
    const int ziel = zug.ziel();
    if (ziel != zug.von && zug.von < eintraege.size() && ziel < eintraege.size())
        sammlung_->verschiebe(eintraege[zug.von].id, eintraege[ziel].id);
    else
        ordneZeilen();
}

bool PDFReiter::ablegen(const QList<QUrl>& urls) {
    imHauptfaden();
    QList<Pfad> dateien;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            dateien << Pfad(QFile::encodeName(url.toLocalFile()).toStdString());
    if (sammlung_)
        sammlung_->lege(dateien);
    return std::any_of(urls.begin(), urls.end(), istPDF);
}

void PDFReiter::dragEnterEvent(QDragEnterEvent* ereignis) {
    if (ereignis->mimeData()->hasUrls())
        ereignis->acceptProposedAction();
}

void PDFReiter::dragMoveEvent(QDragMoveEvent* ereignis) {
    if (ereignis->mimeData()->hasUrls())
        ereignis->acceptProposedAction();
}

void PDFReiter::dropEvent(QDropEvent* ereignis) {
    if (ablegen(ereignis->mimeData()->urls()))
        ereignis->acceptProposedAction();
    else
        ereignis->ignore();
}

} // namespace zorvik
