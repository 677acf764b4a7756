#include "ui/QtPlatform.h"

#include "platform/Beep.h"

#include <gtest/gtest.h>

TEST(QtPlatform, TestsRunOffscreenUnlessGivenADisplay) {
    EXPECT_TRUE(ui::isOffscreenPlatform());
    ui::installQtPlatformServices();
    platform::beep(); // the Qt beep: must not crash without a sound device
}
