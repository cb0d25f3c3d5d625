// Discovery as --list shows it: which letters become which device entries, in which order,
// and that listing sends nothing beyond discovery and identification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "support/world_runner.h"

namespace llf::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const char kListHeader[] =
    "#   letters serial         controller supported layout  firmware       capacity";

// "<letters> <serial>" of every row of the device table printed by --list.
std::vector<std::string> ListedDrives(const WorldRun& run) {
  std::vector<std::string> rows;
  const std::vector<std::string> lines = run.OutLines();
  if (lines.empty() || lines[0] != kListHeader) return rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string letters = lines[i].substr(4, 7);
    letters.erase(letters.find_last_not_of(' ') + 1);
    const std::string serial = lines[i].substr(12, lines[i].find(' ', 12) - 12);
    rows.push_back(letters + " " + serial);
  }
  return rows;
}

// --list is read-only: only the commands of discovery and identification and the capacity
// read, and no volume control at all.
void ExpectOnlyReadOnlyCommands(const WorldRun& run) {
  static const std::set<std::string> allowed = {"INQUIRY", "READ_INFO", "MODE_SWITCH",
                                                "READ_CAPACITY_10"};
  for (const nlohmann::json& line : run.log) {
    ASSERT_TRUE(line.contains("command")) << "volume control during --list: " << line.dump();
    EXPECT_TRUE(allowed.count(line["command"].get<std::string>())) << line.dump();
  }
  EXPECT_EQ(run.handlesLeftOpen, 0u);
}

WorldRun List(const WorldRunner& world) { return world.Run({.args = {"--list"}}); }

TEST(List, TwoDrivesInLetterOrder) {
  const WorldRun run = List(WorldRunner::FromExample("two_drives.json"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kListHeader) + "\n" +
                         "0   E       EE0000000001   0x2151     yes       3       CAFE 1.7/9     "
                         "1000000 sectors (488.3 MiB)\n"
                         "1   G       GG0000000002   0x2153     yes       3       CAFE 1.7/9     "
                         "2000000 sectors (976.6 MiB)\n");
  ExpectOnlyReadOnlyCommands(run);
  // Discovery in letter order (E is drive 1 of the world), then each entry's record and
  // capacity.
  const std::vector<std::string> commands = run.Commands();
  std::vector<std::string> shape;
  for (const nlohmann::json& line : run.log) {
    shape.push_back(line["drive"].dump() + " " + line["command"].get<std::string>());
  }
  EXPECT_THAT(shape,
              ElementsAre("1 INQUIRY", "1 READ_INFO", "0 INQUIRY", "0 READ_INFO", "1 READ_INFO",
                          "1 READ_CAPACITY_10", "0 READ_INFO", "0 READ_CAPACITY_10"));
  EXPECT_EQ(commands[5], "1 primary READ_CAPACITY_10 [25 00 00 00 00 00 00 00 00 00 00 00] in 8 "
                         "2s =0");
}

