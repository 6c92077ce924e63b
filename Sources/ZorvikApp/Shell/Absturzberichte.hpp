#pragma once

// Crash reports: only after the user opted in ("absturzberichteSenden"), only to the endpoint this build
// was configured with (none by default: such a build never reports), and never with personal data:
// before a report leaves the process every path, file name and user name in it becomes a placeholder.

#include "Zorvik.hpp"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace zorvik {

// One crash report as it is sent.
struct Absturzereignis {
    struct Rahmen {
        QString paket; // the module the frame lies in (a path)
        QString funktion;
        QString adresse;
    };
    struct Ausnahme {
        QString typ;
        QString wert;
        std::vector<Rahmen> rahmen;
    };
    struct Faden {
        std::vector<Rahmen> rahmen;
    };
    struct Bild {
        QString codeDatei;
    };
    struct Brotkrume {
        QString nachricht;
        QVariantMap daten;
    };

    std::optional<QString> nachricht;
    std::vector<Ausnahme> ausnahmen;
    std::vector<Faden> faeden;
    std::vector<Bild> bilder;
    std::vector<Brotkrume> brotkrumen;
    std::optional<QString> benutzer;
    std::optional<QString> servername;
    QString umgebung;
    qint64 zeit = 0; // seconds since 1970

    QJsonObject json() const;
    // A crash record as the signal handler wrote it; none when it holds no signal line.
    static std::optional<Absturzereignis> ausAufzeichnung(const QByteArray& aufzeichnung);
};

class Absturzberichte final {
public:
    struct Optionen {
        QString dsn;
        QString umgebung; // "production" for the release identifier, else "entwicklung"
        bool personenbezogeneDaten = false;
        bool unbehandelteAbstuerze = true;
        // Runs on every report before it leaves; none drops it.
        std::function<std::optional<Absturzereignis>(Absturzereignis)> vorDemSenden;
    };
    using Starte = std::function<void(const Optionen&)>;
    using Beende = std::function<void()>;

    // Empty closures take the program's own client.
    explicit Absturzberichte(std::optional<QString> dsn, Starte start = {}, Beende ende = {});

    // The endpoint this build was configured with.
    static Absturzberichte& aktuell();

    // Starts the client on opt-in when there is an endpoint, stops it when the opt-in is withdrawn;
    // unchanged opt-ins do nothing.
    void aktualisiere(bool zustimmung);
    bool laeuft() const { return laeuft_; }
    // Whether this build has an endpoint at all; without one the opt-in can do nothing.
    bool hatZiel() const { return dsn_ && !dsn_->isEmpty(); }

    static Optionen optionen(const QString& dsn);

    // Who the user is, for scrubbing.
    struct Benutzer {
        QString konto;
        QString vollerName;
        QString heim;
        static Benutzer system();
    };
    // Free text: paths become "<Pfad>", file names "<Datei>", then user names go.
    static QString bereinige(const QString& text, const Benutzer& wer = Benutzer::system());
    static Absturzereignis bereinige(Absturzereignis ereignis, const Benutzer& wer = Benutzer::system());
    // "/home/<name>", "/Users/<name>" and the home folder lose the name; the account and full name (more
    // than two characters) become "<Benutzer>" in any case.
    static QString ohneBenutzer(const QString& text, const Benutzer& wer = Benutzer::system());

private:
    std::optional<QString> dsn_;
    Starte start_;
    Beende ende_;
    bool laeuft_ = false;
};

// The program's own crash client: a record written on fatal signals into a file opened beforehand, and
// the records of earlier runs sent with the next start.
class Absturzclient final : public QObject {
    Q_OBJECT
public:
    static Absturzclient& instanz();
    // Where the records lie: beside the journal.
    static Pfad ordner();

    void starte(const Absturzberichte::Optionen& optionen);
    void beende();
    bool wachsam() const;

signals:
    // Every record found at the start was sent (and removed) or failed to go (and stays).
    void versandt();

private:
    Absturzclient();
    void sendeAltes(const Absturzberichte::Optionen& optionen);
    QNetworkAccessManager* netz_ = nullptr;
    int offen_ = 0;
};

} // namespace zorvik
