// Stands in for a failing qpdf: leaves a broken output file behind and exits with qpdf's error status 2.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc > 1)
        if (std::FILE* f = std::fopen(argv[argc - 1], "wb")) {
            std::fputs("%PDF-1.4\nkaputt", f);
            std::fclose(f);
        }
    std::fputs("qpdf: kaputt\n", stderr);
    return 2;
}
