/*
 * Reads and writes 16-bit and 32-bit integers at a byte offset, independent of the host's own byte
 * order. Nothing checks the range: the caller must make sure that at + 1, or at + 3 for 32 bits,
 * lies inside the span.
 */
#pragma once
// Byte-order helpers shared by the core and the emulator: drive records and command blocks
// mix little-endian (records) and big-endian (CDB fields) values.
#include <cstddef>
#include <cstdint>
#include <span>

namespace llf {

inline uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  // Bytes 0x34, 0x12 read as 0x1234.
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  // Each byte is widened to unsigned first; shifted by 24 as a plain int, a byte of 0x80 or more
  // would reach the sign bit.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t Be32(std::span<const uint8_t> b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
         (static_cast<uint32_t>(b[at + 2]) << 8) | static_cast<uint32_t>(b[at + 3]);
}
inline void PutLe16(std::span<uint8_t> b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBe16(std::span<uint8_t> b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void PutBe32(std::span<uint8_t> b, size_t at, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x12345678 is stored as 12 34 56 78.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace llf
