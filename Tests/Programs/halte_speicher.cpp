// Holds memory for a test, as another program on the machine would: "nimm N" on its input takes N MB and
// touches every page, then answers "genommen"; "gib" gives them back and answers "gegeben". Ends with its
// input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/mman.h>

int main() {
    void* gehalten = nullptr;
    std::size_t groesse = 0;
    std::string zeile;
    while (std::getline(std::cin, zeile)) {
        if (zeile.rfind("nimm ", 0) == 0 && !gehalten) {
            groesse = std::strtoull(zeile.c_str() + 5, nullptr, 10) << 20;
            gehalten = mmap(nullptr, groesse, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (gehalten == MAP_FAILED)
                return 1;
            std::memset(gehalten, 1, groesse);
            std::puts("genommen");
        } else if (zeile == "gib" && gehalten) {
            munmap(gehalten, groesse);
            gehalten = nullptr;
            std::puts("gegeben");
        }
        std::fflush(stdout);
    }
    return 0;
}
