// Stands in for qpdf: runs the real one with the same arguments, then reports success with warnings (3).
#include <sys/wait.h>
#include <unistd.h>

int main(int, char** argv) {
    const char* echt = ZORVIK_BIN_BAU "/qpdf";
    argv[0] = const_cast<char*>(echt);
    const pid_t kind = fork();
    if (kind == 0) {
        execv(echt, argv);
        _exit(127);
    }
    int status = 0;
    if (kind < 0 || waitpid(kind, &status, 0) != kind || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 2;
    return 3;
}
