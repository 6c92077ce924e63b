/*
 * Holds the external displays with their levels and changes a level over DDC/CI or, where that
 * fails, by scaling the display's gamma ramps. `aktualisiere` rebuilds the list and has new
 * displays read by `liesEin`; `setze` and the keys through `taste` change levels. DDC work runs
 * one piece at a time per display through `reihe`, and the counter in `auftrag_` tells a queued
 * piece whether a newer request has overtaken it. `dunkleAb` first has the original ramps recorded
 * on disk, so that `stelleGammaWiederHer` can put them back in this run and `holeAbgelegte` after
 * a crash. Every visible change is announced through `geaendert`.
 */
#include "Monitor/Monitor.hpp"

#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Dateischreiber.hpp"
#include "Shell/Protokoll.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace zorvik {

// Debug lines of this category stay silent until a logging rule turns them on.
Q_LOGGING_CATEGORY(monitorProtokoll, "zorvik.monitor", QtInfoMsg)

const QString Monitor::dimmenGescheitert = QStringLiteral("Abdunkeln per Software gescheitert");
const QString Monitor::nichtZurueckgesetzt =
    QStringLiteral("Helligkeit nicht zurückgesetzt, Zorvik versucht es weiter");

namespace {

const QString merkSchluessel = QStringLiteral("helligkeitJeBildschirm");
const QString tastenSchluessel = QStringLiteral("helligkeitstasten");
constexpr std::uint8_t helligkeitCode = 0x10;

QJsonArray alsListe(const std::vector<float>& kurve) {
    QJsonArray liste;
    for (float wert : kurve)
        liste.append(double(wert));
    return liste;
}

// Anything but a list gives an empty curve, which `abgedunkelt` rejects, so a damaged record never
// reaches a display.
std::vector<float> alsKurve(const QJsonValue& wert) {
    std::vector<float> kurve;
    for (const QJsonValue& eintrag : wert.toArray())
        kurve.push_back(float(eintrag.toDouble()));
    return kurve;
}

// Equal within the ramps' 16-bit resolution.
bool gleicheKurven(const Farbtabellen::Tabelle& a, const Farbtabellen::Tabelle& b) {
    // Up to one and a half steps of 65535 may differ, so a value rounded to the neighbouring step
    // still counts as equal. Clamping comes first because a ramp cannot hold more than 1.
    const auto gleich = [](const std::vector<float>& x, const std::vector<float>& y) {
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (std::abs(std::clamp(x[i], 0.0f, 1.0f) - std::clamp(y[i], 0.0f, 1.0f)) > 1.5f / 65535.0f)
                return false;
        return true;
    };
    return gleich(a.rot, b.rot) && gleich(a.gruen, b.gruen) && gleich(a.blau, b.blau);
}

// Whether `jetzt` is `basis` dimmed by some factor of ours (0.15…1), judged by the brightest sample of
// the red curve.
bool abgedunkelt(const Farbtabellen::Tabelle& jetzt, const Farbtabellen::Tabelle& basis) {
    if (basis.rot.empty() || jetzt.rot.size() != basis.rot.size())
        return false;
    // The brightest sample gives the most exact factor and must be above zero to divide by. With
    // 1.0 in `basis` and 0.575 now, the factor is 0.575, and all three curves must then equal
    // `basis` times 0.575.
    const auto hellste = std::max_element(basis.rot.begin(), basis.rot.end());
    if (*hellste <= 0)
        return false;
    const float faktor = jetzt.rot[std::size_t(hellste - basis.rot.begin())] / *hellste;
    // The limits lie slightly outside 0.15 and 1, so that rounding in the ramps does not hide our
    // own dimming.
    return faktor > 0.14f && faktor < 1.01f && gleicheKurven(jetzt, basis.mal(faktor));
}

} // namespace

