/*
 * Keeps one grab of the brightness keys in step with the setting, the permission and the attached
 * displays, and turns the grabbed events into steps of the monitor model. `pruefe` decides about
 * the grab and may run at any time; `verbraucht` answers the events that arrive through it. Both
 * share `gehalten_`, which remembers the last press per direction so that repeats and the release
 * follow the answer its press got.
 */
#include "Monitor/Helligkeitstasten.hpp"

#include "Shell/Ablage.hpp"

#include <QPointer>

namespace zorvik {

const QString Helligkeitstasten::griffGescheitert =
    QStringLiteral("Helligkeitstasten nicht abfangbar: Ein anderes Programm belegt sie");
const QString Helligkeitstasten::ohneXServer =
    QStringLiteral("Helligkeitstasten nicht abfangbar: Kein X-Server erreichbar");
const QString Helligkeitstasten::ohneTasten =
    QStringLiteral("Helligkeitstasten nicht abfangbar: Die Tastaturbelegung hat keine Helligkeitstasten");

Helligkeitstasten::Helligkeitstasten(Monitor& monitor, std::shared_ptr<Einstellungen> einstellungen,
                                     Tastenzugang zugang, bool beobachten, std::function<QPoint()> zeiger,
                                     QObject* eltern)
    : QObject(eltern), monitor_(monitor), einstellungen_(std::move(einstellungen)),
      zugang_(std::move(zugang)), zeiger_(zeiger ? std::move(zeiger) : &Randr::zeiger) {
    // The model is only referenced here and keeps this function, so it may still call it after
    // this object is gone; the guarded pointer turns that into nothing.
    QPointer<Helligkeitstasten> selbst(this);
    monitor_.erlaubeTasten = [selbst] {
        if (!selbst)
            return;
        if (selbst->zugang_.frage)
            selbst->zugang_.frage();
        if (selbst->zugang_.einstellungen)
            selbst->zugang_.einstellungen();
    };
    // Checked once directly so that the key state is set from the start. Later checks come queued,
    // because `pruefe` itself changes the model and would otherwise be entered again from its own
    // setters.
    pruefe();
    // Attached and removed displays decide whether the keys are taken at all, a built-in panel which
    // combinations.
    if (beobachten)
        connect(&monitor_, &Monitor::geaendert, this, &Helligkeitstasten::pruefe, Qt::QueuedConnection);
}

Helligkeitstasten::~Helligkeitstasten() {
    if (griff_ && zugang_.schliesse)
        zugang_.schliesse(std::move(griff_));
}

void Helligkeitstasten::pruefe() {
    // Without settings, or with no value stored, the keys count as wanted.
    const bool gewollt =
        einstellungen_ ? einstellungen_->wahrheit(QStringLiteral("helligkeitstasten")).value_or(true) : true;
    // The permission is only asked for while the keys are wanted, so a switched-off setting is not
    // reported as a missing permission.
    const bool vertraut = gewollt && zugang_.vertraut && zugang_.vertraut();
    monitor_.setzeTastenOhneFreigabe(gewollt && !vertraut);
    const bool greifen = vertraut && !monitor_.anzeigen().empty();
    const bool nurMitControl = monitor_.mitEingebautem();
    if (griff_) {
        // Control-only is fixed when a grab is opened, so a built-in panel coming or going needs a
        // new one. A grab that has stopped running is replaced in the same pass.
        if (!greifen || nurMitControl != griffNurMitControl_ || !zugang_.laeuft || !zugang_.laeuft(*griff_)) {
            if (zugang_.schliesse)
                zugang_.schliesse(std::move(griff_));
            griff_.reset();
            gehalten_.clear();
        }
    }
    if (greifen && !griff_) {
        gehalten_.clear();
        QPointer<Helligkeitstasten> selbst(this);
        // No grab and no exception means another program holds the keys; a `Hindernis` brings its
        // own text instead. Either way `griff_` stays empty and the next check tries again.
        QString fehler = griffGescheitert;
        try {
            griff_ = zugang_.oeffne ? zugang_.oeffne(
                                          [selbst](const std::optional<Taste>& taste) {
                                              if (selbst)
                                                  selbst->verbraucht(taste);
                                          },
                                          nurMitControl)
                                    : nullptr;
        } catch (const Hindernis& hindernis) {
            griff_.reset();
            fehler = hindernis.text;
        }
        griffNurMitControl_ = nurMitControl;
        if (griff_)
            qCDebug(monitorProtokoll) << "Helligkeitstasten abgefangen" << (nurMitControl ? "mit Strg" : "");
        monitor_.setzeTastenFehler(griff_ ? std::nullopt : std::optional<QString>(fehler));
        return;
    }
    monitor_.setzeTastenFehler(std::nullopt);
}

bool Helligkeitstasten::verbraucht(const std::optional<Taste>& taste) {
    if (!taste) {
        gehalten_.clear();
        return false;
    }
    qCDebug(monitorProtokoll) << "Helligkeitstaste" << (taste->heller ? "heller" : "dunkler")
                              << (taste->gedrueckt ? "gedrückt" : "losgelassen")
                              << (taste->wiederholt ? "wiederholt" : "");
    // The release gets the answer of its press, whatever the modifiers are by now; one without a
    // remembered press is not ours.
    if (!taste->gedrueckt) {
        const auto it = gehalten_.find(taste->heller);
        if (it == gehalten_.end())
            return false;
        const bool war = it->second.verbraucht;
        gehalten_.erase(it);
        return war;
    }
    if (!taste->wiederholt) {
        const bool c = monitor_.taste(taste->heller, zeiger_(), taste->control, taste->andere);
        Taste gemerkt = *taste;
        gemerkt.wiederholt = false;
        gemerkt.verbraucht = c;
        gehalten_[taste->heller] = gemerkt;
        return c;
    }
    // A repeat counts only after a press the model took. Forgotten presses, as after a changed
    // keymap, do not go on stepping.
    const auto it = gehalten_.find(taste->heller);
    if (it == gehalten_.end() || !it->second.verbraucht)
        return false;
    // A held key steps once per repeat, with the modifiers of its first press.
    monitor_.taste(taste->heller, zeiger_(), it->second.control, it->second.andere);
    return true;
}

} // namespace zorvik
