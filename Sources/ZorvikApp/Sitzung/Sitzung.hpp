#pragma once

// The one model of all file work: the entries, today's totals, the batch, the pending question, the
// automation's and the journal's error texts, and the closures through which the session reaches the
// clipboard and the capture code. Lives on the main thread; every observable field has a change signal.

#include "Bildweg/Aufnahme.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Aufnahmeauftraege.hpp"
#include "Sitzung/Bilanz.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Tausch/Tausch.hpp"
#include "Video/Video.hpp"
#include "Zorvik.hpp"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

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
    Q_PROPERTY(QList<zorvik::Eintrag> alle READ alle NOTIFY alleGeaendert)
    Q_PROPERTY(zorvik::Bilanz heute READ heute NOTIFY heuteGeaendert)
    Q_PROPERTY(std::optional<zorvik::Stapel> stapel READ stapel NOTIFY stapelGeaendert)
    Q_PROPERTY(std::optional<zorvik::Rueckfrage> rueckfrage READ rueckfrage NOTIFY rueckfrageGeaendert)
    Q_PROPERTY(bool automatikOrdnerFehlt READ automatikOrdnerFehlt NOTIFY automatikOrdnerFehltGeaendert)
    Q_PROPERTY(std::optional<QString> automatikFehler READ automatikFehler NOTIFY automatikFehlerGeaendert)
    Q_PROPERTY(std::optional<QString> automatikLesefehler READ automatikLesefehler NOTIFY
                   automatikLesefehlerGeaendert)
    Q_PROPERTY(std::optional<QString> journalFehler READ journalFehler NOTIFY journalFehlerGeaendert)
    Q_PROPERTY(bool aufnahmeLaeuft READ aufnahmeLaeuft NOTIFY aufnahmeLaeuftGeaendert)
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
        // The file where the work left it, with its state then; none when nothing is left to compare.
        std::optional<std::pair<Pfad, Stand>> danach{};
        // The file as the work found it, where a swap replaced it.
        std::optional<std::pair<Pfad, Stand>> vorher{};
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

    // What the image road gets for one file; the session's Trash and journal are shared with it.
    struct Bildarbeit {
        Pfad datei{};
        bool positionEntfernen = true;
        bool halbieren = false;
        std::optional<int> laengsteKante{};
        bool heicZuJPG = false;
        QUuid id{};
        std::shared_ptr<const Papierkorb> papierkorb{};
        std::shared_ptr<Journal> journal{};
        // Runs at the last moment before the original is touched; its error gives the swap up.
        std::function<void()> vorDemTausch{};
    };
    // What the video shrinker gets for one file. It runs on the job's own thread, parks there while
    // paused and throws Abbruch once cancelled; `fortschritt` may be called from any thread.
    struct Videoarbeit {
        Pfad datei{};
        VideoVoreinstellung voreinstellung = VideoVoreinstellung::teilen;
        VideoQualitaet qualitaet = VideoQualitaet::kleiner;
        std::int64_t zielBytes = 0;
        bool positionEntfernen = true;
        QUuid id{};
        std::shared_ptr<const Papierkorb> papierkorb{};
        std::shared_ptr<Journal> journal{};
        std::shared_ptr<Videosteuerung> steuerung{};
        std::function<void(double)> fortschritt{};
    };
    // The per-file work; both may throw and are called off the main thread.
    using Ersetze = std::function<Ersetzung(const Bildarbeit&)>;
    using ErsetzeVideo = std::function<Ersetzung(const Videoarbeit&)>;

    struct Warteposten {
        QUuid id{};
        Pfad datei{};
        bool niedrig = false;
        std::int64_t rang = 0;
    };

    // The settings of one video job, read on the main thread before the work starts.
    struct VideoAuftrag {
        VideoVoreinstellung voreinstellung = VideoVoreinstellung::teilen;
        VideoQualitaet qualitaet = VideoQualitaet::kleiner;
        std::int64_t zielBytes = 0;
        std::function<void(double)> fortschritt{};
    };

    // A folder's shrinkable files in natural order, and what could not be read while listing it.
    struct Ordnerinhalt {
        struct Fehler {
            Pfad datei;
            QString grund;
            bool operator==(const Fehler&) const = default;
        };
        QList<Pfad> dateien{};
        QList<Fehler> fehler{};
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
        Ersetze ersetze{};           // default: the core's image road
        ErsetzeVideo ersetzeVideo{}; // default: the video shrinker
    };

    explicit Sitzung(Aufbau aufbau, QObject* eltern = nullptr);
    ~Sitzung() override;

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

    // Intake: new items go to the top of the list and behind everything queued; items the running batch
    // already holds are dropped, and so are files the other intake (the user's or the automation's) has
    // worked on in this run and that have not changed since.
    void lege(const QList<Pfad>& dateien, bool automatik);
    // The open panel; what the user confirms is taken in.
    void waehle();

    // A folder's listing, or none for anything that is not a folder (then it is worked as a file).
    static std::optional<Ordnerinhalt> inhalt(const Pfad& pfad);
    static Ordnerinhalt durchsuche(const Pfad& ordner);

    // The state for an outcome that left the file alone.
    static Zustand zustand(const Ergebnis& belassen);
    // The short reason shown for an error.
    static QString grund(const std::exception_ptr& fehler);
    static QString grund(const std::exception& fehler);
    // The note for a format conversion, none for other pairs.
    static std::optional<QString> umwandlungHinweis(const Pfad& vorher, const Pfad& ergebnis);

    void setzeFortschritt(const QUuid& id, std::optional<double> wert, const QString& detail);

    // The user's actions on single entries; each does nothing in the wrong state.
    void erneut(const QUuid& id);
    void entferne(const QUuid& id);
    void pausiere(const QUuid& id);
    void setzeFort(const QUuid& id);
    void brichAb(const QUuid& id);
    // At quit: cancels every video job and its encoder children; awaits nothing.
    void beende();

    // The clipboard: image types read in this order, with the extension each gets.
    struct Ablagetyp {
        const char* typ;
        const char* endung;
    };
    static const std::array<Ablagetyp, 4> ablagetypen;
    static Hinweis keinBildHinweis();
    // A capture kept in the app's data folder since the Desktop could not take it: in `ort`, and opened in
    // `ordner` (the same, or the folder of its own within it).
    static Hinweis behaltenHinweis(const Pfad& schreibtisch, const Pfad& ort, const Pfad& ordner);
    struct Ablagebild {
        QByteArray daten;
        QString endung;
    };
    // The image on the clipboard; none when it holds none, or holds a file.
    static std::optional<Ablagebild> bild(QClipboard& ablage);
    // Shrinks the clipboard's image and writes it back when nobody changed the clipboard meanwhile; none
    // when no run started.
    std::shared_ptr<Aufgabe> verkleinereZwischenablage(QClipboard& ablage);
    // The shrinking itself, off the main thread; may throw.
    struct Ablagearbeit {
        QByteArray daten;
        QString endung;
        bool positionEntfernen = true;
        bool halbieren = true;
        std::optional<int> laengsteKante{};
        bool heicZuJPG = false;
    };
    std::function<Bilddaten::Ausgang(const Ablagearbeit&)> verkleinereAblage =
        &Sitzung::verkleinereAblagebild;

    // Captures the app takes itself.
    Aufnahmemodus aufnahmemodus() const;
    Videoformat videoformat() const;
    Aufnahmeton aufnahmeton() const;
    QUuid beginneAufnahme(Aufnahmeart art);
    std::shared_ptr<Aufgabe> schliesseAufnahmeAb(const QUuid& id, const QImage& bild, double skala);
    void verwirfAufnahme(const QUuid& id, const std::optional<Hinweis>& hinweis = std::nullopt);
    // Creates the work folder; throws when it cannot.
    Bildschirmvideoauftrag beginneVideo();
    // Shows the running recording with its stop at once; its clock waits for `zaehleVideo`.
    void zeigeVideoLauf(std::function<void()> stoppe);
    // The recording's film begins at `beginn`: the clock counts from there.
    void zaehleVideo(const Aufnahmeuhr& uhr);
    void verwirfVideo(const Bildschirmvideoauftrag& auftrag, const Hinweis& hinweis);
    std::shared_ptr<Aufgabe> schliesseVideoAb(const Bildschirmvideoauftrag& auftrag);
    // Done once the start has finished the recordings an earlier process left stopped but not exported.
    const std::shared_ptr<Aufgabe>& nachgeholt() const { return nachgeholt_; }
    const std::optional<Bildschirmvideoauftrag>& aktivesVideo() const { return aktivesVideo_; }
    bool ablageLaeuft() const { return ablageLaeuft_; }

    // The defaults of `kern` and `videokern`.
    static Groessen bereiteAufnahmeAuf(const QImage& bild, double skala, bool halbieren, const Pfad& ziel);
    static Groessen verkleinereVideo(const Videokernauftrag& auftrag);

    // Undo of one result (none when refused) and of several.
    std::shared_ptr<Aufgabe> rueckgaengig(const QUuid& id);
    QList<std::shared_ptr<Aufgabe>> rueckgaengig(const QList<QUuid>& alle);
    std::optional<Eintrag> letzteVerkleinerte() const;
    // What the overlay says after an undo put `datei` back: the entry itself leaves the list.
    static Hinweis rueckgaengigHinweis(const Pfad& datei);
    // The one note after an undo of several: how many originals came back, and which (in the given order).
    static Hinweis rueckgaengigHinweis(const QList<Pfad>& dateien);
    // Drops the entries whose original has left the Trash.
    std::shared_ptr<Aufgabe> pruefePapierkorb();
    // The text shown for a journal that could not be read; saves an undecodable one beside it first.
    static QString journalFehler(Journal& journal, const std::exception_ptr& fehler, const QDateTime& jetzt);

    // The newest journal reload; lanes and undo wait for it.
    const std::shared_ptr<Aufgabe>& bereit() const { return bereit_; }
    const QList<Warteposten>& warteschlange() const { return warteschlange_; }
    // A batch runs, or a hand-in waits for the comparison that decides whether it is taken.
    bool arbeitet() const { return arbeit_ || !inPruefung_.isEmpty(); }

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
    // An undo of a result counted today, from its start until the change of today's totals it makes is
    // saved. Saved with the totals in one write: after a quit in between, the next start tells from the
    // journal and the original's place whether the undo happened.
    struct Ruecknahme {
        QUuid id;
        Pfad original;
        QDateTime verbucht;
        Zustand zustand;

        // Its line in the stored list: id, booking time, kind, sizes and the original as a file URL; made
        // once, the list is saved with every change of the totals.
        QString zeile;

        static Ruecknahme von(const QUuid& id, const Pfad& original, const QDateTime& verbucht,
                              const Zustand& zustand);
        static std::optional<Ruecknahme> aus(const QString& zeile);
    };
    struct JournalStand {
        QList<Eintrag> eintraege;
        std::optional<QString> fehler;
        // Of the open undos handed in: those whose original is back, and those that never moved it. The
        // others stay open.
        QSet<QUuid> zurueckgenommen;
        QSet<QUuid> nichtZurueck;
    };
    struct Videofrei {
        QUuid id;
        std::function<void()> frei;
    };

    static bool schreibeInAblage(QClipboard& ablage, QMimeData* inhalt);
    static Bilddaten::Ausgang verkleinereAblagebild(const Ablagearbeit& arbeit);
    void beendeAufnahmen();
    void speichereHeute();
    void ladeHeute();
    // A final state that counts among today's finished files.
    static bool zaehltHeute(const Zustand& zustand);
    // Books the swaps an earlier run finished but ended before it could book, once the journal shows them,
    // and takes back the undos it ended in the middle of that did take their original back.
    void bucheNach(const JournalStand& stand);
    // What an undone result takes back from today's totals.
    static void zaehleAus(Bilanz& bilanz, const Zustand& zustand);

    // The path as the batch knows it: absolute, "." and ".." resolved, links left alone.
    static QString standardisiert(const Pfad& pfad);
    void reihe(const Warteposten& posten);
    void arbeite();
    void starteReihe(bool video);
    void arbeiteAb(bool video);
    void reiheEndet(bool video);
    void gibVideoreiheFrei(const QUuid& id);
    void oeffne(const QUuid& id, const Ordnerinhalt& inhalt, bool niedrig, std::int64_t rang);

    void fuehreAus(const QUuid& id, const Pfad& datei, bool niedrig, std::function<void()> danach);
    std::optional<VideoAuftrag> videoAuftrag(const Pfad& datei, const QUuid& id);
    void schliesseAb(const QUuid& id, const Ausgang& ausgang, bool niedrig);
    void steht(const QUuid& id);
    void verschwinde(const QUuid& id);
    void nimmInStapel(const QUuid& id);
    void nimmAusStapel(const QUuid& id);
    void meldeLauf();

    void ladeJournal();
    // Where the journal, its records and the watched folder lie: the places a mount change may concern.
    std::vector<Pfad> journalOrte() const;
    void wendeAn(const JournalStand& stand);
    static QSet<QUuid> nichtMehrImPapierkorb(const QList<std::pair<QUuid, Pfad>>& paare);
    static JournalStand ausDemJournal(Journal& journal, const Papierkorb& papierkorb, const QDateTime& jetzt,
                                      const QList<Ruecknahme>& offen = {});

    QList<Eintrag> alle_;
    Bilanz heute_;
    // Files whose swap may finish before their outcome is booked: those in work now, and those an earlier
    // run left so. Saved with today's totals in one write, so that a swap is never booked twice or lost.
    QSet<QUuid> inArbeit_;
    QSet<QUuid> nachzubuchen_;
    std::map<QUuid, Ruecknahme> zurueckOffen_;
    // The number of the latest write of the totals: work that relies on it waits until it is on disk.
    std::uint64_t schrift_ = 0;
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
    // Files worked on in this run, by standardized path: which intake took them in (true: the automation)
    // and their state after the work. One record per path, as the list holds one entry per file.
    struct Erledigt {
        bool automatik = false;
        Stand stand{};
    };
    QHash<QString, Erledigt> erledigt_;
    // Hand-ins of a file the other intake worked on, while its state is being compared off the main thread.
    QSet<QString> inPruefung_;
    void pruefeErledigte(const QList<Pfad>& dateien, bool automatik);
    std::shared_ptr<const Papierkorb> papierkorb_;
    std::shared_ptr<Einstellungen> einstellungen_;
    std::shared_ptr<Journal> journal_;
    std::function<QDateTime()> jetzt_;
    std::function<bool(const Zwischenablage&)> zwischenablage_;
    QSet<QUuid> imRueckgaengig_;
    // `zurueck` takes the restored original in place of the note of its own (an undo of several says one).
    std::shared_ptr<Aufgabe> starteRueckgaengig(const QUuid& id, std::function<void(const Pfad&)> zurueck);
    Pfad schreibtisch_;
    bool aufnahmeLaeuft_ = false;
    Kern kern_;
    Videokern videokern_;
    bool journalNachholen_ = false;
    bool ablageLaeuft_ = false;
    Ersetze ersetze_;
    ErsetzeVideo ersetzeVideo_;
    bool bildReihe_ = false;
    bool videoReihe_ = false;
    bool arbeit_ = false;
    std::optional<Videofrei> videoFrei_;
    std::shared_ptr<Aufgabe> bereit_;
    // Done once the current reload has settled the swaps left half done; the lanes wait only for this.
    std::shared_ptr<Aufgabe> sicher_;
    std::map<QUuid, Aufnahmeauftrag> auftraege_;
    std::optional<Bildschirmvideoauftrag> aktivesVideo_;

    // A recording job with today's settings and no folder yet.
    Bildschirmvideoauftrag videoVorgabe() const;
    void holeAufnahmenNach();
    std::set<Pfad> eigeneVideoordner_;
    std::shared_ptr<Aufgabe> nachgeholt_;
};

} // namespace zorvik
