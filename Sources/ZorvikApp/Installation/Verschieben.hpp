#pragma once

// Moving the app folder into ~/Applications and relaunching from there; every file and system step goes
// through a record of operations so the order can be checked without touching the user's folders.

#include "Zorvik.hpp"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

class QObject;
class QThreadPool;

namespace zorvik {

struct Verschiebeschicht {
    // Bytes handled since the last call, for the progress of a long copy or check.
    using Melde = std::function<void(std::uintmax_t bytes)>;
    std::function<bool(const Pfad& ordner)> schreibbar;
    std::function<bool(const Pfad&)> vorhanden;
    // Copies one app folder; fails when the target exists.
    std::function<void(const Pfad& quelle, const Pfad& ziel, const Melde& melde)> kopiere;
    std::function<void(const Pfad&)> papierkorb;
    // Removes a copy of our own that never became the app, for good: a full disk has no room for its Trash.
    std::function<void(const Pfad&)> loesche;
    // Checks that the copy holds exactly what the source holds.
    std::function<void(const Pfad& quelle, const Pfad& kopie, const Melde& melde)> pruefe;
    // Swaps with an existing target, else renames without ever replacing one.
    std::function<void(const Pfad& neu, const Pfad& ziel)> setzeEin;
    std::optional<QString> bundleID;
    // Disk images and translocation have no counterpart on Linux: none and the path itself.
    std::function<std::optional<Pfad>(const Pfad&)> laufwerk;
    std::function<Pfad(const Pfad&)> ursprung;
    // Points the installed app folder's desktop entry, bus activation file and login entry at its new place.
    std::function<void(const Pfad& app)> verweise;
    // The version an app folder names in its desktop entry; none when it names none.
    std::function<std::optional<QString>(const Pfad& app)> fassung;
    std::function<void(const Pfad& app, const std::optional<Pfad>& laufwerk)> neustart;
    std::function<void()> beende;
    // The move's progress in percent, from the thread that runs it; may be empty.
    std::function<void(int prozent)> fortschritt;

    static Verschiebeschicht standard();
};

namespace Verschieben {

// ~/Applications
Pfad programme();
inline constexpr const char* appName = "Zorvik.AppDir";
inline constexpr const char* ersatzName = "Zorvik Ersatz.AppDir";
// Work folders of a move or an install in the folder of the app: whatever a kill leaves under this prefix
// is ours and half done, and the next start deletes it.
inline constexpr const char* arbeitsPraefix = ".zorvik-update-";
// The copy a move makes before it has been checked.
inline constexpr const char* kopieName = ".zorvik-update-umzug";

// The one thread of installs, moves and the removal of their leftovers, so they never overlap. The
// application waits for it when it goes: none of them is cut off halfway.
QThreadPool& einsetzer();

// None on success (the process is then quitting), else the text to show. A newer app already in
// ~/Applications is never replaced: it is started instead.
std::optional<QString> fuehreAus(const Pfad& app, const Verschiebeschicht& schicht);

// The file part of a move, on any thread: how it ended and where to start. The texts are made from it on
// the main thread.
struct Umzug {
    enum class Ende { verschoben, neuereBleibt, entwicklungsbau, keineRechte, schonDort, gescheitert };
    Ende ende = Ende::verschoben;
    // The step that failed.
    std::exception_ptr fehler;
    Pfad ziel;
    std::optional<Pfad> laufwerk;
    // The newer version left in ~/Applications, started in place of this copy.
    QString neuere;
};
Umzug ziehUm(const Pfad& app, const Verschiebeschicht& schicht);
// The relaunch and the quit after ziehUm, on the main thread; the same result as fuehreAus.
std::optional<QString> startNeu(const Umzug& umzug, const Verschiebeschicht& schicht);
// Runs ziehUm on the installer's thread and startNeu on the main thread; `fortschritt` and `fertig` reach
// the main thread while `kontext` lives.
void fuehreAusImHintergrund(const Pfad& app, Verschiebeschicht schicht, QObject* kontext,
                            std::function<void(int prozent)> fortschritt,
                            std::function<void(const std::optional<QString>& fehler)> fertig);

struct Fassungen {
    QString installiert;
    QString eigene;
};
// The versions when ~/Applications already holds a newer app than `app`.
std::optional<Fassungen> neuereInstalliert(const Pfad& app, const Verschiebeschicht& schicht);

bool imProgrammeOrdner(const Pfad& app, const Pfad& programme = Verschieben::programme());
// Whether start-up asks to move: a release build running from an app folder outside ~/Applications.
bool fragen(const std::optional<Pfad>& app, const QString& kennung);
std::optional<Pfad> diskImage(const Pfad& app);
Pfad ursprung(const Pfad& app);

// Starts /bin/sh that waits until process `pid` has ended and then starts the app folder's AppRun. The
// paths travel as positional parameters, never inside the script text.
void neustart(const Pfad& app, const std::optional<Pfad>& laufwerk, qint64 pid);

// The steps of the standard layer, also used by the updater. The copy first checks the free space and
// ends on the disk with every file and folder synced.
void kopiereOrdner(const Pfad& quelle, const Pfad& ziel, const Verschiebeschicht::Melde& melde = {});
void pruefeKopie(const Pfad& quelle, const Pfad& kopie, const Verschiebeschicht::Melde& melde = {});
void setzeEin(const Pfad& neu, const Pfad& ziel);
// Rewrites only the entries whose command differs, and only regular files of the folder itself: a link
// would have the rewrite land outside it.
void schreibeVerweise(const Pfad& app);
// The same for the folder's own entries only, the login entry left as it is.
void schreibeEintraege(const Pfad& app);
std::optional<QString> fassung(const Pfad& app);
// fsync of a file or folder, and of a whole tree before it takes another's place.
void synchronisiere(const Pfad& pfad, bool ordner);
void synchronisiereBaum(const Pfad& wurzel);
// Bytes that the files of a tree take.
std::uintmax_t groesse(const Pfad& wurzel);
// Throws ENOSPC when the nearest existing folder of `ordner` has less than `bedarf` bytes free.
void pruefePlatz(const Pfad& ordner, std::uintmax_t bedarf);
// What the user reads for a failed file step: our own German text, never the library's English one.
QString fehlerText(const std::exception& e);

} // namespace Verschieben

} // namespace zorvik
