#include "Shell/Protokoll.hpp"

#include "Zorvik.hpp"

#include <systemd/sd-journal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace zorvik {

namespace {
std::mutex senkeSperre;
std::shared_ptr<const Protokoll::Senke> senke;

void insJournal(const QString& kategorie, const QString& text, int stufe) {
    const QByteArray nachricht = text.toUtf8();
    const QByteArray kat = kategorie.toUtf8();
    // The release identifier even in development builds, so one journalctl filter finds both.
    sd_journal_send("MESSAGE=%s", nachricht.constData(), "PRIORITY=%i", stufe, "SYSLOG_IDENTIFIER=%s",
                    releaseKennung, "ZORVIK_KATEGORIE=%s", kat.constData(), nullptr);
}

// Where journald is not running (containers, desktops without systemd) its socket is missing and
// sd_journal_send drops the line. Looked up on every line: journald may start after us.
bool journalDa() {
    struct stat info {};
    return ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
}

// One line per message with its category in front, as Qt's own logging writes it.
void aufStderr(const QString& kategorie, const QString& text) {
    QString zeile = kategorie + QStringLiteral(": ") + text;
    zeile.replace(u'\n', u' ').replace(u'\r', u' ');
    const QByteArray bytes = zeile.toUtf8() + '\n';
    static std::mutex sperre; // lines of two threads never interleave
    std::lock_guard lock(sperre);
    for (qsizetype geschrieben = 0; geschrieben < bytes.size();) {
        const ssize_t n =
            ::write(STDERR_FILENO, bytes.constData() + geschrieben, std::size_t(bytes.size() - geschrieben));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        geschrieben += n;
    }
}

// Journald's levels: 3 error, 6 info.
void schreibe(const QString& kategorie, const QString& text, int stufe = 3) {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const bool journal = journalDa();
    if (journal)
        insJournal(kategorie, text, stufe);
    // A user who started us from a terminal sees the line there too.
    if (!journal || terminal)
        aufStderr(kategorie, text);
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
        schreibe(kategorie_, text);
}

void Protokoll::info(const QString& text) const {
    schreibe(kategorie_, text, 6);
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
