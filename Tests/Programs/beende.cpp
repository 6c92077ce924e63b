// Writes argv[2] (if given) to standard error and "ausgabe" to standard output, then exits with argv[1].
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    std::fputs("ausgabe\n", stdout);
    if (argc > 2)
        std::fputs(argv[2], stderr);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
