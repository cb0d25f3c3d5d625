#pragma once
// Carries a pass-through request block, as the core builds it, to a virtual drive: decodes
// and checks the block byte by byte the way the system would, hands the command to the drive
// and writes status, sense data and reply back into the block (or the direct buffer).
#include <cstdint>
#include <optional>
#include <span>

#include "emu/scsi.h"
#include "emu/virtual_drive.h"
#include "platform/windows/windows_platform.h"

namespace llf::emulated {

struct PassThroughRequest {
  bool direct = false;
  uint8_t cdbLength = 0;
  uint8_t senseLength = 0;
  emu::Direction direction = emu::Direction::None;
  uint32_t transferLength = 0;
  uint32_t timeoutS = 0;
  uint32_t senseOffset = 0;
  std::span<const uint8_t> cdb;  // the declared length's bytes, inside the block
  std::span<uint8_t> data;       // inside the block (buffered) or the direct buffer
};

// Checks a block for `code` (one of the two pass-through control codes). A malformed block
// yields nullopt and `error` the code the system's call would fail with.
std::optional<PassThroughRequest> DecodePassThrough(uint32_t code, std::span<uint8_t> block,
                                                    uint32_t inLength, uint32_t outLength,
                                                    std::span<uint8_t> direct, uint32_t& error);

ControlResult CarryPassThrough(emu::VirtualDrive& drive, emu::VolumeId volume, uint32_t code,
                               std::span<uint8_t> block, uint32_t inLength, uint32_t outLength,
                               std::span<uint8_t> direct);

}  // namespace llf::emulated
