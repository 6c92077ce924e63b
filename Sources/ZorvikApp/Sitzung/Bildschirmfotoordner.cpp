/*
 * Finds the folder in which the session's screenshot tool saves. bildschirmfotoablage answers from
 * an override or a cached result, and otherwise has findeBildschirmfotoablage choose a tool from
 * the desktop's name. Tools with a settings file are read through eintrag, and ordnerAus turns the
 * stored text into an absolute path; without a usable entry the Pictures folder stands in. The
 * search takes its folders and desktop name from the Sitzungsumgebung it is given, so it can run
 * on an invented one. The override and the cache are shared state under one mutex.
 */
#include "Sitzung/Bildschirmfotoordner.hpp"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include <libintl.h>

namespace zorvik {

namespace {

using Werkzeug = Bildschirmfotoablage::Werkzeug;

// One value of an INI-style settings file (KConfig, QSettings, GKeyFile): `gruppe` empty takes the key
// from any group. Empty when the file or the key is missing.
QString eintrag(const Pfad& datei, const QString& gruppe, const QString& schluessel) {
    QFile f(pfadText(datei));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream lesen(&f);
    QString aktuelleGruppe;
    while (!lesen.atEnd()) {
        const QString zeile = lesen.readLine().trimmed();
        // "[ImageSave]" becomes the current group "ImageSave" for the lines that follow. A nested
        // "[A][B]" becomes "A][B", which matches no plain group name.
        if (zeile.startsWith(u'[') && zeile.endsWith(u']')) {
            aktuelleGruppe = zeile.mid(1, zeile.size() - 2);
            continue;
        }
        if (!gruppe.isEmpty() && aktuelleGruppe != gruppe)
            continue;
        // Skips lines without a key. The first matching line wins, and an empty value there looks
        // to the caller like a missing key.
        const qsizetype gleich = zeile.indexOf(u'=');
        if (gleich <= 0)
            continue;
        // KConfig marks expandable values as "key[$e]".
        QString name = zeile.left(gleich).trimmed();
        name.remove(QStringLiteral("[$e]"));
        if (name == schluessel)
            return zeile.mid(gleich + 1).trimmed();
    }
    return {};
}

// A folder as the tools store it: a file URL, an absolute path, or one starting at ~ or $HOME.
std::optional<Pfad> ordnerAus(QString wert, const Pfad& heim) {
    // Strips one pair of surrounding quotes; the length test keeps a lone quote from counting as
    // both ends.
    if (wert.size() >= 2 && wert.startsWith(u'"') && wert.endsWith(u'"'))
        wert = wert.mid(1, wert.size() - 2);
    if (wert.isEmpty())
        return std::nullopt;
    if (wert.startsWith(QLatin1String("file:")))
        wert = QUrl(wert).toLocalFile();
    else if (wert == QLatin1String("~") || wert.startsWith(QLatin1String("~/")))
        wert = pfadText(heim) + wert.mid(1);
    else if (wert.startsWith(QLatin1String("$HOME")))
        wert = pfadText(heim) + wert.mid(5);
    if (!QDir::isAbsolutePath(wert))
        return std::nullopt;
    // Cleaning makes different spellings of one folder equal: "/a/b/" and "/a/x/../b" both give
    // "/a/b".
    return Pfad(QDir::cleanPath(wert).toStdString());
}

// Compares whole list parts, ignoring case: "ubuntu:GNOME" contains GNOME, while "GNOME-Classic"
// alone does not.
bool desktopIst(const QString& liste, QLatin1String name) {
    for (const QString& teil : liste.split(u':', Qt::SkipEmptyParts))
        if (teil.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Reads no settings file: the folder is a fixed name inside Pictures. This is the one tool
// reported with tasteSpeichert set. A missing or empty translation falls back to the English name.
Bildschirmfotoablage gnome(const Sitzungsumgebung& u) {
    QString name = u.gnomeOrdnername ? u.gnomeOrdnername() : QString();
    if (name.isEmpty())
        name = QStringLiteral("Screenshots");
    return {Werkzeug::gnome, u.bilder / name.toStdString(), true};
}

Bildschirmfotoablage spectacle(const Sitzungsumgebung& u) {
    // A key that is set but yields no absolute folder counts as unset, so the search goes on to
    // the next older one.
    const Pfad datei = u.konfiguration / "spectaclerc";
    // The key moved between releases; the newest that is set wins.
    for (const auto& [gruppe, schluessel] :
         {std::pair{QStringLiteral("ImageSave"), QStringLiteral("imageSaveLocation")},
          std::pair{QStringLiteral("GuiConfig"), QStringLiteral("defaultSaveLocation")},
          std::pair{QStringLiteral("General"), QStringLiteral("default-save-location")}})
        if (const auto ordner = ordnerAus(eintrag(datei, gruppe, schluessel), u.heim))
            return {Werkzeug::spectacle, *ordner, false};
    return {Werkzeug::spectacle, u.bilder, false};
}

Bildschirmfotoablage xfce(const Sitzungsumgebung& u) {
    // The empty group accepts the key wherever it stands in the file.
    const auto ordner =
        ordnerAus(eintrag(u.konfiguration / "xfce4/xfce4-screenshooter", {}, QStringLiteral("screenshot_dir")),
                  u.heim);
    return {Werkzeug::xfce, ordner.value_or(u.bilder), false};
}

std::optional<Bildschirmfotoablage> flameshot(const Sitzungsumgebung& u) {
    // The first file that exists decides, even without a usable savePath, which then means
    // Pictures. None is returned only when neither file exists, the sign that Flameshot is not set
    // up.
    for (const Pfad& datei : {u.konfiguration / "flameshot/flameshot.ini", u.konfiguration / "Dharkael/flameshot.ini"}) {
        if (!QFile::exists(pfadText(datei)))
            continue;
        const auto ordner = ordnerAus(eintrag(datei, QStringLiteral("General"), QStringLiteral("savePath")), u.heim);
        return Bildschirmfotoablage{Werkzeug::flameshot, ordner.value_or(u.bilder), false};
    }
    return std::nullopt;
}

// Guards the two values below. Setting or clearing the override leaves the cached answer alone, so
// that answer applies again once the override is gone.
QMutex sperre;
std::optional<Bildschirmfotoablage> ueberschrieben;
std::optional<std::pair<QString, Bildschirmfotoablage>> gemerkt;

} // namespace

Sitzungsumgebung Sitzungsumgebung::aktuelle() {
    Sitzungsumgebung u;
    u.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    u.heim = QDir::homePath().toStdString();
    const QString konfiguration = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative value is not an absolute path and leads to ~/.config.
    u.konfiguration = QDir::isAbsolutePath(konfiguration) ? Pfad(konfiguration.toStdString()) : u.heim / ".config";
    u.schreibtisch = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    u.bilder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    // The translation is looked up only when gnome asks for it; without a matching catalogue
    // dgettext returns "Screenshots" itself.
    u.gnomeOrdnername = [] { return QString::fromUtf8(dgettext("gnome-shell", "Screenshots")); };
    return u;
}

Bildschirmfotoablage findeBildschirmfotoablage(const Sitzungsumgebung& u) {
    // For a list naming several desktops the order of these tests decides, not the order in the
    // list.
    if (desktopIst(u.desktop, QLatin1String("GNOME")))
        return gnome(u);
    if (desktopIst(u.desktop, QLatin1String("KDE")))
        return spectacle(u);
    if (desktopIst(u.desktop, QLatin1String("XFCE")))
        return xfce(u);
    // Desktops without a tool of their own: Flameshot where the user has set it up.
    if (const auto ablage = flameshot(u))
        return *ablage;
    return {Werkzeug::keins, u.schreibtisch, false};
}

Bildschirmfotoablage bildschirmfotoablage() {
    // Held during the search too, so concurrent first callers do not search twice; a caller may
    // therefore wait for file reads.
    QMutexLocker halt(&sperre);
    if (ueberschrieben)
        return *ueberschrieben;
    // Found again only when the session's environment changes (tests move HOME between cases).
    const QString schluessel = qEnvironmentVariable("XDG_CURRENT_DESKTOP") + u'\n' +
                               qEnvironmentVariable("XDG_CONFIG_HOME") + u'\n' + QDir::homePath();
    // The line breaks in the key keep neighbouring values from running together. A change inside a
    // tool's settings file does not alter the key, so the kept answer stays.
    if (!gemerkt || gemerkt->first != schluessel)
        gemerkt.emplace(schluessel, findeBildschirmfotoablage(Sitzungsumgebung::aktuelle()));
    return gemerkt->second;
}

void ueberschreibeBildschirmfotoablage(std::optional<Bildschirmfotoablage> ablage) {
    QMutexLocker halt(&sperre);
    ueberschrieben = std::move(ablage);
}

} // namespace zorvik
