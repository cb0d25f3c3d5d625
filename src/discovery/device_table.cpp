/*
 * Decides which volumes discovery accepts and keeps the table of drives found. The checks on
 * INQUIRY data and on the firmware stamp only read the bytes they are given. A scan clears the
 * table, records accepted volumes by serial descriptor, and afterwards SelectDevice copies one
 * entry into the current-device values that later commands use. Those values are copies, so a
 * change to the table does not reach them until the next selection.
 */
#include "discovery/device_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/bytes.h"

namespace llf {
namespace {

bool BytesEqual(std::span<const uint8_t> data, size_t at, std::string_view text) {
  // Data too short to hold the text counts as no match, which keeps memcmp inside the span.
  if (data.size() < at + text.size()) return false;
  return std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

}  // namespace

bool FirmwareAccepted(std::span<const uint8_t> record, StampCompare compare) {
  if (record.size() < rec::kRecordSize) return false;
  if (rec::HasFirmwareStamp(record)) return true;
  int m = record[rec::kStampMajor];
  int n = record[rec::kStampMinor];
  // A major byte of 0x80 becomes -128 here and is refused below; compared as unsigned it is 128
  // and passes the minimum.
  if (compare == StampCompare::Signed) {
    // The pass-through scan's form: a stamp byte of 0x80 and up counts as negative.
    m = static_cast<int8_t>(record[rec::kStampMajor]);  // NOLINT(bugprone-signed-char-misuse)
    n = static_cast<int8_t>(record[rec::kStampMinor]);  // NOLINT(bugprone-signed-char-misuse)
  }
  const int k = record[rec::kStampKind];
  // The lowest stamp that passes is 1.1.
  if (m < 1 || (m == 1 && n < 1)) return false;
  if (k == 4) return true;
  // Kind 9 needs more than 1.6: 1.7 and 2.0 pass, 1.6 does not. Kinds other than 4 and 9 are
  // refused.
  return k == 9 && (m > 1 || (m == 1 && n > 6));
}

bool HasMakerSignature(std::span<const uint8_t> inquiry) {
  if (inquiry.size() < 44) return false;
  return (inquiry[36] != 0 && BytesEqual(inquiry, 36, "KDRX1234")) ||
         BytesEqual(inquiry, 32, "KDRX");
}

bool HasAltSignature(std::span<const uint8_t> inquiry) {
  return inquiry.size() >= 44 && inquiry[36] != 0 && BytesEqual(inquiry, 36, "FFAP1234");
}

bool IsCardReader(std::span<const uint8_t> inquiry) {
  return BytesEqual(inquiry, 16, "USB Reader      01.A");
}

DeviceEntry* RecordVolume(Context& ctx, std::span<const uint8_t> record) {
  // The record must reach at least byte 122, the end of the descriptor (96 + 26).
  const auto serial = record.subspan(rec::kSerialDescriptor, rec::kSerialDescriptorLength);
  for (uint32_t i = 0; i < ctx.discovery.deviceCount; ++i) {
    DeviceEntry& e = ctx.discovery.deviceTable[i];
    if (std::equal(serial.begin(), serial.end(), e.serialDescriptor.begin())) return &e;
  }
  if (ctx.discovery.deviceCount >= kDeviceTableSize) return nullptr;
  // A new entry gets only its descriptor here; the caller fills in letter and controller code
  // through the returned pointer, which leads into the context's table.
  DeviceEntry& e = ctx.discovery.deviceTable[ctx.discovery.deviceCount++];
  std::copy(serial.begin(), serial.end(), e.serialDescriptor.begin());
  return &e;
}

void ClearDeviceTable(Context& ctx) {
  ctx.discovery.deviceTable.fill(DeviceEntry{});
  ctx.discovery.deviceCount = 0;
}

void SelectDevice(Context& ctx, size_t index) {
  // The index is checked against the table's size and not the device count, so a blank entry can
  // be selected to reset the current values.
  const DeviceEntry& e = ctx.discovery.deviceTable.at(index);
  ctx.discovery.driverUnit = e.driverUnit;
  ctx.discovery.driverLun = e.driverLun;
  ctx.discovery.driverMultiUnit = e.driverMultiUnit;
  ctx.discovery.currentHaId = e.primaryHaId;
  ctx.discovery.currentTargetId = e.primaryTargetId;
  ctx.discovery.currentLetter = e.primaryLetter;
  ctx.discovery.alternateLetter = e.secondaryLetter;
}

}  // namespace llf