// Each part left out of `aufbau` is replaced by the real one of the system; settings and the ramp
// record may stay absent, and then nothing is remembered or recorded.
Monitor::Monitor(Aufbau aufbau, QObject* eltern)
    : QObject(eltern), finde_(aufbau.finde ? std::move(aufbau.finde) : &Monitor::externe),
      ddc_(aufbau.ddc ? std::move(*aufbau.ddc) : DDC::system()),
      tabellen_(aufbau.tabellen ? std::move(*aufbau.tabellen) : Farbtabellen::system()),
      einstellungen_(std::move(aufbau.einstellungen)),
      bildschirmUnter_(aufbau.bildschirmUnter ? std::move(aufbau.bildschirmUnter) : &Monitor::bildschirm),
      eingebaut_(aufbau.eingebaut ? std::move(aufbau.eingebaut) : &Monitor::eingebautOnline),
      gammaAblage_(std::move(aufbau.gammaAblage)) {
    wiederholung_.setSingleShot(true);
    wiederholung_.setInterval(aufbau.wiederholung);
    // Only the displays still open are tried again. Passing a set, even an empty one, also avoids
    // the meaning of nullopt, which restores everything and ends the record.
    connect(&wiederholung_, &QTimer::timeout, this, [this] {
        const std::set<std::uint32_t> nochmals = offen_;
        stelleGammaWiederHer(nochmals);
    });
    // Comes last, as it already searches displays, sets ramps and may start the timer.
    holeAbgelegte();
}

Monitor::~Monitor() = default;

// Announcing only real changes matters here: the key handling answers `geaendert` by setting this
// state again and would otherwise go round without end.
void Monitor::setzeTastenFehler(const std::optional<QString>& fehler) {
    if (tastenFehler_ == fehler)
        return;
    tastenFehler_ = fehler;
    emit geaendert();
}

void Monitor::setzeTastenOhneFreigabe(bool ohne) {
    if (tastenOhneFreigabe_ == ohne)
        return;
    tastenOhneFreigabe_ = ohne;
    emit geaendert();
}

void Monitor::setzeAnzeigen(std::vector<Anzeige> neu) {
    if (anzeigen_ == neu)
        return;
    anzeigen_ = std::move(neu);
    emit geaendert();
}

// Works on a copy, so that a change without effect is not announced. `i` must be a valid index.
void Monitor::aendere(std::size_t i, const std::function<void(Anzeige&)>& aenderung) {
    Anzeige neu = anzeigen_[i];
    aenderung(neu);
    if (neu == anzeigen_[i])
        return;
    anzeigen_[i] = std::move(neu);
    emit geaendert();
}

std::optional<std::size_t> Monitor::index(std::uint32_t id) const {
    for (std::size_t i = 0; i < anzeigen_.size(); ++i)
        if (anzeigen_[i].id == id)
            return i;
    return std::nullopt;
}

// A display never set has 0, so its first reading stays valid until `setze` counts up to 1.
int Monitor::auftrag(std::uint32_t id) const {
    const auto it = auftrag_.find(id);
    return it == auftrag_.end() ? 0 : it->second;
}

void Monitor::aktualisiere() {
    const bool eingebaut = eingebaut_();
    if (eingebaut != mitEingebautem_) {
        mitEingebautem_ = eingebaut;
        emit geaendert();
    }
    std::vector<Anzeige> neu;
    std::vector<std::size_t> frisch;
    for (Anzeige& gefunden : finde_()) {
        const auto alt = std::find_if(anzeigen_.begin(), anzeigen_.end(), [&](const Anzeige& a) {
            // A known display keeps its entry with level, error and software state. The same id
            // with another `kennung` is a different display and starts afresh.
            return a.id == gefunden.id && a.kennung == gefunden.kennung;
        });
        if (alt != anzeigen_.end()) {
            neu.push_back(*alt);
        } else {
            neu.push_back(std::move(gefunden));
            frisch.push_back(neu.size() - 1);
        }
    }
    // The list has to be in place before `zeichneAuf`, which looks up the `kennung` of each
    // display in it.
    setzeAnzeigen(neu);
    for (std::size_t i : frisch)
        zeichneAuf(neu[i].id);
    const std::map<QString, int> merk = gemerkt();
    einlesen_.clear();
    for (std::size_t i : frisch) {
        const Anzeige& a = neu[i];
        std::optional<int> danach;
        // Displays that cannot be told apart get no remembered level, just as `merke` stores none
        // for them.
        if (a.eindeutig)
            if (const auto it = merk.find(a.kennung); it != merk.end())
                danach = it->second;
        einlesen_.push_back(liesEin(a.id, danach));
    }
}

