// Start-up from the command line to the confirmation dialog on emulated machines: the three
// checks in their order with their messages, what each one sends to the drives, and how the
// dialog ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "e2e/e2e_texts.h"
#include "support/world_runner.h"

namespace llf::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::vector<std::string> kStartupKinds = {"INQUIRY", "READ_INFO", "INQUIRY", "READ_INFO",
                                                "READ_INFO"};
// The same when the checks pass: the confirmation reads the capacity it names.
const std::vector<std::string> kDialogKinds = {"INQUIRY",   "READ_INFO", "INQUIRY",
                                               "READ_INFO", "READ_INFO", "READ_CAPACITY_10"};
const std::string kReadCapacityLine =
    "0 primary READ_CAPACITY_10 [25 00 00 00 00 00 00 00 00 00 00 00] in 8 2s =0";
// A world's first drive with the default serial.
std::string DefaultDriveLine(const std::string& controller) {
  return DriveLine("E", "EMU000000001", controller);
}

struct StartupCase {
  const char* name;
  const char* world;
  std::string out;                 // the whole standard output (input closed at once)
  std::vector<std::string> kinds;  // the commands the drives received, in order
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupChecks : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupChecks, EndWithTheirMessageAndSendOnlyWhatTheCheckNeeds) {
  const StartupCase& c = GetParam();
  const WorldRun run = WorldRunner(c.world).Run({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.machineBuilt);
  EXPECT_THAT(run.Kinds(), ElementsAreArray(c.kinds));
  // A check that sends nothing opens no volume either (system check before any drive); the
  // private driver's device names are opened by its scan.
  if (c.kinds.empty()) {
    for (const auto& o : run.opens)
      EXPECT_EQ(o.deviceName.rfind("\\\\.\\KX", 0), 0u) << o.deviceName;
  }
  EXPECT_EQ(run.handlesLeftOpen, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, StartupChecks,
    ::testing::Values(
        // System check: refused before any drive is touched.
        StartupCase{"nt4",
                    R"({"os": "nt4", "drives": [{"letter": "E"}]})",
                    kUnsupportedSystemLine,
                    {}},
        StartupCase{"win10",
                    R"({"os": "10", "drives": [{"letter": "E"}]})",
                    kUnsupportedSystemLine,
                    {}},
        StartupCase{"me_without_aspi",
                    R"({"os": "me", "drives": [{"letter": "E"}]})",
                    kUnsupportedSystemLine,
                    {}},
        StartupCase{"me_aspi_export_missing",
                    R"({"os": "me", "aspi": true, "aspi_exports": ["SendASPI32Command"],
                        "drives": [{"letter": "E"}]})",
                    kUnsupportedSystemLine,
                    {}},
        StartupCase{"bad_95_minor",
                    R"({"version": "0x80001E04", "drives": [{"letter": "E"}]})",
                    kUnsupportedSystemLine,
                    {}},
        // Systems that pass but whose transport offers no drive: no driver, an ASPI layer
        // without adapters.
        StartupCase{"win95_driver",
                    R"({"os": "95", "drives": [{"letter": "E"}]})",
                    kNoDriveLine,
                    {}},
        StartupCase{"win98_driver",
                    R"({"os": "98", "drives": [{"letter": "E"}]})",
                    kNoDriveLine,
                    {}},
        StartupCase{
            "me_with_aspi",
            R"({"os": "me", "aspi": true, "aspi_adapters": 0, "drives": [{"letter": "E"}]})",
            kNoDriveLine,
            {}},
        // Drive check.
        StartupCase{"no_drive",
                    R"({"os": "xp", "letters": {"C": {"type": "fixed"}}})",
                    kNoDriveLine,
                    {}},
        StartupCase{"mounted_devices_unreadable",
                    R"({"os": "xp", "mounted_devices": false, "drives": [{"letter": "E"}]})",
                    kNoDriveLine,
                    {}},
        StartupCase{"foreign_drive_only",
                    R"({"os": "xp", "drives": [{"letter": "E", "identity": "other"}]})",
                    kNoDriveLine,
                    {"INQUIRY"}},
        // Controller check.
        StartupCase{"controller_2155",
                    R"({"os": "2000", "drives": [{"letter": "E", "controller": "0x2155"}]})",
                    kUnsupportedIcLine, kStartupKinds},
        StartupCase{"variant_byte_0x11_is_2237",
                    R"({"os": "vista", "drives": [{"letter": "E", "controller": "0x2155",
                        "record": {"454": "0x11"}}]})",
                    DialogAtEndOfInput(DefaultDriveLine("0x2237")), kDialogKinds},
        StartupCase{"variant_byte_0x10_is_2232",
                    R"({"os": "7", "drives": [{"letter": "E", "controller": "0x0000",
                        "record": {"454": "0x10"}}]})",
                    DialogAtEndOfInput(DefaultDriveLine("0x2232")), kDialogKinds},
        // "FFAP1234" is switched at every probe before its record is read.
        StartupCase{"ffap_drive",
                    R"({"drives": [{"letter": "E", "identity": "FFAP1234"}]})",
                    DialogAtEndOfInput(DefaultDriveLine("0x2153")),
                    {"INQUIRY", "MODE_SWITCH", "READ_INFO", "INQUIRY", "MODE_SWITCH", "READ_INFO",
                     "READ_INFO", "READ_CAPACITY_10"}},
        // Identification reads nothing: code 0 is refused as a controller, not as a drive.
        // A letter the system reports as a fixed disk is found by the scan, but the back end
        // opens removable volumes only, so identification's read is never sent.
        StartupCase{"identification_on_a_fixed_letter",
                    R"({"letters": {"E": {"type": "fixed"}}, "drives": [{"letter": "E"}]})",
                    kUnsupportedIcLine,
                    {"INQUIRY", "READ_INFO", "INQUIRY", "READ_INFO"}},
        StartupCase{"identification_read_not_carried",
                    R"({"drives": [{"letter": "E",
                        "fail": [{"command": "READ_INFO", "nth": 3, "not_carried": true}]}]})",
                    kUnsupportedIcLine, kStartupKinds},
        StartupCase{"identification_read_drive_unplugged",
                    R"({"drives": [{"letter": "E",
                        "fail": [{"command": "READ_INFO", "nth": 3, "unplug": true}]}]})",
                    kUnsupportedIcLine, kStartupKinds},
        // A carried read with an error status leaves an empty record: code 0 again.
        StartupCase{"identification_read_check_condition",
                    R"({"drives": [{"letter": "E",
                        "fail": [{"command": "READ_INFO", "nth": 3, "status": 2,
                                  "sense_key": 5}]}]})",
                    kUnsupportedIcLine, kStartupKinds},
        // Identification's own re-discovery misses the drive: it reads the device that
        // start-up selected and goes on.
        StartupCase{"identification_rediscovery_misses",
                    R"({"drives": [{"letter": "E",
                        "fail": [{"command": "READ_INFO", "nth": 2, "status": 2,
                                  "sense_key": 2}]}]})",
                    DialogAtEndOfInput(DefaultDriveLine("0x2153")), kDialogKinds}),
    [](const ::testing::TestParamInfo<StartupCase>& p) { return std::string(p.param.name); });

