/*
 * Builds the descriptor bytes a host reads while it enumerates the stick. The device descriptor
 * comes from the drive's info block when that is usable, else from a fixed template; the
 * configuration and the strings are constant but for the serial. UsbStick takes the numbers in its
 * connect packet from the same device descriptor it later sends the host, so the two agree.
 */
#include "emu/usb/usb_descriptors.h"

namespace llf::emu::usb {
namespace {

constexpr uint16_t kFamilyVendor = 0xFFF0;

std::vector<uint8_t> Utf16String(const std::string& text) {
  // The first byte counts the whole descriptor, itself and the type byte 3 included: "LLFEMU" has
  // 6 characters, so 2 + 2 * 6 = 14.
  std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(0);
  }
  return d;
}

}  // namespace

DeviceDescriptor DeviceDescriptorOf(std::span<const uint8_t> infoBlock, uint16_t product,
                                    uint16_t release) {
  DeviceDescriptor d;
  if (infoBlock.size() >= 18) {
    const uint8_t mps = infoBlock[7];
    if (infoBlock[0] == 18 && infoBlock[1] == 1 && infoBlock[17] == 1 &&
        (mps == 8 || mps == 16 || mps == 32 || mps == 64)) {
      d.bytes.assign(infoBlock.begin(), infoBlock.begin() + 18);
      // A high-speed device: USB 2.0 whatever the block says.
      d.bytes[2] = 0x00;
      d.bytes[3] = 0x02;
      return d;
    }
  }
  // The 1, 2, 3 near the end are the string indexes that StringDescriptor answers: maker, product,
  // serial.
  d.bytes = {18,
             1,
             0x00,
             0x02,
             0,
             0,
             0,
             kControlMaxPacket,
             static_cast<uint8_t>(kFamilyVendor),
             static_cast<uint8_t>(kFamilyVendor >> 8),
             static_cast<uint8_t>(product),
             static_cast<uint8_t>(product >> 8),
             static_cast<uint8_t>(release),
             static_cast<uint8_t>(release >> 8),
             1,
             2,
             3,
             1};
  return d;
}

// The total length in the third byte is 9 + 9 + 7 + 7 = 32 and must follow any descriptor added or
// removed.
std::vector<uint8_t> ConfigurationDescriptor() {
  // 512 is 0x0200, sent low byte first: lo 0x00, hi 0x02.
  const uint8_t lo = kBulkMaxPacket & 0xFF;
  const uint8_t hi = kBulkMaxPacket >> 8;
  return {
      // configuration: total length 32, one interface, value 1, bus powered, 200 mA
      9,
      2,
      32,
      0,
      1,
      1,
      0,
      0x80,
      100,
      // interface 0: mass storage, SCSI transparent, bulk-only
      9,
      4,
      0,
      0,
      2,
      kClassMassStorage,
      kSubclassScsi,
      kProtocolBulkOnly,
      0,
      // endpoints
      7,
      5,
      kBulkInEndpoint,
      2,
      lo,
      hi,
      0,
      7,
      5,
      kBulkOutEndpoint,
      2,
      lo,
      hi,
      0,
  };
}

std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, const std::string& serial) {
  switch (index) {
    case 0:
      return std::vector<uint8_t>{4, 3, 0x09, 0x04};  // US English
    case 1:
      return Utf16String("LLFEMU");
    case 2:
      return Utf16String("Flash Drive");
    case 3:
      return Utf16String(serial);
    default:
      return std::nullopt;
  }
}

}  // namespace llf::emu::usb
