#include "forms/twips.h"

#include <gtest/gtest.h>

namespace tamsel::forms {
namespace {

TEST(Twips, PerPixelFollowsTheScreenResolution) {
  EXPECT_DOUBLE_EQ(twipsPerPixel(96), 15.0);
  EXPECT_DOUBLE_EQ(twipsPerPixel(120), 12.0);
  EXPECT_DOUBLE_EQ(twipsPerPixel(144), 10.0);
  EXPECT_DOUBLE_EQ(twipsPerPixel(192), 7.5);
}

TEST(Twips, ConvertToTheNearestPixel) {
  struct Case {
    int twips;
    double dpi;
    int pixels;
  };
  const Case cases[] = {
      {3315, 96, 221}, {1665, 96, 111}, {360, 96, 24}, {2655, 96, 177}, {495, 96, 33},
      {1620, 96, 108}, {1215, 96, 81},  {375, 96, 25}, {3315, 144, 332}, {1665, 144, 167},
      {3315, 192, 442}, {7, 96, 0},     {8, 96, 1},    {0, 96, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(twipsToPixels(c.twips, twipsPerPixel(c.dpi)), c.pixels) << c.twips << " twips at " << c.dpi;
}

}  // namespace
}  // namespace tamsel::forms
