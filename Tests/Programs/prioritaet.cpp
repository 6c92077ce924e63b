// Writes its own nice level and I/O priority ("nice ioprio") into the file argv[1].
#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return 3;
    const long ioprio = syscall(SYS_ioprio_get, 1, 0);
    FILE* f = std::fopen(argv[1], "w");
    if (!f)
        return 4;
    std::fprintf(f, "%d %ld", nice, ioprio);
    std::fclose(f);
    return 0;
}
