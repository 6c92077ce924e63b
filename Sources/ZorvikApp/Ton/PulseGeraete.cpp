#include "Ton/PulseGeraete.hpp"

#include <QFile>
#include <QFileInfo>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

namespace zorvik {

// ---- Processes ----

std::optional<std::pair<QString, std::int32_t>> leseProzess(std::int32_t pid) {
    const QString ordner = QStringLiteral("/proc/%1").arg(pid);
    QFile stat(ordner + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray zeile = stat.readAll();
    // "pid (comm) state ppid …": the name may hold blanks and parentheses, so read after the last one.
    const int schluss = zeile.lastIndexOf(')');
    if (schluss < 0)
        return std::nullopt;
    const QList<QByteArray> felder = zeile.mid(schluss + 2).split(' ');
    if (felder.size() < 2)
        return std::nullopt;
    bool ok = false;
    const int eltern = felder[1].toInt(&ok);
    if (!ok)
        return std::nullopt;
    QString programm = QFileInfo(QFile::symLinkTarget(ordner + QStringLiteral("/exe"))).fileName();
    if (programm.isEmpty()) {
        const int auf = zeile.indexOf('(');
        programm = QString::fromUtf8(zeile.mid(auf + 1, schluss - auf - 1));
    }
    return std::make_pair(programm, eltern);
}

std::optional<Anwendung> anwendungFuer(std::int32_t pid, const Prozessleser& lies) {
    auto eigener = lies(pid);
    if (!eigener)
        return std::nullopt;
    Anwendung anwendung{pid, eigener->first};
    std::int32_t eltern = eigener->second;
    for (int schritt = 0; schritt < 3 && eltern > 1; ++schritt) {
        const auto naechster = lies(eltern);
        if (!naechster || naechster->first != anwendung.programm)
            break;
        anwendung.pid = eltern;
        eltern = naechster->second;
    }
    return anwendung;
}

// ---- Devices and apps ----

namespace PulseGeraete {

QString symbolFuer(const PulseSenke& senke) {
    const auto e = [&](const char* schluessel) {
        return senke.eigenschaften.value(QString::fromLatin1(schluessel)).toLower();
    };
    const QString bus = e("device.bus");
    const QString form = e("device.form_factor");
    const QString profil = e("device.profile.name") + u' ' + e("zorvik.port");
    if (bus == QLatin1String("bluetooth"))
        return QStringLiteral("headphones");
    if (e("device.api") == QLatin1String("raop") || senke.name.startsWith(QLatin1String("raop")))
        return QStringLiteral("airplayaudio");
    if (form == QLatin1String("hdmi") || profil.contains(QLatin1String("hdmi")) ||
        profil.contains(QLatin1String("displayport")))
        return QStringLiteral("tv");
    if (bus == QLatin1String("usb"))
        return QStringLiteral("cable.connector");
    if (form == QLatin1String("internal") || bus == QLatin1String("pci"))
        return QStringLiteral("laptopcomputer");
    const QString klasse = e("device.class");
    if (klasse == QLatin1String("abstract") || klasse == QLatin1String("filter") || !senke.hardware)
        return QStringLiteral("waveform");
    return QStringLiteral("hifispeaker");
}

std::optional<Lesung<Ausgabegeraet>> ausgaben(Pulse& pulse) {
    const auto senken = pulse.senken();
    if (!senken)
        return std::nullopt;
    Lesung<Ausgabegeraet> lesung;
    for (const PulseSenke& s : *senken) {
        Ausgabegeraet g;
        g.id = s.index;
        g.uid = s.name;
        g.name = s.beschreibung.isEmpty() ? s.name : s.beschreibung;
        g.symbol = symbolFuer(s);
        if (!s.kanaele.empty()) {
            double summe = 0;
            for (const std::uint32_t k : s.kanaele)
                summe += double(k) / PA_VOLUME_NORM;
            g.lautstaerke = std::clamp(float(summe / double(s.kanaele.size())), 0.0f, 1.0f);
            g.kanaeleAbweichend = std::any_of(s.kanaele.begin(), s.kanaele.end(),
                                              [&](auto k) { return k != s.kanaele.front(); });
        }
        lesung.werte.push_back(std::move(g));
    }
    return lesung;
}

std::optional<std::uint32_t> standard(Pulse& pulse) {
    const auto name = pulse.standardSenke();
    if (!name || name->isEmpty())
        return std::nullopt;
    const auto senken = pulse.senken();
    if (!senken)
        return std::nullopt;
    for (const PulseSenke& s : *senken)
        if (s.name == *name)
            return s.index;
    return std::nullopt;
}

bool setzeStandard(Pulse& pulse, std::uint32_t id) {
    const auto s = pulse.senke(id);
    return s && pulse.setzeStandardSenke(s->name);
}

Lautstaerkesetzen setzeLautstaerke(Pulse& pulse, std::uint32_t id, float wert) {
    // The server sets every channel in one step: it takes the whole change or none of it.
    const auto s = pulse.senke(id);
    if (!s || s->kanaele.empty())
        return Lautstaerkesetzen::abgelehnt;
    const float geklemmt = std::clamp(wert, 0.0f, 1.0f);
    const auto roh = std::uint32_t(std::lround(double(geklemmt) * PA_VOLUME_NORM));
    return pulse.setzeSenkenLautstaerke(id, std::vector<std::uint32_t>(s->kanaele.size(), roh))
               ? Lautstaerkesetzen::gesetzt
               : Lautstaerkesetzen::abgelehnt;
}

std::optional<Lesung<Tonquelle>> apps(Pulse& pulse, std::int32_t ohne, const Prozessleser& lies,
                                      const std::function<bool(const PulseEingang&)>& geregelt) {
    const auto eingaenge = pulse.eingaenge();
    if (!eingaenge)
        return std::nullopt;
    std::vector<Tonquelle> quellen;
    for (const PulseEingang& e : *eingaenge) {
        if (e.angehalten && !(geregelt && geregelt(e)))
            continue;
        const std::int32_t pid = e.pid();
        if (pid != 0 && pid == ohne)
            continue;
        const std::optional<Anwendung> anwendung = pid ? anwendungFuer(pid, lies) : std::nullopt;
        const auto eigenschaft = [&](const char* name) {
            return e.eigenschaften.value(QString::fromLatin1(name));
        };
        // One row per app: its id, else its name together with its program (two apps of one
        // interpreter are two apps; the streams of one app are one).
        QString schluessel = eigenschaft(PA_PROP_APPLICATION_ID);
        QString programm = eigenschaft(PA_PROP_APPLICATION_PROCESS_BINARY);
        if (programm.isEmpty() && anwendung)
            programm = anwendung->programm;
        const QString appName = eigenschaft(PA_PROP_APPLICATION_NAME);
        if (schluessel.isEmpty() && !programm.isEmpty())
            schluessel = appName.isEmpty() || appName == programm ? programm : programm + u'/' + appName;
        if (schluessel.isEmpty())
            schluessel = QStringLiteral("pid-%1").arg(anwendung ? anwendung->pid : pid);
        auto it = std::find_if(quellen.begin(), quellen.end(),
                               [&](const Tonquelle& q) { return q.schluessel == schluessel; });
        if (it == quellen.end()) {
            Tonquelle q;
            q.schluessel = schluessel;
            q.name = eigenschaft(PA_PROP_APPLICATION_NAME);
            if (q.name.isEmpty())
                q.name = schluessel;
            q.pid = anwendung ? anwendung->pid : pid;
            q.symbol = eigenschaft(PA_PROP_APPLICATION_ICON_NAME);
            // Without an icon of its own the program's name may name one in the theme.
            if (q.symbol.isEmpty() && eigenschaft(PA_PROP_APPLICATION_ID).isEmpty())
                q.symbol = programm;
            quellen.push_back(std::move(q));
            it = std::prev(quellen.end());
        }
        it->prozesse.push_back(e.index);
    }
    // The server hands out its stream list as one snapshot: nothing is listed but unreadable.
    return Lesung<Tonquelle>(std::move(quellen));
}

} // namespace PulseGeraete

} // namespace zorvik
