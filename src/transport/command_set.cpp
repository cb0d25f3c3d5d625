#include "transport/command_set.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/vendor_values.h"

namespace llf {
namespace {

ScsiCommand Make(const char* name, std::initializer_list<uint8_t> head, Direction direction,
                 uint32_t length, uint32_t timeoutSeconds) {
  ScsiCommand cmd;
  cmd.name = name;
  std::copy(head.begin(), head.end(), cmd.cdb.begin());
  cmd.direction = direction;
  cmd.dataLength = length;
  cmd.timeLimit = std::chrono::seconds{timeoutSeconds};
  return cmd;
}

ScsiCommand SectorCommand(uint8_t normalOp, uint8_t readerOp, uint32_t lba, uint32_t n,
                          bool readerForm, Direction direction) {
  const char* name = direction == Direction::In ? "READ_SECTORS" : "WRITE_SECTORS";
  ScsiCommand cmd = readerForm ? Make(name, {0xFF, readerOp}, direction, n * 512, 2)
                               : Make(name, {normalOp, 0x00}, direction, n * 512, 2);
  PutBe32(cmd.cdb, 2, lba);
  cmd.cdb[8] = static_cast<uint8_t>(n);
  return cmd;
}

ScsiCommand PageCommand(uint8_t op, uint8_t chip, uint16_t block, uint16_t page, uint8_t mode,
                        bool orderFlag, Direction direction) {
  ScsiCommand cmd = Make(direction == Direction::In ? "READ_PAGE" : "WRITE_PAGE",
                         {0x06, op, 0x00, 0x00, chip}, direction, 528, 10);
  PutBe16(cmd.cdb, 5, block);
  if (orderFlag) {
    PutBe16(cmd.cdb, 7, page);
  } else {
    PutLe16(cmd.cdb, 7, page);
  }
  cmd.cdb[9] = mode;
  return cmd;
}

// Stands in front of an optional field to mark it as present. Since the builders test the values
// for zero, a field whose value is 0 can't be sent.
constexpr uint8_t kFieldTag = 0xC6;

}  // namespace

ScsiCommand Inquiry() {
  return Make("INQUIRY", {0x12, 0x00, 0x00, 0x00, 0x2C}, Direction::In, 44, 2);
}

ScsiCommand RequestSense() {
  return Make("REQUEST_SENSE", {0x03, 0x00, 0x00, 0x00, 0x12}, Direction::In, 18, 2);
}

ScsiCommand ReadCapacity10() { return Make("READ_CAPACITY_10", {0x25}, Direction::In, 8, 2); }

ScsiCommand ReadSectors(uint32_t lba, uint32_t n, bool readerForm) {
  return SectorCommand(0x28, 0x03, lba, n, readerForm, Direction::In);
}

ScsiCommand WriteSectors(uint32_t lba, uint32_t n, bool readerForm) {
  return SectorCommand(0x2A, 0x05, lba, n, readerForm, Direction::Out);
}

ScsiCommand StartStopUnit(bool loej, bool start) {
  const uint8_t p = static_cast<uint8_t>((loej ? 2 : 0) + (start ? 1 : 0));
  return Make("START_STOP_UNIT", {0x1B, 0x00, 0x00, 0x00, p}, Direction::None, 0, 10);
}

ScsiCommand TestUnitReady(std::chrono::seconds timeLimit) {
  ScsiCommand cmd = Make("TEST_UNIT_READY", {0x00}, Direction::Out, 0, 0);
  cmd.timeLimit = timeLimit;
  return cmd;
}

ScsiCommand SynchronizeCache() {
  // A slow stick may take a while to write its whole cache out.
  return Make("SYNCHRONIZE_CACHE", {0x35}, Direction::None, 0, 60);
}

ScsiCommand ReadInfo(std::optional<std::string_view> selector) {
  ScsiCommand cmd = Make("READ_INFO", {0x06, 0x05}, Direction::In, 528, 2);
  cmd.cdb[8] = 0x80;
  if (selector) {
    // The text goes in with its terminator, so a long selector runs over byte 8 as the
    // drive expects; it is cut where the command block ends.
    const std::string_view text = selector->substr(0, selector->find('\0'));
    const size_t room = cmd.cdb.size() - 2;
    const size_t n = std::min(text.size(), room);
    std::copy_n(text.begin(), n, cmd.cdb.begin() + 2);
    if (n < room) cmd.cdb[2 + n] = 0;
  }
  return cmd;
}

ScsiCommand ReadInfoReader() {
  ScsiCommand cmd = Make("READ_INFO", {0xFF, 0x03, 0x04}, Direction::In, 512, 2);
  cmd.cdb[3] = vendor::kReaderGuard[0];
  cmd.cdb[4] = vendor::kReaderGuard[1];
  cmd.cdb[5] = 0x30;
  cmd.cdb[8] = 0x01;
  return cmd;
}

ScsiCommand ReadPage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode, bool orderFlag) {
  return PageCommand(0x03, chip, block, page, mode, orderFlag, Direction::In);
}

ScsiCommand WritePage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode, bool orderFlag) {
  return PageCommand(0x02, chip, block, page, mode, orderFlag, Direction::Out);
}

ScsiCommand WriteInfo() { return Make("WRITE_INFO", {0x06, 0x06, 0x01}, Direction::Out, 512, 10); }

