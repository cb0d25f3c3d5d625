// Telling the confirmed drive from the others a probe finds, by the table entry alone.
#include <gtest/gtest.h>

#include "discovery/confirmed_drive.h"

namespace llf {
namespace {

DeviceEntry Entry(char letter, char serialChar, uint16_t code) {
  DeviceEntry e;
  e.primaryLetter = letter;
  if (serialChar != 0) {
    e.serialDescriptor[0] = 26;
    e.serialDescriptor[1] = 3;
    for (size_t i = 2; i < 26; i += 2) e.serialDescriptor[i] = static_cast<uint8_t>(serialChar);
  }
  e.controllerCode = code;
  return e;
}

TEST(ConfirmedDrive, SameSerialControllerAndAddressOnly) {
  const DriveIdentity e{Entry('E', 'A', 0x2151), 0x2151};
  struct Case {
    const char* name;
    DeviceEntry entry;
    bool same;
  };
  DeviceEntry withSecondary = Entry('E', 'A', 0x2151);
  withSecondary.secondaryLetter = 'F';  // a second volume that appeared after the re-plug
  const Case cases[] = {
      {"same", Entry('E', 'A', 0x2151), true},
      {"second_volume_appeared", withSecondary, true},
      {"other_serial", Entry('E', 'B', 0x2151), false},
      {"other_controller", Entry('E', 'A', 0x2153), false},
      // A clone with the same serial on another letter is another drive.
      {"same_serial_other_letter", Entry('G', 'A', 0x2151), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSameDrive(e, c.entry), c.same);
  }
}

// The driver scan leaves the serial descriptor zero: such drives are told by their address.
TEST(ConfirmedDrive, DrivesWithoutSerialAreMatchedByAddress) {
  DeviceEntry unit2 = Entry(0, 0, 0x2151);
  unit2.driverUnit = 2;
  DeviceEntry unit3 = unit2;
  unit3.driverUnit = 3;
  const DriveIdentity identity{unit2, 0x2151};
  EXPECT_TRUE(IsSameDrive(identity, unit2));
  EXPECT_FALSE(IsSameDrive(identity, unit3));

  // A drive that shows only its secondary volume is told by that volume's letter.
  DeviceEntry onlyD = Entry(0, 'S', 0x2153);
  onlyD.secondaryLetter = 'D';
  DeviceEntry onlyH = onlyD;
  onlyH.secondaryLetter = 'H';
  const DriveIdentity secondaryOnly{onlyD, 0x2153};
  EXPECT_TRUE(IsSameDrive(secondaryOnly, onlyD));
  EXPECT_FALSE(IsSameDrive(secondaryOnly, onlyH));
}

}  // namespace
}  // namespace llf
