#pragma once

// The overlay's window: frameless, always on top, a tool window that does not take focus by itself and
// stays out of taskbars and pagers, with an alpha channel for the compositor. It is a fixed canvas larger
// than the drawn shape; the views draw the shape inside it.

#include <QWidget>

#include <functional>

namespace zorvik {

class IslandFenster final : public QWidget {
    Q_OBJECT
public:
    explicit IslandFenster(QWidget* eltern = nullptr);
    ~IslandFenster() override;

    // Whether the window may take keyboard focus (only the question, once the user clicked it).
    void erlaubeFokus(bool erlaubt);

    std::function<void()> beiDruck = [] {};
    std::function<bool(int taste)> beiTaste = [](int) { return false; };

protected:
    // Presses and keys anywhere in the window, also on its buttons, before they reach them.
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;
    // Comes before the window is mapped: the place for the hints a withdrawn window has lost.
    void showEvent(QShowEvent* ereignis) override;
};

} // namespace zorvik
