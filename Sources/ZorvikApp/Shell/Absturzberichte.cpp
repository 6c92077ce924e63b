/*
 * Keeps a record of a crash and reports it on a later start, once the user has agreed.
 * aktualisiere turns the client on or off. While it is on, signal handlers write the record as
 * plain text into a file opened beforehand, since little else may be done inside a handler. The
 * next call of Absturzclient::starte reads the records of earlier runs, builds an event from each,
 * passes it through the scrubbing hook set in optionen and posts it as JSON. Handler and client
 * share the file-level variables below, which must be filled before the handlers are installed.
 */
#include "Shell/Absturzberichte.hpp"

#include "Tausch/Tausch.hpp"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef ZORVIK_ABSTURZ_ENDPUNKT
#define ZORVIK_ABSTURZ_ENDPUNKT ""
#endif

namespace zorvik {

// ---- Scrubbing --------------------------------------------------------------------------------------

namespace {

// The patterns are compiled once and then shared. nummer must be 0, 1 or 2, as the array access
// does not check it. The \G in the last one lets a name start where the previous match ended, so
// both names in "a.txt b.txt" are found.
const QRegularExpression& ausdruck(int nummer) {
    // Paths with an extension may run across blanks; other paths end at the next blank; bare file names
    // start after a separator. Angle brackets and quotation marks end all three.
    static const std::array<QRegularExpression, 3> ausdruecke{
        QRegularExpression(QStringLiteral(
            "(?:file://)?(?:~|/"
            ")[^\\n<>\"'«»„“”‚‘’]*?\\.[0-9]*\\p{L}[\\p{L}0-9]{0,7}(?![\\p{L}\\p{N}_]|\\.[\\p{L}\\p{N}])")),
        QRegularExpression(QStringLiteral("(?:file://)?(?:~|/)[^\\s<>\"'«»„“”‚‘’]+")),
        QRegularExpression(QStringLiteral("(^|\\G|[\\n:;,()\\[\\]{}|=<>\"'«»„“”‚‘’])(\\s*)[^\\n:;,()\\[\\]{}|"
                                          "=<>\"'«»„“”‚‘’]*?\\.[0-9]*\\p{L}[\\p{L}0-9]{0,"
                                          "7}(?![\\p{L}\\p{N}_]|\\.[\\p{L}\\p{N}])")),
    };
    return ausdruecke[std::size_t(nummer)];
}

} // namespace

// When the account lookup fails, konto and vollerName stay empty and ohneBenutzer passes over
// them.
Absturzberichte::Benutzer Absturzberichte::Benutzer::system() {
    Benutzer wer;
    // cleanPath drops a trailing slash, so that the home folder also matches where a slash or the
    // end of the text follows it.
    wer.heim = QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME")));
    std::array<char, 4096> puffer{};
    passwd eintrag{};
    passwd* gefunden = nullptr;
    // A return of 0 with a null result means that there is no such account, so both are checked.
    // The strings in eintrag point into puffer and are copied before it goes away.
    if (::getpwuid_r(::getuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) == 0 && gefunden) {
        wer.konto = QString::fromLocal8Bit(gefunden->pw_name);
        // The field may hold more details after commas; only the part before the first comma is
        // the name.
        wer.vollerName = QString::fromLocal8Bit(gefunden->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
    }
    return wer;
}

// Replaces the user's own traces but leaves the rest of a path readable: with the home folder
// /srv/daten/ich, "/srv/daten/ich/lib/x.so" becomes "~/lib/x.so". The lookahead keeps
// "/srv/daten/ichthys" from being cut in the middle. Home folders of other accounts are caught by
// the two general patterns after it.
QString Absturzberichte::ohneBenutzer(const QString& text, const Benutzer& wer) {
    QString ergebnis = text;
    // The home folder first: where it does not lie under /home its name may be anything.
    if (wer.heim.startsWith(QLatin1Char('/')) && wer.heim.size() > 1)
        ergebnis.replace(
            QRegularExpression(QRegularExpression::escape(wer.heim) + QStringLiteral("(?=/|\\s|$)")),
            QStringLiteral("~"));
    static const QRegularExpression users(QStringLiteral("/Users/[^/\\s]+"));
    static const QRegularExpression home(QStringLiteral("/home/[^/\\s]+"));
    ergebnis.replace(users, QStringLiteral("/Users/<Benutzer>"));
    ergebnis.replace(home, QStringLiteral("/home/<Benutzer>"));
    // Names of one or two characters are left alone, because they would also hit the inside of
    // ordinary words.
    for (const QString& name : {wer.konto, wer.vollerName})
        if (name.size() > 2)
            ergebnis.replace(name, QStringLiteral("<Benutzer>"), Qt::CaseInsensitive);
    return ergebnis;
}

// The order matters. In "open /srv/Mein Brief.txt: failed" the first pattern takes the whole path
// and gives "open <Pfad>: failed"; the second alone would stop at the blank and leave "Brief.txt"
// behind. The angle brackets of a placeholder keep later patterns from running across it.
QString Absturzberichte::bereinige(const QString& text, const Benutzer& wer) {
    QString ergebnis = text;
    ergebnis.replace(ausdruck(0), QStringLiteral("<Pfad>"));
    ergebnis.replace(ausdruck(1), QStringLiteral("<Pfad>"));
    // The separator and the blanks before the name are put back: "Fehler: brief.txt" becomes
    // "Fehler: <Datei>".
    ergebnis.replace(ausdruck(2), QStringLiteral("\\1\\2<Datei>"));
    return ohneBenutzer(ergebnis, wer);
}

// Free text gets the full scrubbing. Module paths only lose the user's traces, because a report
// needs to show which library a frame belongs to.
Absturzereignis Absturzberichte::bereinige(Absturzereignis e, const Benutzer& wer) {
    if (e.nachricht)
        e.nachricht = bereinige(*e.nachricht, wer);
    for (auto& ausnahme : e.ausnahmen) {
        ausnahme.wert = bereinige(ausnahme.wert, wer);
        for (auto& rahmen : ausnahme.rahmen)
            rahmen.paket = ohneBenutzer(rahmen.paket, wer);
    }
    for (auto& faden : e.faeden)
        for (auto& rahmen : faden.rahmen)
            rahmen.paket = ohneBenutzer(rahmen.paket, wer);
    for (auto& bild : e.bilder)
        bild.codeDatei = ohneBenutzer(bild.codeDatei, wer);
    for (auto& krume : e.brotkrumen) {
        krume.nachricht = bereinige(krume.nachricht, wer);
        for (auto it = krume.daten.begin(); it != krume.daten.end(); ++it)
            if (it->typeId() == QMetaType::QString)
                *it = bereinige(it->toString(), wer);
    }
    // sendeAltes fills in both fields before it calls the hook; cleared here, they are left out of
    // the JSON.
    e.benutzer.reset();
    e.servername.reset();
    return e;
}

// ---- The switch -------------------------------------------------------------------------------------

Absturzberichte::Absturzberichte(std::optional<QString> dsn, Starte start, Beende ende)
    : dsn_(std::move(dsn)),
      start_(start ? std::move(start)
                   : Starte([](const Optionen& o) { Absturzclient::instanz().starte(o); })),
      ende_(ende ? std::move(ende) : Beende([] { Absturzclient::instanz().beende(); })) {}

Absturzberichte& Absturzberichte::aktuell() {
    static Absturzberichte einzig(QStringLiteral(ZORVIK_ABSTURZ_ENDPUNKT));
    return einzig;
}

// May be called repeatedly with the same answer: laeuft_ lets only a change through. Without an
// endpoint nothing starts and laeuft_ stays false, so a later withdrawal has nothing to stop.
void Absturzberichte::aktualisiere(bool zustimmung) {
    if (zustimmung) {
        if (laeuft_ || !dsn_ || dsn_->isEmpty())
            return;
        start_(optionen(*dsn_));
        // Set only after start_ has returned, so that an exception from it does not leave the
        // switch marked as on.
        laeuft_ = true;
    } else if (laeuft_) {
        ende_();
        laeuft_ = false;
    }
}

Absturzberichte::Optionen Absturzberichte::optionen(const QString& dsn) {
    Optionen o;
    o.dsn = dsn;
    o.umgebung = bundleKennung() == QLatin1String("ch.tarnivelle.zorvik") ? QStringLiteral("production")
                                                                          : QStringLiteral("entwicklung");
    // This hook hands back an event in every case. A hook that returned none would make sendeAltes
    // delete the record unsent.
    o.vorDemSenden = [](Absturzereignis e) -> std::optional<Absturzereignis> {
        return bereinige(std::move(e));
    };
    return o;
}

// ---- Events -----------------------------------------------------------------------------------------

namespace {

QJsonArray rahmenJson(const std::vector<Absturzereignis::Rahmen>& rahmen) {
    QJsonArray liste;
    for (const auto& r : rahmen)
        liste.append(QJsonObject{{QStringLiteral("paket"), r.paket},
                                 {QStringLiteral("funktion"), r.funktion},
                                 {QStringLiteral("adresse"), r.adresse}});
    return liste;
}

// Has a name for each signal in fataleSignale; any other number is kept as it is, so 15 gives
// "Signal 15".
QString signalName(int nummer) {
    switch (nummer) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    default:
        return QStringLiteral("Signal %1").arg(nummer);
    }
}

} // namespace

// The four lists are written even when empty, while nachricht, benutzer and servername appear only
// when set.
QJsonObject Absturzereignis::json() const {
    QJsonObject o{{QStringLiteral("umgebung"), umgebung}, {QStringLiteral("zeit"), zeit}};
    if (nachricht)
        o.insert(QStringLiteral("nachricht"), *nachricht);
    QJsonArray a;
    for (const auto& x : ausnahmen)
        a.append(QJsonObject{{QStringLiteral("typ"), x.typ},
                             {QStringLiteral("wert"), x.wert},
                             {QStringLiteral("rahmen"), rahmenJson(x.rahmen)}});
    o.insert(QStringLiteral("ausnahmen"), a);
    QJsonArray f;
    for (const auto& x : faeden)
        f.append(QJsonObject{{QStringLiteral("rahmen"), rahmenJson(x.rahmen)}});
    o.insert(QStringLiteral("faeden"), f);
    QJsonArray b;
    for (const auto& x : bilder)
        b.append(QJsonObject{{QStringLiteral("codeDatei"), x.codeDatei}});
    o.insert(QStringLiteral("bilder"), b);
    QJsonArray k;
    for (const auto& x : brotkrumen)
        k.append(QJsonObject{{QStringLiteral("nachricht"), x.nachricht},
                             {QStringLiteral("daten"), QJsonObject::fromVariantMap(x.daten)}});
    o.insert(QStringLiteral("brotkrumen"), k);
    if (benutzer)
        o.insert(QStringLiteral("benutzer"), *benutzer);
    if (servername)
        o.insert(QStringLiteral("servername"), *servername);
    return o;
}

// Reads back what abgestuerzt wrote. Lines may be missing at the end, as when the disk was full:
// the signal line alone is enough for an event.
std::optional<Absturzereignis> Absturzereignis::ausAufzeichnung(const QByteArray& aufzeichnung) {
    Absturzereignis e;
    Ausnahme ausnahme;
    std::optional<int> signal;
    QString programm;
    // Splits a line such as "/usr/lib/libx.so(lauf+0x1c) [0x7f12]" into the module
    // "/usr/lib/libx.so", the function "lauf+0x1c" and the address "0x7f12". The parts in brackets
    // may be absent.
    static const QRegularExpression rahmenZeile(
        QStringLiteral("^([^(\\[]*)(?:\\(([^)]*)\\))?\\s*(?:\\[(.*)\\])?$"));
    for (const QByteArray& roh : aufzeichnung.split('\n')) {
        const QString zeile = QString::fromLocal8Bit(roh).trimmed();
        if (zeile.isEmpty())
            continue;
        // The prefixes must be tested before the frame pattern, which would also accept "signal
        // 11" and take it for a module name.
        if (zeile.startsWith(QLatin1String("signal "))) {
            bool gut = false;
            const int n = zeile.mid(7).toInt(&gut);
            if (gut)
                signal = n;
        } else if (zeile.startsWith(QLatin1String("programm "))) {
            programm = zeile.mid(9);
        } else if (zeile.startsWith(QLatin1String("zeit "))) {
            e.zeit = zeile.mid(5).toLongLong();
        } else if (const auto treffer = rahmenZeile.match(zeile); treffer.hasMatch()) {
            Rahmen r{treffer.captured(1).trimmed(), treffer.captured(2), treffer.captured(3)};
            // Many frames come from the same module; it is listed once in bilder, in the order of
            // first appearance.
            if (!r.paket.isEmpty() && std::none_of(e.bilder.begin(), e.bilder.end(),
                                                   [&](const Bild& b) { return b.codeDatei == r.paket; }))
                e.bilder.push_back({r.paket});
            ausnahme.rahmen.push_back(std::move(r));
        }
    }
    // Without a readable signal number there is no crash to report, and sendeAltes then deletes
    // the file.
    if (!signal)
        return std::nullopt;
    ausnahme.typ = signalName(*signal);
    // The program path is still complete here; the scrubbing later turns "SIGSEGV in
    // /opt/app/lauf" into "SIGSEGV in <Pfad>".
    ausnahme.wert = QStringLiteral("%1 in %2").arg(ausnahme.typ, programm);
    e.ausnahmen.push_back(std::move(ausnahme));
    return e;
}

// ---- The client -------------------------------------------------------------------------------------

namespace {

// What the signal handler uses, all prepared before it may run: it must not allocate.
int aufzeichnung = -1;
// Used together with programmLaenge, because readlink does not end its result with a zero.
std::array<char, 4096> programmPfad{};
std::size_t programmLaenge = 0;
std::array<char, 4096> eigeneDatei{};
constexpr std::array<int, 5> fataleSignale{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Runs parallel to fataleSignale: entry i is the action that beende gives back to signal i.
std::array<struct sigaction, fataleSignale.size()> vorherigeAktionen{};
bool handlerAktiv = false;
// Static, because the system keeps using this memory as the handler's stack after starte has
// returned.
alignas(16) std::array<char, 64 * 1024> ersatzstapel{};

// write may take only part of the text: if 600 of 1000 bytes go out, the loop continues with the
// remaining 400. An interrupted call is tried again; any other failure, or a result of 0, ends the
// attempt and leaves the record short.
void schreibe(const char* text, std::size_t laenge) {
    while (laenge > 0) {
        const ssize_t geschrieben = ::write(aufzeichnung, text, laenge);
        if (geschrieben < 0 && errno == EINTR)
            continue;
        if (geschrieben <= 0)
            return;
        text += geschrieben;
        laenge -= std::size_t(geschrieben);
    }
}

void schreibe(const char* text) {
    schreibe(text, std::strlen(text));
}

// Formats without the library, since printf may allocate. Digits fill the buffer from its end: 139
// puts 9 at index 23, 3 at 22 and 1 at 21, then three characters are written from index 21. The
// loop runs at least once, so 0 gives "0".
void schreibeZahl(long long zahl) {
    char ziffern[24];
    std::size_t n = 0;
    const bool negativ = zahl < 0;
    // Negated as unsigned, because the smallest long long has no positive counterpart and negating
    // it directly would overflow.
    unsigned long long rest =
        negativ ? 0ull - static_cast<unsigned long long>(zahl) : static_cast<unsigned long long>(zahl);
    do {
        ziffern[sizeof ziffern - 1 - n++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest && n < sizeof ziffern - 1);
    if (negativ)
        ziffern[sizeof ziffern - 1 - n++] = '-';
    schreibe(ziffern + sizeof ziffern - n, n);
}

// Writes one item per line with the prefixes that ausAufzeichnung looks for. The signal comes
// first, so that a record broken off later can still be used.
void abgestuerzt(int signal) {
    if (aufzeichnung >= 0) {
        schreibe("signal ");
        schreibeZahl(signal);
        schreibe("\nprogramm ");
        schreibe(programmPfad.data(), programmLaenge);
        timespec jetzt{};
        ::clock_gettime(CLOCK_REALTIME, &jetzt);
        schreibe("\nzeit ");
        schreibeZahl(jetzt.tv_sec);
        schreibe("\n");
        void* rahmen[64];
        // At most 64 frames are kept, the innermost first. The symbols then go straight to the
        // descriptor, where backtrace_symbols would have to allocate.
        const int anzahl = ::backtrace(rahmen, 64);
        ::backtrace_symbols_fd(rahmen, anzahl, aufzeichnung);
    }
    // The handler was reset on entry: the signal now ends the process the way it would have.
    ::raise(signal);
}

} // namespace

// The object is never deleted, so it is not torn down with the other statics at the end of the
// process.
Absturzclient& Absturzclient::instanz() {
    static Absturzclient* einzig = new Absturzclient();
    return *einzig;
}

Absturzclient::Absturzclient() = default;

Pfad Absturzclient::ordner() {
    return Journal::standardOrt(bundleKennung()).parent_path() / "Absturzberichte";
}

// Stays false after a starte that could not open its record file, because no handlers are
// installed then.
bool Absturzclient::wachsam() const {
    return handlerAktiv;
}

// Old records are sent before anything can return early, so they go out even when this run cannot
// open a record of its own. A failure to create the folder does not throw; it shows when the file
// is opened.
void Absturzclient::starte(const Absturzberichte::Optionen& optionen) {
    const Pfad ort = ordner();
    std::error_code f;
    std::filesystem::create_directories(ort, f);
    sendeAltes(optionen);
    if (handlerAktiv)
        return;

    // The process number keeps parallel runs apart and later tells sendeAltes whose file it is.
    const std::string datei = (ort / ("absturz-" + std::to_string(::getpid()) + ".txt")).native();
    // Opened now, so that the handler only has to write. Only the user may read the file, and
    // programs started from here do not inherit the descriptor.
    aufzeichnung = ::open(datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (aufzeichnung < 0)
        return;
    // Copies at most 4095 bytes; the last byte of the array stays zero and ends the string.
    std::strncpy(eigeneDatei.data(), datei.c_str(), eigeneDatei.size() - 1);
    const ssize_t n = ::readlink("/proc/self/exe", programmPfad.data(), programmPfad.size() - 1);
    programmLaenge = n > 0 ? std::size_t(n) : 0;
    // The first call loads the unwinder, which allocates; in the handler it must already be there.
    void* rahmen[4];
    ::backtrace(rahmen, 4);
    // A stack overflow leaves no stack for the handler: it runs on its own.
    stack_t stapel{};
    stapel.ss_sp = ersatzstapel.data();
    stapel.ss_size = ersatzstapel.size();
    ::sigaltstack(&stapel, nullptr);
    struct sigaction aktion {};
    aktion.sa_handler = &abgestuerzt;
    sigemptyset(&aktion.sa_mask);
    // SA_RESETHAND restores the default action on entry, on which the final raise in the handler
    // depends. SA_ONSTACK selects the separate stack registered above.
    aktion.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (std::size_t i = 0; i < fataleSignale.size(); ++i)
        ::sigaction(fataleSignale[i], &aktion, &vorherigeAktionen[i]);
    handlerAktiv = true;
}

// Ends the watch and removes this run's record, which is empty as long as no crash was written.
// Does nothing when no handlers are installed.
void Absturzclient::beende() {
    if (!handlerAktiv)
        return;
    // The handlers go first: if the descriptor were closed before that, a crash in between would
    // write to a closed file.
    for (std::size_t i = 0; i < fataleSignale.size(); ++i)
        ::sigaction(fataleSignale[i], &vorherigeAktionen[i], nullptr);
    ::close(aufzeichnung);
    aufzeichnung = -1;
    ::unlink(eigeneDatei.data());
    handlerAktiv = false;
}

// Lists the folder first and posts afterwards. A record is deleted only once the server has
// accepted it or when there is nothing in it to send, so a failed attempt is repeated on a later
// start.
void Absturzclient::sendeAltes(const Absturzberichte::Optionen& optionen) {
    const std::string eigene = "absturz-" + std::to_string(::getpid()) + ".txt";
    std::vector<Pfad> faellig;
    std::error_code f;
    for (const auto& eintrag : std::filesystem::directory_iterator(ordner(), f)) {
        const std::string name = eintrag.path().filename().native();
        if (name == eigene || !name.starts_with("absturz-") || !name.ends_with(".txt"))
            continue;
        std::error_code g;
        if (std::filesystem::file_size(eintrag.path(), g) > 0) {
            faellig.push_back(eintrag.path());
            continue;
        }
        // An empty record of a run that ended without a crash; one of a run still going stays.
        const pid_t pid = pid_t(std::atoi(name.c_str() + 8));
        // Signal 0 is not delivered and only asks whether the process exists. For
        // "absturz-4711.txt" atoi starts after the eight characters of the prefix and reads 4711.
        // Zero and negative numbers would address process groups and are excluded. Only ESRCH
        // means that the process is gone; a refusal means that it still runs.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            std::filesystem::remove(eintrag.path(), g);
    }
    if (!netz_)
        netz_ = new QNetworkAccessManager(this);
    for (const Pfad& datei : faellig) {
        QFile lesen(QString::fromStdString(datei.native()));
        const std::optional<Absturzereignis> roh = lesen.open(QIODevice::ReadOnly)
                                                       ? Absturzereignis::ausAufzeichnung(lesen.readAll())
                                                       : std::nullopt;
        std::optional<Absturzereignis> ereignis = roh;
        if (ereignis) {
            // The record holds none of these three; they are filled in before the hook so that it
            // sees the complete event and can remove what must not leave the machine.
            ereignis->umgebung = optionen.umgebung;
            ereignis->servername = QSysInfo::machineHostName();
            ereignis->benutzer = Absturzberichte::Benutzer::system().konto;
            if (optionen.vorDemSenden)
                ereignis = optionen.vorDemSenden(std::move(*ereignis));
        }
        // Deleted, because it would yield nothing on the next start either.
        if (!ereignis) {
            std::error_code g;
            std::filesystem::remove(datei, g);
            continue;
        }
        QNetworkRequest anfrage{QUrl(optionen.dsn)};
        anfrage.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* antwort =
            netz_->post(anfrage, QJsonDocument(ereignis->json()).toJson(QJsonDocument::Compact));
        // Counts the requests under way. Replies finish through the event loop, so the loop has
        // counted all of them before the first one counts down.
        ++offen_;
        connect(antwort, &QNetworkReply::finished, this, [this, antwort, datei] {
            // The reply is still emitting its signal, so it must not be deleted directly here.
            antwort->deleteLater();
            const int status = antwort->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Only a status from 200 to 299 removes the record; after a 503 or without a
            // connection the file stays.
            if (antwort->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
                std::error_code g;
                std::filesystem::remove(datei, g);
            }
            // The last reply gives the signal, whether or not the requests succeeded.
            if (--offen_ == 0)
                emit versandt();
        });
    }
    // With nothing to send no reply would ever give the signal. It is queued, so that it arrives
    // after starte has returned, as it does with real requests.
    if (offen_ == 0)
        QMetaObject::invokeMethod(this, &Absturzclient::versandt, Qt::QueuedConnection);
}

} // namespace zorvik
