// --drive on the real Windows platform: which letters the program is shown, from the storage
// descriptor's USB serial number, and the platform hiding every other drive from discovery.
#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/bytes.h"
#include "platform/win32/drive_choice.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_ui.h"
#include "platform/windows/system_codes.h"

namespace llf::win32 {
namespace {

uint32_t Bit(char c) { return 1u << (c - 'A'); }

// A storage device descriptor: bus type, and the serial number at offset 40.
std::vector<uint8_t> Descriptor(uint32_t busType, const std::string& serial, uint32_t size = 0) {
  std::vector<uint8_t> d(40 + serial.size() + 1, 0);
  PutLe32(d, 0, 1);
  PutLe32(d, 4, size != 0 ? size : static_cast<uint32_t>(d.size()));
  PutLe32(d, 24, serial.empty() ? 0 : 40);
  PutLe32(d, 28, busType);
  std::copy(serial.begin(), serial.end(), d.begin() + 40);
  return d;
}

TEST(DriveChoice, LetterAsTheUserWritesIt) {
  const std::map<std::string, char> cases = {{"E", 'E'}, {"e", 'E'},     {"E:", 'E'}, {"z:", 'Z'},
                                             {"", 0},    {"EF", 0},      {"E:\\", 0}, {"1", 0},
                                             {":", 0},   {"\xC3\x89", 0}};
  for (const auto& [text, letter] : cases) EXPECT_EQ(ChosenLetter(text), letter) << text;
}

TEST(DriveChoice, UsbSerialFromTheStorageDescriptor) {
  EXPECT_EQ(UsbSerialInDescriptor(Descriptor(7, "AB0123456789")), "AB0123456789");
  EXPECT_EQ(UsbSerialInDescriptor(Descriptor(7, "  AB01  ")), "AB01");
  // Not on USB, no serial, blanks only, a serial offset past the descriptor's own size, and a
  // descriptor too short to hold the fields: no serial to match letters by.
  EXPECT_EQ(UsbSerialInDescriptor(Descriptor(11, "AB0123456789")), std::nullopt);
  EXPECT_EQ(UsbSerialInDescriptor(Descriptor(7, "")), std::nullopt);
  EXPECT_EQ(UsbSerialInDescriptor(Descriptor(7, "   ")), std::nullopt);
  EXPECT_EQ(UsbSerialInDescriptor(Descriptor(7, "AB01", 40)), std::nullopt);
  EXPECT_EQ(UsbSerialInDescriptor(std::vector<uint8_t>(20, 7)), std::nullopt);
  // A serial without its NUL ends with the descriptor.
  auto open = Descriptor(7, "AB01");
  open.pop_back();
  EXPECT_EQ(UsbSerialInDescriptor(open), "AB01");
}

TEST(DriveChoice, ShowsTheChosenDriveWithItsOtherVolumeOnly) {
  // E and F: one stick's two volumes; G another stick; C a fixed disk without a USB serial.
  const std::map<char, std::string> serials = {{'E', "S1"}, {'F', "S1"}, {'G', "S2"}};
  std::vector<char> asked;
  auto query = [&](char c) -> std::optional<std::string> {
    asked.push_back(c);
    const auto it = serials.find(c);
    return it == serials.end() ? std::nullopt : std::optional(it->second);
  };
  const uint32_t all = Bit('C') | Bit('E') | Bit('F') | Bit('G');

  DriveChoice byPrimary(std::string("e:"), query);
  EXPECT_TRUE(byPrimary.Offers('E'));  // before any scan: the chosen letter alone
  EXPECT_FALSE(byPrimary.Offers('F'));
  EXPECT_EQ(byPrimary.Filter(all), Bit('E') | Bit('F'));
  EXPECT_TRUE(byPrimary.Offers('F'));
  EXPECT_FALSE(byPrimary.Offers('G'));
  EXPECT_FALSE(byPrimary.Offers('C'));

  DriveChoice bySecondary(std::string("F"), query);
  EXPECT_EQ(bySecondary.Filter(all), Bit('E') | Bit('F'));
  DriveChoice other(std::string("G"), query);
  EXPECT_EQ(other.Filter(all), Bit('G'));

  // A chosen drive without a USB serial is shown alone; the others are not even asked.
  asked.clear();
  DriveChoice fixed(std::string("C"), query);
  EXPECT_EQ(fixed.Filter(all), Bit('C'));
  EXPECT_EQ(asked, std::vector<char>{'C'});

  // A letter that is not there, or a choice that is no letter: nothing is shown.
  asked.clear();
  DriveChoice missing(std::string("Q"), query);
  EXPECT_EQ(missing.Filter(all), 0u);
  EXPECT_FALSE(missing.Offers('E'));
  DriveChoice notALetter(std::string("/dev/sdb"), query);
  EXPECT_EQ(notALetter.Filter(all), 0u);
  EXPECT_FALSE(notALetter.Offers('E'));
  EXPECT_TRUE(asked.empty());

  // The stick unplugged between two scans takes its other volume with it.
  DriveChoice replugged(std::string("E"), query);
  EXPECT_EQ(replugged.Filter(all), Bit('E') | Bit('F'));
  EXPECT_EQ(replugged.Filter(Bit('C') | Bit('F') | Bit('G')), 0u);
  EXPECT_FALSE(replugged.Offers('F'));

  DriveChoice none(std::nullopt, query);
  EXPECT_EQ(none.Filter(all), all);
  EXPECT_TRUE(none.Offers('G'));
}

// On the machine the tests run on (Wine: C is the system's disk, Z the host's root), --drive C
// leaves discovery nothing of Z to see or open.
TEST(DriveChoice, PlatformHidesTheOtherDrives) {
  Win32Ui ui{Win32UiOptions{}};
  Win32Options options;
  options.drive = "c";
  auto platform = MakeWin32Platform(ui, options);
  const uint32_t system = GetLogicalDrives();
  ASSERT_NE(system & Bit('Z'), 0u);
  EXPECT_EQ(platform->LogicalDriveMask(), system & Bit('C'));
  EXPECT_TRUE(platform->MountedDevice("\\DosDevices\\C:", 510).has_value());
  EXPECT_FALSE(platform->MountedDevice("\\DosDevices\\Z:", 510).has_value());
  EXPECT_EQ(platform->DriveType("C:\\"), sys::kDriveFixed);
  EXPECT_EQ(platform->DriveType("Z:\\"), sys::kDriveNoRootDir);
  const Handle z =
      platform->OpenVolume("\\\\.\\Z:", sys::kGenericRead, sys::kShareRead, sys::kOpenExisting, 0);
  EXPECT_EQ(z, kInvalidHandle);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace llf::win32
