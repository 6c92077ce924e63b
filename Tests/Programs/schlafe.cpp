// Writes a line to standard error, then sleeps for argv[1] seconds and exits with 0.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::fputs("schlafe noch\n", stderr);
    std::fflush(stderr);
    sleep(argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 3600);
    return 0;
}
