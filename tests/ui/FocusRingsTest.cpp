/*
 * Pins the successor functions of three field enums, one step per expectation, so that repeated
 * steps from a listed field come back to it.
 */
#include "ui/FocusRings.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

TEST(EnterKey, MovesAlongTheCyclesOfEachModel) {
    EXPECT_EQ(nextClipField(ClipField::Z1), ClipField::Y1);
    EXPECT_EQ(nextClipField(ClipField::Y1), ClipField::Y2);
    EXPECT_EQ(nextClipField(ClipField::Y2), ClipField::Z2);
    EXPECT_EQ(nextClipField(ClipField::Z2), ClipField::Z1);
    // Not alphabetical: Y, Z, X, then Y again.
    EXPECT_EQ(nextCapField(CapField::Y), CapField::Z);
    EXPECT_EQ(nextCapField(CapField::Z), CapField::X);
    EXPECT_EQ(nextCapField(CapField::X), CapField::Y);
    EXPECT_EQ(nextFourPointField(FourPointField::Z1), FourPointField::Y1);
    EXPECT_EQ(nextFourPointField(FourPointField::Y1), FourPointField::Y2);
    EXPECT_EQ(nextFourPointField(FourPointField::Y2), FourPointField::Z2);
    // Unlike the clip ring, Z2 leads to X1 here, making five steps before Z1 returns.
    EXPECT_EQ(nextFourPointField(FourPointField::Z2), FourPointField::X1);
    EXPECT_EQ(nextFourPointField(FourPointField::X1), FourPointField::Z1);
}

} // namespace
