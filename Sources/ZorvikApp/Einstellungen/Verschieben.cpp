#include "Einstellungen/Verschieben.hpp"

#include "Einstellungen/Anmeldung.hpp"
#include "Einstellungen/Updates.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QSaveFile>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <system_error>

namespace zorvik {

namespace {

[[noreturn]] void wirfErrno(int code) {
    throw std::system_error(code ? code : EIO, std::generic_category());
}

QString beschreibung(const std::exception& e) {
    if (const auto* s = dynamic_cast<const std::system_error*>(&e))
        return QString::fromLocal8Bit(s->code().message().c_str());
    return QString::fromLocal8Bit(e.what());
}

// A copy that would not fit: what it needs and what the disk has.
struct Platzmangel : std::system_error {
    Platzmangel(std::uintmax_t bedarf, std::uintmax_t frei)
        : std::system_error(ENOSPC, std::generic_category()), bedarf(bedarf), frei(frei) {}
    std::uintmax_t bedarf;
    std::uintmax_t frei;
};

int fehlerCode(const std::exception& e) {
    const auto* s = dynamic_cast<const std::system_error*>(&e);
    if (!s ||
        (s->code().category() != std::generic_category() && s->code().category() != std::system_category()))
        return 0;
    return s->code().value();
}

// What a folder holds, by relative path: the type, and for files the size and SHA-256, for links the target.
std::map<Pfad, QByteArray> inhalt(const Pfad& wurzel) {
    std::map<Pfad, QByteArray> karte;
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel); it != decltype(it)(); ++it) {
        const Pfad relativ = it->path().lexically_relative(wurzel);
        const auto status = it->symlink_status();
        if (std::filesystem::is_symlink(status)) {
            karte[relativ] =
                "l:" + QByteArray::fromStdString(std::filesystem::read_symlink(it->path()).native());
        } else if (std::filesystem::is_directory(status)) {
            karte[relativ] = "d";
        } else if (std::filesystem::is_regular_file(status)) {
            QFile f(QString::fromStdString(it->path().native()));
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error(f.errorString().toStdString());
            QCryptographicHash summe(QCryptographicHash::Sha256);
            summe.addData(&f);
            karte[relativ] = "f:" + QByteArray::number(static_cast<qint64>(it->file_size())) + ":" +
                             summe.result().toHex() + ":" +
                             QByteArray::number(static_cast<int>(status.permissions()));
        } else {
            karte[relativ] = "?";
        }
    }
    return karte;
}

QByteArray ersetzeExec(const QByteArray& eintrag, const QString& exec) {
    QByteArray neu;
    for (const QByteArray& zeile : eintrag.split('\n')) {
        if (zeile.startsWith("Exec=") || zeile.startsWith("Exec ="))
            neu += "Exec=" + exec.toUtf8();
        else
            neu += zeile;
        neu += '\n';
    }
    neu.chop(1);
    return neu;
}

void schreibeDatei(const Pfad& datei, const QByteArray& inhalt) {
    QSaveFile f(QString::fromStdString(datei.native()));
    if (!f.open(QIODevice::WriteOnly) || f.write(inhalt) != inhalt.size() || !f.commit())
        throw std::runtime_error(f.errorString().toStdString());
}

// Writes the entry only when its content changes: a start that finds it right leaves it alone.
void schreibeWennAnders(const Pfad& datei, const QByteArray& inhalt);

