#include "Shell/Protokoll.hpp"

#include "Zorvik.hpp"

#include <systemd/sd-journal.h>

#include <memory>
#include <mutex>

namespace zorvik {

namespace {
std::mutex senkeSperre;
std::shared_ptr<const Protokoll::Senke> senke;

void insJournal(const QString& kategorie, const QString& text) {
    const QByteArray nachricht = text.toUtf8();
    const QByteArray kat = kategorie.toUtf8();
    // The release identifier even in development builds, so one journalctl filter finds both.
    sd_journal_send("MESSAGE=%s", nachricht.constData(), "PRIORITY=%i", 3, "SYSLOG_IDENTIFIER=%s",
                    releaseKennung, "ZORVIK_KATEGORIE=%s", kat.constData(), nullptr);
}
} // namespace

void Protokoll::fehler(const QString& text) const {
    std::shared_ptr<const Senke> jetzt;
    {
        std::lock_guard lock(senkeSperre);
        jetzt = senke;
    }
    if (jetzt && *jetzt)
        (*jetzt)(kategorie_, text);
    else
        insJournal(kategorie_, text);
}

Protokoll::Senke Protokoll::setzeSenke(Senke neu) {
    std::lock_guard lock(senkeSperre);
    Senke alt = senke ? *senke : Senke{};
    senke = std::make_shared<const Senke>(std::move(neu));
    return alt;
}

const Protokoll& Protokoll::verarbeitung() {
    static const Protokoll p(QStringLiteral("Verarbeitung"));
    return p;
}
const Protokoll& Protokoll::aufnahme() {
    static const Protokoll p(QStringLiteral("Aufnahme"));
    return p;
}
const Protokoll& Protokoll::einrichtung() {
    static const Protokoll p(QStringLiteral("Einrichtung"));
    return p;
}
const Protokoll& Protokoll::einstellungen() {
    static const Protokoll p(QStringLiteral("Einstellungen"));
    return p;
}
const Protokoll& Protokoll::menueleiste() {
    static const Protokoll p(QString::fromUtf8("Menüleiste"));
    return p;
}

} // namespace zorvik
