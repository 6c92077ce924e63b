#include <QCoreApplication>

#include "Bild/Bilddaten.hpp"
#include "Sanitizerberichte.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // German texts are the source; tests that want English say so per thread.
    ::setenv("LANGUAGE", "de", 1);
    // As the program does, before any thread exists.
    zorvik::Bilddaten::vipsVorbereiten(argv[0]);
    zorvik::test::Sanitizerberichte berichte;
    QCoreApplication app(argc, argv);
    const int ergebnis = RUN_ALL_TESTS();
    return berichte.keine() ? ergebnis : 1;
}