QByteArray liesDatei(const Pfad& datei) {
    QFile f(QString::fromStdString(datei.native()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void schreibeWennAnders(const Pfad& datei, const QByteArray& inhalt) {
    if (liesDatei(datei) != inhalt)
        schreibeDatei(datei, inhalt);
}

} // namespace

Pfad Verschieben::programme() {
    return Pfad(QFile::encodeName(QDir::homePath()).toStdString()) / "Applications";
}

bool Verschieben::imProgrammeOrdner(const Pfad& app, const Pfad& programme) {
    std::error_code fehler;
    const Pfad echt = std::filesystem::weakly_canonical(app, fehler);
    const Pfad ordner = std::filesystem::weakly_canonical(programme, fehler);
    const std::string vorne = ordner.native() + "/";
    return echt.native().compare(0, vorne.size(), vorne) == 0;
}

bool Verschieben::fragen(const std::optional<Pfad>& app, const QString& kennung) {
    return app && kennung == QLatin1String(releaseKennung) && !imProgrammeOrdner(ursprung(*app));
}

std::optional<Pfad> Verschieben::diskImage(const Pfad&) {
    return std::nullopt;
}

Pfad Verschieben::ursprung(const Pfad& app) {
    return app;
}

void Verschieben::kopiereOrdner(const Pfad& quelle, const Pfad& ziel) {
    std::error_code fehler;
    if (std::filesystem::exists(std::filesystem::symlink_status(ziel, fehler)))
        wirfErrno(EEXIST);
    // Room for the copy and a little for the folders' own blocks, before the first byte is written.
    pruefePlatz(ziel.parent_path(), groesse(quelle) + (std::uintmax_t(1) << 20));
    std::filesystem::create_directories(ziel.parent_path());
    std::filesystem::copy(quelle, ziel,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    // On the disk before the original goes: a power cut after the move finds a complete app.
    synchronisiereBaum(ziel);
}

std::uintmax_t Verschieben::groesse(const Pfad& wurzel) {
    std::uintmax_t summe = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel); it != decltype(it)(); ++it)
        if (it->is_regular_file() && !it->is_symlink())
            summe += it->file_size();
    return summe;
}

void Verschieben::pruefePlatz(const Pfad& ordner, std::uintmax_t bedarf) {
    Pfad pruef = ordner;
    std::error_code fehler;
    while (!pruef.empty() && !std::filesystem::exists(pruef, fehler) && pruef != pruef.parent_path())
        pruef = pruef.parent_path();
    const std::filesystem::space_info platz = std::filesystem::space(pruef, fehler);
    if (!fehler && platz.available < bedarf)
        throw Platzmangel(bedarf, platz.available);
}

bool Verschieben::zuWenigPlatz(const Pfad& ordner, const Pfad& app) {
    try {
        pruefePlatz(ordner, groesse(app));
        return false;
    } catch (const std::system_error& e) {
        return e.code().value() == ENOSPC;
    } catch (const std::exception&) {
        return false;
    }
}

QString Verschieben::fehlerText(const std::exception& e) {
    if (const auto* mangel = dynamic_cast<const Platzmangel*>(&e))
        return t(QStringLiteral("Nicht genug Speicherplatz: %@ nötig, %@ frei"),
                 {Groesse::text(std::int64_t(mangel->bedarf)), Groesse::text(std::int64_t(mangel->frei))});
    switch (fehlerCode(e)) {
    case ENOSPC:
    case EDQUOT:
        return t(QStringLiteral("Nicht genug Speicherplatz"));
    case EACCES:
    case EPERM:
    case EROFS:
        return t(QStringLiteral("Keine Schreibrechte"));
    case ENOENT:
        return t(QStringLiteral("Eine Datei der App fehlt"));
    case EIO:
        return t(QStringLiteral("Das Laufwerk meldet einen Lese- oder Schreibfehler"));
    case 0:
        break;
    default:
        return t(QStringLiteral("Dateifehler %@"), {QString::number(fehlerCode(e))});
    }
    // Our own texts, already in the user's language.
    return QString::fromUtf8(e.what());
}

void Verschieben::synchronisiere(const Pfad& pfad, bool ordner) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (ordner ? O_DIRECTORY : 0));
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), pfad.native());
    const int ergebnis = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (ergebnis != 0)
        throw std::system_error(code, std::generic_category(), pfad.native());
}

void Verschieben::synchronisiereBaum(const Pfad& wurzel) {
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel); it != decltype(it)(); ++it) {
        const auto status = it->symlink_status();
        if (std::filesystem::is_regular_file(status))
            synchronisiere(it->path(), false);
        else if (std::filesystem::is_directory(status))
            synchronisiere(it->path(), true);
    }
    synchronisiere(wurzel, true);
}

std::optional<QString> Verschieben::fassung(const Pfad& app) {
    const QByteArray eintrag = liesDatei(app / (std::string(releaseKennung) + ".desktop"));
    for (const QByteArray& zeile : eintrag.split('\n')) {
        const QByteArray z = zeile.trimmed();
        if (z.startsWith("X-AppImage-Version=")) {
            const QString wert = QString::fromUtf8(z.mid(int(sizeof("X-AppImage-Version=")) - 1)).trimmed();
            if (!wert.isEmpty())
                return wert;
        }
    }
    return std::nullopt;
}

