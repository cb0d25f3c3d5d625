#pragma once
// --drive X on a real Windows machine: the program is shown drive X and the other letters of
// the same USB device (its second volume), and nothing else, so discovery never sends a
// command to a drive the user did not name.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace llf::win32 {

// "E", "e" or "E:" as the letter 'E'; anything else names no drive (0).
char ChosenLetter(const std::string& choice);

// The USB serial number in a storage device descriptor (what IOCTL_STORAGE_QUERY_PROPERTY
// returns for StorageDeviceProperty), or nothing when the device is not on USB, has no serial
// or the descriptor does not hold together.
std::optional<std::string> UsbSerialInDescriptor(std::span<const uint8_t> descriptor);

// The USB serial number of the device behind a drive letter, asked of the system (no command
// reaches the drive).
std::optional<std::string> QueryUsbSerial(char letter);

class DriveChoice {
 public:
  using SerialQuery = std::function<std::optional<std::string>(char letter)>;
  DriveChoice(const std::optional<std::string>& choice, SerialQuery query);

  bool active() const { return active_; }
  // The letters of mask that are shown: the chosen one, and those whose device has its USB
  // serial number. Remembered for Offers until the next call, since drives come and go.
  uint32_t Filter(uint32_t mask);
  // Whether the letter is shown; before the first Filter, only the chosen letter is.
  bool Offers(char letter);

 private:
  const bool active_;
  const char chosen_;
  SerialQuery query_;
  std::mutex mutex_;
  uint32_t offered_;
};

}  // namespace llf::win32
