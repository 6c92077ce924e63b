/*
 * In a sanitizer build the constructor makes a folder and extends the sanitizers' option variables
 * so that children write their reports there; keine() reads the folder back and the destructor
 * deletes it. The object must exist before the first child starts, and keine() must be asked while
 * it lives. In other builds ordner_ stays empty, and both then have nothing to do.
 */
#include "Sanitizerberichte.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace zorvik::test {

Sanitizerberichte::Sanitizerberichte() {
#ifdef ZORVIK_SANITIZER
    std::string vorlage = (std::filesystem::temp_directory_path() / "zorvik-berichte.XXXXXX").native();
    if (!::mkdtemp(vorlage.data()))
        return;
    ordner_ = vorlage;
    // This process read its options at start; only the children it starts from now on see log_path.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* bisher = std::getenv(name);
        std::string wert = bisher && *bisher ? std::string(bisher) + ":" : std::string();
        // Options are joined by colons: an inherited "a=1" becomes "a=1:log_path=…/bericht". The
        // runtime appends the process id, so several children do not overwrite each other's
        // report.
        wert += "log_path=" + ordner_ + "/bericht";
        ::setenv(name, wert.c_str(), 1);
    }
#endif
}

Sanitizerberichte::~Sanitizerberichte() {
    if (ordner_.empty())
        return;
    std::error_code f;
    std::filesystem::remove_all(ordner_, f);
}

bool Sanitizerberichte::keine() const {
    if (ordner_.empty())
        return true;
    bool keine = true;
    std::error_code f;
    for (const auto& eintrag : std::filesystem::directory_iterator(ordner_, f)) {
        std::ifstream datei(eintrag.path());
        const std::string bericht((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
        std::cerr << "Sanitizer-Bericht eines gestarteten Programms (" << eintrag.path().filename().native()
                  << "):\n"
                  << bericht << std::endl;
        keine = false;
    }
    return keine;
}

} // namespace zorvik::test
