#include <QCoreApplication>

#include "Sanitizerberichte.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // German texts are the source; tests that want English say so per thread.
    ::setenv("LANGUAGE", "de", 1);
    zorvik::test::Sanitizerberichte berichte;
    QCoreApplication app(argc, argv);
    const int ergebnis = RUN_ALL_TESTS();
    return berichte.keine() ? ergebnis : 1;
}
