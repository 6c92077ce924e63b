// Reserves argv[1] GiB of address space at once, the way a runaway decoder asks for its buffer, and exits
// with 0 when it got them; writes "zu viel Speicher" to standard error and exits with 1 when they were
// refused.
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

int main(int argc, char** argv) {
    const std::size_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16;
    // Reserved, not touched: the test measures the limit, not the machine's memory.
    void* p =
        mmap(nullptr, gib << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::fputs("zu viel Speicher\n", stderr);
        return 1;
    }
    return 0;
}
