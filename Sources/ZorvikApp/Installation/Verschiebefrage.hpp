#pragma once

// The question whether to move the app folder into ~/Applications, asked at start-up in a glass window:
// its state (the explanation, a failure, a newer version already there, the progress of a running move)
// and its view.

#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace zorvik {

class RundgangKnopf;

// The state of the move question: the explanation, or the text of the last failed attempt.
class Verschiebefrage final : public QObject {
    Q_OBJECT
public:
    explicit Verschiebefrage(bool ausLaufwerk, QObject* eltern = nullptr)
        : QObject(eltern), ausLaufwerk_(ausLaufwerk) {}
    const std::optional<QString>& fehler() const { return fehler_; }
    void setzeFehler(std::optional<QString> fehler);
    bool ausLaufwerk() const { return ausLaufwerk_; }
    // ~/Applications already holds a newer version: the move keeps it and starts it.
    void setzeNeuere(const QString& installiert, const QString& eigene);
    // The move runs, this far in percent; none once it has ended.
    void setzeFortschritt(std::optional<int> prozent);
    const std::optional<int>& fortschritt() const { return prozent_; }
    bool laeuft() const { return prozent_.has_value(); }
    // The line under the title, untranslated.
    QString erklaerung() const;
    // The line under the title as the user reads it.
    QString text() const;

signals:
    void fehlerGeaendert();

private:
    std::optional<QString> fehler_;
    bool ausLaufwerk_;
    std::optional<std::pair<QString, QString>> neuere_;
    std::optional<int> prozent_;
};

// Whether to move the app folder into the Applications folder: Return moves, Escape declines.
class VerschiebenAnsicht final : public QWidget {
    Q_OBJECT
public:
    VerschiebenAnsicht(Verschiebefrage& frage, std::function<void()> verschiebe,
                       std::function<void()> nichtJetzt, QWidget* eltern = nullptr);
    static constexpr int breite = 300;

protected:
    void keyPressEvent(QKeyEvent* ereignis) override;

private:
    void zeigeText();
    Verschiebefrage& frage_;
    QLabel* text_;
    QProgressBar* balken_;
    RundgangKnopf* los_;
    RundgangKnopf* spaeter_;
};

} // namespace zorvik