// With --details each drive's first two report lines follow the table, from the same reads:
// not one command more, and none that changes a drive.
TEST(List, DetailsAddEachDrivesFirstTwoReportLinesWithoutACommandMore) {
  const WorldRunner world = WorldRunner::FromExample("two_drives.json");
  const WorldRun plain = List(world);
  const WorldRun run = world.Run({.args = {"--list", "--details"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, plain.out +
                         "\nDrive E  serial EE0000000001  controller 0x2151  firmware CAFE 1.7/9\n"
                         "Flash     1000000 sectors (488.3 MiB), bad blocks not known\n"
                         "\nDrive G  serial GG0000000002  controller 0x2153  firmware CAFE 1.7/9\n"
                         "Flash     2000000 sectors (976.6 MiB), bad blocks not known\n");
  ExpectOnlyReadOnlyCommands(run);
  EXPECT_EQ(run.Commands().size(), plain.Commands().size());
  // The private driver keeps no letter: the drive is its unit/logical unit there.
  const WorldRun driver =
      WorldRunner::FromExample("windows_98_driver.json").Run({.args = {"--list", "--details"}});
  EXPECT_THAT(driver.OutLines(),
              Contains("Drive 0/0  serial NS0123456789  controller 0x2153  firmware CAFE 1.6/9"));
}

TEST(List, SecondaryVolumeGroupsWithItsPrimaryBySerial) {
  // Secondary volume on D, primary on F: one entry.
  const WorldRun run = List(WorldRunner::FromExample("secondary_volume.json"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kListHeader) + "\n" +
                         "0   F +D    SV0123456789   0x2153     yes       5       CAFE 1.7/9  "
                         "   1000000 sectors (488.3 MiB)\n");
  ExpectOnlyReadOnlyCommands(run);
  ASSERT_GE(run.log.size(), 2u);
  EXPECT_EQ(run.log[0]["volume"], "secondary");  // D comes first
}

struct DiscoveryCase {
  const char* name;
  std::string world;
  std::vector<std::string> drives;  // "<letters> <serial>" per entry, in order
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, ListsTheAcceptedDrives) {
  const DiscoveryCase& c = GetParam();
  const WorldRun run = List(WorldRunner(c.world));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  if (c.drives.empty()) {
    EXPECT_EQ(run.out, "No drive found.\n");
  } else {
    EXPECT_THAT(ListedDrives(run), ElementsAreArray(c.drives)) << run.out;
  }
  ExpectOnlyReadOnlyCommands(run);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, Discovery,
    ::testing::Values(
        DiscoveryCase{"only_secondary_visible",
                      R"({"drives": [{"letter": null, "secondary_letter": "E", "serial": "S1"}]})",
                      {"- +E S1"}},
        DiscoveryCase{"volume_marker_2_is_secondary",
                      R"({"drives": [{"letter": "E", "serial": "S1", "record": {"385": 2}}]})",
                      {"- +E S1"}},
        // Several primary letters of one serial: the last letter wins.
        DiscoveryCase{"same_serial_on_two_letters",
                      R"({"drives": [{"letter": "E", "serial": "SAME"},
                                     {"letter": "G", "serial": "SAME"}]})",
                      {"G SAME"}},
        DiscoveryCase{"lone_card_reader",
                      R"({"drives": [{"letter": "E", "identity": "reader", "serial": "R1"}]})",
                      {"E R1"}},
        // A signature drive's primary volume ends the reader dialect for the letters after it.
        DiscoveryCase{"reader_after_a_drive_is_skipped",
                      R"({"drives": [{"letter": "E", "serial": "D1"},
                                     {"letter": "F", "identity": "reader", "serial": "R1"}]})",
                      {"E D1"}},
        DiscoveryCase{"reader_before_a_drive_is_taken",
                      R"({"drives": [{"letter": "E", "identity": "reader", "serial": "R1"},
                                     {"letter": "F", "serial": "D1"}]})",
                      {"E R1", "F D1"}},
        // Only a drive's secondary volume does not end the reader dialect.
        DiscoveryCase{"reader_after_a_secondary_volume_is_taken",
                      R"({"drives": [{"letter": null, "secondary_letter": "E", "serial": "D1"},
                                     {"letter": "F", "identity": "reader", "serial": "R1"}]})",
                      {"- +E D1", "F R1"}},
        DiscoveryCase{"product_revision_signature",
                      R"({"drives": [{"letter": "E", "identity": "KDRX", "serial": "K1"}]})",
                      {"E K1"}},
        DiscoveryCase{"foreign_drive_is_skipped",
                      R"({"drives": [{"letter": "E", "identity": "other", "serial": "O1"},
                                     {"letter": "F", "serial": "D1"}]})",
                      {"F D1"}},
        // Per-candidate failures skip the candidate silently.
        DiscoveryCase{"inquiry_fails",
                      R"({"drives": [{"letter": "E", "serial": "D1",
                          "fail": [{"command": "INQUIRY", "status": 2, "sense_key": 6}]}]})",
                      {}},
        DiscoveryCase{"read_info_not_carried",
                      R"({"drives": [{"letter": "E", "serial": "D1",
                          "fail": [{"command": "READ_INFO", "not_carried": true}]}]})",
                      {}},
        DiscoveryCase{"volume_does_not_open",
                      R"({"letters": {"E": {"open_failures": 1}},
                          "drives": [{"letter": "E", "serial": "D1"}]})",
                      {}},
        // The prefixes compare without regard to case; a value too long to read is skipped.
        DiscoveryCase{"mount_prefix_in_lower_case",
                      R"({"letters": {"E": {"path": "_??_usbstor#disk&ven_x&prod_y#D1&0#{g}"}},
                          "drives": [{"letter": "E", "serial": "D1"}]})",
                      {"E D1"}},
        DiscoveryCase{"mount_value_too_long",
                      R"({"letters": {"E": {"path": "_??_USBSTOR#Disk&)" + std::string(300, 'x') +
                          R"("}}, "drives": [{"letter": "E", "serial": "D1"}]})",
                      {}},
        DiscoveryCase{"letter_without_mount_value",
                      R"({"letters": {"E": {"path": null}},
                          "drives": [{"letter": "E", "serial": "D1"}]})",
                      {}},
        // Firmware acceptance: M.N/K per drive; the stamp marker exempts. Bytes of 128 and
        // more compare as negative numbers on this scan.
        DiscoveryCase{"firmware_rule",
                      R"({"drives": [
   {"letter": "E", "serial": "E1", "firmware": {"stamp": false, "major": 1, "minor": 0, "kind": 9}},
   {"letter": "F", "serial": "F1", "firmware": {"stamp": false, "major": 1, "minor": 5, "kind": 9}},
   {"letter": "G", "serial": "G1", "firmware": {"stamp": false, "major": 1, "minor": 7, "kind": 9}},
   {"letter": "H", "serial": "H1", "firmware": {"stamp": false, "major": 2, "minor": 0, "kind": 4}},
   {"letter": "I", "serial": "I1", "firmware": {"stamp": true, "major": 0, "minor": 0, "kind": 0}},
   {"letter": "J", "serial": "J1", "firmware": {"stamp": false, "major": 128, "minor": 0, "kind": 4}},
   {"letter": "K", "serial": "K1", "firmware": {"stamp": false, "major": 1, "minor": 200, "kind": 9}},
   {"letter": "L", "serial": "L1", "firmware": {"stamp": false, "major": 0, "minor": 9, "kind": 4}},
   {"letter": "M", "serial": "M1", "firmware": {"stamp": false, "major": 1, "minor": 1, "kind": 4}},
   {"letter": "N", "serial": "N1", "firmware": {"stamp": false, "major": 3, "minor": 0, "kind": 5}},
   {"letter": "O", "serial": "O1", "firmware": {"stamp": false, "major": 2, "minor": 0, "kind": 9}}
  ]})",
                      {"G G1", "H H1", "I I1", "M M1", "O O1"}}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& p) { return std::string(p.param.name); });