std::optional<Verschieben::Fassungen> Verschieben::neuereInstalliert(const Pfad& app,
                                                                     const Verschiebeschicht& schicht) {
    const Pfad ziel = programme() / appName;
    if (!schicht.fassung || !schicht.vorhanden(ziel))
        return std::nullopt;
    const std::optional<QString> installiert = schicht.fassung(ziel);
    const std::optional<QString> eigene = schicht.fassung(schicht.ursprung(app));
    if (!installiert || !eigene || vergleicheFassungen(*installiert, *eigene) <= 0)
        return std::nullopt;
    return Fassungen{*installiert, *eigene};
}

void Verschieben::pruefeKopie(const Pfad& quelle, const Pfad& kopie) {
    if (inhalt(quelle) != inhalt(kopie))
        throw std::runtime_error(t(QStringLiteral("Die Kopie weicht vom Original ab")).toStdString());
}

void Verschieben::setzeEin(const Pfad& neu, const Pfad& ziel) {
    std::error_code fehler;
    const bool da = std::filesystem::exists(std::filesystem::symlink_status(ziel, fehler));
    const unsigned art = da ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, neu.c_str(), AT_FDCWD, ziel.c_str(), art) != 0)
        wirfErrno(errno);
    synchronisiere(ziel.parent_path(), true);
}

void Verschieben::schreibeVerweise(const Pfad& app) {
    const Pfad apprun = app / "AppRun";
    for (const auto& eintrag : std::filesystem::directory_iterator(app)) {
        const Pfad datei = eintrag.path();
        if (!eintrag.is_regular_file())
            continue;
        if (datei.extension() == ".desktop")
            schreibeWennAnders(
                datei, ersetzeExec(liesDatei(datei), Autostart::execWert(apprun) + QStringLiteral(" %U")));
        // Bus activation files take a shell-like command line: the same quoting without the value escapes.
        else if (datei.extension() == ".service")
            schreibeWennAnders(datei, ersetzeExec(liesDatei(datei), Autostart::befehl(apprun)));
    }
    Autostart::richteAus(Autostart::datei(), apprun);
}

void Verschieben::neustart(const Pfad& app, const std::optional<Pfad>& laufwerk, qint64 pid) {
    static const QString skript =
        QStringLiteral("while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done\n"
                       "exec \"$3/AppRun\"\n");
    const QStringList argumente{QStringLiteral("-c"),
                                skript,
                                QStringLiteral("zorvik-neustart"),
                                QString::number(pid),
                                laufwerk ? QString::fromStdString(laufwerk->native()) : QString(),
                                QFile::decodeName(QByteArray::fromStdString(app.native()))};
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), argumente))
        throw std::runtime_error(t(QStringLiteral("/bin/sh startet nicht")).toStdString());
}

Verschiebeschicht Verschiebeschicht::standard() {
    Verschiebeschicht s;
    s.schreibbar = [](const Pfad& ordner) {
        // A missing ~/Applications is made by the copy: its parent must then be writable.
        Pfad pruef = ordner;
        std::error_code fehler;
        while (!pruef.empty() && !std::filesystem::exists(pruef, fehler) && pruef != pruef.parent_path())
            pruef = pruef.parent_path();
        return ::access(pruef.c_str(), W_OK) == 0;
    };
    s.vorhanden = [](const Pfad& p) {
        std::error_code fehler;
        return std::filesystem::exists(std::filesystem::symlink_status(p, fehler));
    };
    s.kopiere = &Verschieben::kopiereOrdner;
    s.papierkorb = [](const Pfad& p) { SystemPapierkorb().wirf(p); };
    s.loesche = [](const Pfad& p) { std::filesystem::remove_all(p); };
    s.pruefe = &Verschieben::pruefeKopie;
    s.setzeEin = &Verschieben::setzeEin;
    s.bundleID = bundleKennung();
    s.laufwerk = &Verschieben::diskImage;
    s.ursprung = &Verschieben::ursprung;
    s.verweise = &Verschieben::schreibeVerweise;
    s.fassung = &Verschieben::fassung;
    s.neustart = [](const Pfad& app, const std::optional<Pfad>& laufwerk) {
        Verschieben::neustart(app, laufwerk, QCoreApplication::applicationPid());
    };
    s.beende = [] { beendeApp(); };
    return s;
}

