#include "Ton/Regelbuch.hpp"

#include "Shell/Aufraeumung.hpp"
#include "Shell/Dateischreiber.hpp"
#include "Ton/Rueckstellung.hpp"
#include "Ton/Tonprotokoll.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace zorvik {

namespace {

QJsonArray zahlen(const std::vector<std::uint32_t>& werte) {
    QJsonArray a;
    for (const std::uint32_t w : werte)
        a.append(qint64(w));
    return a;
}

std::vector<std::uint32_t> zahlenAus(const QJsonValue& wert) {
    std::vector<std::uint32_t> werte;
    for (const QJsonValue& w : wert.toArray())
        werte.push_back(std::uint32_t(w.toInteger()));
    return werte;
}

} // namespace

Regelbuch::Regelbuch(QString datei) : datei_(std::move(datei)) {
    if (datei_.isEmpty())
        return;
    QFile f(datei_);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject regeln = QJsonDocument::fromJson(f.readAll()).object();
    const auto text = [](const QJsonObject& o, const char* k) {
        return o.value(QLatin1String(k)).toString();
    };
    for (auto it = regeln.begin(); it != regeln.end(); ++it) {
        std::vector<Strom> stroeme;
        for (const QJsonValue& wert : it.value().toArray()) {
            const QJsonObject o = wert.toObject();
            Strom s;
            s.index = std::uint32_t(o.value(QStringLiteral("index")).toInteger());
            s.pid = std::int32_t(o.value(QStringLiteral("pid")).toInteger());
            s.programm = text(o, "programm");
            s.kanaele = zahlenAus(o.value(QStringLiteral("kanaele")));
            s.senke = text(o, "senke");
            s.umgeleitet = o.value(QStringLiteral("umgeleitet")).toBool();
            s.name = text(o, "name");
            s.eintraegeLesbar = o.value(QStringLiteral("lesbar")).toBool();
            s.gesetzt = zahlenAus(o.value(QStringLiteral("gesetzt")));
            s.gesetztAuf = text(o, "gesetztAuf");
            if (const QJsonValue stumm = o.value(QStringLiteral("stumm")); stumm.isBool())
                s.stumm = stumm.toBool();
            s.folgt = o.value(QStringLiteral("folgt")).toBool();
            if (const QJsonObject e = o.value(QStringLiteral("eintrag")).toObject(); !e.isEmpty())
                s.eintrag = PulseEintrag{text(e, "name"), text(e, "kanalkarte"),
                                         zahlenAus(e.value(QStringLiteral("kanaele"))), text(e, "geraet"),
                                         e.value(QStringLiteral("stumm")).toBool()};
            stroeme.push_back(std::move(s));
        }
        regeln_.emplace(it.key(), std::move(stroeme));
    }
    hinterlege();
}

void Regelbuch::trageEin(const QString& kennung, const std::vector<Strom>& stroeme) {
    std::lock_guard lock(sperre_);
    regeln_[kennung] = stroeme;
    schreibe();
    hinterlege();
}

void Regelbuch::streiche(const QString& kennung) {
    std::lock_guard lock(sperre_);
    const auto it = regeln_.find(kennung);
    if (it == regeln_.end())
        return;
    // The server's report of the streams put back may still be on its way: a rule made right after
    // takes their own state from here.
    for (const Strom& s : it->second)
        zuletzt_.push_back({s, std::chrono::steady_clock::now()});
    regeln_.erase(it);
    schreibe();
    hinterlege();
}

void Regelbuch::hinterlege() const {
    // Only a book on disk stands for rules on the session's server.
    if (datei_.isEmpty())
        return;
    std::vector<Strom> alle;
    for (const auto& [kennung, stroeme] : regeln_)
        alle.insert(alle.end(), stroeme.begin(), stroeme.end());
    Aufraeumung::Rueckgabe rueckgabe;
    if (!alle.empty())
        rueckgabe = [alle, datei = datei_.toStdString()](std::chrono::steady_clock::time_point bis) {
            if (!stelleSelbstZurueck(alle, bis))
                return false;
            // Nothing left for the next start to undo; a record still on its way to the disk gives way.
            ::unlink(datei.c_str());
            Dateischreiber::geteilt().lege(Pfad(datei), std::nullopt);
            return true;
        };
    Aufraeumung::geteilt().hinterlege("Tonregeln " + datei_.toStdString(), std::move(rueckgabe));
}

