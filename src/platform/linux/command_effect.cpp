#include "platform/linux/command_effect.h"

#include <array>
#include <optional>


namespace llf {
namespace {

// One row per read-only command: the opcode and, for the vendor families, the sub-command
// in byte 1 (nullopt: every command of the opcode).
struct ReadOnlyCommand {
  uint8_t opcode;
  std::optional<uint8_t> subCommand;
};

constexpr std::array<ReadOnlyCommand, 14> kReadOnly = {{
    {0x00, std::nullopt},  // TEST UNIT READY
    {0x03, std::nullopt},  // REQUEST SENSE
    {0x12, std::nullopt},  // INQUIRY
    {0x1E, std::nullopt},  // PREVENT ALLOW MEDIUM REMOVAL
    {0x25, std::nullopt},  // READ CAPACITY(10)
    {0x28, std::nullopt},  // READ(10)
    {0x0D, std::nullopt},  // STATUS_POLL, both forms
    {0x06, 0x05},          // READ_INFO, every selector and form
    {0x06, 0x03},          // READ_PAGE
    {0x06, 0x56},          // READ_FLASH_ID
    // MODE_SWITCH writes nothing: it makes the controller answer its vendor commands, and
    // discovery sends it before anybody has confirmed a format.
    {0x06, 0x1D},
    {0xFF, 0x03},  // the card reader's READ_INFO and sector read
    {0xFF, 0x21},  // READ_AREA_TABLE
    {0xFF, 0xA0},  // READ_SECURE_STATUS
}};

}  // namespace

bool ChangesDrive(std::span<const uint8_t> cdb) {
  if (cdb.empty()) return true;
  for (const ReadOnlyCommand& c : kReadOnly) {
    if (c.opcode != cdb[0]) continue;
    if (!c.subCommand) return false;
    if (cdb.size() > 1 && cdb[1] == *c.subCommand) return false;
  }
  return true;
}

bool IsVendorOpcode(uint8_t opcode) {
  return opcode == 0x06 || opcode == 0x0D || opcode == 0x0E || opcode == 0xFF;
}

}  // namespace llf
