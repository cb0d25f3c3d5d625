/*
 * Narrows a mask of drive letters to the one the user named plus those whose device reports the
 * same USB serial number. Filter works the set out through the query function given to the
 * constructor and keeps it in offered_ under a mutex, where Offers reads it. QueryUsbSerial asks
 * the system for a device descriptor, and UsbSerialInDescriptor takes the serial out of it.
 */
#include "platform/win32/drive_choice.h"

#include "platform/win32/windows_api.h"
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "common/bytes.h"
#include "platform/win32/unique_handle.h"

namespace llf::win32 {
namespace {

uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

// Byte positions in the storage device descriptor.
constexpr size_t kDescriptorSize = 4;
constexpr size_t kSerialOffset = 24;
constexpr size_t kBusType = 28;
constexpr size_t kDescriptorMinimum = 32;
constexpr uint32_t kBusTypeUsb = 7;

}  // namespace

char ChosenLetter(const std::string& choice) {
  if (choice.empty() || choice.size() > 2 || (choice.size() == 2 && choice[1] != ':')) return 0;
  const unsigned char c = static_cast<unsigned char>(choice[0]);
  // The 0x80 limit keeps a locale's accented letters out, since Bit works for A to Z only.
  return std::isalpha(c) != 0 && c < 0x80 ? static_cast<char>(std::toupper(c)) : 0;
}

std::optional<std::string> UsbSerialInDescriptor(std::span<const uint8_t> descriptor) {
  if (descriptor.size() < kDescriptorMinimum) return std::nullopt;
  // The size the descriptor claims may exceed what was received; the smaller of the two bounds the
  // search for the serial.
  const size_t size = std::min<size_t>(Le32(descriptor, kDescriptorSize), descriptor.size());
  if (size < kDescriptorMinimum || Le32(descriptor, kBusType) != kBusTypeUsb) return std::nullopt;
  const size_t at = Le32(descriptor, kSerialOffset);
  // An offset of 0, or one inside the fixed 32 bytes, points at no serial.
  if (at < kDescriptorMinimum || at >= size) return std::nullopt;
  std::string serial;
  for (size_t i = at; i < size && descriptor[i] != 0; ++i)
    serial += static_cast<char>(descriptor[i]);
  // Some devices pad it with blanks; a serial of blanks names nothing.
  while (!serial.empty() && serial.back() == ' ') serial.pop_back();
  while (!serial.empty() && serial.front() == ' ') serial.erase(0, 1);
  if (serial.empty()) return std::nullopt;
  return serial;
}

std::optional<std::string> QueryUsbSerial(char letter) {
  const std::string path = std::string("\\\\.\\") + letter + ":";
  // No access asked: a query of the system's own records, not of the drive.
  UniqueHandle volume(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!volume) return std::nullopt;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::array<uint8_t, 1024> reply{};
  DWORD returned = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                       reply.data(), static_cast<DWORD>(reply.size()), &returned, nullptr)) {
    return std::nullopt;
  }
  return UsbSerialInDescriptor(std::span<const uint8_t>(reply.data(), returned));
}

// A choice that names no letter leaves chosen_ at 0 yet stays active, so nothing is offered rather
// than everything.
DriveChoice::DriveChoice(const std::optional<std::string>& choice, SerialQuery query)
    : active_(choice.has_value()),
      chosen_(choice ? ChosenLetter(*choice) : 0),
      query_(std::move(query)),
      offered_(chosen_ != 0 ? Bit(chosen_) : 0) {}

uint32_t DriveChoice::Filter(uint32_t mask) {
  if (!active_) return mask;
  uint32_t offered = 0;
  if (chosen_ != 0 && (mask & Bit(chosen_)) != 0) {
    offered = Bit(chosen_);
    if (const auto serial = query_(chosen_)) {
      for (char c = 'A'; c <= 'Z'; ++c) {
        if (c != chosen_ && (mask & Bit(c)) != 0 && query_(c) == serial) offered |= Bit(c);
      }
    }
  }
  // Taken only after the queries, so Offers does not wait while a device is asked.
  std::lock_guard lock(mutex_);
  // The chosen letter stays offered even when mask lacks it: with E chosen and mask 4 (C alone),
  // Filter returns 0 but offered_ is 16.
  offered_ = offered | (chosen_ != 0 ? Bit(chosen_) : 0);
  return offered;
}

bool DriveChoice::Offers(char letter) {
  if (!active_) return true;
  if (letter < 'A' || letter > 'Z') return false;
  std::lock_guard lock(mutex_);
  return (offered_ & Bit(letter)) != 0;
}

}  // namespace llf::win32
