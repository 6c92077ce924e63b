#pragma once

// The panel's PDF tab: a drop field while the collection is empty, else the reorderable list of PDFs
// with the card that clears, shrinks or merges them.

#include "Kit/Fassungskarten.hpp"
#include "PDF/PDFSammlung.hpp"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;
class QVBoxLayout;

namespace zorvik {

// A row drag: which row, how many rows there were, how far the pointer moved (down positive).
struct PDFZug {
    static constexpr qreal teilung = 52.5; // thumbnail 40, 6 above and below, the 0.5 separator

    int von = 0;
    int anzahl = 0;
    qreal versatz = 0;

    // Where the dragged row would land.
    int ziel() const;
    // How far the row at `index` is moved while dragging.
    qreal lage(int index) const;
    bool operator==(const PDFZug&) const = default;
};

class PDFZeile;

class PDFReiter : public QWidget {
    Q_OBJECT
public:
    PDFReiter(PDFSammlung& sammlung, std::function<void()> verkleinere, std::function<void()> fuegeZusammen,
              QWidget* eltern = nullptr);

    static QString seitenText(int seiten);
    static QString ziel(const std::optional<QString>& name);
    // The card's buttons that cannot be pressed now.
    static QSet<QString> gesperrt(const PDFSammlung& sammlung);
    // Whether a drop of these files counts as taken: at least one PDF.
    static bool nimmtAn(const QList<Pfad>& dateien);

    const std::optional<PDFZug>& zug() const { return zug_; }
    // Row drags as the pointer does them (also used by tests): start at a row, move, let go.
    void beginneZug(int index);
    void bewegeZug(qreal versatz);
    void lasseLos();

    Fassungskarte* karte() const { return karte_; }
    QList<PDFZeile*> zeilen() const { return zeilen_; }
    bool leer() const { return sammlung_.eintraege().isEmpty(); }

protected:
    void dragEnterEvent(QDragEnterEvent* ereignis) override;
    void dropEvent(QDropEvent* ereignis) override;
    bool eventFilter(QObject* objekt, QEvent* ereignis) override;

private:
    void baue();
    // True when the rows already show these entries in this order: then they only take the news.
    bool frischeAuf(const QList<PDFEintrag>& eintraege);
    void baueKarte();
    void stelleZeilen(bool animiert);
    bool ablegen(const QList<Pfad>& dateien);

    PDFSammlung& sammlung_;
    std::function<void()> verkleinere_;
    std::function<void()> fuegeZusammen_;
    QVBoxLayout* stapel_;
    QWidget* liste_ = nullptr;
    QList<PDFZeile*> zeilen_;
    QPointer<Fassungskarte> karte_;
    std::optional<PDFZug> zug_;
    std::optional<QPointF> griffStart_;
};

// One row of the list: grip, number, page thumbnail, name and line, the locked chip, the remove button.
class PDFZeile : public QWidget {
    Q_OBJECT
public:
    PDFZeile(int nummer, const PDFEintrag& eintrag, std::function<void()> entferne,
             QWidget* eltern = nullptr);
    QSize sizeHint() const override;
    const PDFEintrag& eintrag() const { return eintrag_; }
    // The same file with what has been learnt about it since (pages, size, thumbnail).
    void setzeEintrag(const PDFEintrag& eintrag);
    void setzeMarkiert(bool markiert);

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    int nummer_;
    PDFEintrag eintrag_;
    bool markiert_ = false;
};

// The empty tab's drop field.
class PDFAblage : public QWidget {
    Q_OBJECT
public:
    explicit PDFAblage(QWidget* eltern = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int breite) const override;
    // The second line: Linux screens have no notch, so it always names the screen edge.
    static QString zweiteZeile();

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

} // namespace zorvik
