#pragma once
// The drive's command table: which identities answer which command, and the handler that
// does it. Adding a command is one handler and one row.
#include <span>

#include "emu/command_kind.h"
#include "emu/virtual_drive.h"

namespace llf::emu {

struct CommandCall {
  VirtualDrive& drive;
  Volume& volume;
  const ScsiRequest& request;
  ScsiResult& result;

  uint8_t Cdb(size_t i) const { return i < request.cdb.size() ? request.cdb[i] : 0; }
  void Fail(const Sense& s) {
    result.status = kStatusCheckCondition;
    result.sense = s;
    result.transferred = 0;
  }
  // Data-in reply: as much of `bytes` as the host asked for (allocation-length rule).
  void ReplyIn(std::span<const uint8_t> bytes, size_t allocation);
  // Checks the host's data phase covers `bytes` in direction `dir`; fails the call if not.
  bool NeedData(Direction dir, size_t bytes);
  // The first `bytes` of an out-transfer (call NeedData first).
  std::span<const uint8_t> DataOut(size_t bytes) const { return request.data.first(bytes); }

  // The program fixes the form of its commands; the drive takes no other. Each of these
  // fails the call with INVALID FIELD IN CDB when its condition does not hold.
  // Any condition on the CDB.
  bool Field(bool holds);
  // CDB bytes first..last all zero.
  bool Zero(size_t first, size_t last);
  // A command without data arrives with the pass-through direction code its form gives:
  // None (code 2) or Out (code 0) with no data. Other paths have their own codes.
  bool NoData(Direction code);
};

using CommandHandler = void (*)(CommandCall&);

// Who answers a command.
enum Answerers : uint8_t {
  kAnsweredByFlashDrives = 1,  // the three signature identities
  kAnsweredByReader = 2,
  kAnsweredByOther = 4,
  kAnsweredByAll = 7,
};

struct CommandEntry {
  CommandKind kind;
  CommandForm form;
  uint8_t answerers;
  CommandHandler handler;
  bool changesState;  // may change what the controller keeps between runs
};

std::span<const CommandEntry> CommandTable();

// Handlers (standard_commands.cpp, vendor_commands.cpp).
void TestUnitReady(CommandCall& c);
void RequestSense(CommandCall& c);
void Inquiry(CommandCall& c);
void StartStopUnit(CommandCall& c);
void ReadCapacity10(CommandCall& c);
void ReadSectors(CommandCall& c);
void WriteSectors(CommandCall& c);
void SynchronizeCache(CommandCall& c);
void ReadInfo(CommandCall& c);
void ReadInfoReader(CommandCall& c);
void ModeSwitch(CommandCall& c);
void WriteInfo(CommandCall& c);
void ReadFlashId(CommandCall& c);
void ReadPage(CommandCall& c);
void WritePage(CommandCall& c);
void StatusPoll(CommandCall& c);
void AreaRefresh(CommandCall& c);
void AreaSelect(CommandCall& c);
void Preformat(CommandCall& c);  // preformat_command.cpp
// secure_commands.cpp
void WritePass(CommandCall& c);
void ReadAreaTable(CommandCall& c);
void WriteAreaTable(CommandCall& c);
void ReadSecureStatus(CommandCall& c);
void SecureSetup(CommandCall& c);
void SecureLogin(CommandCall& c);
void WriteAreaBlock(CommandCall& c);

}  // namespace llf::emu
