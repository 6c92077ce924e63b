// Stands in for a failing Ghostscript: leaves a broken output file behind and exits with 1.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-sOutputFile=", 13) == 0)
            if (std::FILE* f = std::fopen(argv[i] + 13, "wb")) {
                std::fputs("%PDF-1.4\nkaputt", f);
                std::fclose(f);
            }
    std::fputs("Error: /undefined\n", stderr);
    return 1;
}