// Only listens for changes; the first list needs its own call of `aktualisiere`. Screens that
// appear later are watched from then on, too.
void Monitor::folgeBildschirmen() {
    const auto beobachte = [this](QScreen* bildschirm) {
        connect(bildschirm, &QScreen::geometryChanged, this, &Monitor::aktualisiere);
    };
    for (QScreen* bildschirm : QGuiApplication::screens())
        beobachte(bildschirm);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, beobachte](QScreen* bildschirm) {
        beobachte(bildschirm);
        aktualisiere();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &Monitor::aktualisiere);
}

// Appends `arbeit` to the display's chain and returns the task that ends with it; chains of
// different displays do not wait for each other. `arbeit` must call `fertig` on every path, or
// everything queued behind it never starts.
std::shared_ptr<Aufgabe> Monitor::reihe(std::uint32_t id,
                                        std::function<void(std::function<void()> fertig)> arbeit) {
    auto neu = std::make_shared<Aufgabe>();
    const std::shared_ptr<Aufgabe> vorige = kette_[id];
    // The new task becomes the end of the chain before anything starts, so the next request queues
    // behind it.
    kette_[id] = neu;
    QPointer<Monitor> selbst(this);
    // Never at once: requests made in the same turn of the event loop must see each other's tokens.
    auto start = [selbst, neu, arbeit = std::move(arbeit)] {
        Hintergrund::spaeter(selbst, [selbst, neu, arbeit] {
            if (selbst)
                arbeit([neu] { neu->erfuelle(); });
        });
    };
    if (vorige)
        vorige->dann(std::move(start));
    else
        start();
    return neu;
}

// Reads the level of a new display and then applies the remembered one, if any. The returned task
// ends after both.
std::shared_ptr<Aufgabe> Monitor::liesEin(std::uint32_t id, std::optional<int> danach) {
    const int t = auftrag(id);
    QPointer<Monitor> selbst(this);
    struct Lesung {
        std::optional<DDC::Helligkeit> helligkeit;
        std::optional<QString> ohneRecht;
    };
    auto lesen = reihe(id, [selbst, id, t, ddc = ddc_](std::function<void()> fertig) {
        // The user has set a level since this reading was asked for; the reading would only
        // overwrite it with an old value.
        if (selbst->auftrag(id) != t) {
            fertig();
            return;
        }
        Hintergrund::fuehreAus<Lesung>(
            selbst, false,
            [ddc, id] {
                // Works on copies of the access functions and the id only, without touching the
                // model. Rights are asked about only after a failed read.
                Lesung l;
                l.helligkeit = ddc.liesHelligkeit(id);
                if (!l.helligkeit && ddc.gesperrt)
                    l.ohneRecht = ddc.gesperrt(id);
                return l;
            },
            [selbst, id, t, fertig](Lesung l) {
                // The display may have gone or moved in the list during the reading, so its index
                // is looked up anew.
                const auto i = selbst->index(id);
                if (selbst->auftrag(id) == t && i) {
                    selbst->aendere(*i, [&](Anzeige& a) {
                        // A maximum below 1 counts as no answer, which also protects the division
                        // below.
                        if (!l.helligkeit || l.helligkeit->hoechstwert < 1) {
                            a.software = true;
                            a.ohneRecht = l.ohneRecht;
                        } else {
                            a.hoechstwert = l.helligkeit->hoechstwert;
                            // Raw values become percent, rounded down: 45 of 80 gives 56.
                            a.wert = std::min(100, l.helligkeit->wert * 100 / l.helligkeit->hoechstwert);
                        }
                    });
                }
                fertig();
            });
    });
    auto gesamt = std::make_shared<Aufgabe>();
    lesen->dann([selbst, id, t, danach, gesamt] {
        // A remembered level comes after the first read; a change the user made meanwhile wins.
        if (selbst && danach && selbst->auftrag(id) == t) {
            // No task comes back when the display is dimmed by software or has gone; then there is
            // nothing to wait for.
            if (auto schreiben = selbst->setze(id, *danach)) {
                schreiben->dann([gesamt] { gesamt->erfuelle(); });
                return;
            }
        }
        gesamt->erfuelle();
    });
    return gesamt;
}

