/*
 * Finds the device node behind an external display and carries DDC messages over it. Each call
 * made through `ddc` first goes to `bus`, which lists the connectors and lets `zuordne` match
 * their EDID identities with those of the online outputs. Only a single match on both sides gives
 * a bus; otherwise the call fails without touching a device. `Geraet::system` then opens the node
 * for that one transfer and closes it again.
 */
#include "Monitor/I2C.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace zorvik::I2C {

namespace {

constexpr std::uint8_t ddcAdresse = 0x37;
constexpr char quellAdresse = char(0x51);

// A file that cannot be opened reads as empty, which callers take as not connected or as no
// identity.
QByteArray liesDatei(const Pfad& pfad) {
    QFile datei(QString::fromStdString(pfad.native()));
    if (!datei.open(QIODevice::ReadOnly))
        return {};
    return datei.readAll();
}

std::optional<QString> adapterVon(const Pfad& anschluss) {
    static const QRegularExpression muster(QStringLiteral("^i2c-[0-9]+$"));
    std::error_code fehler;
    // The error code keeps a connector without a "ddc" link from throwing. A link to something not
    // named like an adapter falls through to the child entries.
    const Pfad ziel = std::filesystem::read_symlink(anschluss / "ddc", fehler);
    if (!fehler) {
        const QString name = QString::fromStdString(ziel.filename().native());
        if (muster.match(name).hasMatch())
            return name;
    }
    // DisplayPort connectors carry their AUX channel's adapter as a child entry.
    QStringList kinder =
        QDir(QString::fromStdString(anschluss.native())).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    kinder.sort();
    for (const QString& kind : kinder)
        if (muster.match(kind).hasMatch())
            return kind;
    return std::nullopt;
}

// Closes the descriptor on every way out.
struct Offen {
    int fd = -1;
    ~Offen() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The descriptor goes into `offen` before the address is set, so it is closed even when the ioctl
// fails.
bool oeffne(Offen& offen, const Pfad& bus, std::uint8_t adresse) {
    offen.fd = ::open(bus.c_str(), O_RDWR | O_CLOEXEC);
    return offen.fd >= 0 && ::ioctl(offen.fd, I2C_SLAVE, static_cast<unsigned long>(adresse)) == 0;
}

} // namespace

// Only the start of the name counts: "eDP-1" is built in, "DP-1" is not.
bool eingebaut(const QString& anschluss) {
    for (const char* vorsilbe : {"eDP", "LVDS", "DSI"})
        if (anschluss.startsWith(QLatin1String(vorsilbe), Qt::CaseInsensitive))
            return true;
    return false;
}

std::optional<Identitaet> identitaet(const QByteArray& edid) {
    static const QByteArray kopf = QByteArray::fromHex("00ffffffffffff00");
    // The length check keeps the reads of bytes 8 to 11 below inside the array.
    if (edid.size() < 16 || !edid.startsWith(kopf))
        return std::nullopt;
    // Going through the unsigned byte keeps values from 0x80 on from being sign-extended into the
    // upper bits.
    const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(edid[i])); };
    // The vendor is stored high byte first, the product code low byte first: bytes 0x12 0x34 give
    // 0x1234 here, but 0x3412 as a product code.
    const std::uint32_t hersteller = b(8) << 8 | b(9);
    if (hersteller == 0)
        return std::nullopt;
    return Identitaet{hersteller, b(10) | b(11) << 8};
}

std::optional<std::size_t> zuordne(std::uint32_t id, const std::map<std::uint32_t, Identitaet>& bildschirme,
                                   const std::vector<std::optional<Identitaet>>& dienste) {
    const auto eigene = bildschirme.find(id);
    if (eigene == bildschirme.end())
        return std::nullopt;
    // The count includes the display itself, so 1 means unique. Two displays of the same model
    // cannot be told apart, and writing to the wrong one would be worse than having no bus.
    const auto gleiche = std::count_if(bildschirme.begin(), bildschirme.end(),
                                       [&](const auto& b) { return b.second == eigene->second; });
    if (gleiche != 1)
        return std::nullopt;
    std::optional<std::size_t> treffer;
    for (std::size_t i = 0; i < dienste.size(); ++i) {
        if (dienste[i] && *dienste[i] == eigene->second) {
            if (treffer)
                return std::nullopt;
            treffer = i;
        }
    }
    return treffer;
}