// "FFAP1234" is switched first, through a volume of its own, then read like the others.
TEST(List, FfapDriveGetsModeSwitchBeforeItsRecord) {
  const WorldRun run = List(WorldRunner::FromExample("ffap_drive.json"));
  EXPECT_THAT(ListedDrives(run), ElementsAre("E FA0123456789"));
  ExpectOnlyReadOnlyCommands(run);
  const std::vector<std::string> commands = run.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "0 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0");
  EXPECT_EQ(commands[1], "0 primary MODE_SWITCH [06 1d 00 00 41 57 00 00 00 00 00 00] in 0 10s =0");
  EXPECT_EQ(commands[2], "0 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0");
  // The scan's own volume, then the back end's for the switch.
  ASSERT_GE(run.opens.size(), 2u);
  EXPECT_EQ(run.opens[0].deviceName, "\\\\.\\E:");
  EXPECT_EQ(run.opens[1].deviceName, "\\\\.\\E:");
}

// The mount names the scan takes, and the Disk name written with backslashes it does not:
// that drive (H, the fourth of the world) is never opened nor sent anything.
TEST(List, MountNamesSelectTheLetters) {
  const WorldRun run = List(WorldRunner::FromExample("mount_prefixes.json"));
  EXPECT_THAT(ListedDrives(run), ElementsAre("E EE0000000001", "F FF0000000002", "G GG0000000003"));
  ExpectOnlyReadOnlyCommands(run);
  for (const nlohmann::json& line : run.log) EXPECT_NE(line["drive"], 3) << line.dump();
  for (const OpenRecord& o : run.opens) EXPECT_NE(o.deviceName, "\\\\.\\H:");
}

// A card reader taken before a signature drive: the drive's primary volume ends the reader
// dialect during the same scan, so the listing's own record read goes to the reader in the
// normal form, which it does not speak. That read is carried with CHECK CONDITION, which the
// pass-through READ_INFO does not look at; the listing must not decode the empty reply as
// controller 0x0000 but show what it could not read as "?".
TEST(List, ReaderListedBeforeADriveIsNotShownAsController0000) {
  const WorldRun run = List(WorldRunner(R"({"drives": [
      {"letter": "E", "identity": "reader", "serial": "R1"},
      {"letter": "F", "serial": "D1"}]})"));
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_EQ(lines.size(), 3u) << run.out;
  const std::string controller = lines[1].substr(27, 10);
  EXPECT_TRUE(controller == "0x2153    " || controller == "?         ") << lines[1];
}

TEST(List, RefusesAnUnsupportedSystemAndFindsNothingWithoutDrives) {
  const WorldRun nt4 = List(WorldRunner::FromExample("nt4.json"));
  EXPECT_EQ(nt4.status, 1);
  EXPECT_EQ(nt4.out, "Error: This program can only be run under Win98/ME/NT/2000/XP\n");
  EXPECT_THAT(nt4.log, IsEmpty());

  const WorldRun none = List(WorldRunner::FromExample("no_drive.json"));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No drive found.\n");
  EXPECT_THAT(none.log, IsEmpty());
}

}  // namespace
}  // namespace llf::test
