/*
 * Moves 32-bit fields in and out of the record lowest byte first, whatever the host's byte order.
 */
#include "forms/desktop.h"

namespace tamsel::notify_icon {

std::uint32_t read32(const NotifyIconRecord& record, std::size_t offset) {
  return static_cast<std::uint32_t>(record.at(offset)) |
         static_cast<std::uint32_t>(record.at(offset + 1)) << 8 |
         static_cast<std::uint32_t>(record.at(offset + 2)) << 16 |
         static_cast<std::uint32_t>(record.at(offset + 3)) << 24;
}

void write32(NotifyIconRecord& record, std::size_t offset, std::uint32_t value) {
  // An offset above 84 makes at() throw, with the bytes that fit already written.
  for (std::size_t i = 0; i < 4; ++i) record.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace tamsel::notify_icon
