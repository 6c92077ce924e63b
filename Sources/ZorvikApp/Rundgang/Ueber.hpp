#pragma once

// The About window's content: the mark, the name, the version of this build and the licence notes of
// what it links and runs, on the kit's surface in the window of the tour.

#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>

namespace zorvik {

// The version shown to users: the application's, else the one this build was made with.
QString zorvikFassung();
// The licence notes shipped with the build, one component a line; empty when the resource is missing.
QString lizenzhinweise();

class UeberAnsicht final : public QWidget {
    Q_OBJECT
public:
    static constexpr int breite = 400;
    explicit UeberAnsicht(std::function<void()> schliesse, QWidget* eltern = nullptr);

    QLabel* fassung() const { return fassung_; }
    QLabel* hinweise() const { return hinweise_; }
    QScrollArea* rolle() const { return rolle_; }

protected:
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;
    void keyPressEvent(QKeyEvent* ereignis) override;

private:
    void faerbeAlles();

    std::function<void()> schliesse_;
    QLabel* titel_;
    QLabel* fassung_;
    QLabel* ueberschrift_;
    QLabel* hinweise_;
    QScrollArea* rolle_;
};

} // namespace zorvik
