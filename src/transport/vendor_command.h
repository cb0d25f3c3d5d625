#pragma once
// One command as every back end carries it: the command block with its declared length, the
// data direction (the pass-through direction codes), the data length and the time limit.
#include <array>
#include <cstdint>

#include "platform/pass_through_block.h"

namespace llf {

struct VendorCommand {
  // Zero-filled; bytes a command does not name stay 0. Only cdbLength bytes are sent.
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 12;
  // ptb::kDataOut 0, ptb::kDataInDir 1, ptb::kDataNone 2.
  uint8_t direction = ptb::kDataNone;
  uint32_t dataLength = 0;
  uint32_t timeoutSeconds = 2;
};

}  // namespace llf
