// Writes a line to standard error (and its process id into argv[2] when given), then sleeps for argv[1]
// seconds and exits with 0. The id file appears whole, by a rename: whoever waits for it to exist reads
// the id, never an empty file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 2) {
        const std::string halb = std::string(argv[2]) + ".halb";
        FILE* f = std::fopen(halb.c_str(), "w");
        if (!f)
            return 2;
        const bool geschrieben = std::fprintf(f, "%d", static_cast<int>(getpid())) > 0;
        if (std::fclose(f) != 0 || !geschrieben || std::rename(halb.c_str(), argv[2]) != 0)
            return 2;
    }
    std::fputs("schlafe noch\n", stderr);
    std::fflush(stderr);
    sleep(argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 3600);
    return 0;
}