// The exact commands from start to the dialog, and nothing after Cancel or end of input.
TEST(Dialog, CancelAndEndOfInputEndWithoutAnyFurtherCommand) {
  for (const std::string& input : {std::string("C\n"), std::string("c\n"), std::string()}) {
    SCOPED_TRACE("input '" + input + "'");
    const WorldRun run = WorldRunner::FromExample("demo.json").Run({.input = input});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, input.empty() ? kDialogAtEndOfInput : kDialogCancelled);
    EXPECT_THAT(run.Commands(), ElementsAre(kInquiryLine, kReadInfoLine, kInquiryLine,
                                            kReadInfoLine, kReadInfoLine, kReadCapacityLine));
    // C: is a fixed disk and D: a CD-ROM: neither is opened. The scan opens E: for itself
    // twice (start-up and identification), identification's read and the capacity read
    // once more each.
    ASSERT_EQ(run.opens.size(), 4u);
    for (const OpenRecord& o : run.opens) EXPECT_EQ(o.deviceName, "\\\\.\\E:");
    EXPECT_EQ(run.handlesLeftOpen, 0u);
    EXPECT_THAT(run.sleeps, IsEmpty());
  }
}

// Start-up formats its trace lines (identification's read and the capacity read open and
// close the volume through the back end) and writes nothing to standard error of its own.
TEST(Dialog, StartUpTracesTheBackEndsVolumeAndNoDiagnostic) {
  const WorldRun run = WorldRunner::FromExample("demo.json").Run({});
  EXPECT_EQ(run.out, kDialogAtEndOfInput);
  // Identification's read, then the confirmation's capacity read.
  ASSERT_EQ(run.traceLines.size(), 4u);
  for (size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(run.traceLines[i].rfind("open handle: mHandle: ", 0), 0u);
    EXPECT_EQ(run.traceLines[i + 1].rfind("close handle: mHandle: ", 0), 0u);
  }
  EXPECT_THAT(run.stderrLines, IsEmpty());
  EXPECT_THAT(run.debugLines, IsEmpty());
}

