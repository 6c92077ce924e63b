// Writes a line to standard error (and its process id into argv[2] when given), then sleeps for argv[1]
// seconds and exits with 0.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 2) {
        FILE* f = std::fopen(argv[2], "w");
        if (!f)
            return 2;
        std::fprintf(f, "%d", static_cast<int>(getpid()));
        std::fclose(f);
    }
    std::fputs("schlafe noch\n", stderr);
    std::fflush(stderr);
    sleep(argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 3600);
    return 0;
}
