#pragma once

// The shortcut recorder of the settings row "Tastenkürzel": a key badge that, once pressed, takes the
// next key pressed with Strg, Alt or Super as the automation's shortcut. While it records it holds the
// keyboard, so no key reaches anything else.

#include <QAbstractButton>

#include <memory>

namespace zorvik {

class Einstellungen;
class Kuerzelmarke;

class KuerzelAufnahme : public QAbstractButton {
    Q_OBJECT
public:
    explicit KuerzelAufnahme(std::shared_ptr<Einstellungen> einstellungen, QWidget* eltern = nullptr);

    bool nimmtAuf() const { return aufnahme_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The text the badge shows now.
    QString anzeige() const;

protected:
    void keyPressEvent(QKeyEvent* ereignis) override;
    void keyReleaseEvent(QKeyEvent* ereignis) override;
    void hideEvent(QHideEvent* ereignis) override;
    void paintEvent(QPaintEvent* ereignis) override;

private:
    void starte();
    void stoppe();
    void zeige();

    std::shared_ptr<Einstellungen> einstellungen_;
    Kuerzelmarke* marke_;
    bool aufnahme_ = false;
};

} // namespace zorvik
