#include "platform/emulated/mounted_devices.h"

#include "common/bytes.h"
#include "emu/controller_record.h"

namespace llf::emulated {
namespace {

// Trailing padding goes before inner spaces become underscores; in the other order the padding
// would survive as underscores. "Flash Drive" padded to 16 bytes gives "Flash_Drive".
std::string Field(const std::array<uint8_t, emu::kInquirySize>& inquiry, size_t at, size_t n) {
  std::string s(inquiry.begin() + static_cast<std::ptrdiff_t>(at),
                inquiry.begin() + static_cast<std::ptrdiff_t>(at + n));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

void PutUnit(std::vector<uint8_t>& out, uint32_t unit) {
  out.push_back(static_cast<uint8_t>(unit));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

}  // namespace

std::vector<uint8_t> Utf16Le(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp = b;
    size_t len = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      // Masking with 0x3F also drops the sign extension of a negative char.
      cp = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
           (text[i + 3] & 0x3Fu);
      len = 4;
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      cp = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      len = 3;
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      cp = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      len = 2;
    }
    i += len;
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, giving units D83D and DE00.
      cp -= 0x10000;
      PutUnit(out, 0xD800 + (cp >> 10));
      PutUnit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      PutUnit(out, cp);
    }
  }
  return out;
}

std::string DefaultDevicePath(const emu::DriveConfig& drive, emu::VolumeId volume) {
  const auto inquiry = emu::BuildInquiryData(drive.identity);
  return "_??_USBSTOR#Disk&Ven_" + Field(inquiry, 8, 8) + "&Prod_" + Field(inquiry, 16, 16) +
         "&Rev_" + Field(inquiry, 32, 4) + "#" + drive.serial + "&" +
         (volume == emu::VolumeId::Primary ? "0" : "1") + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

std::vector<uint8_t> DiskSignatureValue(char letter) {
  std::vector<uint8_t> v(12, 0);
  // The letter is the low byte, so each letter has its own signature; 'C' gives 0x4C4C4643.
  PutLe32(v, 0, 0x4C4C4600u | static_cast<uint8_t>(letter));
  // 63 * 512 = 0x7E00; the offset's upper four bytes stay zero.
  PutLe32(v, 4, 0x7E00);  // the first partition at sector 63
  return v;
}

}  // namespace llf::emulated
