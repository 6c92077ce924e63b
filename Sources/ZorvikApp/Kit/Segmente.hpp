#pragma once

// The segmented control with its sliding highlight, and the tab picker built on it. Assistive tools see
// the control as a group holding one pressable button per segment.

#include "Kit/Darstellung.hpp"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

namespace zorvik {

class Segmente : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString name;   // German; translated when drawn
        QString symbol; // empty: show the name
    };

    Segmente(const QString& titel, std::vector<Segment> segmente, int gewaehlt, bool klein,
             QWidget* eltern = nullptr);

    int gewaehlt() const { return gewaehlt_; }
    // Selects a segment as a press would (with the spring unless motion is reduced), without signal.
    void setzeGewaehlt(int index);
    void druecke(int index);

    int anzahl() const { return int(segmente_.size()); }
    // The translated name of a segment, also for segments that show only a symbol.
    QString segmentName(int index) const;
    QRectF segmentRahmen(int index) const;
    QRectF markierung() const { return markierung_; }
    bool bewegtSich() const;
    bool klein() const { return klein_; }
    // Fills the width it is given instead of keeping its natural width.
    void setzeGestreckt(bool gestreckt);
    bool mitSymbolen() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void gewaehltGeaendert(int index);

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void mousePressEvent(QMouseEvent* ereignis) override;
    bool event(QEvent* ereignis) override;

private:
    QFont schrift() const;
    std::vector<qreal> breiten() const;
    qreal innenHoehe() const;
    int segmentBei(const QPointF& ort) const;
    void zieleMarkierung(bool animiert);
    void meldeAuswahl(int vorher);

    std::vector<Segment> segmente_;
    int gewaehlt_;
    bool klein_;
    bool gestreckt_ = false;
    QRectF markierung_;
    QPointer<QVariantAnimation> bewegung_;
};

// A control over any value type: the selected value comes in, the chosen one goes out through `setze`.
template <class T>
Segmente* segmente(const QString& titel, const T& auswahl, const std::vector<T>& werte,
                   const std::function<QString(const T&)>& name,
                   const std::function<QString(const T&)>& symbol, bool klein,
                   std::function<void(const T&)> setze, QWidget* eltern = nullptr) {
    std::vector<Segmente::Segment> liste;
    int gewaehlt = 0;
    for (std::size_t i = 0; i < werte.size(); ++i) {
        liste.push_back({name(werte[i]), symbol ? symbol(werte[i]) : QString()});
        if (werte[i] == auswahl)
            gewaehlt = int(i);
    }
    auto* control = new Segmente(titel, std::move(liste), gewaehlt, klein, eltern);
    QObject::connect(control, &Segmente::gewaehltGeaendert, control,
                     [werte, setze = std::move(setze)](int index) { setze(werte[std::size_t(index)]); });
    return control;
}

// The panel's tab picker: the stored tab (unrecognised text: the first) comes in, a choice is written
// back as its raw value through `schreibe`.
Segmente* reiterWahl(bool symbole, const QString& gespeichert, std::function<void(const QString&)> schreibe,
                     QWidget* eltern = nullptr);
QString reiterName(Reiter reiter);
QString reiterSymbol(Reiter reiter);

} // namespace zorvik
