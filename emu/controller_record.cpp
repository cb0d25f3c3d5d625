#include "emu/controller_record.h"

#include <algorithm>
#include <string_view>

#include "common/bytes.h"

namespace llf::emu {
namespace {

constexpr uint16_t kUsbVendorId = 0xFFF0;  // a test id, owned by nobody

void Put(std::span<uint8_t> b, size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

ControllerRecord BuildControllerRecord(const DriveConfig& d, bool secondary) {
  ControllerRecord r{};
  // USB device descriptor: iSerialNumber (byte 16) must be 3 for the record to count as valid.
  r[0] = 18;
  r[1] = 1;
  PutLe16(r, 2, 0x0200);
  r[7] = 64;
  PutLe16(r, 8, kUsbVendorId);
  PutLe16(r, 10, d.controller);
  PutLe16(r, 12, d.revision);
  r[14] = 1;
  r[15] = 2;
  r[16] = 3;
  r[17] = 1;
  // Serial-number string descriptor: length, type 3, UTF-16LE characters.
  r[96] = static_cast<uint8_t>(2 + 2 * d.serial.size());
  r[97] = 3;
  for (size_t i = 0; i < d.serial.size(); ++i) r[98 + 2 * i] = static_cast<uint8_t>(d.serial[i]);
  PutLe16(r, 148, d.revision);
  r[204] = d.secondaryLetter ? 2 : 1;
  r[382] = static_cast<uint8_t>(d.controller >> 8);
  r[383] = static_cast<uint8_t>(d.controller);
  r[390] = d.layout;
  if (d.firmware.stamp) {
    r[450] = 0xCA;
    r[451] = 0xFE;
  }
  r[452] = d.firmware.major;
  r[453] = d.firmware.minor;
  r[455] = d.firmware.kind;
  // The 16 bytes after the record: a recognisable pattern, so a transport that copies 528
  // bytes where 512 belong shows up in tests.
  for (size_t i = kRecordSize; i < kRecordReplySize; ++i)
    r[i] = static_cast<uint8_t>(0xE0 + (i - kRecordSize));
  for (const auto& [offset, value] : d.record) r[offset] = value;
  if (secondary) {
    r[385] = 1;
    for (const auto& [offset, value] : d.secondaryRecord) r[offset] = value;
  }
  return r;
}

std::array<uint8_t, kInquirySize> BuildInquiryData(Identity identity) {
  std::array<uint8_t, kInquirySize> b{};
  b[0] = 0x00;  // direct-access device
  b[1] = 0x80;  // removable medium
  b[2] = 0x02;
  b[3] = 0x02;
  b[4] = kInquirySize - 5;
  // Vendor (8-15), product (16-31), revision (32-35), vendor-specific (36-43).
  switch (identity) {
    case Identity::Kdrx1234:
      Put(b, 8, "LLFEMU  Flash Drive     1.00KDRX1234");
      break;
    case Identity::Kdrx:
      Put(b, 8, "LLFEMU  Flash Drive     KDRX");
      break;
    case Identity::Ffap1234:
      Put(b, 8, "LLFEMU  Flash Drive     1.00FFAP1234");
      break;
    case Identity::Reader:
      Put(b, 8, "LLFEMU  USB Reader      01.A");
      break;
    case Identity::Other:
      Put(b, 8, "OTHERCO Pen Drive       2.10");
      break;
  }
  return b;
}

}  // namespace llf::emu
