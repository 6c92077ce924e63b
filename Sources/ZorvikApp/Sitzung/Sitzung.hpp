#pragma once

// The one model of all file work: the entries, today's totals, the batch, the pending question, the
// automation's and the journal's error texts, and the closures through which the session reaches the
// clipboard and the capture code. Lives on the main thread; every observable field has a change signal.

#include "Sitzung/Bilanz.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Zorvik.hpp"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QClipboard;
class QMimeData;

namespace zorvik {

class Einhaengen;
class Einstellungen;
class Journal;
class Papierkorb;
class Tageswechsel;
class Videosteuerung;

class Sitzung final : public QObject {
    Q_OBJECT
public:
    // What is handed to the clipboard: bytes under a MIME type, and the file they belong to.
    struct Zwischenablage {
        std::optional<Pfad> datei{};
        QByteArray daten{};
        QString typ{};
    };

    // The outcome that the off-thread work on one file hands back to the main thread.
    struct Ausgang {
        Zustand zustand = zustand::Wartet{};
        std::optional<Pfad> ergebnis{};
        std::optional<Zwischenablage> zwischenablage{};
        std::optional<QString> hinweis{};
        bool verworfen = false;
    };

    struct Groessen {
        std::int64_t vorher = 0;
        std::int64_t nachher = 0;
        bool operator==(const Groessen&) const = default;
    };

    // What the recording shrinker needs of a recording job; preset and quality as their stored texts.
    struct Videokernauftrag {
        Pfad ordner{}; // holds "Aufnahme.mp4"
        QString voreinstellung{};
        QString qualitaet{};
        std::int64_t zielBytes = 0;
    };

    // Finishes a captured still (image, scale, halve, target); callable from any thread; may throw.
    using Kern = std::function<Groessen(const QImage& bild, double skala, bool halbieren, const Pfad& ziel)>;
    // Shrinks a finished recording in place; callable from any thread; may throw.
    using Videokern = std::function<Groessen(const Videokernauftrag& auftrag)>;

    struct Warteposten {
        QUuid id{};
        Pfad datei{};
        bool niedrig = false;
        std::int64_t rang = 0;
    };

    struct Aufbau {
        QList<Eintrag> eintraege{};
        std::optional<Bilanz> heute{};
        std::optional<Stapel> stapel{};
        std::shared_ptr<const Papierkorb> papierkorb{};
        std::shared_ptr<Einstellungen> einstellungen{};
        std::shared_ptr<Journal> journal{};
        std::function<QDateTime()> jetzt{};                          // default: the current time
        Tageswechsel* tageswechsel = nullptr;                        // default: Tageswechsel::standard()
        Einhaengen* einhaengen = nullptr;                            // default: Einhaengen::standard()
        std::function<bool(const Zwischenablage&)> zwischenablage{}; // default: kopiere
        Pfad schreibtisch{};
        Kern kern{};
        Videokern videokern{};
    };

    explicit Sitzung(Aufbau aufbau, QObject* eltern = nullptr);

    // Observable fields: equal writes store without a signal; changes in place always signal.
    const QList<Eintrag>& alle() const { return alle_; }
    void setzeAlle(QList<Eintrag> neu);
    void aendereAlle(const std::function<void(QList<Eintrag>&)>& aenderung);

    const Bilanz& heute() const { return heute_; }
    void setzeHeute(const Bilanz& neu);
    void aendereHeute(const std::function<void(Bilanz&)>& aenderung);

    const std::optional<Stapel>& stapel() const { return stapel_; }
    void setzeStapel(const std::optional<Stapel>& neu);
    void aendereStapel(const std::function<void(Stapel&)>& aenderung);

    const std::optional<Rueckfrage>& rueckfrage() const { return rueckfrage_; }
    // Every write, equal or not, posts Meldung::Rueckfrage.
    void setzeRueckfrage(const std::optional<Rueckfrage>& neu);

