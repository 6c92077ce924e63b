#pragma once

// The tour's pictures: invented files and sizes on a small desk, each moving value taken from a keyframe
// list at the loop time of its `Schleifenbild`, so every still frame can be drawn exactly. They react to
// nothing but their inputs and the clock.

#include "Island/IslandInhalt.hpp"
#include "Kit/Darstellung.hpp"
#include "Rundgang/Schleife.hpp"

#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

namespace zorvik {

namespace Bildteile {
// The desk backdrop: a gradient and two soft spots, clipped to a rounded rectangle.
void tisch(QPainter& maler, const QRectF& rahmen, const Erscheinung& e);
// While one lives, a frame is drawn off screen, strip by strip: `tisch` on an unclipped, untransformed
// painter copies a kept picture of the desk instead of filling its gradients again (the same pixels on a
// clear target), fonts, text measures and shortened texts are looked up once for all strips, and a text
// that cannot reach the strip being drawn is left out.
struct Rahmenspeicher {
    Rahmenspeicher();
    ~Rahmenspeicher();
    Rahmenspeicher(const Rahmenspeicher&) = delete;
    Rahmenspeicher& operator=(const Rahmenspeicher&) = delete;
};
// A 44 × 44 file thumbnail with its format badge at the top-left `ecke`.
void vorschauflaeche(QPainter& maler, const QPointF& ecke, const QString& typ);
// The saving chip "−88%" centred on `mitte`.
QSizeF prozentchipGroesse();
void prozentchip(QPainter& maler, const QPointF& mitte, const QColor& textfarbe, const QColor& flaeche);
// A rectangle with its own radii for the two top and the two bottom corners.
QPainterPath form(const QRectF& r, qreal radiusOben, qreal radiusUnten);
// The layered material of a panel or card in that shape.
void lagen(QPainter& maler, const QPainterPath& form, double ton, double deck, double schwarz,
           const Erscheinung& e);
// The pointer, white with a soft shadow, its tip at `spitze`.
void zeiger(QPainter& maler, const QPointF& spitze);
} // namespace Bildteile

// A new screenshot on the desk, shrunk by the automation while the island reports it.
class BildAutomatik final : public Schleifenbild {
    Q_OBJECT
public:
    explicit BildAutomatik(bool an, QWidget* eltern = nullptr);
    void setzeAn(bool an);
    bool an() const { return an_; }
    QSize sizeHint() const override { return {504, 188}; }
    static constexpr double periode = 10;

    struct Insel {
        double breite, hoehe, fortschrittDeckkraft, fortschritt, ergebnisDeckkraft;
    };
    static Insel insel(const ImTakt& w, bool an);

protected:
    void male(QPainter& maler, const Erscheinung& e) override;

private:
    void maleSpalte(QPainter& maler, const ImTakt& w, qreal hoehe, const QString& name,
                    const Erscheinung& e) const;
    void maleInsel(QPainter& maler, const ImTakt& w, const QString& name) const;
    bool an_;
};

// Screenshots halved: the picture shrinks to a quarter of its frame while the sizes cross-fade.
class BildViertel final : public Schleifenbild {
    Q_OBJECT
public:
    explicit BildViertel(bool an, QWidget* eltern = nullptr);
    void setzeAn(bool an);
    QSize sizeHint() const override { return {504, 109}; }
    static constexpr double periode = 8;

    struct Werte {
        double skala, grossDeckkraft, kleinDeckkraft;
    };
    static Werte werte(const ImTakt& w, bool an);

protected:
    void male(QPainter& maler, const Erscheinung& e) override;

private:
    bool an_;
};

// Where results appear and in which material; an absent choice shows all of them in turn.
class BildDarstellung final : public Schleifenbild {
    Q_OBJECT
public:
    struct Form {
        double x, y, breite, hoehe, radiusOben, radiusUnten;
    };
    struct Werte {
        Form form;
        double schwarz, ton, deck;
    };

    BildDarstellung(std::optional<Meldungsort> ort, std::optional<Oberflaeche> material,
                    QWidget* eltern = nullptr);
    void setze(std::optional<Meldungsort> ort, std::optional<Oberflaeche> material);
    QSize sizeHint() const override { return {504, 178}; }
    static constexpr double periode = 18;
    static Werte werte(const ImTakt& w, std::optional<Meldungsort> ort, std::optional<Oberflaeche> material);
    static Form formFuer(Meldungsort ort);

protected:
    void male(QPainter& maler, const Erscheinung& e) override;
    // With both a place and a material chosen nothing loops.
    bool bewegt() const override { return !ort_ || !material_; }

private:
    Werte jetzt() const;
    std::optional<Meldungsort> ort_;
    std::optional<Oberflaeche> material_;
    // A change of choice moves from `von_` to the new values: a spring for the place, a short ease for
    // the material alone or under reduce motion.
    Werte von_{};
    QPointer<QVariantAnimation> wechsel_;
    bool feder_ = false;
};

// Three level rows (apps and a display) moving.
class BildPegel final : public Schleifenbild {
    Q_OBJECT
public:
    explicit BildPegel(QWidget* eltern = nullptr);
    QSize sizeHint() const override;
    static constexpr double periode = 8;
    struct Zeile {
        QString titel;
        Schluesselliste werte;
    };
    static const std::vector<Zeile>& zeilen();
    // The percentage as the row shows it: rounded half away from zero.
    static QString prozent(double wert);
    // What each row reads out at a moment of the loop: its title and percentage.
    static QStringList beschriftungen(double zeit);

protected:
    void male(QPainter& maler, const Erscheinung& e) override;
};

// Three PDFs dropped in, two swapped, merged into one.
class BildPDF final : public Schleifenbild {
    Q_OBJECT
public:
    explicit BildPDF(QWidget* eltern = nullptr);
    QSize sizeHint() const override;
    static constexpr double periode = 12;
    struct Zeile {
        QString name, zeile;
        bool bild, griff, fertig;
    };
    static const std::array<Zeile, 4>& zeilen();
    // Offset, opacity and scale of each row at the moment of `w`; the button's press scale last.
    struct Lage {
        double versatz, deckkraft, skala;
    };
    static std::array<Lage, 4> lagen(const ImTakt& w);
    static double druck(const ImTakt& w);

protected:
    void male(QPainter& maler, const Erscheinung& e) override;
};

// A region dragged open on the desk.
class BildAuswahl final : public Schleifenbild {
    Q_OBJECT
public:
    explicit BildAuswahl(QWidget* eltern = nullptr);
    QSize sizeHint() const override { return {247, 112}; }
    QSize minimumSizeHint() const override { return {120, 112}; }
    static constexpr double periode = 8;

protected:
    void male(QPainter& maler, const Erscheinung& e) override;
};

// A window picked with the pointer.
class BildFenster final : public Schleifenbild {
    Q_OBJECT
public:
    explicit BildFenster(QWidget* eltern = nullptr);
    QSize sizeHint() const override { return {247, 112}; }
    QSize minimumSizeHint() const override { return {120, 112}; }
    static constexpr double periode = 8;

protected:
    void male(QPainter& maler, const Erscheinung& e) override;
};

// The island during a recording, still.
class BildVideoIsland final : public QWidget {
    Q_OBJECT
public:
    explicit BildVideoIsland(QWidget* eltern = nullptr);
    QSize sizeHint() const override { return {150, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

} // namespace zorvik
