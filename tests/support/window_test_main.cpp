// Window tests run on Qt's offscreen platform in the Sky style; dialogs are answered by
// RecordingDialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ui/Style.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    velmora::ApplySkyStyle(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
