/*
 * Moves the app folder into ~/Applications and starts it from there. ziehUm does the file work: it
 * copies under a work name, compares the copy with the source, renames it into place and then
 * clears away what it replaced. startNeu turns the result into a text for the user, or starts the
 * app at its new place and quits this one. fuehreAus runs both in a row; fuehreAusImHintergrund
 * runs the first on a worker and the second on the main thread. The steps are reached through the
 * functions in Verschiebeschicht, which standard() binds to the ones here. Failed steps throw, and
 * fehlerText words the exception.
 */
#include "Installation/Verschieben.hpp"

#include "Installation/Anmeldung.hpp"
#include "Installation/Updates.hpp"
#include "Sitzung/Eintrag.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QThreadPool>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace zorvik {

namespace {

// A code of 0 becomes EIO, because fehlerCode uses 0 for "no system error" and the failure would
// otherwise lose its wording.
[[noreturn]] void wirfErrno(int code) {
    throw std::system_error(code ? code : EIO, std::generic_category());
}

// For the log: a system error gives the message of its code alone, without the path or context
// that what() may add.
QString beschreibung(const std::exception& e) {
    if (const auto* s = dynamic_cast<const std::system_error*>(&e))
        return QString::fromLocal8Bit(s->code().message().c_str());
    return QString::fromLocal8Bit(e.what());
}

// A copy that would not fit: what it needs and what the disk has.
struct Platzmangel : std::system_error {
    // Carries ENOSPC, so code that looks at the error code alone still sees a full disk;
    // fehlerText asks for this type first to name both amounts.
    Platzmangel(std::uintmax_t bedarf, std::uintmax_t frei)
        : std::system_error(ENOSPC, std::generic_category()), bedarf(bedarf), frei(frei) {}
    std::uintmax_t bedarf;
    std::uintmax_t frei;
};

// A copy whose content differs from its source; the text is made where it is shown.
struct Abweichung : std::runtime_error {
    Abweichung() : std::runtime_error("Die Kopie weicht vom Original ab") {}
};

// The errno value behind an exception, or 0 when there is none. Codes of other categories count as
// none, since their numbers do not mean errno values.
int fehlerCode(const std::exception& e) {
    const auto* s = dynamic_cast<const std::system_error*>(&e);
    if (!s ||
        (s->code().category() != std::generic_category() && s->code().category() != std::system_category()))
        return 0;
    return s->code().value();
}

// One MiB: the buffer for hashing and for copying, and so also the largest step in which progress
// is reported.
constexpr qint64 block = 1 << 20;

// What a folder holds, by relative path: the type, and for files the size and SHA-256, for links the target.
std::map<Pfad, QByteArray> inhalt(const Pfad& wurzel, const Verschiebeschicht::Melde& melde) {
    std::map<Pfad, QByteArray> karte;
    // The iterator does not descend into linked folders, so each entry is listed once under the
    // folder that holds it. Two folders count as equal when both maps have the same paths with the
    // same values.
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel); it != decltype(it)(); ++it) {
        const Pfad relativ = it->path().lexically_relative(wurzel);
        const auto status = it->symlink_status();
        // A link is compared by its target text and not by what it points to, so a dangling link
        // can be compared too.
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
            QByteArray puffer(block, Qt::Uninitialized);
            for (qint64 n; (n = f.read(puffer.data(), block)) > 0;) {
                summe.addData(QByteArrayView(puffer.constData(), n));
                if (melde)
                    melde(std::uintmax_t(n));
            }
            // read() ends the loop with 0 at the end of the file and with -1 on an error; without
            // this test a file read halfway would pass with the hash of its first part.
            if (f.error() != QFileDevice::NoError)
                throw std::runtime_error(f.errorString().toStdString());
            // The permissions belong to the value, so a lost executable bit counts as a
            // difference. A file of 5 bytes with mode 0755 gives "f:5:", its hash and ":493", the
            // mode in decimal.
            karte[relativ] = "f:" + QByteArray::number(static_cast<qint64>(it->file_size())) + ":" +
                             summe.result().toHex() + ":" +
                             QByteArray::number(static_cast<int>(status.permissions()));
        } else {
            karte[relativ] = "?";
        }
    }
    return karte;
}

