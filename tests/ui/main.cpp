// The window tests' entry point: the QApplication comes first, offscreen unless told
// otherwise, with the same widget style the program chooses.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "ui/style.hpp"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ferry::ui::style::applyApplicationStyle();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