std::optional<Regelbuch::Strom> Regelbuch::frueher(std::uint32_t index, std::int32_t pid,
                                                   const QString& programm) const {
    std::lock_guard lock(sperre_);
    const auto passt = [&](const Strom& s) {
        return s.index == index && s.pid == pid && s.programm == programm;
    };
    for (const auto& [kennung, stroeme] : regeln_)
        for (const Strom& s : stroeme)
            if (passt(s))
                return s;
    const auto grenze = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    for (auto it = zuletzt_.rbegin(); it != zuletzt_.rend(); ++it)
        if (it->second > grenze && passt(it->first))
            return it->first;
    return std::nullopt;
}

bool Regelbuch::haelt(std::uint32_t index, std::int32_t pid, const QString& programm) const {
    std::lock_guard lock(sperre_);
    for (const auto& [kennung, stroeme] : regeln_)
        for (const Strom& s : stroeme)
            if (s.index == index && s.pid == pid && s.programm == programm)
                return true;
    return false;
}

std::vector<Regelbuch::Strom> Regelbuch::gleichnamig(const QString& name) const {
    std::lock_guard lock(sperre_);
    std::vector<Strom> gefunden;
    if (name.isEmpty())
        return gefunden;
    for (const auto& [kennung, stroeme] : regeln_)
        for (const Strom& s : stroeme)
            if (s.name == name)
                gefunden.push_back(s);
    const auto grenze = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    for (auto it = zuletzt_.rbegin(); it != zuletzt_.rend(); ++it)
        if (it->second > grenze && it->first.name == name)
            gefunden.push_back(it->first);
    return gefunden;
}

void Regelbuch::stelleWiederHer(const std::shared_ptr<Regelbuch>& buch, const std::shared_ptr<Pulse>& pulse) {
    // On the loop thread before any rule of this run is sent: undone after a new rule, the old record
    // would put the stream back under the new rule's feet.
    Pulse* roh = pulse.get();
    pulse->zuerst([roh, buch] {
        std::map<QString, std::vector<Strom>> regeln;
        {
            std::lock_guard lock(buch->sperre_);
            regeln = buch->regeln_;
        }
        for (const auto& [kennung, stroeme] : regeln) {
            tonProtokoll().info(QStringLiteral("Tonregel eines früheren Laufs wird zurückgesetzt (%1 Ströme)")
                                    .arg(stroeme.size()));
            stelleZurueck(*roh, stroeme, [buch, kennung](bool ok) {
                if (ok)
                    buch->streiche(kennung);
            });
        }
    });
}

void Regelbuch::schreibe() {
    std::erase_if(zuletzt_, [](const auto& z) {
        return z.second < std::chrono::steady_clock::now() - std::chrono::seconds(2);
    });
    if (datei_.isEmpty())
        return;
    // Called on the sound server's loop thread with its lock held, and the GUI thread takes that lock for
    // every volume step: the file goes to the writer thread, the newest record winning, so a stalled disk
    // holds up no step. A crash before it lands is still undone from the cleanup registry's copy; only a
    // kill in that moment leaves the streams to the user.
    const Pfad ort(QFile::encodeName(datei_).toStdString());
    if (regeln_.empty()) {
        Dateischreiber::geteilt().lege(ort, std::nullopt);
        return;
    }
    QJsonObject regeln;
    for (const auto& [kennung, stroeme] : regeln_) {
        QJsonArray liste;
        for (const Strom& s : stroeme) {
            QJsonObject o{{QStringLiteral("index"), qint64(s.index)},
                          {QStringLiteral("pid"), s.pid},
                          {QStringLiteral("programm"), s.programm},
                          {QStringLiteral("kanaele"), zahlen(s.kanaele)},
                          {QStringLiteral("senke"), s.senke},
                          {QStringLiteral("umgeleitet"), s.umgeleitet},
                          {QStringLiteral("name"), s.name},
                          {QStringLiteral("lesbar"), s.eintraegeLesbar},
                          {QStringLiteral("gesetzt"), zahlen(s.gesetzt)},
                          {QStringLiteral("gesetztAuf"), s.gesetztAuf},
                          {QStringLiteral("folgt"), s.folgt}};
            if (s.stumm)
                o.insert(QStringLiteral("stumm"), *s.stumm);
            if (s.eintrag)
                o.insert(QStringLiteral("eintrag"),
                         QJsonObject{{QStringLiteral("name"), s.eintrag->name},
                                     {QStringLiteral("kanalkarte"), s.eintrag->kanalkarte},
                                     {QStringLiteral("kanaele"), zahlen(s.eintrag->kanaele)},
                                     {QStringLiteral("geraet"), s.eintrag->geraet},
                                     {QStringLiteral("stumm"), s.eintrag->stumm}});
            liste.append(o);
        }
        regeln.insert(kennung, liste);
    }
    Dateischreiber::geteilt().lege(ort, QJsonDocument(regeln).toJson());
}

} // namespace zorvik
