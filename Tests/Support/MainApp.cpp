#include <QApplication>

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
    // Widgets run on Qt's offscreen platform unless a test folder asks for the X server
    // (ZORVIK_TEST_PLATTFORM=xcb, set for the folders whose name starts with "X11").
    const char* plattform = std::getenv("ZORVIK_TEST_PLATTFORM");
    ::setenv("QT_QPA_PLATFORM", plattform && *plattform ? plattform : "offscreen", 1);
    zorvik::test::Sanitizerberichte berichte;
    QApplication app(argc, argv);
    const int ergebnis = RUN_ALL_TESTS();
    return berichte.keine() ? ergebnis : 1;
}