// Returns the task of a DDC write, or null when there is none to wait for: the display is unknown
// or is dimmed by software.
std::shared_ptr<Aufgabe> Monitor::setze(std::uint32_t id, int stufe) {
    const auto i = index(id);
    if (!i)
        return nullptr;
    stufe = std::clamp(stufe, 0, 100);
    if (anzeigen_[*i].software) {
        dunkleAb(*i, stufe, anzeigen_[*i].wert);
        return nullptr;
    }
    // Kept for the case that neither DDC nor dimming works; the shown level then returns to it.
    const int vorher = anzeigen_[*i].wert;
    aendere(*i, [&](Anzeige& a) { a.wert = stufe; });
    // Counting up makes queued readings and writes of this display obsolete. With 30, 40 and 50
    // set in quick succession, the first two find a newer number when their turn comes and end
    // without writing.
    const int n = ++auftrag_[id];
    // Percent of the display's own maximum, rounded down: 50 of 255 gives 127.
    const int roh = stufe * anzeigen_[*i].hoechstwert / 100;
    QPointer<Monitor> selbst(this);
    return reihe(id, [selbst, id, n, roh, stufe, vorher, ddc = ddc_](std::function<void()> fertig) {
        // A newer request exists: it writes, this one does not.
        if (selbst->auftrag(id) != n) {
            fertig();
            return;
        }
        Hintergrund::fuehreAus<bool>(
            selbst, false,
            [ddc, id, roh] { return ddc.schreibe && ddc.schreibe(id, DDC::setzen(helligkeitCode, roh)); },
            [selbst, id, n, stufe, vorher, fertig](bool geschrieben) {
                const auto j = selbst->index(id);
                if (selbst->auftrag(id) == n && j) {
                    if (geschrieben) {
                        selbst->aendere(*j, [](Anzeige& a) { a.fehler.reset(); });
                        selbst->merke(selbst->anzeigen_[*j], stufe);
                    } else {
                        // From here on `setze` takes the software branch for this display and no
                        // longer tries DDC.
                        selbst->aendere(*j, [](Anzeige& a) { a.software = true; });
                        selbst->dunkleAb(*j, stufe, vorher);
                    }
                }
                fertig();
            });
    });
}

