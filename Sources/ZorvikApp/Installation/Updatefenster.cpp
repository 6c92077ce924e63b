#include "Installation/Updatefenster.hpp"

#include "Kit/Design.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Knoepfe.hpp"
#include "Shell/Sprache.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zorvik {

namespace {
const QColor dunkelText = Farbe::srgb(0x1D1D1F);
const QColor hellAkzent = Farbe::srgb(0x5EE6C8);
} // namespace

Updatefenster::Updatefenster(const QString& text, Art art, QWidget* eltern)
    : QWidget(eltern, Qt::Dialog), art_(art) {
    setWindowTitle(t(QStringLiteral("Zorvik-Updates")));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* aussen = new QVBoxLayout(this);
    aussen->setContentsMargins(0, 0, 0, 0);
    auto* grund = new ZorvikGrund(0, this);
    aussen->addWidget(grund);
    auto* inhalt = new QVBoxLayout(grund);
    inhalt->setContentsMargins(24, 22, 24, 20);
    inhalt->setSpacing(18);
    auto* titel = new QLabel(text, grund);
    titel->setObjectName(QStringLiteral("text"));
    titel->setFont(Schrift::dialogTitel());
    titel->setWordWrap(true);
    text_ = titel;
    inhalt->addWidget(titel);
    auto* reihe = new QHBoxLayout;
    reihe->setSpacing(8);
    reihe->addStretch(1);
    const auto knopf = [&](const QString& name, bool haupt, Updates::Wahl wahl) {
        auto* k = new Kartenknopf(name, haupt, false, grund);
        reihe->addWidget(k);
        connect(k, &QAbstractButton::clicked, this, [this, wahl] {
            emit gewaehlt(wahl);
            close();
        });
        return k;
    };
    if (art == Art::angebot) {
        knopf(QStringLiteral("Diese Version überspringen"), false, Updates::Wahl::ueberspringen);
        knopf(QStringLiteral("Später"), false, Updates::Wahl::spaeter);
        knopf(QStringLiteral("Installieren …"), true, Updates::Wahl::installieren);
    } else if (art == Art::bericht) {
        knopf(QStringLiteral("OK"), true, Updates::Wahl::spaeter);
    } else {
        // The window stays until the updater closes it: the download may still end first.
        abbrechen_ = new Kartenknopf(QStringLiteral("Abbrechen"), false, false, grund);
        reihe->addWidget(abbrechen_);
        connect(abbrechen_, &QAbstractButton::clicked, this, &Updatefenster::abgebrochen);
    }
    inhalt->addLayout(reihe);
    setFixedWidth(460);
    // Titles and texts follow the appearance like every kit view.
    auto palette = titel->palette();
    palette.setColor(QPalette::WindowText, Farbe::text.farbe(Darstellung::instanz().erscheinung()));
    titel->setPalette(palette);
}

void Updatefenster::setzeText(const QString& text) {
    text_->setText(text);
}

void Updatefenster::setzeAbbrechbar(bool abbrechbar) {
    if (abbrechen_)
        abbrechen_->setVisible(abbrechbar);
}

Zeilenknopf::Zeilenknopf(const QString& titel, QColor text, std::optional<QColor> grund, QWidget* eltern)
    : QAbstractButton(eltern), text_(text), grund_(grund) {
    setText(t(titel));
    setFont(Schrift::knopf());
    setCursor(Qt::PointingHandCursor);
}

QSize Zeilenknopf::sizeHint() const {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + 22, m.height() + 10};
}

void Zeilenknopf::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    if (grund_) {
        QPainterPath form;
        form.addRoundedRect(QRectF(rect()), 10, 10);
        maler.fillPath(form, *grund_);
    }
    maler.setPen(text_);
    maler.setFont(font());
    maler.drawText(rect(), Qt::AlignCenter, text());
}

Updatezeile::Updatezeile(Updates& updates, const QString& fassung, QWidget* eltern)
    : QWidget(eltern), text_(t(QStringLiteral("Zorvik %@ ist da"), {fassung})) {
    auto* reihe = new QHBoxLayout(this);
    reihe->setContentsMargins(12, 7, 7, 7);
    reihe->setSpacing(6);
    reihe->addStretch(1);
    auto* installieren = new Zeilenknopf(QStringLiteral("Installieren …"), hellAkzent, dunkelText, this);
    auto* spaeter = new Zeilenknopf(QStringLiteral("Später"), dunkelText, std::nullopt, this);
    reihe->addWidget(installieren);
    reihe->addWidget(spaeter);
    connect(installieren, &QAbstractButton::clicked, &updates, &Updates::suche);
    connect(spaeter, &QAbstractButton::clicked, &updates, &Updates::spaeter);
}

QSize Updatezeile::sizeHint() const {
    const QFontMetrics m(Schrift::rundgangZeile());
    const QSize knoepfe = layout()->sizeHint();
    return {m.horizontalAdvance(text_) + knoepfe.width() + 6, std::max(knoepfe.height(), m.height() + 14)};
}

void Updatezeile::paintEvent(QPaintEvent*) {
    QPainter maler(this);
    maler.setRenderHint(QPainter::Antialiasing);
    QPainterPath form;
    form.addRoundedRect(QRectF(rect()), 12, 12);
    maler.fillPath(form, Farbe::steuerung.farbe(Darstellung::instanz().erscheinung()));
    maler.setPen(dunkelText);
    maler.setFont(Schrift::rundgangZeile());
    // The text takes what the buttons leave.
    int rechts = width();
    for (const QObject* kind : children())
        if (const auto* w = qobject_cast<const QWidget*>(kind))
            rechts = std::min(rechts, w->x());
    const QRect feld(12, 0, std::max(0, rechts - 12 - 6), height());
    maler.drawText(feld, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(maler.font()).elidedText(text_, Qt::ElideRight, feld.width()));
}

} // namespace zorvik