// Replaces the Exec lines in all groups of the entry and keeps the others byte for byte, including
// keys such as TryExec. Empty input gives empty output.
QByteArray ersetzeExec(const QByteArray& eintrag, const QString& exec) {
    QByteArray neu;
    for (const QByteArray& zeile : eintrag.split('\n')) {
        if (zeile.startsWith("Exec=") || zeile.startsWith("Exec ="))
            neu += "Exec=" + exec.toUtf8();
        else
            neu += zeile;
        neu += '\n';
    }
    // Each piece got a line break, the last one too. "a\nb\n" splits into "a", "b" and an empty
    // piece and is rebuilt with one break too many, which goes here.
    neu.chop(1);
    return neu;
}

void schreibeDatei(const Pfad& datei, const QByteArray& inhalt) {
    // QSaveFile writes beside the target and renames on commit: a failure leaves the old file as
    // it was, and a reader sees the old or the new content, not a part.
    QSaveFile f(QString::fromStdString(datei.native()));
    if (!f.open(QIODevice::WriteOnly) || f.write(inhalt) != inhalt.size() || !f.commit())
        throw std::runtime_error(f.errorString().toStdString());
}

// Writes the entry only when its content changes: a start that finds it right leaves it alone.
void schreibeWennAnders(const Pfad& datei, const QByteArray& inhalt);

// An unreadable or missing file looks like an empty one. For the entries this means they are left
// alone: empty stays empty through ersetzeExec, and schreibeWennAnders then finds no change.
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

// Links are resolved on both sides, and neither path has to exist in full. The slash at the end
// keeps "/home/a/Applications2/X" from counting as inside "/home/a/Applications"; the folder
// itself does not count as inside either. ziehUm uses this for other pairs of folders too.
bool Verschieben::imProgrammeOrdner(const Pfad& app, const Pfad& programme) {
    std::error_code fehler;
    const Pfad echt = std::filesystem::weakly_canonical(app, fehler);
    const Pfad ordner = std::filesystem::weakly_canonical(programme, fehler);
    const std::string vorne = ordner.native() + "/";
    return echt.native().compare(0, vorne.size(), vorne) == 0;
}

// Without an app folder, or under another identifier than the release's, the question is not
// asked.
bool Verschieben::fragen(const std::optional<Pfad>& app, const QString& kennung) {
    return app && kennung == QLatin1String(releaseKennung) && !imProgrammeOrdner(ursprung(*app));
}

// Finds none for any path, so with the standard layer ziehUm puts the original into the Trash
// after a move.
std::optional<Pfad> Verschieben::diskImage(const Pfad&) {
    return std::nullopt;
}

Pfad Verschieben::ursprung(const Pfad& app) {
    return app;
}