std::optional<QString> Verschieben::fuehreAus(const Pfad& app, const Verschiebeschicht& schicht) {
    if (!schicht.bundleID || *schicht.bundleID != QLatin1String(releaseKennung))
        return QStringLiteral("Nicht verschoben: Entwicklungsbau");
    const Pfad quelle = schicht.ursprung(app);
    const std::optional<Pfad> laufwerk = schicht.laufwerk(quelle);
    const Pfad ordner = programme();
    if (!schicht.schreibbar(ordner))
        return t(QStringLiteral("Nicht verschoben: %@"),
                 {t(QStringLiteral("Keine Schreibrechte in ~/Applications"))});
    const Pfad ziel = ordner / appName;
    const Pfad ersatz = ordner / ersatzName;
    // Never onto itself, never into itself: the swap would trash the only copy, the copy would never end.
    if (imProgrammeOrdner(ziel, quelle) || imProgrammeOrdner(quelle, ziel) ||
        std::filesystem::weakly_canonical(quelle) == std::filesystem::weakly_canonical(ziel))
        return t(QStringLiteral("Nicht verschoben: %@"), {t(QStringLiteral("Die App liegt schon dort"))});
    const bool zielDa = schicht.vorhanden(ziel);

    // A newer app in ~/Applications stays: it starts in place of this copy, which stays where it is.
    if (const std::optional<Fassungen> neuere = neuereInstalliert(app, schicht)) {
        Protokoll::einrichtung().fehler(QStringLiteral("Neuere App bleibt: %1 installiert, %2 gestartet")
                                            .arg(neuere->installiert, neuere->eigene));
        try {
            schicht.neustart(ziel, laufwerk);
        } catch (const std::exception& e) {
            Protokoll::einrichtung().fehler(QStringLiteral("Neustart gescheitert: %1").arg(beschreibung(e)));
            return t(QStringLiteral("Zorvik %@ in ~/Applications startet nicht: %@"),
                     {neuere->installiert, fehlerText(e)});
        }
        schicht.beende();
        return std::nullopt;
    }

    bool kopiert = false;
    try {
        if (schicht.vorhanden(ersatz))
            schicht.papierkorb(ersatz);
        kopiert = true;
        schicht.kopiere(app, ersatz);
        schicht.pruefe(app, ersatz);
        schicht.setzeEin(ersatz, ziel);
    } catch (const std::exception& e) {
        Protokoll::einrichtung().fehler(QStringLiteral("Verschieben gescheitert: %1").arg(beschreibung(e)));
        // Only our own copy is there now: removed for good, never into the Trash of a disk that is full.
        try {
            if (kopiert && schicht.vorhanden(ersatz))
                (schicht.loesche ? schicht.loesche : schicht.papierkorb)(ersatz);
        } catch (const std::exception& weg) {
            Protokoll::einrichtung().fehler(
                QStringLiteral("Kopie nicht entfernt: %1").arg(beschreibung(weg)));
        }
        // A copy that runs into a full disk may end in a plain I/O error: the space tells.
        if (kopiert && fehlerCode(e) == EIO && zuWenigPlatz(ordner, app))
            return t(QStringLiteral("Nicht verschoben: %@"),
                     {fehlerText(std::system_error(ENOSPC, std::generic_category()))});
        return t(QStringLiteral("Nicht verschoben: %@"), {fehlerText(e)});
    }
    try {
        schicht.verweise(ziel);
    } catch (const std::exception& e) {
        Protokoll::einrichtung().fehler(QStringLiteral("Verweise nicht angepasst: %1").arg(beschreibung(e)));
    }
    if (zielDa) {
        try {
            schicht.papierkorb(ersatz);
        } catch (const std::exception& e) {
            Protokoll::einrichtung().fehler(
                QStringLiteral("Bisherige App nicht im Papierkorb: %1").arg(beschreibung(e)));
        }
    }
    if (!laufwerk) {
        try {
            schicht.papierkorb(quelle);
        } catch (const std::exception& e) {
            Protokoll::einrichtung().fehler(
                QStringLiteral("Altes Bündel nicht im Papierkorb: %1").arg(beschreibung(e)));
        }
    }
    try {
        schicht.neustart(ziel, laufwerk);
    } catch (const std::exception& e) {
        Protokoll::einrichtung().fehler(QStringLiteral("Neustart gescheitert: %1").arg(beschreibung(e)));
        return t(QStringLiteral("Kopiert nach %@, aber nicht neu gestartet: %@"),
                 {pfadText(ordner), fehlerText(e)});
    }
    schicht.beende();
    return std::nullopt;
}

} // namespace zorvik
