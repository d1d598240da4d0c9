#include "forms/twips.h"

#include <gtest/gtest.h>

namespace tamsel::forms {
namespace {

TEST(Twips, ConvertToTheNearestPixel) {
  struct Case {
    int twips;
    double dpi;
    int pixels;
  };
  const Case cases[] = {
      {3315, 96, 221},  {1665, 96, 111},  {360, 96, 24},    {2655, 96, 177},   {495, 96, 33},
      {1620, 96, 108},  {1215, 96, 81},   {375, 96, 25},    {3315, 144, 332},  {1665, 144, 167},
      {3315, 192, 442}, {7, 96, 0},       {8, 96, 1},       {0, 96, 0},
      // 110 DPI: 13.09... twips per pixel; 792 and 1512 lie exactly halfway.
      {792, 110, 61},   {1512, 110, 116}, {3315, 110, 253}, {1665, 110, 127},  {375, 110, 29},
      // 120 DPI: 12 twips per pixel; 6 and 18 lie halfway.
      {3315, 120, 276}, {1665, 120, 139}, {1215, 120, 101}, {6, 120, 1},       {18, 120, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(twipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi;
}

// Against exact integer arithmetic: halves round up, nothing else moves.
TEST(Twips, EveryTwipCountUpToTwentyThousandRoundsOnce) {
  for (int dpi : {96, 110, 120, 144, 192}) {
    int wrong = 0;
    for (int twips = 0; twips <= 20000; ++twips) {
      const int exact = (2 * twips * dpi + 1440) / 2880;
      if (twipsToPixels(twips, dpi) != exact && ++wrong <= 3)
        ADD_FAILURE() << twips << " twips at " << dpi << " DPI: " << twipsToPixels(twips, dpi) << ", not "
                      << exact;
    }
    EXPECT_EQ(wrong, 0) << "at " << dpi << " DPI";
  }
}

}  // namespace
}  // namespace tamsel::forms
