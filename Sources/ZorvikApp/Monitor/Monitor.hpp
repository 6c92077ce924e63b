#pragma once

// The model of the external displays and their brightness: lists them, reads each one's hardware level
// over DDC/CI when it appears, sets levels from the Monitor tab and the brightness keys, dims through the
// gamma ramps when the hardware does not answer, remembers levels per display, and puts the ramps back.
// All hardware work of one display runs through a serial chain, so reads and writes never overlap and a
// burst of requests writes only the newest level. Main thread only; DDC calls run on worker threads.
//
// The ramps a display has when it is first seen are recorded on disk before any dimming changes them, so
// a start after a crash, however soon it came, puts them back (the X server keeps ramps after their client
// ends). A dimming asked for before that record is on disk is made as soon as it is.

#include "Monitor/DDC.hpp"
#include "Monitor/Randr.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Eintrag.hpp"

#include <QLoggingCategory>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <map>
#include <memory>
#include <set>

namespace zorvik {

// Off unless asked for (QT_LOGGING_RULES="zorvik.monitor.debug=true").
Q_DECLARE_LOGGING_CATEGORY(monitorProtokoll)

class Einstellungen;

class Monitor final : public QObject {
    Q_OBJECT
public:
    struct Aufbau {
        std::function<std::vector<Anzeige>()> finde{}; // default: externe()
        std::optional<DDC> ddc{};                      // default: DDC::system()
        std::optional<Farbtabellen> tabellen{};        // default: Farbtabellen::system()
        std::shared_ptr<Einstellungen> einstellungen{};
        std::function<std::optional<std::uint32_t>(QPoint)> bildschirmUnter{}; // default: bildschirm(unter)
        std::function<bool()> eingebaut{};                                     // default: eingebautOnline()
        // Where the original ramps of dimmed displays survive a crash; none keeps them in memory only.
        std::optional<Pfad> gammaAblage{};
        // The pause before a failed restore of the ramps is tried again.
        std::chrono::milliseconds wiederholung{5000};
    };

    explicit Monitor(Aufbau aufbau, QObject* eltern = nullptr);
    ~Monitor() override;

    // Observable fields; `geaendert` follows every change.
    const std::vector<Anzeige>& anzeigen() const { return anzeigen_; }
    bool mitEingebautem() const { return mitEingebautem_; }
    const std::optional<QString>& tastenFehler() const { return tastenFehler_; }
    void setzeTastenFehler(const std::optional<QString>& fehler);
    bool tastenOhneFreigabe() const { return tastenOhneFreigabe_; }
    void setzeTastenOhneFreigabe(bool ohne);

    // The Monitor tab's "allow" action; the brightness keys install theirs.
    std::function<void()> erlaubeTasten = [] {};
    // Where key steps are announced.
    std::function<void(const Meldung&)> melde;

    const std::shared_ptr<Einstellungen>& einstellungen() const { return einstellungen_; }
    const std::map<std::uint32_t, Farbtabellen::Tabelle>& gesichert() const { return gesichert_; }
    const std::vector<std::shared_ptr<Aufgabe>>& einlesen() const { return einlesen_; }

    // Re-reads the display list and starts reading in the displays that are new.
    void aktualisiere();
    // Refreshes whenever a screen comes, goes or changes its geometry, for the life of the model.
    void folgeBildschirmen();
    // Sets a display's level (clamped to 0…100). Returns the chain task of a hardware write, or none when
    // the display is unknown or software dimming was done at once.
    std::shared_ptr<Aufgabe> setze(std::uint32_t id, int stufe);
    // Puts the saved ramps back (all displays, or only those given); failures are tried again every
    // `wiederholung` until they succeed.
    void stelleGammaWiederHer(const std::optional<std::set<std::uint32_t>>& nur = std::nullopt);
    // A brightness key: one of 16 steps on the chosen display; true when a display was adjusted.
    bool taste(bool heller, QPoint zeiger, bool control, bool andere);
    // The display a brightness key acts on.
    std::optional<std::uint32_t> ziel(QPoint zeiger, bool control, bool andere) const;

    // The remembered levels of "helligkeitJeBildschirm" by display key.
    std::map<QString, int> gemerkt() const;

    static std::vector<Anzeige> externe();
    static std::vector<Anzeige> anzeigen(const std::vector<Randr::Fund>& funde);
    static std::optional<std::uint32_t> bildschirm(QPoint unter);
    static bool eingebautOnline();

    static const QString dimmenGescheitert;
    static const QString nichtZurueckgesetzt;

signals:
    void geaendert();

private:
    std::shared_ptr<Aufgabe> liesEin(std::uint32_t id, std::optional<int> danach);
    std::shared_ptr<Aufgabe> reihe(std::uint32_t id,
                                   std::function<void(std::function<void()> fertig)> arbeit);
    void dunkleAb(std::size_t index, int stufe, int sonst);
    void merke(const Anzeige& anzeige, int stufe);
    int auftrag(std::uint32_t id) const;
    std::optional<std::size_t> index(std::uint32_t id) const;
    void aendere(std::size_t index, const std::function<void(Anzeige&)>& aenderung);
    void setzeAnzeigen(std::vector<Anzeige> neu);
    void legeAb() const;
    void holeAbgelegte();
    // Records the display's present ramps as its original ones, unless it is dimmed already.
    void zeichneAuf(std::uint32_t id, std::optional<Farbtabellen::Tabelle> jetzt = std::nullopt);
    void schreibeAufzeichnung();
    void aufgezeichnet(const std::map<std::uint32_t, Farbtabellen::Tabelle>& inhalt, bool geschrieben);

    std::vector<Anzeige> anzeigen_;
    bool mitEingebautem_ = false;
    std::optional<QString> tastenFehler_;
    bool tastenOhneFreigabe_ = false;

    std::function<std::vector<Anzeige>()> finde_;
    DDC ddc_;
    Farbtabellen tabellen_;
    std::shared_ptr<Einstellungen> einstellungen_;
    std::function<std::optional<std::uint32_t>(QPoint)> bildschirmUnter_;
    std::function<bool()> eingebaut_;
    std::optional<Pfad> gammaAblage_;

    std::map<std::uint32_t, Farbtabellen::Tabelle> gesichert_;
    // The keys of the displays whose ramps are saved, for the record on disk.
    std::map<std::uint32_t, QString> kennungen_;
    std::map<std::uint32_t, int> auftrag_;
    std::map<std::uint32_t, std::shared_ptr<Aufgabe>> kette_;
    std::vector<std::shared_ptr<Aufgabe>> einlesen_;
    // The original ramps of the displays seen, as the record on disk is to hold them, with their keys;
    // and those known to be on disk.
    std::map<std::uint32_t, Farbtabellen::Tabelle> urspruenglich_;
    std::map<std::uint32_t, QString> urKennungen_;
    std::map<std::uint32_t, Farbtabellen::Tabelle> aufgezeichnet_;
    // Dimmings waiting for their display's record: the level asked for and the one to show on failure.
    std::map<std::uint32_t, std::pair<int, int>> ausstehend_;
    // Restores that failed and wait for the next try.
    std::set<std::uint32_t> offen_;
    QTimer wiederholung_;
};

} // namespace zorvik
