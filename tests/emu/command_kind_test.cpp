/*
 * Pins down how the bytes of a command become a kind and a form, and how kinds map to names and
 * back. A table sends one byte sequence per row through DecodeCommand and compares both results.
 * The other tests cover a command too short to hold its guard, and the name lookup in both
 * directions.
 */
#include <gtest/gtest.h>

#include "drive_rig.h"
#include "emu/command_kind.h"

namespace llf::emu {
namespace {

using test::Cdb;

TEST(CommandKind, DecodesEveryCommandTheProgramSends) {
  // Taking the guard from the constants keeps the near miss below, g1 + 1, a mismatch whatever the
  // guard's value: even 0xFF wraps to 0x00.
  const uint8_t g0 = vendor::kReaderGuard[0], g1 = vendor::kReaderGuard[1];
  const struct {
    // Rows without Cdb keep their own length: AREA_REFRESH has 6 bytes, and the last row is empty
    // and must still decode, to UNKNOWN.
    std::vector<uint8_t> cdb;
    const char* name;
    // Neither kind nor first byte settles the form: READ_SECTORS occurs in both, and FF 21 is
    // Normal while FF 05 is Reader.
    CommandForm form;
  } cases[] = {
      {Cdb({0x00}), "TEST_UNIT_READY", CommandForm::Normal},
      {Cdb({0x03, 0, 0, 0, 0x12}), "REQUEST_SENSE", CommandForm::Normal},
      {Cdb({0x12, 0, 0, 0, 0x2C}), "INQUIRY", CommandForm::Normal},
      {Cdb({0x1B, 0, 0, 0, 3}), "START_STOP_UNIT", CommandForm::Normal},
      {Cdb({0x25}), "READ_CAPACITY_10", CommandForm::Normal},
      {Cdb({0x28, 0, 0, 0, 0, 1, 0, 0, 1}), "READ_SECTORS", CommandForm::Normal},
      {Cdb({0x2A, 0, 0, 0, 0, 1, 0, 0, 1}), "WRITE_SECTORS", CommandForm::Normal},
      {Cdb({0x06, 0x05, 'R', 'D', 0, 0, 0, 0, 0x80}), "READ_INFO", CommandForm::Normal},
      {Cdb({0xFF, 0x03, 0x04, g0, g1, 0x30, 0, 0, 1}), "READ_INFO", CommandForm::Reader},
      // The same opcode without the guard is the reader's sector read at LBA 04xxxxxx.
      {Cdb({0xFF, 0x03, 0x04, g0, static_cast<uint8_t>(g1 + 1), 0x30, 0, 0, 1}), "READ_SECTORS",
       CommandForm::Reader},
      {Cdb({0xFF, 0x03, 0x04, g0, g1, 0x31, 0, 0, 1}), "READ_SECTORS", CommandForm::Reader},
      {Cdb({0xFF, 0x05, 0, 0, 0, 9, 0, 0, 1}), "WRITE_SECTORS", CommandForm::Reader},
      {Cdb({0x06, 0x03, 0, 0, 1, 0, 2, 0, 1, 0x80}), "READ_PAGE", CommandForm::Normal},
      {Cdb({0x06, 0x02}), "WRITE_PAGE", CommandForm::Normal},
      {Cdb({0x06, 0x06, 0x01}), "WRITE_INFO", CommandForm::Normal},
      {Cdb({0x06, 0x56}), "READ_FLASH_ID", CommandForm::Normal},
      {Cdb({0x06, 0x35, 0x07}), "PREFORMAT", CommandForm::Normal},
      {Cdb({0x0D, 0, 0, 0, 8}), "STATUS_POLL", CommandForm::Normal},
      {Cdb({0x0E, 0x00, 0x01}), "Write_Pass", CommandForm::Normal},
      {{0x06, 0x30, 0, 0, 0, 0}, "AREA_REFRESH", CommandForm::Normal},
      {Cdb({0xFF, 0x00, 0x01, 0x01, 0x50}), "AREA_SELECT", CommandForm::Normal},
      {Cdb({0x06, 0x1D, 0, 0, 0x41, 0x57}), "MODE_SWITCH", CommandForm::Normal},
      {Cdb({0xFF, 0x21, 0, 0, 2}), "READ_AREA_TABLE", CommandForm::Normal},
      {Cdb({0xFF, 0x22}), "WRITE_AREA_TABLE", CommandForm::Normal},
      {Cdb({0xFF, 0x60}), "WRITE_AREA_BLOCK", CommandForm::Normal},
      {Cdb({0xFF, 0xA0, 0, 1}), "READ_SECURE_STATUS", CommandForm::Normal},
      {Cdb({0xFF, 0xA2, 0, 1}), "SECURE_SETUP", CommandForm::Normal},
      {Cdb({0xFF, 0xA4, 0, 1}), "SECURE_LOGIN", CommandForm::Normal},
      {Cdb({0x06, 0x99}), "UNKNOWN", CommandForm::Normal},
      {Cdb({0xC0}), "UNKNOWN", CommandForm::Normal},
      {{}, "UNKNOWN", CommandForm::Normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedCommand d = DecodeCommand(c.cdb);
    EXPECT_EQ(CommandKindName(d.kind), c.name);
    EXPECT_EQ(d.form, c.form);
  }
}

TEST(CommandKind, ReaderReadInfoNeedsItsGuardInsideTheDeclaredLength) {
  // A 3-byte declared length cuts off the guard: the rest reads as zeros.
  const auto full = test::kReaderReadInfo;
  // The vector's size is the declared length, so the decoder has to stop at 3 bytes and fall back
  // to the sector read.
  const std::vector<uint8_t> cut(full.begin(), full.begin() + 3);
  EXPECT_EQ(DecodeCommand(cut).kind, CommandKind::READ_SECTORS);
}

TEST(CommandKind, NamesRoundTripAndUnknownIsNotNameable) {
  // Relies on the kinds counting up from 0 with UNKNOWN last; one added after it would go
  // untested.
  for (int k = 0; k < static_cast<int>(CommandKind::UNKNOWN); ++k) {
    const auto kind = static_cast<CommandKind>(k);
    // Two kinds sharing a name would fail here, as a lookup can give back just one.
    EXPECT_EQ(CommandKindFromName(CommandKindName(kind)), kind);
  }
  // CommandKindName does yield this text, but the lookup refuses it; matching is also exact in
  // case and spelling.
  EXPECT_FALSE(CommandKindFromName("UNKNOWN"));
  EXPECT_FALSE(CommandKindFromName("read_info"));
  EXPECT_FALSE(CommandKindFromName("READ CAPACITY(10)"));
}

}  // namespace
}  // namespace llf::emu
