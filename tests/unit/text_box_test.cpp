/*
 * Checks from a table that fitInsertion cuts the inserted text at its first line break and then to
 * the room left.
 */
#include "forms/text_box.h"

#include <gtest/gtest.h>

namespace tamsel::forms {
namespace {

TEST(FitInsertion, KeepsTheFirstLineAndWhatFitsWithoutSplittingAPair) {
  struct Case {
    const char* what;
    Text inserted;
    // Counted in UTF-16 units, so 😀 takes two: "a😀" with room for 2 keeps just "a". Zero or less
    // keeps nothing.
    int room;
    Text kept;
  };
  const Case cases[] = {
      {"fits", u"日本語", 3, u"日本語"},
      {"cut to the room", u"abcdef", 4, u"abcd"},
      {"no room", u"a", 0, u""},
      {"over the limit already", u"a", -10, u""},
      {"a pair that fits", u"a😀", 3, u"a😀"},
      {"a pair cut before its first half", u"a😀", 2, u"a"},
      {"only a pair, one unit left", u"😀", 1, u""},
      {"first line, CRLF", u"one\r\ntwo", 50, u"one"},
      {"first line, LF", u"one\ntwo\nthree", 50, u"one"},
      {"a lone CR stays", u"one\rtwo", 50, u"one\rtwo"},
      {"starts with a line feed", u"\ntwo", 50, u""},
      {"first line, then cut", u"abcdef\nxyz", 3, u"abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(fitInsertion(c.inserted, c.room), c.kept) << c.what;
}

}  // namespace
}  // namespace tamsel::forms