ScsiCommand WriteInfoFields(uint16_t a, uint16_t f) {
  ScsiCommand cmd = WriteInfo();
  if (a != 0) {
    cmd.cdb[3] = kFieldTag;
    cmd.cdb[4] = 0x6C;
    PutBe16(cmd.cdb, 5, a);
  }
  if (f != 0) {
    cmd.cdb[7] = kFieldTag;
    cmd.cdb[8] = 0x6C;
    PutBe16(cmd.cdb, 9, f);
  }
  return cmd;
}

ScsiCommand ReadFlashId() { return Make("READ_FLASH_ID", {0x06, 0x56}, Direction::In, 512, 10); }

ScsiCommand Preformat(const PreformatRequest& request) {
  ScsiCommand cmd = Make("PREFORMAT", {0x06, 0x35, request.formatType}, Direction::None, 0, 0);
  cmd.timeLimit = request.timeLimit;
  // Later fields overwrite earlier ones: a count takes bytes 6-8 from the signature.
  if (request.signatureFlag) {
    if (request.useAltSignature) {
      std::copy(vendor::kAltSignature.begin(), vendor::kAltSignature.end(), cmd.cdb.begin() + 3);
    } else {
      std::copy(vendor::kSignature.begin(), vendor::kSignature.end(), cmd.cdb.begin() + 3);
    }
  }
  if (request.blockCount != 0) {
    cmd.cdb[6] = kFieldTag;
    PutBe16(cmd.cdb, 7, request.blockCount);
  }
  if (request.spare1 != 0) {
    cmd.cdb[6] = kFieldTag;
    PutBe16(cmd.cdb, 7, request.spare1);
  }
  // Built beyond the declared length of 12: the drive never sees the count itself.
  if (request.spare2 != 0) {
    cmd.cdb[11] = kFieldTag;
    PutBe16(cmd.cdb, 12, request.spare2);
  }
  if (request.onePlane) {
    cmd.cdb[9] = kFieldTag;
    cmd.cdb[10] = 0xAD;
  }
  return cmd;
}

ScsiCommand StatusPoll(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
  return Make("STATUS_POLL", {0x0D, 0x00, 0x00, 0x00, 0x08, a, b, c, d, e}, Direction::In, 8, 2);
}

ScsiCommand StatusPollWait(bool wideForm) {
  const uint8_t b4 = wideForm ? 0x08 : 0x00;
  return Make("STATUS_POLL", {0x0D, 0x00, 0x00, 0x00, b4, 0x01}, Direction::In, 8, 10);
}

ScsiCommand WritePass(uint8_t k, bool flag) {
  ScsiCommand cmd = Make("Write_Pass", {0x0E, 0x00, k}, Direction::Out, 512, 2);
  if (!flag) {
    cmd.cdb[3] = vendor::kWritePasswordGuard[0];
    cmd.cdb[4] = vendor::kWritePasswordGuard[1];
  }
  return cmd;
}

ScsiCommand AreaRefresh() {
  ScsiCommand cmd = Make("AREA_REFRESH", {0x06, 0x30}, Direction::None, 0, 10);
  cmd.cdbLength = 6;
  return cmd;
}

ScsiCommand AreaSelect(uint8_t v) {
  return Make("AREA_SELECT", {0xFF, 0x00, 0x01, v, 0x50}, Direction::Out, 0, 10);
}

ScsiCommand ModeSwitch() {
  return Make("MODE_SWITCH", {0x06, 0x1D, 0x00, 0x00, 0x41, 0x57}, Direction::In, 0, 10);
}

ScsiCommand ReadInfoObject(std::optional<std::array<uint8_t, 4>> selector) {
  ScsiCommand cmd = Make("READ_INFO", {0x06, 0x05}, Direction::In, 528, 10);
  if (selector) std::copy(selector->begin(), selector->end(), cmd.cdb.begin() + 2);
  return cmd;
}

ScsiCommand ReadAreaTable() {
  ScsiCommand cmd = Make("READ_AREA_TABLE", {0xFF, 0x21, 0x00}, Direction::In, 512, 10);
  PutLe32(cmd.cdb, 3, 512);
  return cmd;
}

ScsiCommand WriteAreaTable() {
  return Make("WRITE_AREA_TABLE", {0xFF, 0x22, 0x00}, Direction::Out, 65, 10);
}

ScsiCommand WriteAreaBlock(uint16_t w) {
  ScsiCommand cmd = Make("WRITE_AREA_BLOCK", {0xFF, 0x60, 0x00}, Direction::Out, 512, 10);
  PutLe16(cmd.cdb, 3, w);
  return cmd;
}

ScsiCommand ReadSecureStatus(uint8_t k) {
  return Make("READ_SECURE_STATUS", {0xFF, 0xA0, 0x00, k}, Direction::In, 16, 10);
}

ScsiCommand SecureSetup(uint8_t k, bool flag) {
  const uint8_t x = flag ? 0x41 : 0x00;
  return Make("SECURE_SETUP", {0xFF, 0xA2, 0x00, k, 0x00, 0x00, x, 0xA2}, Direction::Out, 20, 40);
}

ScsiCommand SecureLogin(uint8_t k) {
  return Make("SECURE_LOGIN", {0xFF, 0xA4, 0x00, k}, Direction::Out, 16, 10);
}

}  // namespace llf
