#pragma once

// The panel's PDF tab: an empty drop field with a button to choose PDFs, or the collection as a list
// whose rows are reordered by dragging, followed by the card with "Leeren", "Verkleinern" and
// "Zusammenfügen". PDFs can be dropped on the tab at any time.

#include "PDF/PDFSammlung.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace zorvik {

class Fassungskarte;

// A row drag: the dragged index, the list length when it began, and how far it went (down positive).
struct PDFZug {
    static constexpr double abstand = 52.5; // one row: 40 thumbnail, 6 above and below, 0.5 line

    int von = 0;
    int anzahl = 0;
    double versatz = 0;

    // Where the dragged row would land.
    int ziel() const;
    // The vertical offset of the row at an index while dragging.
    double lage(int index) const;
    bool operator==(const PDFZug&) const = default;
};

// Which of the card's buttons can be pressed; "Leeren" always can.
struct PDFKnoepfe {
    bool verkleinern = false;
    bool zusammenfuegen = false;
    bool operator==(const PDFKnoepfe&) const = default;
};
PDFKnoepfe pdfKnoepfe(int lesbar, bool laeuft);

class PDFZeile;

class PDFReiter : public QWidget {
    Q_OBJECT
public:
    PDFReiter(PDFSammlung& sammlung, std::function<void()> verkleinere, std::function<void()> fuegeZusammen,
              QWidget* eltern = nullptr);

    // "1 Seite" or "%@ Seiten", translated.
    static QString seitenText(int seiten);
    // The card's line about where a merge lands; untranslated without a name (the card translates it).
    static QString ziel(const std::optional<QString>& name);

    void aktualisiere();
    // A drop: every URL goes to the collection; accepted when one of them is a PDF.
    bool ablegen(const QList<QUrl>& urls);

    // Drag steps as the rows send them, open for tests.
    void ziehe(int von, double versatz);
    void lasseLos();
    const std::optional<PDFZug>& zug() const { return zug_; }

    QList<PDFZeile*> zeilen() const { return zeilen_; }
    Fassungskarte* karte() const { return karte_; }
    QWidget* ablage() const { return ablage_; }

protected:
    void dragEnterEvent(QDragEnterEvent* ereignis) override;
    void dragMoveEvent(QDragMoveEvent* ereignis) override;
    void dropEvent(QDropEvent* ereignis) override;

private:
    void ordneZeilen();

    QPointer<PDFSammlung> sammlung_;
    std::function<void()> verkleinere_;
    std::function<void()> fuegeZusammen_;
    QVBoxLayout* stapel_;
    QWidget* liste_ = nullptr;
    QWidget* ablage_ = nullptr;
    Fassungskarte* karte_ = nullptr;
    QList<PDFZeile*> zeilen_;
    std::optional<PDFZug> zug_;
};

// One PDF in the list: grip, number, page thumbnail, name and line, a chip for locked or unreadable
// files, and the remove button. Dragging it reorders the list.
class PDFZeile : public QWidget {
    Q_OBJECT
public:
    PDFZeile(int nummer, const PDFEintrag& eintrag, QWidget* eltern = nullptr);
    const PDFEintrag& eintrag() const { return eintrag_; }
    QWidget* chip() const { return chip_; }
    bool gezogen = false;

signals:
    void entferne();
    void zieht(double versatz);
    void losgelassen();

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;
    void mousePressEvent(QMouseEvent* ereignis) override;
    void mouseMoveEvent(QMouseEvent* ereignis) override;
    void mouseReleaseEvent(QMouseEvent* ereignis) override;

private:
    PDFEintrag eintrag_;
    QLabel* titel_ = nullptr;
    QWidget* chip_ = nullptr;
    std::optional<double> druck_;
    bool zieht_ = false;
};

} // namespace zorvik