namespace {

// One file, block by block: a full disk ends it with the write's own error, and the progress moves.
void kopiereDatei(const Pfad& quelle, const Pfad& ziel, mode_t modus, const Verschiebeschicht::Melde& melde) {
    // O_NOFOLLOW makes the open fail if the path has become a link since the folder was listed.
    const int ein = ::open(quelle.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (ein < 0)
        wirfErrno(errno);
    // O_EXCL refuses a file that already exists instead of overwriting it. The file stays private
    // to the user until fchmod gives it its own mode at the end.
    const int aus = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (aus < 0) {
        // Saved first, because close() may overwrite errno.
        const int code = errno;
        ::close(ein);
        wirfErrno(code);
    }
    const auto schliesse = [&] {
        ::close(ein);
        ::close(aus);
    };
    std::vector<char> puffer(static_cast<std::size_t>(block));
    for (;;) {
        const ssize_t gelesen = ::read(ein, puffer.data(), puffer.size());
        if (gelesen < 0 && errno == EINTR)
            continue;
        if (gelesen < 0) {
            const int code = errno;
            schliesse();
            wirfErrno(code);
        }
        if (gelesen == 0)
            break;
        // write() may take less than it was given: of 1048576 bytes it might take 1000000, and the
        // next round writes the other 48576.
        for (ssize_t geschrieben = 0; geschrieben < gelesen;) {
            const ssize_t n = ::write(aus, puffer.data() + geschrieben, std::size_t(gelesen - geschrieben));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno; it is treated as a full disk so that the loop
                // ends.
                const int code = n < 0 ? errno : ENOSPC;
                schliesse();
                wirfErrno(code);
            }
            geschrieben += n;
        }
        if (melde)
            melde(std::uintmax_t(gelesen));
    }
    // Set through the open file, so the umask does not narrow it. The mask drops the file type
    // bits from the mode and keeps the permission and special bits.
    const int ergebnis = ::fchmod(aus, modus & 07777);
    const int code = errno;
    schliesse();
    if (ergebnis != 0)
        wirfErrno(code);
}

} // namespace

// The target must not exist and must not lie inside the source, or the walk would meet its own
// output. A failure throws and leaves the partial copy behind; ziehUm removes it.
void Verschieben::kopiereOrdner(const Pfad& quelle, const Pfad& ziel, const Verschiebeschicht::Melde& melde) {
    std::error_code fehler;
    if (std::filesystem::exists(std::filesystem::symlink_status(ziel, fehler)))
        wirfErrno(EEXIST);
    // Room for the copy and a little for the folders' own blocks, before the first byte is written.
    pruefePlatz(ziel.parent_path(), groesse(quelle) + (std::uintmax_t(1) << 20));
    std::filesystem::create_directories(ziel.parent_path());
    // Makes the copy of one folder, open to its owner alone, and returns the mode of the original
    // for later.
    const auto ordner = [](const Pfad& von, const Pfad& nach) {
        struct stat st {};
        if (::stat(von.c_str(), &st) != 0 || ::mkdir(nach.c_str(), 0700) != 0)
            wirfErrno(errno);
        // Its own mode only once its content is in: a read-only folder takes no files.
        return st.st_mode;
    };
    std::vector<std::pair<Pfad, mode_t>> ordnerModi{{ziel, ordner(quelle, ziel)}};
    // The walk yields a folder before its content, so the folder's copy exists by the time
    // something is put into it.
    for (auto it = std::filesystem::recursive_directory_iterator(quelle); it != decltype(it)(); ++it) {
        const Pfad nach = ziel / it->path().lexically_relative(quelle);
        const auto status = it->symlink_status();
        if (std::filesystem::is_symlink(status)) {
            // The target text is kept as it is, so a relative link such as lib.so to lib.so.1
            // points to the file inside the copy.
            std::filesystem::create_symlink(std::filesystem::read_symlink(it->path()), nach);
        } else if (std::filesystem::is_directory(status)) {
            ordnerModi.emplace_back(nach, ordner(it->path(), nach));
        } else if (std::filesystem::is_regular_file(status)) {
            kopiereDatei(it->path(), nach, mode_t(status.permissions()), melde);
        } else {
            // Devices, sockets and pipes have no place in an app folder.
            wirfErrno(ENOTSUP);
        }
    }
    // Back to front, so inner folders get their modes before the folders around them: a parent
    // that loses its search permission would block the way to its children.
    for (auto it = ordnerModi.rbegin(); it != ordnerModi.rend(); ++it)
        if (::chmod(it->first.c_str(), it->second & 07777) != 0)
            wirfErrno(errno);
    // On the disk before the original goes: a power cut after the move finds a complete app.
    synchronisiereBaum(ziel);
}

// Counts the bytes that kopiereDatei will report, which is why ziehUm can use it as the total for
// the progress. is_regular_file() follows links, so linked files have to be left out explicitly.
std::uintmax_t Verschieben::groesse(const Pfad& wurzel) {
    std::uintmax_t summe = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel); it != decltype(it)(); ++it)
        if (it->is_regular_file() && !it->is_symlink())
            summe += it->file_size();
    return summe;
}

