// Stands in for cjpegli in a bin folder of a test's own: the first calls run the real cjpegli at once, later
// ones through a child of their own that waits an hour first, as a stuck or starved encoder would.
//
// The folder in ZORVIK_ZAUDERN holds "schnell" (how many calls run at once, 0 when missing); each call
// appends a line to "aufrufe", and a slow one appends its own and its child's process id to "pids".
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int zeilen(const std::string& datei) {
    std::ifstream ein(datei);
    int n = 0;
    for (std::string zeile; std::getline(ein, zeile);)
        ++n;
    return n;
}

void haengeAn(const std::string& datei, const std::string& zeile) {
    std::ofstream(datei, std::ios::app) << zeile << '\n' << std::flush;
}

} // namespace

int main(int, char** argv) {
    const char* ordner = std::getenv("ZORVIK_ZAUDERN");
    const std::string echt = ZORVIK_BIN_BAU "/cjpegli";
    argv[0] = const_cast<char*>(echt.c_str());
    if (!ordner) {
        execv(echt.c_str(), argv);
        return 127;
    }
    const std::string o(ordner);
    haengeAn(o + "/aufrufe", "cjpegli");
    int schnell = 0;
    std::ifstream(o + "/schnell") >> schnell;
    if (zeilen(o + "/aufrufe") <= schnell) {
        execv(echt.c_str(), argv);
        return 127;
    }
    const pid_t kind = fork();
    if (kind == 0) {
        haengeAn(o + "/pids", std::to_string(getpid()));
        sleep(3600);
        execv(echt.c_str(), argv);
        _exit(127);
    }
    haengeAn(o + "/pids", std::to_string(getpid()));
    int status = 0;
    while (waitpid(kind, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