// Sets `stufe` by scaling the ramps; `sonst` is the level to show if that fails.
void Monitor::dunkleAb(std::size_t i, int stufe, int sonst) {
    const std::uint32_t id = anzeigen_[i].id;
    const int s = std::clamp(stufe, 0, 100);
    std::optional<Farbtabellen::Tabelle> basis;
    // The factor applies to the originals, not to the ramps now in place. Otherwise dimming to 50
    // twice would give 0.575 times 0.575, about 0.33.
    if (const auto it = gesichert_.find(id); it != gesichert_.end()) {
        basis = it->second;
    } else if (tabellen_.lies) {
        basis = tabellen_.lies(id);
        const auto auf = aufgezeichnet_.find(id);
        if (basis && (auf == aufgezeichnet_.end() || !gleicheKurven(auf->second, *basis))) {
            // The record on disk does not hold these ramps yet: a crash after this step would leave the
            // display dimmed for good. The step waits for the record, the newest level winning.
            const auto [warte, neu] = ausstehend_.try_emplace(id, s, sonst);
            // A step already waiting takes the newer level but keeps its own `sonst`: the level
            // shown meanwhile has not reached the display and is no state to fall back to.
            if (!neu)
                warte->second.first = s;
            aendere(i, [&](Anzeige& a) { a.wert = s; });
            // The waiting entry must exist before this call. Without a record file,
            // `aufgezeichnet` runs within it and carries out the step at once.
            zeichneAuf(id, *basis);
            return;
        }
    }
    // Level 0 gives 0.15, 50 gives 0.575 and 100 gives 1, so the display never goes fully black.
    const float faktor = static_cast<float>(double(s) * 0.85 / 100.0 + 0.15);
    if (basis && tabellen_.setze && tabellen_.setze(id, basis->mal(faktor))) {
        // The originals are saved only after the first successful step and not replaced by later
        // ones, so the return for a forced end is also renewed only then.
        if (gesichert_.try_emplace(id, *basis).second) {
            kennungen_[id] = anzeigen_[i].kennung;
            legeAb();
        }
        // A new dimming replaces a restore still waiting for its next try.
        offen_.erase(id);
        aendere(i, [&](Anzeige& a) {
            a.wert = s;
            a.fehler.reset();
        });
        merke(anzeigen_[i], s);
    } else {
        aendere(i, [&](Anzeige& a) {
            a.wert = sonst;
            a.fehler = dimmenGescheitert;
        });
    }
}

std::map<QString, int> Monitor::gemerkt() const {
    std::map<QString, int> ergebnis;
    if (!einstellungen_)
        return ergebnis;
    const std::optional<QVariant> wert = einstellungen_->wert(merkSchluessel);
    if (!wert || wert->typeId() != QMetaType::QVariantMap)
        return ergebnis;
    const QVariantMap karte = wert->toMap();
    for (auto it = karte.begin(); it != karte.end(); ++it) {
        // Only whole numbers count, so a truth value or a text in the settings is skipped instead
        // of being converted. Clamping before the cast to int keeps huge values from wrapping; 250
        // becomes 100.
        switch (it.value().typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            ergebnis[it.key()] = int(std::clamp<qlonglong>(it.value().toLongLong(), 0, 100));
            break;
        default:
            break;
        }
    }
    return ergebnis;
}

// Writes the whole map back with one entry changed, so levels of displays not attached now
// survive.
void Monitor::merke(const Anzeige& anzeige, int stufe) {
    if (!anzeige.eindeutig || !einstellungen_)
        return;
    QVariantMap karte;
    for (const auto& [kennung, wert] : gemerkt())
        karte.insert(kennung, wert);
    karte.insert(anzeige.kennung, stufe);
    einstellungen_->setze(merkSchluessel, karte);
}

// Takes the ramps to record from the saved originals first, then from `jetzt`, and only then reads
// them from the display.
void Monitor::zeichneAuf(std::uint32_t id, std::optional<Farbtabellen::Tabelle> jetzt) {
    // A display still dimmed by us (or by a run before that is not put back yet) keeps the originals saved.
    if (const auto it = gesichert_.find(id); it != gesichert_.end())
        jetzt = it->second;
    else if (!jetzt && tabellen_.lies)
        jetzt = tabellen_.lies(id);
    if (!jetzt)
        return;
    // These ramps have already been handed over for writing; a step waiting for them goes on when
    // that writing reports back.
    if (const auto it = urspruenglich_.find(id);
        it != urspruenglich_.end() && gleicheKurven(it->second, *jetzt))
        return;
    urspruenglich_[id] = *jetzt;
    if (const auto i = index(id))
        urKennungen_[id] = anzeigen_[*i].kennung;
    schreibeAufzeichnung();
}

