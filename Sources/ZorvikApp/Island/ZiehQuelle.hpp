#pragma once

// Dragging a result out of the overlay into a file manager or any other program. X11 knows no portable
// file promise, so a result that lives only as PNG bytes on the clipboard is written as a file into a
// private folder first and offered like any other file: as its URL (text/uri-list), and its bytes as
// image/png for receivers that take pictures. Only copying is offered: a result never leaves its place.

#include "Island/Ziehgut.hpp"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;

namespace zorvik {

class IslandBuehne;

namespace PNGVersprechen {
// Writes the bytes as `name` into a fresh folder below the cache (removing the folders of earlier drags)
// and returns the file. Throws std::system_error.
Pfad schreibe(const QByteArray& daten, const QString& name);
} // namespace PNGVersprechen

// What a drag carries for the goods; a PNG that cannot be written is offered as bytes only.
QMimeData* ziehDaten(const Ziehgut& gut);

// Lies over a result's thumbnail; pressing on it and moving drags the result out. While the drag runs
// the stage hears `beiZiehen(true)`, afterwards `beiZiehen(false)`, wherever the drag ended.
class ZiehAnsicht final : public QWidget {
    Q_OBJECT
public:
    // `vorschau`: the file whose cached thumbnail is the drag image.
    ZiehAnsicht(Ziehgut gut, std::optional<Pfad> vorschau, QWidget* eltern = nullptr);

    bool zieht() const { return zieht_; }

protected:
    void mousePressEvent(QMouseEvent* ereignis) override;
    void mouseMoveEvent(QMouseEvent* ereignis) override;
    void mouseReleaseEvent(QMouseEvent* ereignis) override;

private:
    void ziehe();
    // The stage of the overlay this view lies in, if any.
    IslandBuehne* buehne() const;

    Ziehgut gut_;
    std::optional<Pfad> vorschau_;
    std::optional<QPoint> druck_;
    bool zieht_ = false;
};

} // namespace zorvik