// Throws when the disk holding the folder has too little room for the user. If the room cannot be
// found out, the copy goes ahead and a full disk shows up as a write error.
void Verschieben::pruefePlatz(const Pfad& ordner, std::uintmax_t bedarf) {
    Pfad pruef = ordner;
    std::error_code fehler;
    // Climbs to the nearest folder that exists: for a missing ~/Applications that is the home
    // folder. The root is its own parent, which ends the loop there.
    while (!pruef.empty() && !std::filesystem::exists(pruef, fehler) && pruef != pruef.parent_path())
        pruef = pruef.parent_path();
    const std::filesystem::space_info platz = std::filesystem::space(pruef, fehler);
    if (!fehler && platz.available < bedarf)
        throw Platzmangel(bedarf, platz.available);
}

// The two types from here come before the codes: Platzmangel also carries ENOSPC and would
// otherwise get the wording without amounts.
QString Verschieben::fehlerText(const std::exception& e) {
    if (dynamic_cast<const Abweichung*>(&e))
        return t(QStringLiteral("Die Kopie weicht vom Original ab"));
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

// For a folder this saves the names in it, not the content of its files. A link as the last part
// of the path fails to open.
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

// Links are passed over, as they cannot be opened here; their names are saved with the folder that
// holds them. The root comes last because the walk does not yield it.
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

// The first non-empty version in the app's desktop entry, or none when the entry cannot be read or
// names no version.
std::optional<QString> Verschieben::fassung(const Pfad& app) {
    const QByteArray eintrag = liesDatei(app / (std::string(releaseKennung) + ".desktop"));
    for (const QByteArray& zeile : eintrag.split('\n')) {
        const QByteArray z = zeile.trimmed();
        if (z.startsWith("X-AppImage-Version=")) {
            // sizeof counts the closing zero byte: 20 minus 1 skips the 19 characters of the key,
            // so "X-AppImage-Version=1.4.2" gives "1.4.2".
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
    // An equal version does not count as newer, and neither does one that cannot be compared
    // because a version is missing: the move then replaces the installed app. Numbers decide, so
    // 1.10 is above 1.9.
    if (!installiert || !eigene || vergleicheFassungen(*installiert, *eigene) <= 0)
        return std::nullopt;
    return Fassungen{*installiert, *eigene};
}

// Reads both folders in full and reports the bytes of both, so checking counts twice as much as
// copying in the progress.
void Verschieben::pruefeKopie(const Pfad& quelle, const Pfad& kopie, const Verschiebeschicht::Melde& melde) {
    if (inhalt(quelle, melde) != inhalt(kopie, melde))
        throw Abweichung();
}

// Puts `neu` at `ziel` in one step, so there is no moment without an app at the target. If
// something was there, it lies under `neu` afterwards. Both paths must be on the same file system,
// as rename cannot cross over.
void Verschieben::setzeEin(const Pfad& neu, const Pfad& ziel) {
    std::error_code fehler;
    const bool da = std::filesystem::exists(std::filesystem::symlink_status(ziel, fehler));
    // Without an old app the rename refuses to replace one that turns up after the test.
    const unsigned art = da ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, neu.c_str(), AT_FDCWD, ziel.c_str(), art) != 0)
        wirfErrno(errno);
    synchronisiere(ziel.parent_path(), true);
}

// Needs the final path of the app, since it is written into the entries; ziehUm therefore calls it
// after the swap.
void Verschieben::schreibeVerweise(const Pfad& app) {
    schreibeEintraege(app);
    Autostart::richteAus(Autostart::datei(), app / "AppRun");
}

// Looks at files directly in the app folder and skips links, so a file elsewhere that a link
// points to is not rewritten.
void Verschieben::schreibeEintraege(const Pfad& app) {
    const Pfad apprun = app / "AppRun";
    for (const auto& eintrag : std::filesystem::directory_iterator(app)) {
        const Pfad datei = eintrag.path();
        std::error_code fehler;
        if (!std::filesystem::is_regular_file(eintrag.symlink_status(fehler)))
            continue;
        if (datei.extension() == ".desktop")
            schreibeWennAnders(
                datei, ersetzeExec(liesDatei(datei), Autostart::execWert(apprun) + QStringLiteral(" %U")));
        // Bus activation files take a shell-like command line: the same quoting without the value escapes.
        else if (datei.extension() == ".service")
            schreibeWennAnders(datei, ersetzeExec(liesDatei(datei), Autostart::befehl(apprun)));
    }
}

void Verschieben::neustart(const Pfad& app, const std::optional<Pfad>& laufwerk, qint64 pid) {
    // kill -0 sends no signal and tells whether the process still exists. The shell looks every
    // 0.2 seconds and starts the new app once the old one has ended, so the two do not run side by
    // side.
    static const QString skript =
        QStringLiteral("while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done\n"
                       "exec \"$3/AppRun\"\n");
    // With sh -c the first argument after the script is $0, so the process number is $1 and the
    // app is $3. The drive's place is filled even when there is none, or the app would move up to
    // $2. As separate arguments, paths with spaces or quotes need no escaping.
    const QStringList argumente{QStringLiteral("-c"),
                                skript,
                                QStringLiteral("zorvik-neustart"),
                                QString::number(pid),
                                laufwerk ? QString::fromStdString(laufwerk->native()) : QString(),
                                QFile::decodeName(QByteArray::fromStdString(app.native()))};
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), argumente))
        throw std::runtime_error(t(QStringLiteral("/bin/sh startet nicht")).toStdString());
}

