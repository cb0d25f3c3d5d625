#include "emu/command_kind.h"

#include <array>

#include "common/vendor_values.h"

namespace llf::emu {
namespace {

constexpr std::array<std::string_view, static_cast<size_t>(CommandKind::UNKNOWN) + 1> kNames = {
    "TEST_UNIT_READY",    "REQUEST_SENSE",    "INQUIRY",
    "START_STOP_UNIT",    "READ_CAPACITY_10", "READ_SECTORS",
    "WRITE_SECTORS",      "READ_INFO",        "READ_PAGE",
    "WRITE_PAGE",         "WRITE_INFO",       "READ_FLASH_ID",
    "PREFORMAT",          "STATUS_POLL",      "Write_Pass",
    "AREA_REFRESH",       "AREA_SELECT",      "MODE_SWITCH",
    "READ_AREA_TABLE",    "WRITE_AREA_TABLE", "WRITE_AREA_BLOCK",
    "READ_SECURE_STATUS", "SECURE_SETUP",     "SECURE_LOGIN",
    "SYNCHRONIZE_CACHE",  "UNKNOWN",
};

DecodedCommand Vendor06(std::span<const uint8_t, 16> b) {
  switch (b[1]) {
    case 0x05:
      return {CommandKind::READ_INFO,
              b[8] == 0x00 ? CommandForm::DeviceObject : CommandForm::Normal};
    case 0x03:
      return {CommandKind::READ_PAGE};
    case 0x02:
      return {CommandKind::WRITE_PAGE};
    case 0x06:
      return {CommandKind::WRITE_INFO};
    case 0x56:
      return {CommandKind::READ_FLASH_ID};
    case 0x35:
      return {CommandKind::PREFORMAT};
    case 0x30:
      return {CommandKind::AREA_REFRESH};
    case 0x1D:
      return {CommandKind::MODE_SWITCH};
    default:
      return {};
  }
}

DecodedCommand VendorFF(std::span<const uint8_t, 16> b) {
  switch (b[1]) {
    case 0x00:
      return {CommandKind::AREA_SELECT};
    case 0x03:
      // The reader's READ_INFO shares its opcode with the reader's sector read; only the
      // guard pattern tells them apart.
      if (b[2] == 0x04 && b[3] == vendor::kReaderGuard[0] && b[4] == vendor::kReaderGuard[1] &&
          b[5] == 0x30)
        return {CommandKind::READ_INFO, CommandForm::Reader};
      return {CommandKind::READ_SECTORS, CommandForm::Reader};
    case 0x05:
      return {CommandKind::WRITE_SECTORS, CommandForm::Reader};
    case 0x21:
      return {CommandKind::READ_AREA_TABLE};
    case 0x22:
      return {CommandKind::WRITE_AREA_TABLE};
    case 0x60:
      return {CommandKind::WRITE_AREA_BLOCK};
    case 0xA0:
      return {CommandKind::READ_SECURE_STATUS};
    case 0xA2:
      return {CommandKind::SECURE_SETUP};
    case 0xA4:
      return {CommandKind::SECURE_LOGIN};
    default:
      return {};
  }
}

}  // namespace

DecodedCommand DecodeCommand(std::span<const uint8_t> cdb) {
  if (cdb.empty()) return {};
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < cdb.size() && i < b.size(); ++i) b[i] = cdb[i];
  switch (b[0]) {
    case 0x00:
      return {CommandKind::TEST_UNIT_READY};
    case 0x03:
      return {CommandKind::REQUEST_SENSE};
    case 0x12:
      return {CommandKind::INQUIRY};
    case 0x1B:
      return {CommandKind::START_STOP_UNIT};
    case 0x25:
      return {CommandKind::READ_CAPACITY_10};
    case 0x28:
      return {CommandKind::READ_SECTORS};
    case 0x2A:
      return {CommandKind::WRITE_SECTORS};
    case 0x35:
      return {CommandKind::SYNCHRONIZE_CACHE};
    case 0x06:
      return Vendor06(b);
    case 0x0D:
      return {CommandKind::STATUS_POLL};
    case 0x0E:
      return {CommandKind::Write_Pass};
    case 0xFF:
      return VendorFF(b);
    default:
      return {};
  }
}

// The view points into static storage, so it may be kept for as long as the program runs. The
// index is not checked: kind must be one of the enumerators.
std::string_view CommandKindName(CommandKind kind) { return kNames[static_cast<size_t>(kind)]; }

std::optional<CommandKind> CommandKindFromName(std::string_view name) {
  // Stopping one short skips the last entry: of the 25 names, indexes 0 to 23 are tried. The match
  // is exact, including case, so Write_Pass must be spelled just so.
  for (size_t i = 0; i + 1 < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<CommandKind>(i);
  return std::nullopt;
}

}  // namespace llf::emu
