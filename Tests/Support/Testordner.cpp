/*
 * Gives a test a folder of its own with a random name and, if asked, points the home and XDG
 * variables into it; the destructor removes the folder but leaves the variables as they are. The
 * environment belongs to the whole process, so the folder has to exist before anything that reads
 * those variables. The free functions read files back, check a Trash folder and build paths from
 * the folders set at compile time.
 */
#include "Testordner.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace zorvik::test {

namespace {
Pfad basis() {
    // The build tree lies on disk; the shared temporary folder may be tmpfs.
    if (const char* b = std::getenv("ZORVIK_TEST_BASIS"); b && *b)
        return b;
    // Without the variable, the folders lie beside the one that holds the test programs.
    return Pfad(ZORVIK_TEST_PROGRAMME).parent_path() / "testordner";
}

std::string zufallsname() {
    // Seeded once per thread from the random device, so test processes running side by side draw
    // different names.
    static thread_local std::mt19937_64 zufall{std::random_device{}()};
    const char* zeichen = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += zeichen[zufall() % 36];
    return s;
}
} // namespace

Testordner::Testordner(bool umgebungSetzen) {
    std::filesystem::create_directories(basis());
    for (;;) {
        pfad_ = basis() / ("t-" + zufallsname());
        std::error_code fehler;
        // False when the name is already taken: another name is drawn, and a folder is never
        // shared with another test.
        if (std::filesystem::create_directory(pfad_, fehler))
            break;
    }
    if (umgebungSetzen) {
        const auto setze = [&](const char* name, const std::string& unter) {
            const Pfad p = pfad_ / unter;
            std::filesystem::create_directories(p);
            ::setenv(name, p.c_str(), 1);
        };
        setze("HOME", "home");
        setze("XDG_CONFIG_HOME", "home/.config");
        setze("XDG_DATA_HOME", "home/.local/share");
        setze("XDG_CACHE_HOME", "home/.cache");
        setze("XDG_STATE_HOME", "home/.local/state");
        std::filesystem::create_directories(pfad_ / "home/Desktop");
        std::filesystem::create_directories(pfad_ / "home/Pictures");
        ::setenv("XDG_DESKTOP_DIR", (pfad_ / "home/Desktop").c_str(), 1);
        ::setenv("XDG_PICTURES_DIR", (pfad_ / "home/Pictures").c_str(), 1);
    }
}

Testordner::~Testordner() {
    // The variable's presence is enough, even with an empty value, to keep the folder for a look
    // afterwards.
    if (std::getenv("ZORVIK_TEST_BEHALTEN"))
        return;
    std::error_code fehler;
    std::filesystem::remove_all(pfad_, fehler);
}

Pfad Testordner::schreibe(const std::string& name, const QByteArray& inhalt) const {
    const Pfad ziel = pfad_ / name;
    std::filesystem::create_directories(ziel.parent_path());
    std::ofstream aus(ziel, std::ios::binary | std::ios::trunc);
    aus.write(inhalt.constData(), inhalt.size());
    // Closed before the check, so that an error while the last buffered bytes are written shows in
    // good() too.
    aus.close();
    EXPECT_TRUE(aus.good()) << ziel;
    return ziel;
}

QByteArray liesDatei(const Pfad& pfad) {
    QFile f(QFile::decodeName(QByteArray::fromStdString(pfad.native())));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

std::vector<std::string> papierkorbUnstimmig(const Pfad& papierkorb) {
    std::vector<std::string> fehler;
    std::error_code egal;
    const Pfad dateien = papierkorb / "files";
    const Pfad info = papierkorb / "info";
    // A missing folder sets egal and ends the loop at once, which leaves a Trash that does not
    // exist without complaints.
    for (std::filesystem::directory_iterator it(dateien, egal), ende; !egal && it != ende; it.increment(egal))
        if (!std::filesystem::exists(info / (it->path().filename().native() + ".trashinfo")))
            fehler.push_back("files/" + it->path().filename().native() + " ohne Info");
    for (std::filesystem::directory_iterator it(info, egal), ende; !egal && it != ende; it.increment(egal)) {
        const std::string name = it->path().filename().native();
        const std::string endung = ".trashinfo";
        // "a.txt.trashinfo" needs "files/a.txt". A name without the ending, or one that is nothing
        // but the ending, has no file it could belong to.
        if (name.size() <= endung.size() ||
            name.compare(name.size() - endung.size(), endung.size(), endung) != 0 ||
            !std::filesystem::exists(dateien / name.substr(0, name.size() - endung.size())))
            fehler.push_back("info/" + name + " ohne Datei");
    }
    return fehler;
}

Pfad testprogramm(const std::string& name) {
    return Pfad(ZORVIK_TEST_PROGRAMME) / name;
}
Pfad testprogramme() {
    return Pfad(ZORVIK_TEST_PROGRAMME);
}
Pfad quellen() {
    return Pfad(ZORVIK_QUELLEN);
}
Pfad mitgeliefert(const std::string& name) {
    return quellen() / "Tests" / "Fixtures" / name;
}

} // namespace zorvik::test