// Leaves fortschritt unset: ziehUm then skips measuring the app, and whoever wants figures adds
// the function, as fuehreAusImHintergrund does.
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
        // Asks about the name itself, so a dangling link counts as there and gets cleared away or
        // swapped like an app.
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

// Made on the first call and shared by all later ones.
QThreadPool& Verschieben::einsetzer() {
    static QThreadPool& pool = Arbeiter::eigenerPool(1);
    return pool;
}

// Touches files but no windows, so it can run on a worker. The checks come first and change
// nothing; the result says how it ended and, for a start, which app to run.
Verschieben::Umzug Verschieben::ziehUm(const Pfad& app, const Verschiebeschicht& schicht) {
    using Ende = Umzug::Ende;
    if (!schicht.bundleID || *schicht.bundleID != QLatin1String(releaseKennung))
        return {Ende::entwicklungsbau, {}, {}, {}, {}};
    const Pfad quelle = schicht.ursprung(app);
    const std::optional<Pfad> laufwerk = schicht.laufwerk(quelle);
    const Pfad ordner = programme();
    const Pfad ziel = ordner / appName;
    if (!schicht.schreibbar(ordner))
        return {Ende::keineRechte, {}, {}, {}, {}};
    // Both work names lie beside the target, so the later renames stay on one file system.
    const Pfad ersatz = ordner / ersatzName;
    const Pfad kopie = ordner / kopieName;
    // Never onto itself, never into itself: the swap would trash the only copy, the copy would never end.
    if (imProgrammeOrdner(ziel, quelle) || imProgrammeOrdner(quelle, ziel) ||
        std::filesystem::weakly_canonical(quelle) == std::filesystem::weakly_canonical(ziel))
        return {Ende::schonDort, {}, {}, {}, {}};
    // Noted before the swap, since afterwards an app is there in either case. It tells later
    // whether the swap name holds the previous app.
    const bool zielDa = schicht.vorhanden(ziel);

    // A newer app in ~/Applications stays: it starts in place of this copy, which stays where it is.
    if (const std::optional<Fassungen> neuere = neuereInstalliert(app, schicht)) {
        Protokoll::einrichtung().fehler(QStringLiteral("Neuere App bleibt: %1 installiert, %2 gestartet")
                                            .arg(neuere->installiert, neuere->eigene));
        return {Ende::neuereBleibt, {}, ziel, laufwerk, neuere->installiert};
    }

    // The copy, its check and its sync run under the work folders' name: a kill leaves nothing that the
    // next start would take for an app. Copy and check read or write every byte: three passes in all.
    std::uintmax_t gesamt = 0;
    if (schicht.fortschritt) {
        try {
            gesamt = 3 * groesse(app);
        } catch (const std::exception&) {
            // An app that cannot be measured still moves; the progress then stays at 0 until the
            // end.
            gesamt = 0;
        }
    }
    std::uintmax_t erledigt = 0;
    int gemeldet = -1;
    const Verschiebeschicht::Melde melde = [&](std::uintmax_t bytes) {
        erledigt += bytes;
        // For an app of 100 MB the total is 300 MB: 33 percent after the copy, 66 after one side
        // of the check. The limit of 99 leaves 100 for the end, when the swap and the clean-up are
        // done too.
        const int prozent = gesamt ? int(std::min<std::uintmax_t>(99, erledigt * 100 / gesamt)) : 0;
        if (schicht.fortschritt && prozent != gemeldet) {
            gemeldet = prozent;
            schicht.fortschritt(prozent);
        }
    };
    // Reports 0 at once, as gemeldet starts at -1, so a listener knows of the move before the
    // first block.
    melde(0);
    // Until the old leftover is gone, the swap name may hold another app. If trashing it fails,
    // the clean-up below must not delete it.
    bool angefangen = false;
    try {
        // This may be the previous app from a move cut short, so it goes to the Trash. What lies
        // under the copy's name is merely an unfinished copy and is deleted.
        if (schicht.vorhanden(ersatz))
            schicht.papierkorb(ersatz);
        angefangen = true;
        if (schicht.vorhanden(kopie))
            (schicht.loesche ? schicht.loesche : schicht.papierkorb)(kopie);
        schicht.kopiere(app, kopie, melde);
        schicht.pruefe(app, kopie, melde);
        // First a plain rename, as the swap name has just been freed. The second call exchanges
        // the copy with the installed app, which then lies under the swap name; with no app
        // installed it is a plain rename again.
        schicht.setzeEin(kopie, ersatz);
        schicht.setzeEin(ersatz, ziel);
    } catch (const std::exception& e) {
        Protokoll::einrichtung().fehler(QStringLiteral("Verschieben gescheitert: %1").arg(beschreibung(e)));
        // Only our own copy is there now: removed for good, never into the Trash of a disk that is full.
        if (angefangen)
            for (const Pfad& rest : {kopie, ersatz}) {
                // A try of its own for each, so a leftover that cannot be removed does not keep
                // the other one.
                try {
                    if (schicht.vorhanden(rest))
                        (schicht.loesche ? schicht.loesche : schicht.papierkorb)(rest);
                } catch (const std::exception& weg) {
                    Protokoll::einrichtung().fehler(
                        QStringLiteral("Kopie nicht entfernt: %1").arg(beschreibung(weg)));
                }
            }
        // The inner handlers have ended, so this is the error of the move again and not one from
        // the clean-up.
        return {Ende::gescheitert, std::current_exception(), {}, {}, {}};
    }
    // The new app is in place from here on. Later failures are logged and do not turn the move
    // into a failed one.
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
    // An app that runs from a drive is left there.
    if (!laufwerk) {
        try {
            schicht.papierkorb(quelle);
        } catch (const std::exception& e) {
            Protokoll::einrichtung().fehler(
                QStringLiteral("Altes Bündel nicht im Papierkorb: %1").arg(beschreibung(e)));
        }
    }
    if (schicht.fortschritt)
        schicht.fortschritt(100);
    return {Ende::verschoben, {}, ziel, laufwerk, {}};
}

