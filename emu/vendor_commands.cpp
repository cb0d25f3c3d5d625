// The controller's vendor commands.
#include "emu/command_table.h"

namespace llf::emu {

void ReadInfo(CommandCall& c) {
  for (size_t i = 2; i < 8; ++i) {
    if (c.Cdb(i) != 0) {  // selector records ("RD", "INFO") are not kept by this drive yet
      c.Fail(kSenseInvalidField);
      return;
    }
  }
  c.ReplyIn(c.volume.record, kRecordReplySize);
}

void ReadInfoReader(CommandCall& c) {
  c.ReplyIn(std::span<const uint8_t>(c.volume.record).first(kRecordSize), kRecordSize);
}

void ModeSwitch(CommandCall& c) {
  if (c.Cdb(4) != 0x41 || c.Cdb(5) != 0x57) {
    c.Fail(kSenseInvalidField);
    return;
  }
  c.drive.SetModeSwitched();
}

}  // namespace llf::emu
