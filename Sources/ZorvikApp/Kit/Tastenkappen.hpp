#pragma once

// The flow layout `Fliesstext` and the keycap rows `Tastenkappen` that show a keyboard shortcut.

#include "Kit/Darstellung.hpp"

#include <QLayout>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace zorvik {

// Where a flow puts its children, and how large it becomes.
struct Fliesslage {
    std::vector<QPointF> orte;
    QSizeF groesse;
};

// Children left to right, wrapped into further lines when the width `breite` runs out; each child is
// centred vertically in its line. A child wider than the width sits alone on its line.
Fliesslage fliesse(const std::vector<QSizeF>& groessen, qreal breite, qreal abstand, qreal zeilenabstand);

// The same as a Qt layout, placing every item at its size hint.
class Fliesstext : public QLayout {
public:
    Fliesstext(qreal abstand, qreal zeilenabstand, QWidget* eltern = nullptr);
    ~Fliesstext() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(elemente_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int breite) const override;
    void setGeometry(const QRect& rahmen) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    std::vector<QSizeF> groessen() const;
    qreal abstand_;
    qreal zeilenabstand_;
    QList<QLayoutItem*> elemente_;
};

// The names of the keys the rows show, in the words of the user's keyboard and language.
struct Tastennamen {
    QString strg;
    QString alt;
    QString druck;
};

class Tastenkappen : public QWidget {
    Q_OBJECT
public:
    enum class Helligkeit { allein, mitControl };
    // The screenshot shortcut shown when neither the clipboard nor the brightness keys are: the one for a
    // selection or the one for a window.
    enum class Foto { auswahl, fenster };

    // One piece of a shortcut row: a keycap (with a text or a symbol) or a plain text between keycaps.
    struct Teil {
        bool kappe = false;
        QString text;
        QString symbol;
        bool operator==(const Teil&) const = default;
    };

    enum class Variante { zeileZahl, zeileLabel, fluss };

    Tastenkappen(Foto foto, std::optional<Helligkeit> helligkeit, bool zwischenablage, Tastennamen namen,
                 QWidget* eltern = nullptr);

    // What the shortcut shows: the clipboard shortcut wins over the brightness keys, those over the
    // screenshot shortcut of `foto`. The key names come translated.
    static std::vector<Teil> teile(Foto foto, std::optional<Helligkeit> helligkeit, bool zwischenablage,
                                   const Tastennamen& namen);
    // The first screenshot variant that fits: a row in the figure font, a row in the label font, a flow.
    static Variante variante(qreal breite, qreal zeileZahl, qreal zeileLabel);
    // The wrapped row: like `fliesse` with gaps of 4 and 6, but a "+" always starts a line together with
    // the key after it.
    static Fliesslage fluss(const std::vector<Teil>& teile, const std::vector<QSizeF>& groessen,
                            qreal breite);

    Variante aktuelleVariante() const;
    bool istBildschirmfoto() const { return !zwischenablage_ && !helligkeit_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int breite) const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    struct Stueck {
        Teil teil;
        QSizeF groesse;
    };
    std::vector<Stueck> messe(const std::vector<Teil>& teile, const QFont& kappenSchrift) const;
    static qreal zeilenbreite(const std::vector<Stueck>& stuecke);
    static Fliesslage flusslage(const std::vector<Stueck>& stuecke, qreal breite);
    static qreal zeilenhoehe(const std::vector<Stueck>& stuecke);
    QFont kappenSchrift(Variante v) const;
    Variante varianteFuer(qreal breite) const;
    QSizeF groesseFuer(qreal breite) const;

    Foto foto_;
    std::optional<Helligkeit> helligkeit_;
    bool zwischenablage_;
    Tastennamen namen_;
};

} // namespace zorvik
