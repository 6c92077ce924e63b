#include "Installation/Anmeldung.hpp"

#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"

#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <mutex>
#include <stdexcept>

namespace zorvik {

namespace {

// The string escapes of desktop entry values (backslash, line breaks, tabs).
QString alsWert(const QString& text) {
    QString wert;
    for (const QChar z : text) {
        switch (z.unicode()) {
        case u'\\':
            wert += QStringLiteral("\\\\");
            break;
        case u'\n':
            wert += QStringLiteral("\\n");
            break;
        case u'\t':
            wert += QStringLiteral("\\t");
            break;
        case u'\r':
            wert += QStringLiteral("\\r");
            break;
        default:
            wert += z;
        }
    }
    return wert;
}

QList<QByteArray> zeilen(const Pfad& datei) {
    QFile f(QString::fromStdString(datei.native()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().split('\n');
}

void schreibe(const Pfad& datei, const QByteArray& inhalt) {
    std::error_code fehler;
    std::filesystem::create_directories(datei.parent_path(), fehler);
    QSaveFile f(QString::fromStdString(datei.native()));
    if (!f.open(QIODevice::WriteOnly) || f.write(inhalt) != inhalt.size() || !f.commit())
        throw std::runtime_error(f.errorString().toStdString());
}

} // namespace

Pfad Autostart::datei() {
    return Pfad(QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                    .toStdString()) /
           "autostart" / (bundleKennung().toStdString() + ".desktop");
}

QString Autostart::befehl(const Pfad& programm) {
    QString zitiert = QStringLiteral("\"");
    for (const QChar z : pfadText(programm)) {
        if (z == u'"' || z == u'`' || z == u'$' || z == u'\\')
            zitiert += u'\\';
        zitiert += z;
    }
    return zitiert + u'"';
}

QString Autostart::execWert(const Pfad& programm) {
    // A literal % is doubled in Exec; the value escapes then double every backslash again.
    QString zeile = befehl(programm).replace(u'%', QStringLiteral("%%"));
    // Launchers look the program up before they expand "%%": a program whose path holds a % is found
    // only as the argument of env.
    if (pfadText(programm).contains(u'%'))
        zeile.prepend(QStringLiteral("env "));
    return alsWert(zeile);
}

QByteArray Autostart::eintrag(const Pfad& programm) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Zorvik\n"
                          "Exec=%1\n"
                          "Icon=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execWert(programm), bundleKennung())
        .toUtf8();
}

bool Autostart::an(const Pfad& datei) {
    std::error_code fehler;
    if (!std::filesystem::is_regular_file(datei, fehler))
        return false;
    // Off when the entry is hidden, or switched off in the desktop's own startup settings.
    bool inGruppe = false;
    for (const QByteArray& roh : zeilen(datei)) {
        const QByteArray zeile = roh.trimmed();
        if (zeile.startsWith('[')) {
            inGruppe = zeile == "[Desktop Entry]";
            continue;
        }
        const qsizetype gleich = zeile.indexOf('=');
        if (!inGruppe || gleich < 0)
            continue;
        const QByteArray schluessel = zeile.left(gleich).trimmed();
        const QByteArray wert = zeile.mid(gleich + 1).trimmed();
        if (schluessel == "Hidden" && wert == "true")
            return false;
        if (schluessel == "X-GNOME-Autostart-enabled" && wert == "false")
            return false;
    }
    return true;
}

bool Autostart::richteAus(const Pfad& datei, const Pfad& programm) {
    std::error_code fehler;
    if (!std::filesystem::is_regular_file(datei, fehler))
        return false;
    QByteArray neu;
    bool inGruppe = false;
    const QList<QByteArray> bisher = zeilen(datei);
    for (const QByteArray& zeile : bisher) {
        const QByteArray getrimmt = zeile.trimmed();
        if (getrimmt.startsWith('['))
            inGruppe = getrimmt == "[Desktop Entry]";
        if (inGruppe && getrimmt.startsWith("Exec") && getrimmt.mid(4).trimmed().startsWith('='))
            neu += "Exec=" + execWert(programm).toUtf8();
        else
            neu += zeile;
        neu += '\n';
    }
    neu.chop(1);
    // A start that finds the entry right leaves it alone.
    if (neu != bisher.join('\n'))
        schreibe(datei, neu);
    return true;
}

Anmeldedienst Anmeldedienst::system(Pfad datei, Pfad programm) {
    Anmeldedienst dienst;
    dienst.an = [datei] { return Autostart::an(datei); };
    dienst.setze = [datei, programm](bool an) {
        if (an) {
            schreibe(datei, Autostart::eintrag(programm));
            return;
        }
        std::error_code fehler;
        std::filesystem::remove(datei, fehler);
        if (fehler)
            throw std::system_error(fehler);
    };
    return dienst;
}

Anmeldedienst Anmeldedienst::nachgebildet(bool an) {
    struct Zustand {
        std::mutex sperre;
        bool an;
    };
    auto zustand = std::make_shared<Zustand>();
    zustand->an = an;
    Anmeldedienst dienst;
    dienst.an = [zustand] {
        std::lock_guard lock(zustand->sperre);
        return zustand->an;
    };
    dienst.setze = [zustand](bool an) {
        std::lock_guard lock(zustand->sperre);
        zustand->an = an;
    };
    return dienst;
}

Anmeldedienst Anmeldedienst::ohneAppOrdner() {
    Anmeldedienst dienst = nachgebildet(false);
    dienst.setze = [](bool) {};
    dienst.unverfuegbar = t(QStringLiteral("Diese Ausgabe startet nicht bei der Anmeldung"));
    return dienst;
}

Anmeldung::Anmeldung(Anmeldedienst dienst, QObject* eltern) : QObject(eltern), dienst_(std::move(dienst)) {
    an_ = dienst_.an();
}

Anmeldung& Anmeldung::aktuell() {
    static Anmeldung* anmeldung = [] {
        const std::optional<Pfad> ordner = Bildschirmbuehne::appOrdner();
        return new Anmeldung(ordner ? Anmeldedienst::system(Autostart::datei(), *ordner / "AppRun")
                                    : Anmeldedienst::ohneAppOrdner());
    }();
    return *anmeldung;
}

void Anmeldung::setzeAn(bool an) {
    if (an_ == an)
        return;
    an_ = an;
    emit anGeaendert(an_);
}

void Anmeldung::setzeFehler(const QString& fehler) {
    if (fehler_ == fehler)
        return;
    fehler_ = fehler;
    emit fehlerGeaendert(fehler_);
}

QString Anmeldung::unterzeile(const QString& sonst) const {
    if (unverfuegbar())
        return *unverfuegbar();
    return fehler_.isEmpty() ? sonst : fehler_;
}

void Anmeldung::setze(bool gewuenscht) {
    // Nothing to register: the switch stays off without a failure to report.
    if (unverfuegbar())
        return;
    try {
        dienst_.setze(gewuenscht);
        setzeFehler({});
    } catch (const std::exception& e) {
        const QString beschreibung = QString::fromLocal8Bit(e.what());
        Protokoll::einrichtung().fehler(QStringLiteral("Anmeldeobjekt nicht geändert: %1").arg(beschreibung));
        setzeFehler(t(QStringLiteral("Nicht geändert: %@"), {beschreibung}));
    }
    setzeAn(dienst_.an());
    if (fehler_.isEmpty() && an_ != gewuenscht)
        setzeFehler(t(QStringLiteral("Nicht geändert: Der Autostart hat die Anmeldung nicht übernommen.")));
}

} // namespace zorvik
