#pragma once

// The one controller of the overlay: turns the session's events into timed content, places one frameless
// always-on-top window at the top centre of the screen or as a card in a corner, hands the content to the
// stage, keeps timed content up while the pointer rests on it, lets clicks through outside the drawn
// shape, answers the large-batch question with Return, Enter and Esc, and withdraws the window once the
// stage has closed. Main thread only; lives for the whole process.

#include "Island/IslandBuehne.hpp"
#include "Island/IslandInhalt.hpp"
#include "Island/Takt.hpp"
#include "Island/Wecker.hpp"
#include "Island/Ziehgut.hpp"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QScreen;
class QThreadPool;
class QWidget;

namespace zorvik {

class Einstellungen;
class IslandFenster;
class IslandWurzel;
class Sitzung;
class Ziehwache;

class Island final : public QObject {
    Q_OBJECT
public:
    // The seams: thumbnails, the pointer, timers and the frame clock. Defaults are the real ones.
    struct Aufbau {
        // Whether a thumbnail of the file is cached already.
        std::function<bool(const Pfad&)> gespeichert{};
        // Loads a thumbnail into the cache and then calls back on the main thread.
        std::function<void(const Pfad&, QObject* kontext, std::function<void()> fertig)> ladeVorschau{};
        // The pointer in global Qt coordinates.
        std::function<QPoint()> zeiger{};
        // The desktop asks for reduced motion.
        std::function<bool()> bewegungReduziert{};
        Wecker wecker{};
        Takt::Uhr uhr{};
        bool taktVonHand = false;
        // Whether a dragged folder holds something worth shrinking, answered on the main thread unless
        // `kontext` is gone by then. Default: the bounded folder check on the island's own worker, cancelled
        // by the release or the next drag.
        std::function<void(const Pfad&, QObject* kontext, std::function<void(bool)> antwort)> ordnerZaehlt{};
        // The places dragged folders are judged by. Default: this user's.
        std::optional<Ziehpruefung::Orte> orte{};
    };

    Island(Sitzung& sitzung, std::shared_ptr<Einstellungen> einstellungen, Aufbau aufbau,
           QObject* eltern = nullptr);
    Island(Sitzung& sitzung, std::shared_ptr<Einstellungen> einstellungen);
    ~Island() override;

    // The event sink; the constructor installs it as the session's `melde`.
    void empfange(const Meldung& meldung);
    // Shows content, waiting up to 0.3 s for its thumbnail; no `dauer` keeps it until replaced or hidden.
    void zeige(const IslandInhalt& inhalt, std::optional<double> dauer);
    // Removes the content, or brings the running recording's display back.
    void verstecke();
    // A key while the question shows (Qt key code); true when it was used.
    bool taste(int taste);
    // The drawn shape in global Qt coordinates.
    QRect sichtbarerRahmen() const;
    // Two or more files that are all PDFs go to the merge instead of the session.
    static bool zumZusammenfuegen(const QList<Pfad>& dateien);
    // The window's frame for a form on a screen (full and available geometry, Qt coordinates).
    static QRect panelRahmen(const IslandForm& form, const QRect& voll, const QRect& frei);

    const std::optional<IslandInhalt>& inhalt() const { return inhalt_; }
    std::optional<double> frist() const { return frist_; }
    bool sichtbar() const { return sichtbar_; }
    const std::optional<Aufnahmeuhr>& aufnahme() const { return aufnahme_; }
    IslandBuehne& buehne() { return *buehne_; }
    QWidget* panel() const;
    Takt* takt() const { return takt_.get(); }
    // The question may take keys: after the user clicked the island while it shows.
    bool tastenFrei() const { return tastenFrei_; }

    // The user clicked the window (the mouse press, before any button acts).
    void angeklickt();

    // Files dragged somewhere on the desktop; each drag (change count) is judged once.
    void ziehen(std::uint64_t aenderung, const QList<Pfad>& dateien);
    // The left mouse button was released anywhere.
    void losgelassen();

signals:
    void sichtbarGeaendert(bool sichtbar);

private:
    void zeigeSofort(const IslandInhalt& inhalt, std::optional<double> dauer);
    void zeigeAblagefeld(std::optional<int> anzahl, std::optional<Pfad> erste, bool pdf);
    void durchsuche(QList<Pfad> ordner, std::uint64_t suche);
    // Ends the running folder scan: its worker stops at its next entry, its answer is ignored.
    void brichSucheAb();
    void stellePanel();
    void bewege();
    bool bild(double dt);
    void blendeAus(double nach);
    void pruefeAusblenden();
    void nimmTastenAn();
    void gibTastenAb();
    void aktualisiereForm();
    void klick();
    bool reduziert() const;

    Sitzung& sitzung_;
    std::shared_ptr<Einstellungen> einstellungen_;
    Aufbau aufbau_;
    std::unique_ptr<IslandBuehne> buehne_;
    std::unique_ptr<IslandFenster> panel_;
    IslandWurzel* wurzel_ = nullptr;
    std::optional<IslandInhalt> inhalt_;
    QPointer<QScreen> bildschirm_;
    bool sichtbar_ = false;
    std::optional<Aufnahmeuhr> aufnahme_;
    std::unique_ptr<Takt> takt_;
    // The shapes last handed to the X server.
    struct Formstand {
        QRect lokal;
        bool offen = false;
        double radius = 0;
        bool zusammensetzer = false;
        bool operator==(const Formstand&) const = default;
    };
    std::optional<Formstand> gesetzteForm_;
    Wecker::Marke ausblenden_;
    std::optional<double> frist_;
    bool tasten_ = false;
    bool tastenFrei_ = false;
    // The window that had the focus before the question took it; it gets it back after the answer.
    unsigned long vorherAktiv_ = 0;
    struct VorAblegen {
        IslandInhalt inhalt;
        std::optional<double> dauer;
    };
    std::optional<VorAblegen> vorAblegen_;
    std::optional<IslandInhalt> ausstehend_;
    Wecker::Marke vorschaufrist_;
    bool ziehtAusIsland_ = false;
    std::uint64_t letzteZiehung_ = 0;
    // The running folder scan (0: none); answers of any other scan are ignored.
    std::uint64_t ordnersuche_ = 0;
    std::uint64_t suchen_ = 0;
    // Set to stop the running scan's worker; each scan has its own.
    std::shared_ptr<std::atomic<bool>> suchAbbruch_ = std::make_shared<std::atomic<bool>>(false);
    // One worker for the scans, waited for when the island goes: no scan outlives the application.
    std::unique_ptr<QThreadPool> suchpool_;
    Wecker::Marke nachLoslassen_;
    Ziehpruefung::Orte orte_;
    std::unique_ptr<Ziehwache> ziehwache_;
};

} // namespace zorvik
