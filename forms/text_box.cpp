/*
 * Trims an insertion in two steps, line end first and then room, so text after a line feed never
 * uses up room.
 */
#include "forms/text_box.h"

namespace tamsel::forms {

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

Text fitInsertion(const Text& inserted, int room) {
  Text line = inserted;
  const std::size_t feed = line.find(u'\n');
  if (feed != Text::npos) {
    std::size_t end = feed;
    if (end > 0 && line[end - 1] == u'\r') --end;
    line.resize(end);
  }
  if (room <= 0) return Text{};
  if (line.size() > static_cast<std::size_t>(room)) {
    std::size_t end = static_cast<std::size_t>(room);
    // With room 3 and a pair at units 2 and 3, end drops to 2.
    if (isHighSurrogate(line[end - 1])) --end;
    line.resize(end);
  }
  return line;
}

}  // namespace tamsel::forms
