// Stands in for a Ghostscript that never ends: starts its output file, then waits until it is killed.
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-sOutputFile=", 13) == 0)
            if (std::FILE* f = std::fopen(argv[i] + 13, "wb")) {
                std::fputs("%PDF-1.4\n", f);
                std::fclose(f);
            }
    for (;;)
        pause();
}
