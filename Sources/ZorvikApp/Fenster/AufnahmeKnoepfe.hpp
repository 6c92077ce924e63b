#pragma once

// The capture tab: the mode picker (screenshot or video), the two start rows (region and window), the
// format picker while the mode is video, and a hint. The tab captures nothing itself: a row hands its
// kind to `nimmAuf`; mode and format live in the settings, where the capture code reads them.

#include "Fenster/Bausteine.hpp"
#include "Sitzung/Eintrag.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace zorvik {

class Einstellungen;
class Segmente;
class Tastenkappen;

// The explanation under a start row's title, German.
QString aufnahmeErklaerung(Aufnahmeart art, bool video);
// The symbol of a start row.
QString aufnahmeSymbol(Aufnahmeart art);
// The hint at the foot of the tab, German.
QString aufnahmeHinweis(bool video);
// The hint as shown, translated: where the desktop's keys do not save into the watched `ordner`, the
// screenshot hint names that folder instead of pointing at keycaps.
QString aufnahmeHinweistext(bool video, bool tasten, const Pfad& ordner);

class AufnahmeZeile : public QAbstractButton {
    Q_OBJECT
public:
    // `tasten`: the desktop's screenshot keys are shown (screenshot mode only).
    AufnahmeZeile(Aufnahmeart art, bool video, bool tasten = true, QWidget* eltern = nullptr);
    Aufnahmeart art() const { return art_; }
    bool ueber() const { return ueber_; }
    Tastenkappen* kappen() const { return kappen_; }
    Beschriftung* erklaerung() const { return erklaerung_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int breite) const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void enterEvent(QEnterEvent* ereignis) override;
    void leaveEvent(QEvent* ereignis) override;

private:
    Aufnahmeart art_;
    bool ueber_ = false;
    Beschriftung* erklaerung_;
    Tastenkappen* kappen_ = nullptr;
};

class AufnahmeKnoepfe : public QWidget {
    Q_OBJECT
public:
    AufnahmeKnoepfe(std::function<void(Aufnahmeart)> nimmAuf, std::shared_ptr<Einstellungen> einstellungen,
                    QWidget* eltern = nullptr);

    // Rebuilds from the stored mode and format.
    void aktualisiere();

    Segmente* modus() const { return modus_; }
    Segmente* format() const { return format_; }
    QWidget* formatzeile() const { return formatzeile_; }
    QList<AufnahmeZeile*> zeilen() const { return zeilen_; }
    QList<QWidget*> trenner() const { return trenner_; }
    Beschriftung* hinweis() const { return hinweis_; }

private:
    std::function<void(Aufnahmeart)> nimmAuf_;
    std::shared_ptr<Einstellungen> einstellungen_;
    QVBoxLayout* stapel_;
    Segmente* modus_ = nullptr;
    Segmente* format_ = nullptr;
    QWidget* formatzeile_ = nullptr;
    QList<AufnahmeZeile*> zeilen_;
    QList<QWidget*> trenner_;
    Beschriftung* hinweis_ = nullptr;
};

} // namespace zorvik
