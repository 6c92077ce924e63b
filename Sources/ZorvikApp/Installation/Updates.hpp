#pragma once

// Software updates: an appcast-style feed read over HTTPS, an Ed25519-signed download whose archive names
// the offered version, checked before it is installed in place of the running app folder. Release builds from
// an app folder only, and only when the build names a feed and its public key.

#include "Installation/Verschieben.hpp"
#include "Zorvik.hpp"

#include <QDateTime>
#include <QFuture>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTemporaryDir;
class QTimer;

namespace zorvik {

class Einstellungen;

// Where updates come from, fixed when the app is built.
struct Updatequelle {
    QUrl feed;
    // The raw 32-byte Ed25519 public key that every download must be signed with.
    QByteArray schluessel;
    bool gueltig() const;
    static Updatequelle eingebaut();
};

// One update offered by the feed.
struct Angebot {
    QString fassung;
    QUrl url;
    qint64 laenge = 0;
    QByteArray signatur;
};

// Reads the feed; the newest item above `eigene` offered over HTTPS (none when there is none). `unsicher`,
// when given, gets the newest version above `eigene` offered only over another scheme. Throws on a
// malformed feed.
std::optional<Angebot> leseFeed(const QByteArray& xml, const QString& eigene,
                                std::optional<QString>* unsicher = nullptr);
// Feeds and downloads come over HTTPS only.
bool sichereAdresse(const QUrl& url);
// Removes what an install cut short left beside the app folder `app`: its work folders, and the other
// app under the swap name (to the Trash).
void raeumeUpdateReste(const Pfad& app, const Verschiebeschicht& schicht);
// -1, 0, 1 by dotted numeric version.
int vergleicheFassungen(const QString& a, const QString& b);
// Whether the bytes carry that detached Ed25519 signature.
bool signaturStimmt(const QByteArray& daten, const QByteArray& signatur, const QByteArray& schluessel);

class Updates : public QObject {
    Q_OBJECT
public:
    enum class Wahl { installieren, ueberspringen, spaeter };
    struct Abruf {
        std::optional<qint64> vorher;
        qint64 gesetzt = 0;
    };
    struct Unterzeile {
        QString ende;
        bool bereit = false;
    };
    using Warte = std::function<void(int sekunden, std::function<void()> aktion)>;

    struct Aufbau {
        std::shared_ptr<Einstellungen> einstellungen;
        Updatequelle quelle;
        QString kennung;
        QString fassung;
        std::optional<Pfad> app;
        std::function<QDateTime()> jetzt;
        Warte warte;
        Verschiebeschicht schicht;
        // Shows the updater's own windows; tests read what they would show.
        std::function<void(QWidget*)> zeige;
    };

    explicit Updates(Aufbau aufbau, QObject* eltern = nullptr);
    ~Updates() override;
    static Updates& aktuell();

    const std::optional<QString>& bereit() const { return bereit_; }
    const std::optional<QString>& gefunden() const { return gefunden_; }
    bool automatisch() const { return automatisch_; }
    const std::optional<QDateTime>& zuletztGesucht() const { return zuletztGesucht_; }
    // The updater runs: a release build from an app folder, with a feed and a key built in.
    bool laeuft() const { return laeuft_; }
    // Whether this build can update itself at all.
    bool eingerichtet() const;
    // Whether checks can run here: a release build from an app folder, with a feed and a key.
    bool kannSuchen() const;
    // The clean-up of an install's leftovers that the start began (tests wait for it).
    QFuture<void> aufraeumen() const { return aufraeumen_; }

    void starte();
    void suche();
    void sucheAusMenue() { suche(); }
    void setzeAutomatisch(bool automatisch);
    void spaeter();
    void gewaehlt(Wahl wahl, const QString& fassung);
    void melde(const QString& fassung, bool zeigtSelbst);

    QList<QPair<QString, QString>> abrufParameter(bool systemprofil, const QDateTime& jetzt);
    void zyklusBeendet(std::optional<QNetworkReply::NetworkError> fehler);
    static bool nichtGesendet(QNetworkReply::NetworkError fehler);
    static void planeSucheNachStart(bool automatisch, const Warte& warte, std::function<void()> suche);
    static Unterzeile unterzeile(const std::optional<QDateTime>& zuletzt,
                                 const std::optional<QString>& gefunden, const QDateTime& jetzt);
    // The settings row's status: the line above, or that this build does not update itself.
    Unterzeile statuszeile() const;

    // The window of the last manual check (tests).
    QWidget* fenster() const { return fenster_; }
    // Whether an install runs (tests).
    bool installiertGerade() const { return installation_; }

signals:
    void bereitGeaendert();
    void gefundenGeaendert();
    void automatischGeaendert();
    void zuletztGesuchtGeaendert();
    // After an install: the text of a failure, or none when the new app is starting.
    void installiert(const std::optional<QString>& fehler);

private:
    void pruefe(bool vomNutzer);
    void feedGeladen(QNetworkReply* antwort, bool vomNutzer, const QByteArray& inhalt, bool zuGross);
    void zeigeFenster(const QString& text, const std::optional<Angebot>& angebot);
    void installiere(const Angebot& angebot);
    // The download into `ordner`, the work folder beside the app; `fehler` when it could not be made.
    void lade(const Angebot& angebot, std::shared_ptr<QTemporaryDir> ordner, std::exception_ptr fehler);
    void zeigeFortschritt(const QString& text, bool abbrechbar);
    // The user cancelled the download.
    void brichAb();
    void schliesseFenster();
    // The background part of an install has ended: none when the new app is in place, else the text.
    void eingesetzt(const std::optional<QString>& fehler);
    void setzeBereit(const std::optional<QString>& wert);
    void setzeGefunden(const std::optional<QString>& wert);

    Aufbau aufbau_;
    QNetworkAccessManager* netz_;
    bool laeuft_ = false;
    std::optional<QString> bereit_;
    std::optional<QString> gefunden_;
    bool automatisch_ = true;
    std::optional<QDateTime> zuletztGesucht_;
    std::optional<Abruf> vorAbruf_;
    std::optional<Angebot> angebot_;
    QPointer<QWidget> fenster_;
    QTimer* taeglich_ = nullptr;
    // An install runs, from the first byte loaded until it failed or the app quits.
    bool installation_ = false;
    QPointer<QNetworkReply> laden_;
    bool abgebrochen_ = false;
    bool aufgeraeumt_ = false;
    QFuture<void> aufraeumen_;
};

} // namespace zorvik
