#include "emu/command_table.h"

#include <algorithm>
#include <array>

namespace llf::emu {
namespace {

using K = CommandKind;
using F = CommandForm;

// Whether a command may change what the controller keeps (its state file is written after
// it). Sector writes change only the image, which holds them itself.
constexpr bool kChanges = true;
constexpr bool kNoChange = false;

constexpr std::array kTable = {
    CommandEntry{K::TEST_UNIT_READY, F::Normal, kAnsweredByAll, TestUnitReady, kNoChange},
    CommandEntry{K::REQUEST_SENSE, F::Normal, kAnsweredByAll, RequestSense, kNoChange},
    CommandEntry{K::INQUIRY, F::Normal, kAnsweredByAll, Inquiry, kNoChange},
    CommandEntry{K::START_STOP_UNIT, F::Normal, kAnsweredByAll, StartStopUnit, kChanges},
    CommandEntry{K::READ_CAPACITY_10, F::Normal, kAnsweredByAll, ReadCapacity10, kNoChange},
    CommandEntry{K::READ_SECTORS, F::Normal, kAnsweredByAll, ReadSectors, kNoChange},
    CommandEntry{K::WRITE_SECTORS, F::Normal, kAnsweredByAll, WriteSectors, kNoChange},
    CommandEntry{K::SYNCHRONIZE_CACHE, F::Normal, kAnsweredByAll, SynchronizeCache, kNoChange},
    CommandEntry{K::READ_SECTORS, F::Reader, kAnsweredByReader, ReadSectors, kNoChange},
    CommandEntry{K::WRITE_SECTORS, F::Reader, kAnsweredByReader, WriteSectors, kNoChange},
    CommandEntry{K::READ_INFO, F::Normal, kAnsweredByFlashDrives, ReadInfo, kNoChange},
    CommandEntry{K::READ_INFO, F::Reader, kAnsweredByReader, ReadInfoReader, kNoChange},
    CommandEntry{K::READ_INFO, F::DeviceObject, kAnsweredByFlashDrives, ReadInfo, kNoChange},
    CommandEntry{K::MODE_SWITCH, F::Normal, kAnsweredByFlashDrives, ModeSwitch, kChanges},
    CommandEntry{K::WRITE_INFO, F::Normal, kAnsweredByFlashDrives, WriteInfo, kChanges},
    CommandEntry{K::READ_FLASH_ID, F::Normal, kAnsweredByFlashDrives, ReadFlashId, kNoChange},
    CommandEntry{K::READ_PAGE, F::Normal, kAnsweredByFlashDrives, ReadPage, kNoChange},
    CommandEntry{K::WRITE_PAGE, F::Normal, kAnsweredByFlashDrives, WritePage, kChanges},
    CommandEntry{K::PREFORMAT, F::Normal, kAnsweredByFlashDrives, Preformat, kChanges},
    CommandEntry{K::STATUS_POLL, F::Normal, kAnsweredByFlashDrives, StatusPoll, kNoChange},
    CommandEntry{K::Write_Pass, F::Normal, kAnsweredByFlashDrives, WritePass, kChanges},
    CommandEntry{K::AREA_REFRESH, F::Normal, kAnsweredByFlashDrives, AreaRefresh, kNoChange},
    CommandEntry{K::AREA_SELECT, F::Normal, kAnsweredByFlashDrives, AreaSelect, kChanges},
    CommandEntry{K::READ_AREA_TABLE, F::Normal, kAnsweredByFlashDrives, ReadAreaTable, kNoChange},
    CommandEntry{K::WRITE_AREA_TABLE, F::Normal, kAnsweredByFlashDrives, WriteAreaTable, kChanges},
    CommandEntry{K::READ_SECURE_STATUS, F::Normal, kAnsweredByFlashDrives, ReadSecureStatus,
                 kNoChange},
    CommandEntry{K::SECURE_SETUP, F::Normal, kAnsweredByFlashDrives, SecureSetup, kChanges},
    CommandEntry{K::SECURE_LOGIN, F::Normal, kAnsweredByFlashDrives, SecureLogin, kChanges},
    CommandEntry{K::WRITE_AREA_BLOCK, F::Normal, kAnsweredByFlashDrives, WriteAreaBlock, kNoChange},
};

}  // namespace

// The table is static, so the span stays valid throughout the run.
std::span<const CommandEntry> CommandTable() { return kTable; }

void CommandCall::ReplyIn(std::span<const uint8_t> bytes, size_t allocation) {
  // The shortest of the three wins, and cutting a reply short is no error: 36 bytes with an
  // allocation of 18 and a 64-byte buffer send 18.
  const size_t n = std::min({bytes.size(), allocation, request.data.size()});
  // Tested before the direction, so a reply with nothing to send passes even on a request that
  // carries no data.
  if (n == 0) return;
  if (request.direction != Direction::In) {
    Fail(kSenseInvalidField);
    return;
  }
  std::copy_n(bytes.begin(), n, request.data.begin());
  result.transferred = static_cast<uint32_t>(n);
}

bool CommandCall::Field(bool holds) {
  if (!holds) Fail(kSenseInvalidField);
  return holds;
}

// Both ends are included: Zero(2, 5) checks four bytes. The verdict goes through Field once, after
// the loop, so several nonzero bytes still cause a single Fail.
bool CommandCall::Zero(size_t first, size_t last) {
  bool zero = true;
  for (size_t i = first; i <= last; ++i) zero = zero && Cdb(i) == 0;
  return Field(zero);
}

bool CommandCall::NoData(Direction code) {
  // Only the passthrough path has its direction compared with code; on the other paths an empty
  // buffer is enough.
  if (request.path != "passthrough") return Field(request.data.empty());
  return Field(request.direction == code && request.data.empty());
}

bool CommandCall::NeedData(Direction dir, size_t bytes) {
  // Needing nothing passes whatever the direction or buffer.
  if (bytes == 0) return true;
  // The buffer may be larger than needed but not smaller: with 512 bytes required, 1024 pass and
  // 511 fail.
  if (request.direction != dir || request.data.size() < bytes) {
    Fail(kSenseInvalidField);
    return false;
  }
  return true;
}

}  // namespace llf::emu
