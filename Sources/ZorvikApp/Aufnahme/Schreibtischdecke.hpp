#pragma once

// The desktop cover: one window per screen showing the desktop picture (the root pixmap, else a neutral
// fill), kept below every other window, so captures show the wallpaper instead of the desktop icons.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QScreen;

namespace zorvik {

namespace X11Bildschirm {
class Deckenwache;
}

class Schreibtischdecke final {
public:
    // Shows the covers at once.
    explicit Schreibtischdecke(const QList<QScreen*>& bildschirme, std::function<void(QWidget*)> zeige = {});
    ~Schreibtischdecke();
    Schreibtischdecke(const Schreibtischdecke&) = delete;
    Schreibtischdecke& operator=(const Schreibtischdecke&) = delete;

    void entferne();
    const std::vector<QPointer<QWidget>>& fenster() const { return fenster_; }

    // The neutral fill where no desktop picture can be read.
    static QColor fuellung();
    // The part of the desktop picture under one screen (the root pixmap spans the whole X screen).
    static QImage hintergrund(const QImage& wurzelbild, const QRect& bildschirm, double skala);

private:
    std::vector<QPointer<QWidget>> fenster_;
    std::unique_ptr<X11Bildschirm::Deckenwache> wache_;
};

} // namespace zorvik