void Monitor::schreibeAufzeichnung() {
    // With no file to wait for, the record counts as written and waiting steps go on immediately.
    if (!gammaAblage_) {
        aufgezeichnet(urspruenglich_, true);
        return;
    }
    if (urspruenglich_.empty()) {
        Dateischreiber::geteilt().lege(*gammaAblage_, std::nullopt);
        return;
    }
    QJsonArray liste;
    for (const auto& [id, tabelle] : urspruenglich_) {
        QJsonObject eintrag;
        // A double holds every 32-bit id exactly.
        eintrag[QStringLiteral("id")] = double(id);
        eintrag[QStringLiteral("kennung")] = urKennungen_.count(id) ? urKennungen_.at(id) : QString();
        eintrag[QStringLiteral("rot")] = alsListe(tabelle.rot);
        eintrag[QStringLiteral("gruen")] = alsListe(tabelle.gruen);
        eintrag[QStringLiteral("blau")] = alsListe(tabelle.blau);
        liste.append(eintrag);
    }
    // Written behind, so the main thread never waits for the disk; what waits for it is told when it is
    // there.
    QPointer<Monitor> selbst(this);
    // The callback carries a copy of what was handed over, because `urspruenglich_` may have moved
    // on by the time it reports.
    Dateischreiber::geteilt().lege(
        *gammaAblage_,
        QJsonDocument(QJsonObject{{QStringLiteral("anzeigen"), liste}}).toJson(QJsonDocument::Compact),
        [selbst, inhalt = urspruenglich_](bool geschrieben) {
            // Hands the result over to the application's thread; `selbst` is looked at only there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [selbst, inhalt, geschrieben] {
                    if (selbst)
                        selbst->aufgezeichnet(inhalt, geschrieben);
                },
                Qt::QueuedConnection);
        });
}