TEST(Dialog, AnAnswerThatIsNeitherFormatNorCancelAsksAgain) {
  const WorldRun run = WorldRunner::FromExample("demo.json").Run({.input = "x\nC\n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDialogCancelled + "Please answer F or C.\n" + kDialogCancelled);
  EXPECT_EQ(run.Kinds(), kDialogKinds);
}

// Format pressed when the drive has gone: start-up's "USB Flash Drive not found!", the
// dialog stays open, and Cancel then ends it with nothing more sent.
TEST(Dialog, FormatAfterUnplugShowsNotFoundAndKeepsTheDialog) {
  const WorldRunner world(R"({"drives": [{"letter": "E", "serial": "AB0123456789",
      "fail": [{"command": "INQUIRY", "nth": 3, "unplug": true}]}]})");
  // F, Enter for the message, C.
  const WorldRun run = world.Run({.input = "F\n\nC\n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDialogCancelled + "Error: USB Flash Drive not found!\n" + kDialogCancelled);
  ASSERT_EQ(run.log.size(), 7u);
  EXPECT_EQ(run.log[6]["command"], "INQUIRY");
  EXPECT_EQ(run.log[6]["fault"], "unplug");
  EXPECT_EQ(run.handlesLeftOpen, 0u);

  // End of input at the message and at the dialog ends it the same way.
  const WorldRun closed = world.Run({.input = "F\n"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out,
            kDialogCancelled + "Error: USB Flash Drive not found!\n" + kDialogAtEndOfInput);
  EXPECT_EQ(closed.log.size(), 7u);
}

// A drive missing at one Format press and back at the next: the second press goes past
// discovery and starts the format, which always closes the dialog.
TEST(Dialog, FormatAgainAfterTheDriveIsBackStartsTheFormat) {
  const WorldRunner world(R"({"drives": [{"letter": "E", "serial": "AB0123456789",
      "fail": [{"command": "INQUIRY", "nth": 3, "status": 2, "sense_key": 2}]}]})");
  const WorldRun run = world.Run({.input = "F\n\nF\n\n\n\n"});
  const std::vector<std::string> lines = run.OutLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Low Level Format"), 2);
  EXPECT_EQ(run.out.find(kDialogCancelled + "Error: USB Flash Drive not found!\n" +
                         kDialogCancelled),
            0u);
  ASSERT_GE(run.log.size(), 9u);
  EXPECT_EQ(run.log[6]["command"], "INQUIRY");
  EXPECT_EQ(run.log[6]["status"], 2);
  EXPECT_EQ(run.Commands()[7], kInquiryLine);
  EXPECT_EQ(run.Commands()[8], kReadInfoLine);
}

