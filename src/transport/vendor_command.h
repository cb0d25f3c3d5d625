#pragma once
// One command as every back end carries it: the command block with its declared length, the
// data direction, the data length and the time limit.
#include <array>
#include <cstdint>

#include "platform/pass_through_block.h"
#include "transport/direction.h"

namespace llf {

struct VendorCommand {
  // The command's name as the command log names it ("READ_INFO"), for the format's log.
  const char* name = "?";
  // Zero-filled; bytes a command does not name stay 0. Only cdbLength bytes are sent.
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 12;
  Direction direction = Direction::None;
  uint32_t dataLength = 0;
  uint32_t timeoutSeconds = 2;
};

// The pass-through request block's direction code.
inline uint8_t PassThroughDataIn(Direction direction) {
  switch (direction) {
    case Direction::Out: return ptb::kDataOut;
    case Direction::In: return ptb::kDataInDir;
    case Direction::None: break;
  }
  return ptb::kDataNone;
}

}  // namespace llf
