#pragma once
// Naming a command block: one decoder shared by the command log, the fault matcher and the
// drive's command table, so all three always agree on what a CDB is.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace llf::emu {

enum class CommandKind : uint8_t {
  TEST_UNIT_READY,
  REQUEST_SENSE,
  INQUIRY,
  START_STOP_UNIT,
  READ_CAPACITY_10,
  READ_SECTORS,
  WRITE_SECTORS,
  READ_INFO,
  READ_PAGE,
  WRITE_PAGE,
  WRITE_INFO,
  READ_FLASH_ID,
  PREFORMAT,
  STATUS_POLL,
  Write_Pass,
  AREA_REFRESH,
  AREA_SELECT,
  MODE_SWITCH,
  READ_AREA_TABLE,
  WRITE_AREA_TABLE,
  WRITE_AREA_BLOCK,
  READ_SECURE_STATUS,
  SECURE_SETUP,
  SECURE_LOGIN,
  SYNCHRONIZE_CACHE,
  UNKNOWN,
};

// Normal: the standard or vendor layout. Reader: the card reader's FFh forms of READ_INFO,
// READ_SECTORS and WRITE_SECTORS. DeviceObject: the READ_INFO form of the device object
// layer (exactly four selector bytes at 2-5, byte 8 = 00 where the normal form has 80).
enum class CommandForm : uint8_t { Normal, Reader, DeviceObject };

struct DecodedCommand {
  CommandKind kind = CommandKind::UNKNOWN;
  CommandForm form = CommandForm::Normal;
};

// Bytes beyond cdb.size() read as 0 (they were not sent).
DecodedCommand DecodeCommand(std::span<const uint8_t> cdb);

std::string_view CommandKindName(CommandKind kind);
// The kind a fault entry names; nullopt for a name we do not know (UNKNOWN is not nameable).
std::optional<CommandKind> CommandKindFromName(std::string_view name);

}  // namespace llf::emu