// Unattended, a Format press that finds no drive cancels instead of pressing Format again.
TEST(Dialog, UnattendedFormatWithoutDriveEnds) {
  const WorldRun run = WorldRunner(R"({"drives": [{"letter": "E", "serial": "AB0123456789",
      "fail": [{"command": "INQUIRY", "nth": 3, "unplug": true}]}]})")
                           .Run({.args = {"--yes"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDialogCancelled + "F (--yes)\nError: USB Flash Drive not found!\n");
  EXPECT_EQ(run.log.size(), 7u);
}

// A drive that shows only its secondary volume never ends the reader dialect (only a
// primary volume does), so identification reads it in the reader form. The emulated
// controller does not answer that form; the empty reply gives code 0 and message 7.
TEST(Dialog, SecondaryOnlyDriveIsIdentifiedInTheReaderForm) {
  const WorldRun run =
      WorldRunner(R"({"drives": [{"letter": null, "secondary_letter": "E"}]})").Run({});
  EXPECT_EQ(run.out, kUnsupportedIcLine);
  const std::vector<std::string> commands = run.Commands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[4],
            "0 secondary READ_INFO [ff 03 04 52 47 30 00 00 01 00 00 00] in 512 2s =2");
}

// Entry 0 (the first letter) is the drive identified; the other drive gets only discovery.
TEST(Dialog, TwoDrivesIdentifyTheFirstLetter) {
  const WorldRun run = WorldRunner::FromExample("two_drives.json").Run({});
  EXPECT_EQ(run.out, DialogAtEndOfInput(DriveLine("E", "EE0000000001", "0x2151")));
  // Drive 1 is on E, drive 0 on G.
  EXPECT_THAT(
      run.Commands(),
      ElementsAre("1 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "1 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "0 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "0 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "1 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "1 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "0 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "0 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "1 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "1 primary READ_CAPACITY_10 [25 00 00 00 00 00 00 00 00 00 00 00] in 8 2s =0"));
}

// A card reader found at start-up, with a signature drive behind it in letter order: the
// drive's primary volume ends the reader dialect, so identification's re-discovery no longer
// takes the reader and identifies the drive, in the normal form.
TEST(Dialog, ReaderBeforeADriveIsDroppedByTheNextProbe) {
  const WorldRun run = WorldRunner(R"({"drives": [
      {"letter": "E", "identity": "reader", "serial": "RD0000000001", "controller": "0x2155"},
      {"letter": "F", "serial": "KD0000000002"}]})")
                           .Run({});
  EXPECT_EQ(run.out, DialogAtEndOfInput(DriveLine("F", "KD0000000002", "0x2153")));
  EXPECT_THAT(
      run.Commands(),
      ElementsAre("0 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "0 primary READ_INFO [ff 03 04 52 47 30 00 00 01 00 00 00] in 512 2s =0",
                  "1 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "1 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "0 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "1 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0",
                  "1 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "1 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0",
                  "1 primary READ_CAPACITY_10 [25 00 00 00 00 00 00 00 00 00 00 00] in 8 2s =0"));
}

// A lone reader keeps the reader dialect: identification reads it in the reader form.
TEST(Dialog, LoneReaderIsIdentifiedInTheReaderForm) {
  const WorldRun run = WorldRunner::FromExample("card_reader.json").Run({});
  EXPECT_EQ(run.out, DialogAtEndOfInput(
                         DriveLine("E", "RD0000000001", "0x2153", "500000 sectors (244.1 MiB)")));
  const std::string readerInfo =
      "0 primary READ_INFO [ff 03 04 52 47 30 00 00 01 00 00 00] in 512 2s =0";
  EXPECT_THAT(run.Commands(), ElementsAre(kInquiryLine, readerInfo, kInquiryLine, readerInfo,
                                          readerInfo, kReadCapacityLine));
}

}  // namespace
}  // namespace llf::test
