#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // German texts are the source; tests that want English say so per thread.
    ::setenv("LANGUAGE", "de", 1);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
