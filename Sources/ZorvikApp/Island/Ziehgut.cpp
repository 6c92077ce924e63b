#include "Island/Ziehgut.hpp"

#include "Sitzung/Sitzung.hpp"

#include <QDir>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

bool sucheErsten(const Pfad& pfad) {
    struct stat st {};
    if (::stat(pfad.c_str(), &st) != 0)
        return true;
    const std::optional<Sitzung::Ordnerinhalt> inhalt = Sitzung::inhalt(pfad);
    if (!inhalt)
        return false;
    // A folder that could not be read completely may well hold something worth shrinking.
    return !inhalt->dateien.isEmpty() || !inhalt->fehler.isEmpty();
}

} // namespace Ziehpruefung

} // namespace zorvik
