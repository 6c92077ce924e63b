#pragma once

// The window of the tour, of the About window and of the move question: frameless, its content drawing
// its own rounded glass surface (translucent where a compositor runs, opaque otherwise), moved by dragging
// its background, placed once on the screen under the pointer. It reports whether it can be seen, so the pictures inside
// stop while nobody looks, and calls a handler once when it is closed.

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace zorvik {

// Whether the window can be seen right now.
class Bildstand final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool an() const { return an_; }
    // Notifies only on a change.
    void setze(bool an);

signals:
    void anGeaendert(bool an);

private:
    bool an_ = false;
};

// Content that wants to know whether its window can be seen (the pictures' loops run only then).
class ImBild {
public:
    virtual ~ImBild() = default;
    virtual void setzeImBild(bool an) = 0;
};

class Glasfenster final : public QObject {
    Q_OBJECT
public:
    // `titel` is German and translated; `knoepfe` shows close and minimise buttons; `schwebend` keeps the
    // window above normal ones. The window takes the size the content asks for.
    Glasfenster(const QString& titel, bool knoepfe, bool schwebend, QWidget* inhalt,
                std::function<void()> geschlossen = {}, QObject* eltern = nullptr);
    ~Glasfenster() override;

    // Places the window on the first call, then shows it and brings it to the front.
    void zeige();
    // Hides the window, releases the content and calls the closed handler (once).
    void schliesse();

    QWidget* fenster() const { return fenster_; }
    QWidget* inhalt() const { return inhalt_; }
    Bildstand& bild() { return bild_; }
    bool platziert() const { return platziert_; }
    bool geschlossen() const { return zu_; }

    // Where a window of `groesse` goes on a screen with the visible area `sichtbar`: centred across, a
    // sixth of the visible height above the middle, but never above the visible area's top edge.
    static QPoint lageFuer(const QRect& sichtbar, const QSize& groesse);

    // Visibility once more (the window calls it on every change of its state).
    void pruefeBild();
    // While it answers true, a close by the window manager is refused: work inside must not be cut off.
    void setzeHaltOffen(std::function<bool()> haltOffen) { haltOffen_ = std::move(haltOffen); }
    bool haeltOffen() const { return haltOffen_ && haltOffen_(); }

private:
    void platziere();

    QPointer<QWidget> fenster_;
    QPointer<QWidget> inhalt_;
    std::function<void()> geschlossen_;
    std::function<bool()> haltOffen_;
    Bildstand bild_;
    bool platziert_ = false;
    bool zu_ = false;
};

// The pill button of the tour and the move question.
class RundgangKnopf final : public QAbstractButton {
    Q_OBJECT
public:
    // `titel` and `name` are German; `name` (when set) is the accessible label.
    RundgangKnopf(const QString& titel, bool haupt, bool breit, const QString& name = {},
                  QWidget* eltern = nullptr);
    bool haupt() const { return haupt_; }
    const QString& titel() const { return titel_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QString titel_;
    bool haupt_;
    bool breit_;
};

// The application's icon, `groesse` points square.
class AppSymbol final : public QWidget {
    Q_OBJECT
public:
    explicit AppSymbol(int groesse, QWidget* eltern = nullptr);

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

} // namespace zorvik
