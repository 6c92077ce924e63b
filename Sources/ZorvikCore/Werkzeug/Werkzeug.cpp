#include "Werkzeug/Werkzeug.hpp"

#include "Speicherkonto.hpp"
#include "Tausch/Ersatzordner.hpp"

#include <QByteArray>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace zorvik::Werkzeug {

namespace {

thread_local std::optional<Dienstguete> gebunden;

// The process groups of the programs that run now. Once the app quits, every group is killed and no
// program starts any more.
struct Laufende {
    std::mutex sperre;
    std::unordered_set<pid_t> gruppen;
    bool zu = false;
};

// Never destroyed: a worker may end its program while the statics tear down.
Laufende& laufende() {
    static auto* l = new Laufende;
    return *l;
}

// False once the app quits: then the group was killed at once.
bool meldeAn(pid_t gruppe) {
    auto& l = laufende();
    const std::lock_guard halt(l.sperre);
    if (l.zu) {
        ::kill(-gruppe, SIGKILL);
        return false;
    }
    l.gruppen.insert(gruppe);
    return true;
}

// Whatever the program left in its group goes with it. Before the leader is reaped, so the group's id
// cannot belong to anyone else yet.
void meldeAb(pid_t gruppe) {
    auto& l = laufende();
    const std::lock_guard halt(l.sperre);
    l.gruppen.erase(gruppe);
    ::kill(-gruppe, SIGKILL);
}

[[noreturn]] void wirfErrno() {
    const int e = errno > 0 ? errno : EIO;
    throw std::system_error(e, std::generic_category());
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { schliesse(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void schliesse() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The nice level and I/O priority a class stands for; none leaves the child as the parent is.
struct Prioritaet {
    int nice;
    int ioprio;
};

std::optional<Prioritaet> prioritaet(std::optional<Dienstguete> wert) {
    constexpr int klasseBestEffort = 2;
    constexpr int klasseLeerlauf = 3;
    constexpr int klassenVerschiebung = 13;
    if (wert == Dienstguete::utility)
        return Prioritaet{10, (klasseBestEffort << klassenVerschiebung) | 7};
    if (wert == Dienstguete::hintergrund)
        return Prioritaet{19, klasseLeerlauf << klassenVerschiebung};
    return std::nullopt;
}

// What the child needs, all prepared before it starts.
struct Kind {
    const char* pfad;
    char* const* argv;
    char* const* envp;
    rlimit speicher;
    std::optional<Prioritaet> prio;
    int nullFd;
    int fehlerFd;
    int startFd;
    pid_t eltern;
    sigset_t maske; // the parent thread's signal mask, for the program
};

// The child's code runs on its own small stack in the parent's address space, already under the
// program's address-space limit: AddressSanitizer's no-return bookkeeping would map memory there and fail,
// so these two functions carry no such instrumentation.
#define ZORVIK_KIND_OHNE_ASAN __attribute__((no_sanitize_address))

[[noreturn]] ZORVIK_KIND_OHNE_ASAN void kindScheitert(const Kind& k) {
    const int e = errno;
    (void)!::write(k.startFd, &e, sizeof e);
    ::_exit(127);
}

// Runs in the child on its own stack, sharing the parent's memory until exec: system calls only.
ZORVIK_KIND_OHNE_ASAN int kindLaeuft(void* daten) {
    const Kind& k = *static_cast<const Kind*>(daten);
    // Handlers of the parent would run on shared memory: every caught signal goes back to its default
    // before the mask opens again.
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction alt {};
        // Zorvik ignores SIGPIPE for itself (see main); its programs get the usual one back.
        if (::sigaction(s, nullptr, &alt) != 0 || (alt.sa_handler == SIG_IGN && s != SIGPIPE) ||
            alt.sa_handler == SIG_DFL)
            continue;
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(s, &standard, nullptr);
    }
    // A child never outlives Zorvik: it dies with the thread that waits for it, and what it starts
    // itself stays in its group, which goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != k.eltern)
        ::_exit(127);
    if (::setpgid(0, 0) != 0)
        kindScheitert(k);
    if (::sigprocmask(SIG_SETMASK, &k.maske, nullptr) != 0 || ::setrlimit(RLIMIT_AS, &k.speicher) != 0)
        kindScheitert(k);
    if (k.prio) {
        ::setpriority(PRIO_PROCESS, 0, k.prio->nice);
        ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, k.prio->ioprio);
    }
    // A program in a group of its own must not read the terminal: that would stop it.
    if (::dup2(k.nullFd, STDIN_FILENO) < 0 || ::dup2(k.nullFd, STDOUT_FILENO) < 0 ||
        ::dup2(k.fehlerFd, STDERR_FILENO) < 0)
        kindScheitert(k);
    ::execve(k.pfad, k.argv, k.envp);
    kindScheitert(k);
}

// Starts the child the way posix_spawn does, without copying the parent's address space: a fork of a
// large process costs milliseconds in page tables and later copy-on-write faults, on every encoder run.
pid_t starteKind(Kind& kind) {
    constexpr size_t stapelGroesse = 64 * 1024;
    const std::unique_ptr<char[]> stapel(new char[stapelGroesse]);
    char* spitze = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(stapel.get() + stapelGroesse) &
                                           ~std::uintptr_t{15});
    sigset_t alle;
    ::sigfillset(&alle);
    ::pthread_sigmask(SIG_BLOCK, &alle, &kind.maske);
    // The parent waits until the child has called exec or ended.
    const pid_t pid = ::clone(kindLaeuft, spitze, CLONE_VM | CLONE_VFORK | SIGCHLD, &kind);
    const int fehler = errno;
    ::pthread_sigmask(SIG_SETMASK, &kind.maske, nullptr);
    if (pid < 0) {
        errno = fehler;
        wirfErrno();
    }
    return pid;
}

// Zorvik's environment with TMPDIR pointing into the run's own temporary folder, where there is one.
std::vector<std::string> kindUmgebung(const std::optional<Ersatzordner>& tmp) {
    std::vector<std::string> umgebung;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view eintrag(*e);
        if (tmp && eintrag.starts_with("TMPDIR="))
            continue;
        umgebung.emplace_back(eintrag);
    }
    if (tmp)
        umgebung.push_back("TMPDIR=" + tmp->pfad().native());
    return umgebung;
}

