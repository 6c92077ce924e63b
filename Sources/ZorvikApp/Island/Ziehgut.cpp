#include "Island/Ziehgut.hpp"

#include "Bildweg/Formate.hpp"

#include <QDir>
#include <QStandardPaths>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

namespace zorvik {

std::optional<Ziehgut> ziehgutVon(const Eintrag& eintrag) {
    const bool ergebnis = std::holds_alternative<zustand::Verkleinert>(eintrag.zustand) ||
                          std::holds_alternative<zustand::OrtEntfernt>(eintrag.zustand) ||
                          std::holds_alternative<zustand::Aufgenommen>(eintrag.zustand);
    if (!ergebnis)
        return std::nullopt;
    if (eintrag.png)
        return ziehgut::Png{*eintrag.png, QString::fromStdString(eintrag.datei.filename().string())};
    if (eintrag.ohneDatei)
        return std::nullopt;
    return ziehgut::Datei{eintrag.ergebnis.value_or(eintrag.datei)};
}

namespace Ziehpruefung {

namespace {

QString sauber(const QString& pfad) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(pfad));
}

// p equals q or lies below it.
bool liegtIn(const QString& p, const QString& q) {
    return p == q || p.startsWith(q == QLatin1String("/") ? q : q + u'/');
}

bool liegtInEinem(const QString& p, const QStringList& orte) {
    return std::any_of(orte.begin(), orte.end(), [&](const QString& q) { return liegtIn(p, q); });
}

// Like a file name's extension: "Bilder.d" has one, "Bilder", ".versteckt" and "Bilder." have none.
bool hatEndung(const Pfad& pfad) {
    return pfad.filename().extension().string().size() > 1;
}

// The homes of the other people on this machine: root's and those of ordinary accounts.
QStringList andereHeime(const QString& heim) {
    QStringList heime;
    setpwent();
    while (const passwd* konto = getpwent()) {
        if (konto->pw_uid != 0 && (konto->pw_uid < 1000 || konto->pw_uid == 65534))
            continue;
        if (!konto->pw_dir || !*konto->pw_dir)
            continue;
        const QString h = sauber(QString::fromLocal8Bit(konto->pw_dir));
        // Never the own home nor a folder that holds it.
        if (liegtIn(heim, h) || heime.contains(h))
            continue;
        heime << h;
    }
    endpwent();
    return heime;
}

} // namespace

Orte Orte::fuer(const QString& heim, const QString& papierkorb, const QStringList& andere) {
    Orte orte;
    orte.nie << sauber(papierkorb) << QStringLiteral("/proc") << QStringLiteral("/sys")
             << QStringLiteral("/dev");
    for (const QString& h : andere)
        if (!liegtIn(heim, h))
            orte.nie << sauber(h);
    orte.geschuetzt = orte.nie;
    orte.geschuetzt << QStringLiteral("/media") << QStringLiteral("/run/media") << QStringLiteral("/mnt");
    return orte;
}

const Orte& Orte::hier() {
    static const Orte orte = [] {
        const QString heim = sauber(QDir::homePath());
        const QString papierkorb =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
        return fuer(heim, papierkorb, andereHeime(heim));
    }();
    return orte;
}

Urteil urteile(const QList<Pfad>& dateien, const Orte& orte, const std::optional<Pfad>& gelesenerOrdner) {
    std::optional<QString> beobachtet;
    if (gelesenerOrdner) {
        const QString w = sauber(pfadText(*gelesenerOrdner));
        if (!liegtInEinem(w, orte.nie))
            beobachtet = w;
    }
    Urteil urteil;
    for (const Pfad& datei : dateien) {
        const QString p = sauber(pfadText(datei));
        // A folder that holds a place never looked into ("/", "/home") is not scanned either.
        const bool haeltNie =
            std::any_of(orte.nie.begin(), orte.nie.end(), [&](const QString& q) { return liegtIn(q, p); });
        const bool geschuetzt =
            haeltNie || (liegtInEinem(p, orte.geschuetzt) && !(beobachtet && liegtIn(p, *beobachtet)));
        if (!geschuetzt) {
            urteil.durchsuchbar << datei;
            continue;
        }
        // Protected paths are judged by their text alone: nothing in them is read.
        if (!hatEndung(datei)) {
            urteil.geschuetzterOrdner = true;
            urteil.durchsuchbar.clear();
            return urteil;
        }
    }
    return urteil;
}

bool sucheErsten(const Pfad& pfad, const std::atomic<bool>* abbruch, Suchgrenze grenze) {
    struct stat st {};
    if (::stat(pfad.c_str(), &st) != 0)
        return true;
    if (!S_ISDIR(st.st_mode))
        return false;
    const auto bis = std::chrono::steady_clock::now() + grenze.dauer;
    std::deque<Pfad> ordner{pfad};
    std::size_t gesehen = 0;
    bool fehler = false;
    while (!ordner.empty()) {
        const Pfad hier = std::move(ordner.front());
        ordner.pop_front();
        DIR* verzeichnis = ::opendir(hier.c_str());
        if (!verzeichnis) {
            fehler = true;
            continue;
        }
        for (;;) {
            if (abbruch && abbruch->load(std::memory_order_relaxed)) {
                ::closedir(verzeichnis);
                return false;
            }
            if (++gesehen > grenze.eintraege || std::chrono::steady_clock::now() > bis) {
                ::closedir(verzeichnis);
                return fehler;
            }
            errno = 0;
            const dirent* eintrag = ::readdir(verzeichnis);
            if (!eintrag) {
                fehler = fehler || errno != 0;
                break;
            }
            // Hidden items stay out, as they do when the session takes a folder.
            if (eintrag->d_name[0] == '.')
                continue;
            const Pfad kind = hier / eintrag->d_name;
            unsigned char art = eintrag->d_type;
            if (art == DT_UNKNOWN) {
                struct stat k {};
                if (::lstat(kind.c_str(), &k) != 0) {
                    fehler = true;
                    continue;
                }
                art = S_ISDIR(k.st_mode) ? DT_DIR : S_ISREG(k.st_mode) ? DT_REG : DT_LNK;
            }
            // Links are neither entered nor taken, as by the session.
            if (art == DT_DIR) {
                ordner.push_back(kind);
            } else if (art == DT_REG && istKomprimierbar(kind)) {
                ::closedir(verzeichnis);
                return true;
            }
        }
        ::closedir(verzeichnis);
    }
    return fehler;
}

} // namespace Ziehpruefung

} // namespace zorvik
