#include "Ton/Ton.hpp"

#include "Shell/Ablage.hpp"
#include "Shell/Aufraeumung.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Sprache.hpp"
#include "Ton/PulseAbgriff.hpp"
#include "Ton/PulseGeraete.hpp"
#include "Ton/Regelbuch.hpp"
#include "Ton/Tonprotokoll.hpp"

#include <QCollator>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

#include <pulse/def.h>
#include <pulse/volume.h>

#include <unistd.h>

namespace zorvik {

namespace {

const QString tonJeApp = QStringLiteral("tonJeApp");
const QString nochNichtZurueck =
    QStringLiteral("Ton dieser App noch nicht zurückgesetzt, Zorvik versucht es weiter");

bool istGanzzahl(const QVariant& wert) {
    switch (wert.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

struct Gemerkt {
    int wert = 100;
    bool stumm = false;
    std::optional<QString> geraet;
};

// One app's remembered choice; a field of the wrong type reads as its default, and an entry that is
// not a dictionary as no entry, without costing the other apps theirs.
std::optional<Gemerkt> gemerktAus(const QVariant& eintrag) {
    if (eintrag.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap felder = eintrag.toMap();
    Gemerkt g;
    if (const QVariant w = felder.value(QStringLiteral("wert")); istGanzzahl(w))
        g.wert = w.toInt();
    if (const QVariant s = felder.value(QStringLiteral("stumm")); s.typeId() == QMetaType::Bool)
        g.stumm = s.toBool();
    if (const QVariant d = felder.value(QStringLiteral("geraet")); d.typeId() == QMetaType::QString)
        g.geraet = d.toString();
    return g;
}

// Rows by name as people read them ("App 2" before "App 10"), whatever order the server lists its
// streams in: a stream that ends and starts again gets a new place in the server's list, and a row that
// moved under the pointer would take a click meant for another app.
void ordneNachName(std::vector<AppTon>& apps) {
    QCollator vergleich;
    vergleich.setNumericMode(true);
    vergleich.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(), [&](const AppTon& a, const AppTon& b) {
        if (const int c = vergleich.compare(a.quelle.name, b.quelle.name); c != 0)
            return c < 0;
        return a.quelle.schluessel < b.quelle.schluessel;
    });
}

QVariantMap gespeicherte(const Einstellungen& einstellungen) {
    const auto wert = einstellungen.wert(tonJeApp);
    if (!wert || wert->typeId() != QMetaType::QVariantMap)
        return {};
    return wert->toMap();
}

// A choice stored before apps were told apart by their name as well was kept under the program alone
// ("paplay" for what is now "paplay/Music"): it still holds for the app until the app gets one of its own.
QString gemerkterSchluessel(const QVariantMap& gemerkt, const QString& schluessel) {
    if (gemerkt.contains(schluessel))
        return schluessel;
    const qsizetype strich = schluessel.indexOf(u'/');
    return strich > 0 ? schluessel.left(strich) : schluessel;
}

// The stored settings that only this app's streams start from: named after its id or its name, not after a
// media role that other apps share. Those of its streams playing now, and those its key names.
QStringList vorbereitungsnamen(const Pulse& pulse, const QString& schluessel,
                               const std::vector<std::uint32_t>& stroeme) {
    static const QString nachId = QStringLiteral("sink-input-by-application-id:");
    static const QString nachName = QStringLiteral("sink-input-by-application-name:");
    QStringList namen;
    for (const std::uint32_t index : stroeme)
        if (const auto e = pulse.eingang(index).eingang) {
            const QString name = e->wiederherstellung();
            if ((name.startsWith(nachId) || name.startsWith(nachName)) && !namen.contains(name))
                namen << name;
        }
    if (schluessel.startsWith(QLatin1String("pid-")))
        return namen;
    // The key is the app's id, or its program with its name after a slash, or the program alone when it
    // is its name too. Kept while it plays as well: its next start finds them unchanged.
    const qsizetype strich = schluessel.indexOf(u'/');
    const QStringList ausSchluessel = strich > 0 ? QStringList{nachName + schluessel.mid(strich + 1)}
                                                 : QStringList{nachId + schluessel, nachName + schluessel};
    for (const QString& name : ausSchluessel)
        if (!namen.contains(name))
            namen << name;
    return namen;
}

} // namespace

Ton::Ton(Tonsystem system, std::shared_ptr<Einstellungen> einstellungen, bool beobachten,
         Aufraeumung& aufraeumung, QObject* eltern)
    : QObject(eltern), system_(std::move(system)), einstellungen_(std::move(einstellungen)),
      aufraeumung_(aufraeumung) {
    nachholen_.setSingleShot(true);
    nachholen_.setInterval(1000);
    connect(&nachholen_, &QTimer::timeout, this, &Ton::stimmeAb);

    freigabe_ = system_.freigabe();
    aktualisiere();

    QPointer<Ton> selbst(this);
    if (beobachten) {
        const bool beobachtet = system_.beobachte([selbst] {
            if (selbst)
                QMetaObject::invokeMethod(selbst.data(), &Ton::aktualisiere, Qt::QueuedConnection);
        });
        if (!beobachtet) {
            beobachtungFehlt_ = true;
            aktualisiere();
        }
    }

    appsAb_ = system_.beobachteApps([selbst](bool vollstaendig) {
        if (!selbst)
            return;
        if (selbst->appsNichtBeobachtet_ == vollstaendig) {
            selbst->appsNichtBeobachtet_ = !vollstaendig;
            selbst->aktualisiere();
        }
        selbst->aktualisiereApps();
    });
    if (!appsAb_ && !appsNichtBeobachtet_) {
        appsNichtBeobachtet_ = true;
        aktualisiere();
    }
    aktualisiereApps();
}

Ton::~Ton() {
    beende();
}

template <class T> void Ton::setze(T& feld, T wert) {
    if (feld == wert)
        return;
    feld = std::move(wert);
    emit geaendert();
}

void Ton::aktualisiere() {
    QStringList meldungen;
    if (beobachtungFehlt_)
        meldungen << QStringLiteral("Änderungen an Geräten werden nicht beobachtet");
    if (appsNichtBeobachtet_)
        meldungen << QStringLiteral("Apps mit Ton werden nicht vollständig beobachtet");

    const auto lesung = system_.geraete();
    setze(geraeteLesbar_, lesung.has_value());
    if (lesung) {
        std::vector<Ausgabegeraet> neu = lesung->werte;
        // A device that cannot be read for a moment keeps its row.
        for (const Ausgabegeraet& alt : geraete_) {
            const bool unklar =
                std::find(lesung->unklar.begin(), lesung->unklar.end(), alt.id) != lesung->unklar.end();
            const bool gelesen = std::any_of(neu.begin(), neu.end(), [&](auto& g) { return g.id == alt.id; });
            if (unklar && !gelesen)
                neu.push_back(alt);
        }
        setze(geraete_, std::move(neu));
        if (!lesung->unklar.empty())
            meldungen << QStringLiteral("Geräteliste nicht vollständig lesbar");
    } else {
        meldungen << QStringLiteral("Geräteliste nicht lesbar");
    }
    setze(standard_, system_.standard());

    for (auto it = lauscher_.begin(); it != lauscher_.end();) {
        const auto geraet = std::find_if(geraete_.begin(), geraete_.end(),
                                         [&](const Ausgabegeraet& g) { return g.id == it->first; });
        if (geraet != geraete_.end() && geraet->lautstaerke) {
            ++it;
            continue;
        }
        if (it->second && !it->second())
            aufraeumung_.merke(QStringLiteral("Beobachter der Lautstärke"), it->second);
        it = lauscher_.erase(it);
    }
    QPointer<Ton> selbst(this);
    for (const Ausgabegeraet& g : geraete_) {
        if (!g.lautstaerke || lauscher_.count(g.id) || beendet_)
            continue;
        Abmeldung ab = system_.beobachteLautstaerke
                           ? system_.beobachteLautstaerke(g.id,
                                                          [selbst] {
                                                              if (selbst)
                                                                  selbst->aktualisiere();
                                                          })
                           : Abmeldung();
        if (ab)
            lauscher_.emplace(g.id, std::move(ab));
        else
            meldungen << t(QStringLiteral("Lautstärke von %@ wird nicht beobachtet"), {g.name});
    }
    for (const Ausgabegeraet& g : geraete_)
        if (g.kanaeleAbweichend)
            meldungen << t(QStringLiteral("Kanäle von %@ stehen auf verschiedener Lautstärke"), {g.name});

    setze(geraeteFehler_, meldungen);
    stimmeAb();
}

void Ton::aktualisiereApps() {
    const auto lesung = system_.apps();
    setze(appsLesbar_, lesung.has_value());
    if (!lesung) {
        setze(appsFehler_, std::optional<QString>(QStringLiteral("Apps mit Ton nicht lesbar")));
        stimmeAb();
        return;
    }
    setze(appsFehler_, lesung->unklar.empty()
                           ? std::optional<QString>()
                           : std::optional<QString>(QStringLiteral("Apps mit Ton nicht vollständig lesbar")));

    const QVariantMap gemerkt = gespeicherte(*einstellungen_);
    std::vector<AppTon> neu;
    for (const Tonquelle& quelle : lesung->werte) {
        AppTon app;
        app.quelle = quelle;
        const auto alt = std::find_if(apps_.begin(), apps_.end(), [&](const AppTon& a) {
            return a.quelle.schluessel == quelle.schluessel;
        });
        if (alt != apps_.end()) {
            // The live choice wins over the stored one.
            app.wert = alt->wert;
            app.stumm = alt->stumm;
            app.geraet = alt->geraet;
        } else if (const auto g =
                       gemerktAus(gemerkt.value(gemerkterSchluessel(gemerkt, quelle.schluessel)))) {
            app.wert = g->wert;
            app.stumm = g->stumm;
            app.geraet = g->geraet;
        }
        neu.push_back(std::move(app));
    }
    if (!lesung->unklar.empty()) {
        // An app that cannot be read for a moment keeps its row.
        for (const AppTon& alt : apps_)
            if (std::none_of(neu.begin(), neu.end(),
                             [&](const AppTon& a) { return a.quelle.schluessel == alt.quelle.schluessel; }))
                neu.push_back(alt);
    }
    ordneNachName(neu);
    setze(apps_, std::move(neu));
    stimmeAb();
}

std::optional<QString> Ton::ziel(const AppTon& app) const {
    if (app.geraet) {
        for (const Ausgabegeraet& g : geraete_)
            if (g.uid == *app.geraet)
                return g.uid;
    }
    for (const Ausgabegeraet& g : geraete_)
        if (standard_ && g.id == *standard_)
            return g.uid;
    return std::nullopt;
}

QString Ton::eigenesGeraet(const AppTon& app) const {
    if (app.geraet && std::any_of(geraete_.begin(), geraete_.end(),
                                  [&](const Ausgabegeraet& g) { return g.uid == *app.geraet; }))
        return *app.geraet;
    return {};
}

void Ton::baueAb(const QString& app, Laufend laufend) {
    const float faktor = laufend.verstaerkung ? laufend.verstaerkung->faktor() : 1.0f;
    if (!laufend.abgriff->beende())
        abzubauen_.push_back({app, std::move(laufend.abgriff), faktor, laufend.geraet});
}

void Ton::stimmeAb() {
    const std::optional<QString> punktVorher = punktHinweis();
    aufraeumung_.versuche();
    std::erase_if(abzubauen_, [](Haengend& h) { return h.abgriff->beende(); });
    if (beendet_) {
        // After quit only what hangs is retried; no rule is made or changed any more.
        if (punktHinweis() != punktVorher)
            emit geaendert();
        return;
    }

    const auto zeile = [this](const QString& app) {
        return std::find_if(apps_.begin(), apps_.end(),
                            [&](const AppTon& a) { return a.quelle.schluessel == app; });
    };
    for (auto it = abgriffe_.begin(); it != abgriffe_.end();) {
        const auto row = zeile(it->first);
        if (row != apps_.end() && !row->amStandard()) {
            ++it;
            continue;
        }
        Laufend laufend = std::move(it->second);
        const QString app = it->first;
        it = abgriffe_.erase(it);
        baueAb(app, std::move(laufend));
    }

    std::vector<AppTon> zeilen = apps_;
    for (AppTon& app : zeilen) {
        const QString& schluessel = app.quelle.schluessel;
        const auto haengt = [&] {
            return std::any_of(abzubauen_.begin(), abzubauen_.end(),
                               [&](const Haengend& h) { return h.app == schluessel; });
        };
        if (haengt()) {
            app.fehler = nochNichtZurueck;
            continue;
        }
        if (app.amStandard() || freigabe_ != Freigabe::erteilt) {
            app.fehler.reset();
            continue;
        }
        if (!ziel(app)) {
            app.fehler = QStringLiteral("Kein Ausgabegerät erreichbar");
            continue;
        }
        // Only a device of the app's own is a route; otherwise its sound stays where the user put it
        // and follows the default as it would without Zorvik.
        const QString geraet = eigenesGeraet(app);
        const auto laufend = abgriffe_.find(schluessel);
        // Streams that come or go are taken in or let go by the running rule; the others keep their
        // level and device. A rule made on an earlier server connection rules nothing any more.
        if (laufend != abgriffe_.end() && laufend->second.geraet == geraet &&
            laufend->second.abgriff->gilt() &&
            (laufend->second.prozesse == app.quelle.prozesse ||
             laufend->second.abgriff->passe(app.quelle.prozesse))) {
            laufend->second.prozesse = app.quelle.prozesse;
            laufend->second.verstaerkung->setze(app.faktor());
            app.fehler.reset();
            continue;
        }
        if (laufend != abgriffe_.end()) {
            Laufend alt = std::move(laufend->second);
            abgriffe_.erase(laufend);
            baueAb(schluessel, std::move(alt));
            if (haengt()) {
                app.fehler = nochNichtZurueck;
                continue;
            }
        }
        auto verstaerkung = std::make_shared<Verstaerkung>(app.faktor());
        try {
            std::unique_ptr<Abgriff> abgriff = system_.greifeAb(app.quelle.prozesse, geraet, verstaerkung);
            if (!abgriff)
                throw std::runtime_error("kein Abgriff");
            abgriffe_[schluessel] = Laufend{std::move(abgriff), verstaerkung, app.quelle.prozesse, geraet};
            app.fehler.reset();
        } catch (const Tonfehler& fehler) {
            app.fehler = fehler.text;
        } catch (...) {
            app.fehler = QStringLiteral("Ton dieser App nicht umleitbar");
        }
    }
    // A rule that could not be made is logged once, when its reason first shows on the row.
    for (const AppTon& app : zeilen) {
        if (!app.fehler || app.fehler == nochNichtZurueck)
            continue;
        const auto alt = zeile(app.quelle.schluessel);
        if (alt == apps_.end() || alt->fehler != app.fehler)
            tonProtokoll().info(
                QStringLiteral("Tonregel für %1 nicht gesetzt: %2").arg(app.quelle.name, *app.fehler));
    }
    setze(apps_, std::move(zeilen));

    if (!nachholen_.isActive() && (!abzubauen_.empty() || !aufraeumung_.ausstehend().isEmpty()))
        nachholen_.start();

    for (auto it = zuMerken_.begin(); it != zuMerken_.end();) {
        const auto row = zeile(*it);
        const bool haengt = std::any_of(abzubauen_.begin(), abzubauen_.end(),
                                        [&](const Haengend& h) { return h.app == *it; });
        if (row != apps_.end() && !row->fehler && !haengt && (row->amStandard() || abgriffe_.count(*it))) {
            merke(*row);
            it = zuMerken_.erase(it);
        } else {
            ++it;
        }
    }
    bereiteVor();
    if (punktHinweis() != punktVorher)
        emit geaendert();
}

void Ton::bereiteVor() {
    if (!system_.bereiteVor)
        return;
    std::vector<Vorbereitung> liste;
    if (!beendet_ && freigabe_ == Freigabe::erteilt) {
        // Apps remembered but not playing: their next stream starts at their level. While an app plays, its
        // rule holds its streams and keeps the stored setting at the user's value.
        const QVariantMap gemerkt = gespeicherte(*einstellungen_);
        for (auto it = gemerkt.begin(); it != gemerkt.end(); ++it) {
            const auto g = gemerktAus(it.value());
            if (!g || std::any_of(apps_.begin(), apps_.end(),
                                  [&](const AppTon& a) { return a.quelle.schluessel == it.key(); }))
                continue;
            const float faktor = g->stumm ? 0.0f : float(std::clamp(g->wert, 0, 100)) / 100.0f;
            if (faktor < 1)
                liste.push_back({it.key(), faktor, {}});
        }
    }
    system_.bereiteVor(liste);
}

void Ton::merke(const AppTon& app) {
    // Other apps' entries stay as they are, also those this version cannot read.
    QVariantMap alle = gespeicherte(*einstellungen_);
    if (app.amStandard()) {
        alle.remove(app.quelle.schluessel);
    } else {
        QVariantMap eintrag{{QStringLiteral("wert"), app.wert}, {QStringLiteral("stumm"), app.stumm}};
        if (app.geraet)
            eintrag.insert(QStringLiteral("geraet"), *app.geraet);
        alle.insert(app.quelle.schluessel, eintrag);
    }
    einstellungen_->setze(tonJeApp, alle);
}

void Ton::aendere(const QString& app, const std::function<void(AppTon&)>& aenderung) {
    auto zeilen = apps_;
    const auto row = std::find_if(zeilen.begin(), zeilen.end(),
                                  [&](const AppTon& a) { return a.quelle.schluessel == app; });
    if (row == zeilen.end())
        return;
    aenderung(*row);
    setze(apps_, std::move(zeilen));
    zuMerken_.insert(app);
    stimmeAb();
}

void Ton::setzeWert(const QString& app, int wert) {
    aendere(app, [wert](AppTon& a) { a.wert = std::clamp(wert, 0, 100); });
}

void Ton::schalteStumm(const QString& app) {
    aendere(app, [](AppTon& a) { a.stumm = !a.stumm; });
}

void Ton::waehleGeraet(const QString& app, const std::optional<QString>& uid) {
    aendere(app, [&uid](AppTon& a) { a.geraet = uid; });
}

void Ton::setzeLautstaerke(std::uint32_t geraet, float wert) {
    const auto it = std::find_if(geraete_.begin(), geraete_.end(),
                                 [&](const Ausgabegeraet& g) { return g.id == geraet; });
    if (it == geraete_.end())
        return;
    switch (system_.setzeLautstaerke(geraet, wert)) {
    case Lautstaerkesetzen::gesetzt: {
        auto neu = geraete_;
        auto& g = neu[std::size_t(it - geraete_.begin())];
        g.lautstaerke = wert;
        g.kanaeleAbweichend = false;
        setze(geraete_, std::move(neu));
        break;
    }
    case Lautstaerkesetzen::abgelehnt:
        break;
    case Lautstaerkesetzen::teilweise:
        aktualisiere();
        break;
    }
}

void Ton::waehleStandard(std::uint32_t geraet) {
    if (system_.setzeStandard(geraet))
        setze(standard_, std::optional<std::uint32_t>(geraet));
}

void Ton::reiterGeoeffnet() {
    aktualisiereApps();
    setze(freigabe_, system_.freigabe());
    if (freigabe_ != Freigabe::offen || gefragt_)
        return;
    gefragt_ = true;
    QPointer<Ton> selbst(this);
    system_.frageFreigabe([selbst](bool erteilt) {
        // The answer may come on any thread.
        if (!selbst)
            return;
        QMetaObject::invokeMethod(
            selbst.data(),
            [selbst, erteilt] {
                if (!selbst)
                    return;
                selbst->setze(selbst->freigabe_, erteilt ? Freigabe::erteilt : Freigabe::verweigert);
                selbst->stimmeAb();
            },
            Qt::QueuedConnection);
    });
}

std::optional<QString> Ton::appsHinweis() const {
    if (appsFehler_)
        return appsFehler_;
    if (apps_.empty())
        return QStringLiteral("Keine App spielt gerade Ton");
    return std::nullopt;
}

std::optional<QString> Ton::punktHinweis() const {
    QStringList schluessel;
    for (const auto& [app, laufend] : abgriffe_)
        schluessel << app;
    for (const Haengend& h : abzubauen_)
        schluessel << h.app;
    QStringList namen;
    for (const QString& app : schluessel) {
        const auto row = std::find_if(apps_.begin(), apps_.end(),
                                      [&](const AppTon& a) { return a.quelle.schluessel == app; });
        const QString name = row != apps_.end() ? row->quelle.name : app;
        if (!namen.contains(name))
            namen << name;
    }
    if (namen.isEmpty())
        return std::nullopt;
    QString liste = namen.last();
    if (namen.size() > 1)
        liste = t(QStringLiteral("%@ und %@"),
                  {namen.mid(0, namen.size() - 1).join(QStringLiteral(", ")), liste});
    return t(
        QStringLiteral("Zorvik regelt den Ton von %@ selbst. Das endet, sobald alle wieder auf voll, laut "
                       "und Standard stehen."),
        {liste});
}

void Ton::beende() {
    if (beendet_)
        return;
    beendet_ = true;
#ifndef ZORVIK_RELEASE
    // Development and test builds only: with "ZORVIK_HALTE_TONSCHRITT" set, the quit's sound step first
    // waits out the quit's time with events flowing, as a step that waits on the sound server would while
    // the display may go.
    if (qEnvironmentVariableIsSet("ZORVIK_HALTE_TONSCHRITT")) {
        tonProtokoll().info(QStringLiteral("Tonschritt gehalten"));
        QEventLoop schleife;
        QTimer takt;
        // Qt looks at its display connection whenever events are handled.
        takt.start(50);
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(
                               beendenFrist() - std::chrono::steady_clock::now()),
                           &schleife, &QEventLoop::quit);
        schleife.exec();
    }
#endif
    if (appsAb_) {
        if (!appsAb_())
            aufraeumung_.merke(QStringLiteral("Beobachter der Apps mit Ton"), appsAb_);
        appsAb_ = {};
    }
    nachholen_.stop();
    for (auto& [app, laufend] : abgriffe_)
        baueAb(app, std::move(laufend));
    abgriffe_.clear();
    std::erase_if(abzubauen_, [](Haengend& h) { return h.abgriff->beende(); });
    for (auto& [geraet, ab] : lauscher_)
        if (ab && !ab())
            aufraeumung_.merke(QStringLiteral("Beobachter der Lautstärke"), ab);
    lauscher_.clear();
    // New streams start as the user had them again, after the rules' own undoing was sent.
    bereiteVor();
    // What was sent to undo the rules should reach the server before the program ends.
    if (system_.leere)
        system_.leere();
}

Tonsystem Tonsystem::system(std::shared_ptr<Pulse> pulse, std::shared_ptr<Regelbuch> buch) {
    Tonsystem s;
    s.geraete = [pulse] { return PulseGeraete::ausgaben(*pulse); };
    s.standard = [pulse] { return PulseGeraete::standard(*pulse); };
    s.setzeStandard = [pulse](std::uint32_t id) { return PulseGeraete::setzeStandard(*pulse, id); };
    s.setzeLautstaerke = [pulse](std::uint32_t id, float wert) {
        return PulseGeraete::setzeLautstaerke(*pulse, id, wert);
    };
    if (!buch)
        buch = std::make_shared<Regelbuch>(QString());
    s.apps = [pulse, buch] {
        return PulseGeraete::apps(
            *pulse, std::int32_t(::getpid()), leseProzess,
            [&buch](const PulseEingang& e) { return buch->haelt(e.index, e.pid(), e.programm()); });
    };
    s.greifeAb = [pulse, buch](const std::vector<std::uint32_t>& stroeme, const QString& geraet,
                               std::shared_ptr<Verstaerkung> verstaerkung) -> std::unique_ptr<Abgriff> {
        return std::make_unique<PulseAbgriff>(pulse, buch, stroeme, geraet, std::move(verstaerkung));
    };
    // A client of the session's sound server needs no permission to change its streams.
    s.freigabe = [] { return Freigabe::erteilt; };
    s.frageFreigabe = [](std::function<void(bool)> antwort) { antwort(true); };
    s.beobachteLautstaerke = [pulse](std::uint32_t id, std::function<void()> aktion) {
        return pulse->melde(Pulse::Anlass::lautstaerke, id, std::move(aktion));
    };
    // The app list is watched completely exactly while the server connection stands.
    s.beobachteApps = [pulse](std::function<void(bool)> geaendert) {
        std::weak_ptr<Pulse> schwach = pulse;
        Abmeldung ab = pulse->melde(Pulse::Anlass::apps, 0, [schwach, geaendert] {
            if (const auto p = schwach.lock())
                geaendert(p->verbunden());
        });
        if (!pulse->verbunden())
            geaendert(false);
        return ab;
    };
    // What the app's new streams start at is stored on the server under their setting's name, kept in the
    // book with what it held before, so the quit, a forced end or the next start gives that back.
    // By name: the level, and the record's key (one of this run: an earlier run's record of the same name
    // is struck when its undoing is answered).
    struct Vorbereitet {
        float faktor;
        QString kennung;
        bool operator==(const Vorbereitet&) const = default;
    };
    auto vorbereitet = std::make_shared<std::map<QString, Vorbereitet>>(); // main thread
    s.bereiteVor = [pulse, buch, vorbereitet](const std::vector<Vorbereitung>& apps) {
        if (!pulse->verbunden())
            return;
        std::map<QString, float> namen;
        for (const Vorbereitung& a : apps)
            for (const QString& name : vorbereitungsnamen(*pulse, a.schluessel, a.prozesse)) {
                const auto [it, neu] = namen.emplace(name, a.faktor);
                if (!neu)
                    it->second = std::min(it->second, a.faktor);
            }
        if (namen.size() == vorbereitet->size() &&
            std::all_of(namen.begin(), namen.end(), [&](const auto& paar) {
                const auto it = vorbereitet->find(paar.first);
                return it != vorbereitet->end() && it->second.faktor == paar.second;
            }))
            return;
        Pulse* p = pulse.get();
        std::map<QString, Vorbereitet> neu;
        for (const auto& [name, alt] : *vorbereitet)
            if (!namen.count(name))
                p->imAblauf([p, buch, name, kennung = alt.kennung] {
                    p->bereiteVor(name, std::nullopt, std::nullopt, [buch, kennung](int fehler) {
                        // Kept for the next start when the server did not take it back.
                        if (!fehler)
                            buch->streiche(kennung);
                    });
                });
        for (const auto& [name, faktor] : namen) {
            const auto alt = vorbereitet->find(name);
            const QString kennung =
                alt != vorbereitet->end()
                    ? alt->second.kennung
                    : QStringLiteral("vorbereitet ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            neu[name] = {faktor, kennung};
            if (alt != vorbereitet->end() && alt->second.faktor == faktor)
                continue;
            p->imAblauf([p, buch, name, faktor, kennung] {
                if (p->aufPipeWire())
                    return;
                // What the setting held before any rule of this run or of one not undone yet.
                std::optional<PulseEintrag> vorher;
                if (const auto gehalten = p->gehalten(name)) {
                    vorher = *gehalten;
                } else {
                    const auto frueher = buch->gleichnamig(name);
                    const auto lesbar =
                        std::find_if(frueher.begin(), frueher.end(),
                                     [](const Regelbuch::Strom& s) { return s.eintraegeLesbar; });
                    if (lesbar != frueher.end()) {
                        vorher = lesbar->eintrag;
                    } else if (const auto eintraege = p->eintraege()) {
                        if (const auto it = eintraege->find(name); it != eintraege->end())
                            vorher = it->second;
                    } else {
                        return; // the server keeps no stored settings
                    }
                }
                const std::vector<std::uint32_t> eigene = vorher && !vorher->kanaele.empty()
                                                              ? vorher->kanaele
                                                              : std::vector<std::uint32_t>{PA_VOLUME_NORM};
                PulseEintrag stufe{
                    name, vorher && !vorher->kanaele.empty() ? vorher->kanalkarte : QStringLiteral("mono"),
                    PulseAbgriff::mal(eigene, faktor), vorher ? vorher->geraet : QString(),
                    vorher && vorher->stumm};
                Regelbuch::Strom s;
                s.index = PA_INVALID_INDEX;
                s.name = name;
                s.eintraegeLesbar = true;
                s.eintrag = vorher;
                s.kanaele = eigene;
                s.gesetzt = stufe.kanaele;
                buch->trageEin(kennung, {s});
                p->bereiteVor(name, stufe, vorher);
            });
        }
        *vorbereitet = std::move(neu);
    };
    // On the quit's clock: the rest of its time, whatever the steps before took.
    s.leere = [pulse] {
        pulse->leere(std::max(
            std::chrono::milliseconds(0),
            std::chrono::ceil<std::chrono::milliseconds>(beendenFrist() - std::chrono::steady_clock::now())));
    };
    s.beobachte = [pulse](std::function<void()> aktion) {
        pulse->melde(Pulse::Anlass::geraete, 0, std::move(aktion));
        return true;
    };
    return s;
}

} // namespace zorvik