std::vector<Anschluss> anschluesse(const Pfad& sys, const Pfad& dev) {
    // "card1-HDMI-A-1" yields "HDMI-A-1"; entries without a connector part, such as "card1", do
    // not match.
    static const QRegularExpression muster(QStringLiteral("^card[0-9]+-(.+)$"));
    const Pfad drm = sys / "class/drm";
    QStringList namen =
        QDir(QString::fromStdString(drm.native())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    namen.sort();
    std::vector<Anschluss> ergebnis;
    for (const QString& eintrag : namen) {
        const auto treffer = muster.match(eintrag);
        if (!treffer.hasMatch() || eingebaut(treffer.captured(1)))
            continue;
        const Pfad ordner = drm / eintrag.toStdString();
        // The status ends with a line break, hence the trimming.
        if (liesDatei(ordner / "status").trimmed() != "connected")
            continue;
        const std::optional<QString> adapter = adapterVon(ordner);
        if (!adapter)
            continue;
        // A connector whose EDID gives no identity stays in the list; `zuordne` passes over it.
        ergebnis.push_back(
            {treffer.captured(1), dev / adapter->toStdString(), identitaet(liesDatei(ordner / "edid"))});
    }
    return ergebnis;
}

std::optional<Pfad> bus(std::uint32_t id, const Wege& wege) {
    const auto online = wege.online ? wege.online() : std::nullopt;
    if (!online)
        return std::nullopt;
    const std::vector<Anschluss> liste = anschluesse(wege.sys, wege.dev);
    // Built in the order of `liste`, so that the index found in one is valid in the other.
    std::vector<std::optional<Identitaet>> dienste;
    dienste.reserve(liste.size());
    for (const Anschluss& a : liste)
        dienste.push_back(a.identitaet);
    const auto index = zuordne(id, *online, dienste);
    if (!index)
        return std::nullopt;
    return liste[*index].bus;
}

Geraet Geraet::system() {
    Geraet g;
    g.schreibe = [](const Pfad& bus, std::uint8_t adresse, const QByteArray& daten) {
        Offen offen;
        if (!oeffne(offen, bus, adresse))
            return false;
        // A transfer cut short counts as failed, here as in `lies`.
        return ::write(offen.fd, daten.constData(), std::size_t(daten.size())) == daten.size();
    };
    g.lies = [](const Pfad& bus, std::uint8_t adresse, int laenge) -> std::optional<QByteArray> {
        Offen offen;
        if (!oeffne(offen, bus, adresse))
            return std::nullopt;
        QByteArray puffer(laenge, '\0');
        if (::read(offen.fd, puffer.data(), std::size_t(laenge)) != laenge)
            return std::nullopt;
        return puffer;
    };
    g.gesperrt = [](const Pfad& bus) {
        // A missing node is not a question of rights, and neither is a failure other than EACCES;
        // only a refusal is reported as locked.
        if (::access(bus.c_str(), F_OK) != 0)
            return false;
        return ::access(bus.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
    };
    return g;
}

DDC ddc(Wege wege) {
    // The functions below share one unchanging copy, which lives as long as the last of them.
    auto geteilt = std::make_shared<const Wege>(std::move(wege));
    DDC d;
    d.schreibe = [geteilt](std::uint32_t id, const QByteArray& nachricht) {
        const auto weg = bus(id, *geteilt);
        if (!weg || !geteilt->geraet.schreibe)
            return false;
        return geteilt->geraet.schreibe(*weg, ddcAdresse, quellAdresse + nachricht);
    };
    d.lies = [geteilt](std::uint32_t id) -> std::optional<QByteArray> {
        const auto weg = bus(id, *geteilt);
        if (!weg || !geteilt->geraet.lies)
            return std::nullopt;
        return geteilt->geraet.lies(*weg, ddcAdresse, 11);
    };
    d.warte = [](std::chrono::milliseconds dauer) { std::this_thread::sleep_for(dauer); };
    d.gesperrt = [geteilt](std::uint32_t id) -> std::optional<QString> {
        // Names the node for which rights are missing; a display without a bus gives none, as
        // there is nothing to grant.
        const auto weg = bus(id, *geteilt);
        if (weg && geteilt->geraet.gesperrt && geteilt->geraet.gesperrt(*weg))
            return QString::fromStdString(weg->native());
        return std::nullopt;
    };
    return d;
}

} // namespace zorvik::I2C