// An allocation that failed reads like this in the error texts of the encoders (libjpeg's "Insufficient
// memory", Rust's "memory allocation of … failed", pngquant's "out of memory", strerror's ENOMEM).
bool klingtNachSpeicher(const QByteArray& text) {
    const QByteArray klein = text.toLower();
    return klein.contains("memory") || klein.contains("alloc") || klein.contains("speicher");
}

int pidfdOeffne(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

} // namespace

Grenzfehler::Grenzfehler(ZorvikFehler::WerkzeugFehler fehler, std::int64_t grenze)
    : ZorvikFehler(std::move(fehler)), grenze_(grenze) {}

Bindung::Bindung(std::optional<Dienstguete> wert) : vorher_(gebunden) {
    gebunden = wert;
}

Bindung::~Bindung() {
    gebunden = vorher_;
}

std::optional<Dienstguete> dienstguete() {
    return gebunden;
}

Pfad binOrdner() {
    // An installed program finds its programs beside its own prefix; the build tree's copy serves
    // development runs and tests.
    std::error_code fehler;
    const Pfad programm = std::filesystem::read_symlink("/proc/self/exe", fehler);
    if (!fehler) {
        const Pfad installiert = programm.parent_path().parent_path() / "lib" / "zorvik" / "bin";
        if (std::filesystem::is_directory(installiert, fehler))
            return installiert;
    }
    return Pfad(ZORVIK_BIN_BAU);
}

Pfad url(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        throw ZorvikFehler(ZorvikFehler::WerkzeugFehlt{name});
    const Pfad pfad = binOrdner() / name.toStdString();
    std::error_code fehler;
    if (!std::filesystem::is_regular_file(pfad, fehler))
        throw ZorvikFehler(ZorvikFehler::WerkzeugFehlt{name});
    return pfad;
}

