#pragma once
// Which SCSI commands leave a drive as it was. Everything not named read-only here counts as
// changing the drive and reaches a disk only while the platform holds the whole disk.
#include <cstdint>
#include <span>

namespace llf {

// True unless the command block is one of the read-only commands. An empty block counts as
// changing: what cannot be named is never waved through.
bool ChangesDrive(std::span<const uint8_t> cdb);

// The firmware's own opcodes (the 06h, 0Dh, 0Eh and FFh families), as opposed to standard SCSI.
bool IsVendorOpcode(uint8_t opcode);

}  // namespace llf
