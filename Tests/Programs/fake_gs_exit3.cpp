// Stands in for Ghostscript: runs the real one with the same arguments (so a good output exists), then
// exits with 3, which Ghostscript never uses for success.
#include <sys/wait.h>
#include <unistd.h>

int main(int, char** argv) {
    const char* echt = ZORVIK_BIN_BAU "/gs";
    argv[0] = const_cast<char*>(echt);
    const pid_t kind = fork();
    if (kind == 0) {
        execv(echt, argv);
        _exit(127);
    }
    int status = 0;
    waitpid(kind, &status, 0);
    return 3;
}