std::optional<QString> Verschieben::startNeu(const Umzug& umzug, const Verschiebeschicht& schicht) {
    const auto nichtVerschoben = [](const QString& grund) {
        return t(QStringLiteral("Nicht verschoben: %@"), {grund});
    };
    switch (umzug.ende) {
    case Umzug::Ende::entwicklungsbau:
        return QStringLiteral("Nicht verschoben: Entwicklungsbau");
    case Umzug::Ende::keineRechte:
        return nichtVerschoben(t(QStringLiteral("Keine Schreibrechte in ~/Applications")));
    case Umzug::Ende::schonDort:
        return nichtVerschoben(t(QStringLiteral("Die App liegt schon dort")));
    case Umzug::Ende::gescheitert:
        // Thrown again so that fehlerText can tell the types apart.
        try {
            std::rethrow_exception(umzug.fehler);
        } catch (const std::exception& e) {
            return nichtVerschoben(fehlerText(e));
        } catch (...) {
            return nichtVerschoben(fehlerText(std::runtime_error("?")));
        }
    case Umzug::Ende::verschoben:
    case Umzug::Ende::neuereBleibt:
        break;
    }
    // The restart is arranged before the app quits: if that fails, this app keeps running and can
    // show the text.
    try {
        schicht.neustart(umzug.ziel, umzug.laufwerk);
    } catch (const std::exception& e) {
        Protokoll::einrichtung().fehler(QStringLiteral("Neustart gescheitert: %1").arg(beschreibung(e)));
        // Here nothing was copied, so the text must not speak of a copy.
        if (umzug.ende == Umzug::Ende::neuereBleibt)
            return t(QStringLiteral("Zorvik %@ in ~/Applications startet nicht: %@"),
                     {umzug.neuere, fehlerText(e)});
        return t(QStringLiteral("Kopiert nach %@, aber nicht neu gestartet: %@"),
                 {pfadText(umzug.ziel.parent_path()), fehlerText(e)});
    }
    schicht.beende();
    return std::nullopt;
}

