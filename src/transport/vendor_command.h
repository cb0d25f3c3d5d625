#pragma once
// The pass-through request block's direction code for a command's direction.
#include <cstdint>

#include "platform/pass_through_block.h"
#include "platform/scsi_command.h"

namespace llf {

inline uint8_t PassThroughDataIn(Direction direction) {
  switch (direction) {
    case Direction::Out: return ptb::kDataOut;
    case Direction::In: return ptb::kDataInDir;
    case Direction::None: break;
  }
  return ptb::kDataNone;
}

}  // namespace llf
