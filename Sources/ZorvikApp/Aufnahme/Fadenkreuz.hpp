#pragma once

// The crosshair: one frameless window per screen, outside the window manager's control, showing a frozen
// picture of that screen. The user drags out a region or clicks a window (highlighted under the pointer);
// Escape cancels. The keyboard is grabbed so Escape works without the window manager giving focus.

#include "Aufnahme/Aufnahmesteuerung.hpp"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace zorvik {

class Fadenkreuz;

class FadenkreuzAnsicht final : public QWidget {
    Q_OBJECT
public:
    FadenkreuzAnsicht(Fadenkreuz* kreuz, const QRect& geometrie, QImage standbild);

    // The highlight, a window frame in global logical coordinates, or none. The first one jumps into
    // place, later ones glide there on a spring from wherever the highlight is (jump with reduced motion).
    void folge(const std::optional<QRect>& rahmen);
    const std::optional<QRect>& rechteck() const { return rechteck_; }
    // Where the highlight is drawn now (global logical coordinates), none while hidden.
    std::optional<QRectF> hervorhebung() const;
    bool gleitet() const { return gleiten_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QPointer<Fadenkreuz> kreuz_;
    QImage standbild_;
    std::optional<QPointF> start_{};
    std::optional<QRect> rechteck_{}; // global logical coordinates
    std::optional<QRect> hervorhebung_{};
    // The glide: from where, since when (the spring's clock).
    QRectF von_{};
    QElapsedTimer seit_{};
    QTimer gleiten_{};
};

class Fadenkreuz final : public QObject {
    Q_OBJECT
public:
    using FensterUnter = std::function<std::optional<Fensterinfo>(QPoint)>;

    // `zeige` puts a window on screen (the shell's window stage by default); `fensterUnter` finds the
    // frontmost foreign window at a point (default: the X server's window list without our own windows).
    explicit Fadenkreuz(Aufnahmeart art, std::function<void(QWidget*)> zeige = {},
                        FensterUnter fensterUnter = {}, QObject* eltern = nullptr);
    ~Fadenkreuz() override;

    // Opens a window on every screen; `fertig` gets the selection, or none after Escape.
    void waehle(std::function<void(std::optional<Wahl>)> fertig);
    void beende(std::optional<Wahl> wahl);

    // Global logical coordinates.
    void aufgezogen(QPointF von, QPointF bis);
    void geklickt(QPoint punkt);
    void bewegt(QPoint punkt);

    Aufnahmeart art() const { return art_; }
    const std::vector<QPointer<FadenkreuzAnsicht>>& panels() const { return panels_; }
    const std::optional<Fensterinfo>& hervorgehoben() const { return hervorgehoben_; }

private:
    Aufnahmeart art_;
    std::function<void(QWidget*)> zeige_;
    FensterUnter fensterUnter_;
    std::vector<QPointer<FadenkreuzAnsicht>> panels_;
    std::function<void(std::optional<Wahl>)> fortsetzung_;
    std::optional<Fensterinfo> hervorgehoben_;
};

} // namespace zorvik
