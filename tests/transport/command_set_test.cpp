#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "recording_platform.h"
#include "transport/command_set.h"

namespace llf {
namespace {

constexpr Direction kIn = Direction::In;
constexpr Direction kOut = Direction::Out;
constexpr Direction kNone = Direction::None;

struct Row {
  const char* name;
  ScsiCommand cmd;
  std::string cdb;  // leading bytes; the rest of the 16 must be zero
  uint8_t cdbLength;
  Direction direction;
  uint32_t length;
  uint32_t timeout;
};

PreformatRequest Fields(uint8_t type, bool sig, bool alt, uint16_t blocks, uint16_t spare1,
                        uint16_t spare2, bool onePlane) {
  return {.formatType = type,
          .signatureFlag = sig,
          .useAltSignature = alt,
          .blockCount = blocks,
          .spare1 = spare1,
          .spare2 = spare2,
          .onePlane = onePlane,
          .timeLimit = std::chrono::seconds{6000}};
}

// A byte takes two digits and a blank, except that the last has no blank, hence (size + 1) / 3.
// "06 35 07" has 8 characters, so 9 / 3 = 3 bytes, and " 00" is added 13 times. An empty text
// starts with "00" without a blank and ends as 16 zero bytes, which is what the TEST UNIT READY
// row needs.
std::string Padded(std::string hex) {
  size_t bytes = hex.empty() ? 0 : (hex.size() + 1) / 3;
  for (; bytes < 16; ++bytes) hex += hex.empty() ? "00" : " 00";
  return hex;
}

TEST(CommandSet, EveryBuilderGivesItsBytesLengthDirectionAndTimeLimit) {
  const std::vector<Row> rows = {
      {"INQUIRY", Inquiry(), "12 00 00 00 2c", 12, kIn, 44, 2},
      {"REQUEST SENSE", RequestSense(), "03 00 00 00 12", 12, kIn, 18, 2},
      {"READ CAPACITY(10)", ReadCapacity10(), "25", 12, kIn, 8, 2},
      {"READ(10)", ReadSectors(0x01020304, 64, false), "28 00 01 02 03 04 00 00 40", 12, kIn, 32768,
       2},
      {"READ(10) reader", ReadSectors(0x01020304, 64, true), "ff 03 01 02 03 04 00 00 40", 12, kIn,
       32768, 2},
      // Only the low 8 bits of the count reach byte 8; byte 7 stays 0.
      {"READ(10) count 0x148", ReadSectors(1, 0x148, false), "28 00 00 00 00 01 00 00 48", 12, kIn,
       0x148 * 512, 2},
      {"WRITE(10)", WriteSectors(7, 72, false), "2a 00 00 00 00 07 00 00 48", 12, kOut, 36864, 2},
      {"WRITE(10) reader", WriteSectors(7, 72, true), "ff 05 00 00 00 07 00 00 48", 12, kOut, 36864,
       2},
      {"START STOP UNIT loej+start", StartStopUnit(true, true), "1b 00 00 00 03", 12, kNone, 0, 10},
      {"START STOP UNIT loej", StartStopUnit(true, false), "1b 00 00 00 02", 12, kNone, 0, 10},
      {"START STOP UNIT start", StartStopUnit(false, true), "1b 00 00 00 01", 12, kNone, 0, 10},
      {"TEST UNIT READY", TestUnitReady(std::chrono::seconds{45}), "", 12, kOut, 0, 45},
      {"READ_INFO", ReadInfo(std::nullopt), "06 05 00 00 00 00 00 00 80", 12, kIn, 528, 2},
      {"READ_INFO RD", ReadInfo("RD"), "06 05 52 44 00 00 00 00 80", 12, kIn, 528, 2},
      {"READ_INFO INFO", ReadInfo("INFO"), "06 05 49 4e 46 4f 00 00 80", 12, kIn, 528, 2},
      {"READ_INFO reader", ReadInfoReader(), "ff 03 04 52 47 30 00 00 01", 12, kIn, 512, 2},
      {"READ_PAGE page 1 order clear", ReadPage(2, 0x0123, 1, 0x80, false),
       "06 03 00 00 02 01 23 01 00 80", 12, kIn, 528, 10},
      {"READ_PAGE order set", ReadPage(2, 0x0123, 0x0102, 0x00, true),
       "06 03 00 00 02 01 23 01 02 00", 12, kIn, 528, 10},
      {"WRITE_PAGE order clear", WritePage(3, 0xBEEF, 0x0102, 0x80, false),
       "06 02 00 00 03 be ef 02 01 80", 12, kOut, 528, 10},
      {"WRITE_INFO", WriteInfo(), "06 06 01", 12, kOut, 512, 10},
      {"WRITE_INFO A only", WriteInfoFields(0x1234, 0), "06 06 01 c6 6c 12 34", 12, kOut, 512, 10},
      {"WRITE_INFO F only", WriteInfoFields(0, 0xABCD), "06 06 01 00 00 00 00 c6 6c ab cd", 12,
       kOut, 512, 10},
      {"WRITE_INFO A and F", WriteInfoFields(1, 2), "06 06 01 c6 6c 00 01 c6 6c 00 02", 12, kOut,
       512, 10},
      {"READ_FLASH_ID", ReadFlashId(), "06 56", 12, kIn, 512, 10},
      {"PREFORMAT plain", Preformat(Fields(7, false, false, 0, 0, 0, false)), "06 35 07", 12, kNone,
       0, 6000},
      {"PREFORMAT signature", Preformat(Fields(7, true, false, 0, 0, 0, false)),
       "06 35 07 4b 44 52 58 50 46", 12, kNone, 0, 6000},
      {"PREFORMAT alt signature", Preformat(Fields(2, true, true, 0, 0, 0, false)),
       "06 35 02 4b 44 54", 12, kNone, 0, 6000},
      // The count takes bytes 6-8 from the signature.
      {"PREFORMAT signature + count", Preformat(Fields(7, true, false, 984, 0, 0, false)),
       "06 35 07 4b 44 52 c6 03 d8", 12, kNone, 0, 6000},
      // The first spare count replaces the block count.
      {"PREFORMAT count + spare1", Preformat(Fields(7, false, false, 984, 0x10, 0, false)),
       "06 35 07 00 00 00 c6 00 10", 12, kNone, 0, 6000},
      // Built into bytes 11-13, but only byte 11 lies within the declared 12 bytes.
      {"PREFORMAT spare2 only", Preformat(Fields(7, false, false, 0, 0, 0x1234, false)),
       "06 35 07 00 00 00 00 00 00 00 00 c6 12 34", 12, kNone, 0, 6000},
      {"PREFORMAT one plane", Preformat(Fields(0x12, false, false, 0, 0, 0, true)),
       "06 35 12 00 00 00 00 00 00 c6 ad", 12, kNone, 0, 6000},
      {"STATUS_POLL", StatusPoll(0, 0, 0, 0, 0), "0d 00 00 00 08", 12, kIn, 8, 2},
      {"STATUS_POLL params", StatusPoll(1, 2, 3, 4, 5), "0d 00 00 00 08 01 02 03 04 05", 12, kIn, 8,
       2},
      {"STATUS_POLL wait", StatusPollWait(false), "0d 00 00 00 00 01", 12, kIn, 8, 10},
      {"STATUS_POLL wait wide", StatusPollWait(true), "0d 00 00 00 08 01", 12, kIn, 8, 10},
      {"Write_Pass guarded", WritePass(1, false), "0e 00 01 57 50", 12, kOut, 512, 2},
      {"Write_Pass flag set", WritePass(1, true), "0e 00 01", 12, kOut, 512, 2},
      {"AREA_REFRESH", AreaRefresh(), "06 30", 6, kNone, 0, 10},
      {"AREA_SELECT", AreaSelect(1), "ff 00 01 01 50", 12, kOut, 0, 10},
      {"MODE_SWITCH", ModeSwitch(), "06 1d 00 00 41 57", 12, kIn, 0, 10},
      {"READ_INFO object", ReadInfoObject(std::nullopt), "06 05", 12, kIn, 528, 10},
      {"READ_INFO object INFO", ReadInfoObject(std::array<uint8_t, 4>{'I', 'N', 'F', 'O'}),
       "06 05 49 4e 46 4f", 12, kIn, 528, 10},
      {"READ_AREA_TABLE", ReadAreaTable(), "ff 21 00 00 02 00 00", 12, kIn, 512, 10},
      {"WRITE_AREA_TABLE", WriteAreaTable(), "ff 22 00", 12, kOut, 65, 10},
      {"WRITE_AREA_BLOCK", WriteAreaBlock(0x1234), "ff 60 00 34 12", 12, kOut, 512, 10},
      {"READ_SECURE_STATUS", ReadSecureStatus(2), "ff a0 00 02", 12, kIn, 16, 10},
      {"SECURE_SETUP flag", SecureSetup(0, true), "ff a2 00 00 00 00 41 a2", 12, kOut, 20, 40},
      {"SECURE_SETUP", SecureSetup(3, false), "ff a2 00 03 00 00 00 a2", 12, kOut, 20, 40},
      {"SECURE_LOGIN", SecureLogin(0), "ff a4 00 00", 12, kOut, 16, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(test::Hex({row.cmd.cdb.begin(), row.cmd.cdb.end()}), Padded(row.cdb));
    EXPECT_EQ(row.cmd.cdbLength, row.cdbLength);
    EXPECT_EQ(row.cmd.direction, row.direction);
    EXPECT_EQ(row.cmd.dataLength, row.length);
    EXPECT_EQ(row.cmd.timeLimit, std::chrono::seconds{row.timeout});
  }
}

}  // namespace
}  // namespace llf