    bool automatikOrdnerFehlt() const { return automatikOrdnerFehlt_; }
    void setzeAutomatikOrdnerFehlt(bool neu);
    const std::optional<QString>& automatikFehler() const { return automatikFehler_; }
    void setzeAutomatikFehler(const std::optional<QString>& neu);
    const std::optional<QString>& automatikLesefehler() const { return automatikLesefehler_; }
    void setzeAutomatikLesefehler(const std::optional<QString>& neu);
    const std::optional<QString>& journalFehler() const { return journalFehler_; }
    void setzeJournalFehler(const std::optional<QString>& neu);
    bool aufnahmeLaeuft() const { return aufnahmeLaeuft_; }
    void setzeAufnahmeLaeuft(bool neu);

    // The newest 50 entries: what lists and menus show.
    QList<Eintrag> eintraege() const;
    bool automatikWirkt() const;
    std::optional<int> laengsteKante() const;

    std::optional<Eintrag> eintrag(const QUuid& id) const;
    // Sets the state of the first entry with this id in place (always signals); nothing without one.
    void setze(const QUuid& id, const Zustand& zustand);
    // Books a final state into today's totals, the running batch and the entry's booking time.
    void verbuche(const QUuid& id, const Zustand& zustand);
    // Starts a fresh day when the stored one is not today's; the day-change handler and every booking.
    void pruefeTag();

    // Posts an event when an overlay listens; dropped otherwise.
    void poste(const Meldung& meldung) const;

    // Replaces the clipboard with the bytes under their type and, when present, the file's URL.
    static bool kopiere(const Zwischenablage& inhalt);

    const std::shared_ptr<const Papierkorb>& papierkorb() const { return papierkorb_; }
    const std::shared_ptr<Einstellungen>& einstellungen() const { return einstellungen_; }
    const std::shared_ptr<Journal>& journal() const { return journal_; }
    const Pfad& schreibtisch() const { return schreibtisch_; }
    QDateTime jetzt() const { return jetzt_(); }
    const std::function<bool(const Zwischenablage&)>& zwischenablage() const { return zwischenablage_; }
    const Kern& kern() const { return kern_; }
    const Videokern& videokern() const { return videokern_; }

    // Hooks installed from outside, called on the main thread.
    std::function<void(const Meldung&)> melde;
    std::function<void(const QList<Pfad>&)> legePDF = [](const QList<Pfad>&) {};
    std::function<void(const Pfad&)> nachRueckgaengig;
    std::optional<Pfad> gelesenerOrdner;
    std::function<void()> stoppeVideo;
    std::function<void()> brichVideoAb;
    std::function<bool(QClipboard&, QMimeData*)> schreibeAblage = &Sitzung::schreibeInAblage;

signals:
    void alleGeaendert();
    void heuteGeaendert();
    void stapelGeaendert();
    void rueckfrageGeaendert();
    void automatikOrdnerFehltGeaendert();
    void automatikFehlerGeaendert();
    void automatikLesefehlerGeaendert();
    void journalFehlerGeaendert();
    void aufnahmeLaeuftGeaendert();

private:
    static bool schreibeInAblage(QClipboard& ablage, QMimeData* inhalt);
    void speichereHeute();
    void ladeHeute();

    QList<Eintrag> alle_;
    Bilanz heute_;
    std::optional<Stapel> stapel_;
    std::optional<Rueckfrage> rueckfrage_;
    QList<QUuid> stapelIDs_;
    bool automatikOrdnerFehlt_ = false;
    std::optional<QString> automatikFehler_;
    std::optional<QString> automatikLesefehler_;
    std::optional<QString> journalFehler_;
    QList<Warteposten> warteschlange_;
    std::int64_t naechsterRang_ = 0;
    std::map<QUuid, std::shared_ptr<Videosteuerung>> videos_;
    QSet<QString> imStapel_;
    std::shared_ptr<const Papierkorb> papierkorb_;
    std::shared_ptr<Einstellungen> einstellungen_;
    std::shared_ptr<Journal> journal_;
    std::function<QDateTime()> jetzt_;
    std::function<bool(const Zwischenablage&)> zwischenablage_;
    QSet<QUuid> imRueckgaengig_;
    Pfad schreibtisch_;
    bool aufnahmeLaeuft_ = false;
    Kern kern_;
    Videokern videokern_;
    bool journalNachholen_ = false;
    bool ablageLaeuft_ = false;
};

} // namespace zorvik