void beendeAlle() {
    auto& l = laufende();
    const std::lock_guard halt(l.sperre);
    l.zu = true;
    for (const pid_t gruppe : l.gruppen)
        ::kill(-gruppe, SIGKILL);
}

bool beendet() {
    auto& l = laufende();
    const std::lock_guard halt(l.sperre);
    return l.zu;
}

QString zeitlimitText(std::chrono::duration<double> zeitlimit) {
    const double sekunden = zeitlimit.count();
    char puffer[64];
    std::to_chars_result r{};
    if (std::isfinite(sekunden) && sekunden == std::floor(sekunden) && std::fabs(sekunden) < 1e15)
        r = std::to_chars(puffer, puffer + sizeof puffer, sekunden, std::chars_format::fixed, 1);
    else
        r = std::to_chars(puffer, puffer + sizeof puffer, sekunden);
    return QString::fromLatin1(puffer, static_cast<int>(r.ptr - puffer)) + QStringLiteral(" seconds");
}

std::int32_t starte(const Pfad& programm, const std::vector<QString>& argumente,
                    const std::set<std::int32_t>& erlaubt, std::chrono::duration<double> zeitlimit) {
    const QString name = QString::fromStdString(programm.filename().string());
    if (beendet())
        throw ZorvikFehler(ZorvikFehler::WerkzeugFehler{name, SIGKILL, QStringLiteral("Zorvik endet")});

    // Everything the child needs is prepared here: until its exec it makes system calls only.
    const std::string pfad = programm.string();
    std::vector<std::string> texte;
    texte.reserve(argumente.size() + 1);
    texte.push_back(pfad);
    for (const QString& a : argumente)
        texte.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& t : texte)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    // The program's scratch files (Ghostscript's) go into a folder of this run below the cache's "arbeit"
    // folder: removed when the run ends, and by the next start when Zorvik itself was killed meanwhile.
    // Without one the programs use the system's temporary folder.
    std::optional<Ersatzordner> tmp;
    try {
        tmp.emplace(Ersatzordner::ImCache{});
    } catch (const std::exception&) {
    }
    std::vector<std::string> umgebung = kindUmgebung(tmp);
    std::vector<char*> envp;
    for (std::string& u : umgebung)
        envp.push_back(u.data());
    envp.push_back(nullptr);
    const std::optional<Prioritaet> prio = prioritaet(gebunden);
    rlimit speicher{};
    if (::getrlimit(RLIMIT_AS, &speicher) != 0)
        wirfErrno();
    const std::optional<std::int64_t> anteilGrenze = Speicherkonto::gebundeneKindGrenze();
    speicher.rlim_cur =
        std::min<rlim_t>(speicher.rlim_cur, anteilGrenze ? rlim_t(*anteilGrenze) : adressraum);
    // A share counts the program beside what the process holds at rest: what the work freed before (a
    // decoded or scaled picture) goes back to the system now, not kept by the allocator's arenas while
    // the program runs.
    if (anteilGrenze)
        Speicherkonto::gibUeberschussZurueck();

    Fd nullGeraet(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullGeraet.get() < 0)
        wirfErrno();
    int fehlerRohr[2];
    if (::pipe2(fehlerRohr, O_CLOEXEC) != 0)
        wirfErrno();
    Fd fehlerLesen(fehlerRohr[0]), fehlerSchreiben(fehlerRohr[1]);
    // Carries the child's errno when exec fails; closes unread on a successful exec.
    int startRohr[2];
    if (::pipe2(startRohr, O_CLOEXEC) != 0)
        wirfErrno();
    Fd startLesen(startRohr[0]), startSchreiben(startRohr[1]);
    Kind kind{pfad.c_str(),     argv.data(),           envp.data(),          speicher,   prio,
              nullGeraet.get(), fehlerSchreiben.get(), startSchreiben.get(), ::getpid(), {}};
    const pid_t pid = starteKind(kind);
    const auto abgelaufenAb = std::chrono::steady_clock::now();
    fehlerSchreiben.schliesse();
    startSchreiben.schliesse();
    nullGeraet.schliesse();
    // The child made its group before exec, and the parent runs again only after that.
    meldeAn(pid);

    const auto warte = [pid]() {
        meldeAb(pid);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return status;
    };

    int startFehler = 0;
    ssize_t n = 0;
    do {
        n = ::read(startLesen.get(), &startFehler, sizeof startFehler);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof startFehler)) {
        warte();
        throw std::system_error(startFehler, std::generic_category());
    }

    // The child stays unreaped until we wait for it, so its id cannot be reused before then; the
    // pidfd makes the kill address this very process in any case.
    Fd pidfd(pidfdOeffne(pid));

    // The limit counts whole seconds; a fraction is dropped.
    const auto grenze =
        abgelaufenAb + std::chrono::milliseconds(
                           static_cast<std::int64_t>(std::max(0.0, std::floor(zeitlimit.count()))) * 1000);
    QByteArray fehlerText;
    bool getoetet = false;
    bool rohrOffen = true;
    bool beendet = false;
    char puffer[8192];
    while (!beendet) {
        const auto jetzt = std::chrono::steady_clock::now();
        if (jetzt >= grenze) {
            pollfd ende{pidfd.get(), POLLIN, 0};
            if (pidfd.get() >= 0 && ::poll(&ende, 1, 0) == 1) {
                beendet = true; // ended in time after all; its own status counts
                break;
            }
            if (pidfd.get() >= 0)
                pidfdSignal(pidfd.get(), SIGKILL);
            else
                ::kill(pid, SIGKILL);
            getoetet = true;
            break;
        }
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(grenze - jetzt).count() + 1;
        pollfd fds[2];
        nfds_t anzahl = 0;
        if (rohrOffen)
            fds[anzahl++] = pollfd{fehlerLesen.get(), POLLIN, 0};
        const nfds_t pidfdIndex = anzahl;
        if (pidfd.get() >= 0)
            fds[anzahl++] = pollfd{pidfd.get(), POLLIN, 0};
        if (anzahl == 0) {
            // Neither the pipe nor a pidfd is left to watch: the pipe closed, so the child is ending.
            beendet = true;
            break;
        }
        const int bereit = ::poll(fds, anzahl, static_cast<int>(std::min<std::int64_t>(rest, 1000 * 60)));
        if (bereit < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (rohrOffen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t gelesen = ::read(fehlerLesen.get(), puffer, sizeof puffer);
            if (gelesen > 0)
                fehlerText.append(puffer, static_cast<int>(gelesen));
            else if (gelesen == 0 || errno != EINTR)
                rohrOffen = false;
        }
        if (pidfd.get() >= 0 && (fds[pidfdIndex].revents & POLLIN)) {
            // Exited: what it wrote is in the pipe already; a grandchild holding the pipe cannot keep us.
            ::fcntl(fehlerLesen.get(), F_SETFL, O_NONBLOCK);
            while (rohrOffen) {
                const ssize_t gelesen = ::read(fehlerLesen.get(), puffer, sizeof puffer);
                if (gelesen > 0)
                    fehlerText.append(puffer, static_cast<int>(gelesen));
                else if (gelesen < 0 && errno == EINTR)
                    continue;
                else
                    rohrOffen = false;
            }
            beendet = true;
        }
    }
    const int status = warte();

    std::int32_t code = 0;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = WTERMSIG(status);

    if (getoetet)
        throw ZorvikFehler(ZorvikFehler::WerkzeugFehler{
            name, code, QStringLiteral("nach ") + zeitlimitText(zeitlimit) + QStringLiteral(" abgebrochen")});
    // A signal's number is reported like an exit code, but a program that died of one never succeeded.
    if (WIFEXITED(status) && erlaubt.contains(code))
        return code;
    ZorvikFehler::WerkzeugFehler fehler{name, code, QString::fromUtf8(fehlerText)};
    const bool amEnde = WIFSIGNALED(status) ? code == SIGABRT || code == SIGSEGV || code == SIGBUS
                                            : klingtNachSpeicher(fehlerText);
    if (anteilGrenze && amEnde)
        throw Grenzfehler(std::move(fehler), std::int64_t(speicher.rlim_cur));
    throw ZorvikFehler(std::move(fehler));
}

} // namespace zorvik::Werkzeug
