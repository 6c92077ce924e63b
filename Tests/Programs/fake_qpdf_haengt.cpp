// Stands in for a qpdf that never ends: starts its output file, then waits until it is killed.
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1)
        if (std::FILE* f = std::fopen(argv[argc - 1], "wb")) {
            std::fputs("%PDF-1.4\n", f);
            std::fclose(f);
        }
    for (;;)
        pause();
}