void Monitor::aufgezeichnet(const std::map<std::uint32_t, Farbtabellen::Tabelle>& inhalt, bool geschrieben) {
    // A disk that refuses the record does not keep the user's display from dimming: the ramps still go
    // back at quit and at a forced end, only a crash could keep them.
    if (!geschrieben && gammaAblage_)
        Protokoll::einrichtung().fehler(
            QStringLiteral("Ursprüngliche Farbtabellen nicht abgelegt, abgedunkelt wird trotzdem: %1")
                .arg(pfadText(*gammaAblage_)));
    // Done after a failed write as well, since this is what lets the waiting steps through.
    for (const auto& [id, tabelle] : inhalt)
        aufgezeichnet_[id] = tabelle;
    // Collected first and carried out after the loop, because `dunkleAb` may itself add to or
    // remove from `ausstehend_`.
    std::vector<std::pair<std::uint32_t, std::pair<int, int>>> weiter;
    for (auto it = ausstehend_.begin(); it != ausstehend_.end();) {
        const auto auf = aufgezeichnet_.find(it->first);
        const auto ur = urspruenglich_.find(it->first);
        // Only the newest record asked for counts: the ramps may have changed again meanwhile.
        if (auf != aufgezeichnet_.end() && ur != urspruenglich_.end() &&
            gleicheKurven(auf->second, ur->second)) {
            weiter.emplace_back(*it);
            it = ausstehend_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [id, stufen] : weiter)
        if (const auto i = index(id))
            dunkleAb(*i, stufen.first, stufen.second);
}

// Puts the original ramps back on the displays in `nur`, or on all dimmed ones with nullopt. What
// fails keeps its saved originals and is tried again by the timer.
void Monitor::stelleGammaWiederHer(const std::optional<std::set<std::uint32_t>>& nur) {
    for (auto it = gesichert_.begin(); it != gesichert_.end();) {
        const std::uint32_t id = it->first;
        if (nur && !nur->count(id)) {
            ++it;
            continue;
        }
        const auto i = index(id);
        if (tabellen_.setze && tabellen_.setze(id, it->second)) {
            kennungen_.erase(id);
            offen_.erase(id);
            it = gesichert_.erase(it);
            // Clears only the message about the failed restore; another error stays.
            if (i && anzeigen_[*i].fehler == nichtZurueckgesetzt)
                aendere(*i, [](Anzeige& a) { a.fehler.reset(); });
        } else {
            offen_.insert(id);
            if (i)
                aendere(*i, [](Anzeige& a) { a.fehler = nichtZurueckgesetzt; });
            ++it;
        }
    }
    legeAb();
    // At quit every display has its ramps back: a record would only make the next start touch them.
    if (!nur && gesichert_.empty() && !urspruenglich_.empty()) {
        urspruenglich_.clear();
        aufgezeichnet_.clear();
        ausstehend_.clear();
        schreibeAufzeichnung();
    }
    // A running timer is left alone, so that repeated calls do not push the next try back. It
    // fires once and is started again here while something is open.
    if (!offen_.empty() && !wiederholung_.isActive())
        wiederholung_.start();
}

// Chooses the display a key press acts on; none means the key is not ours.
std::optional<std::uint32_t> Monitor::ziel(QPoint zeiger, bool control, bool andere) const {
    if (andere)
        return std::nullopt;
    // Only a stored false switches the keys off; a missing value compares unequal to false.
    if (einstellungen_ && einstellungen_->wahrheit(tastenSchluessel) == false)
        return std::nullopt;
    // The display under the pointer may be one we do not control, such as the built-in panel.
    std::optional<std::uint32_t> kandidat = bildschirmUnter_(zeiger);
    if (kandidat && !index(*kandidat))
        kandidat.reset();
    if (!mitEingebautem_)
        return kandidat;
    if (!control)
        return std::nullopt;
    // With the pointer on the built-in panel, a single external display is the only one that can
    // be meant; with two, the key does nothing.
    if (!kandidat && anzeigen_.size() == 1)
        return anzeigen_.front().id;
    return kandidat;
}

bool Monitor::taste(bool heller, QPoint zeiger, bool control, bool andere) {
    const auto d = ziel(zeiger, control, andere);
    const auto i = d ? index(*d) : std::nullopt;
    if (!i) {
        qCDebug(monitorProtokoll).noquote()
            << "Helligkeitstaste ohne Bildschirm unter" << zeiger.x() << zeiger.y()
            << (control ? "mit Strg" : "") << (andere ? "mit anderen Tasten" : "");
        return false;
    }
    // Levels move in sixteenths: 50 is step 8, one brighter is step 9, stored as 56. 56 rounds
    // back to step 9, so repeated presses neither stall nor skip.
    const long jetzt = std::lround(double(anzeigen_[*i].wert) * 16.0 / 100.0);
    // At either end the step stays, but the level is still set and reported, and the key counts as
    // handled.
    const long stufe = std::clamp(jetzt + (heller ? 1 : -1), 0L, 16L);
    const int wert = int(std::lround(double(stufe) * 100.0 / 16.0));
    // Copied beforehand, as `setze` announces changes and the list may be different afterwards.
    const QString name = anzeigen_[*i].name;
    setze(*d, wert);
    qCDebug(monitorProtokoll).noquote() << "Helligkeit" << name << "Stufe" << stufe << "von 16";
    if (melde)
        melde(Meldung(meldung::Helligkeit{name, int(stufe)}));
    return true;
}

std::vector<Anzeige> Monitor::anzeigen(const std::vector<Randr::Fund>& funde) {
    std::vector<Anzeige> liste;
    for (const Randr::Fund& f : funde) {
        const auto gleiche = std::count_if(funde.begin(), funde.end(),
                                           [&](const Randr::Fund& g) { return g.kennung == f.kennung; });
        Anzeige a;
        a.id = f.id;
        a.name = f.name;
        // Two finds sharing "X" with ids 65 and 66 become "X@65" and "X@66". When a twin is
        // attached, the first display thus changes its `kennung` too and is read anew.
        a.eindeutig = gleiche == 1;
        a.kennung = a.eindeutig ? f.kennung : f.kennung + QLatin1Char('@') + QString::number(f.id);
        liste.push_back(std::move(a));
    }
    return liste;
}

std::vector<Anzeige> Monitor::externe() {
    return anzeigen(Randr::externe());
}

std::optional<std::uint32_t> Monitor::bildschirm(QPoint unter) {
    return Randr::bildschirm(unter);
}

bool Monitor::eingebautOnline() {
    return Randr::eingebautOnline();
}

// Has to follow each change of `gesichert_`; with nothing dimmed, an empty return takes the place
// of the former one.
void Monitor::legeAb() const {
    // A forced end puts back the same ramps as the record on disk, without waiting for the next start.
    Aufraeumung::geteilt().hinterlege("Farbtabellen", tabellen_.rueckgabe && !gesichert_.empty()
                                                          ? tabellen_.rueckgabe(gesichert_)
                                                          : Aufraeumung::Rueckgabe());
}

// Puts back ramps that an earlier run left dimmed, using its record. A missing or unreadable file
// leaves everything as it is.
void Monitor::holeAbgelegte() {
    if (!gammaAblage_)
        return;
    QFile datei(QString::fromStdString(gammaAblage_->native()));
    if (!datei.open(QIODevice::ReadOnly))
        return;
    const QJsonArray liste =
        QJsonDocument::fromJson(datei.readAll()).object().value(QStringLiteral("anzeigen")).toArray();
    datei.close();
    // Asked directly, since `anzeigen_` is still empty during construction.
    const std::vector<Anzeige> jetzt = finde_();
    std::set<std::uint32_t> zurueck;
    for (const QJsonValue& wert : liste) {
        const QJsonObject eintrag = wert.toObject();
        const auto id = static_cast<std::uint32_t>(eintrag.value(QStringLiteral("id")).toDouble());
        const QString kennung = eintrag.value(QStringLiteral("kennung")).toString();
        const Farbtabellen::Tabelle basis{alsKurve(eintrag.value(QStringLiteral("rot"))),
                                          alsKurve(eintrag.value(QStringLiteral("gruen"))),
                                          alsKurve(eintrag.value(QStringLiteral("blau")))};
        // The id alone is not enough: it may belong to a different display by now.
        const bool da = std::any_of(jetzt.begin(), jetzt.end(),
                                    [&](const Anzeige& a) { return a.id == id && a.kennung == kennung; });
        // Only ramps still dimmed by us go back: after a new X server or someone else's change the
        // display's ramps are no longer ours to touch.
        const auto aktuell = da && tabellen_.lies ? tabellen_.lies(id) : std::nullopt;
        // Ramps as they were recorded need nothing: the display was seen, not dimmed.
        if (!aktuell || !abgedunkelt(*aktuell, basis) || gleicheKurven(*aktuell, basis))
            continue;
        // Entered as if this run had dimmed the display, so the usual restore with its retries
        // applies.
        gesichert_[id] = basis;
        kennungen_[id] = kennung;
        zurueck.insert(id);
    }
    if (!zurueck.empty()) {
        qCDebug(monitorProtokoll) << "Farbtabellen eines früheren Laufs zurückgesetzt:" << zurueck.size();
        stelleGammaWiederHer(zurueck);
    }
    // What could not be put back yet stays recorded as it is on disk; the rest of the old record goes, and
    // each display is recorded anew when it is first seen.
    urspruenglich_ = gesichert_;
    // Counts as recorded without waiting for the write, because the old file already holds these
    // ramps.
    aufgezeichnet_ = gesichert_;
    urKennungen_ = kennungen_;
    // After a complete restore the map is empty and the old record is dropped.
    schreibeAufzeichnung();
}

} // namespace zorvik
