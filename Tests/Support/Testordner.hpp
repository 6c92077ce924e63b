#pragma once

// A fresh folder on disk for one test (never tmpfs: it refuses user.* attributes), removed afterwards.
// It also points HOME and the XDG folders into itself, so nothing a test does reaches the real home.

#include "Zorvik.hpp"

#include <QByteArray>

#include <string>
#include <vector>

namespace zorvik::test {

class Testordner {
public:
    explicit Testordner(bool umgebungSetzen = true);
    ~Testordner();
    Testordner(const Testordner&) = delete;
    Testordner& operator=(const Testordner&) = delete;

    const Pfad& pfad() const { return pfad_; }
    Pfad operator/(const std::string& name) const { return pfad_ / name; }

    // Writes bytes to a file below the folder (parents created) and returns its path.
    Pfad schreibe(const std::string& name, const QByteArray& inhalt) const;

private:
    Pfad pfad_;
};

QByteArray liesDatei(const Pfad& pfad);

// What breaks the freedesktop.org layout of a Trash folder: a file in "files" without its note in "info", or
// a note without its file. Empty when the two match one to one (or the Trash does not exist).
std::vector<std::string> papierkorbUnstimmig(const Pfad& papierkorb);

// Where the small helper programs of Tests/Programs were built.
Pfad testprogramm(const std::string& name);
// The folder of the test programs and the source folder of this build.
Pfad testprogramme();
Pfad quellen();
// A file kept in the repository for tests that need a real one no tool here can make (Tests/Fixtures).
// Copy it into the test's folder before handing it to the app.
Pfad mitgeliefert(const std::string& name);

} // namespace zorvik::test
