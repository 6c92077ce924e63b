// Stands in for cjpegli in a bin folder of a test's own, as an encoder that asks for far more than its way
// was given: it reserves 1 TiB of address space at once and, refused, writes "zu viel Speicher" to standard
// error and exits with 1. Given the space (no limit), it exits with 2 and says so.
#include <cstdio>
#include <sys/mman.h>

int main() {
    constexpr std::size_t tib = std::size_t(1) << 40;
    // Reserved, not touched: only the limit is asked.
    void* p = mmap(nullptr, tib, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::fputs("zu viel Speicher\n", stderr);
        return 1;
    }
    std::fputs("ohne Grenze gestartet\n", stderr);
    return 2;
}