// Blocks the calling thread for the whole copy and check.
std::optional<QString> Verschieben::fuehreAus(const Pfad& app, const Verschiebeschicht& schicht) {
    return startNeu(ziehUm(app, schicht), schicht);
}

void Verschieben::fuehreAusImHintergrund(const Pfad& app, Verschiebeschicht schicht, QObject* kontext,
                                         std::function<void(int prozent)> fortschritt,
                                         std::function<void(const std::optional<QString>& fehler)> fertig) {
    // Becomes null when the context is destroyed. The file work still finishes then, but there is
    // no callback and no restart.
    QPointer<QObject> ziel(kontext);
    // One figure in flight at a time: a copy faster than the window drops figures, never queues them.
    auto unterwegs = std::make_shared<std::atomic<bool>>(false);
    auto letzter = std::make_shared<std::atomic<int>>(0);
    schicht.fortschritt = [ziel, fortschritt, unterwegs, letzter](int prozent) {
        // Stored before the flag is tested: if 10, 11 and 12 arrive before the main thread gets to
        // run, one call is posted and it shows 12.
        letzter->store(prozent);
        if (unterwegs->exchange(true))
            return;
        Arbeiter::zumHauptfaden([ziel, fortschritt, unterwegs, letzter] {
            // Cleared before the figure is read. A figure stored after that posts a new call, so
            // the last one is not lost.
            unterwegs->store(false);
            if (ziel && fortschritt)
                fortschritt(letzter->load());
        });
    };
    Arbeiter::starte(einsetzer(), [app, schicht, ziel, fertig] {
        const Umzug umzug = ziehUm(app, schicht);
        // Back on the main thread, because startNeu may quit the app and `fertig` may touch the
        // window.
        Arbeiter::zumHauptfaden([umzug, schicht, ziel, fertig] {
            if (!ziel)
                return;
            const std::optional<QString> text = startNeu(umzug, schicht);
            if (fertig)
                fertig(text);
        });
    });
}

} // namespace zorvik
