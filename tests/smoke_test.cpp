#include "payload/Bitmap.h"

#include <gtest/gtest.h>

TEST(Bitmap, PaintClipsToTheTarget) {
    capsule::Bitmap dst(4, 3, 0), src(3, 3, 7);
    capsule::Paint(dst, src, 2, -1);  // reaches one column and one row outside
    EXPECT_EQ(dst.at(2, 0), 7u);
    EXPECT_EQ(dst.at(3, 1), 7u);
    EXPECT_EQ(dst.at(1, 0), 0u);
    EXPECT_EQ(dst.at(3, 2), 0u);
}
