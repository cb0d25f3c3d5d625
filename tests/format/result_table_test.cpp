// Every result of the engine as the user meets it: the message line (caption and text), the
// exit status, whether the progress window appeared, and how far the drive got.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "app/app_settings.h"
#include "app/format_app.h"
#include "app/message_catalogue.h"
#include "format/format_world.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/terminal_ui.h"
#include "platform/ui_wrapper.h"
#include "engine/secure_settings.h"
#include "transport/context.h"

namespace llf::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

struct ResultCase {
  const char* name;
  const char* patch;  // merged into the base drive
  std::string line;   // the result message
  // The progress window appeared. On the virtual clock the worker first runs when the
  // window thread sleeps, and the window thread's 30 ms poll ends only when the worker sleeps
  // (a retry pause, the preformat's own time) or ends, so a refusal that comes before any
  // such pause, however much work it took, is seen as finished: no window, as for an early
  // refusal.
  bool progress = false;
  // The engine's commands exactly, when the refusal is early enough to list them.
  std::optional<std::vector<std::string>> engineKinds;
  std::vector<std::string> sent{};     // kinds that must have reached the drive
  std::vector<std::string> notSent{};  // kinds that must not have
  std::vector<std::string> stderrLines{};
  const char* top = "{}";  // merged into the world's top level
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class EngineResults : public ::testing::TestWithParam<ResultCase> {};

TEST_P(EngineResults, ShowTheirMessageAndStopWhereTheyArise) {
  const ResultCase& c = GetParam();
  const WorldRunner runner(World(nlohmann::json::parse(c.patch), nlohmann::json::parse(c.top)));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), c.line);
  EXPECT_EQ(f.run.status, c.line == kOkLine ? 0 : 1);
  EXPECT_EQ(f.ProgressShown(), c.progress);
  if (c.engineKinds) {
    EXPECT_THAT(f.EngineKinds(), ElementsAreArray(*c.engineKinds));
  }
  for (const std::string& k : c.sent) EXPECT_THAT(f.EngineKinds(), Contains(k)) << k;
  for (const std::string& k : c.notSent) EXPECT_THAT(f.EngineKinds(), Not(Contains(k))) << k;
  EXPECT_THAT(f.run.stderrLines, ElementsAreArray(c.stderrLines));
  EXPECT_EQ(f.run.handlesLeftOpen, 0u);
}

const std::vector<std::string> kOneRead = {"READ_INFO"};

INSTANTIATE_TEST_SUITE_P(
    Format, EngineResults,
    ::testing::Values(
        // Layouts the engine refuses: one READ_INFO, nothing else, no progress window.
        ResultCase{"layout14", R"({"layout": 14})", kUnsupportedModeLine, false, kOneRead},
        ResultCase{"layout21", R"({"layout": 21})", kUnsupportedModeLine, false, kOneRead},
        ResultCase{"layout22", R"({"layout": 22})", kUnsupportedModeLine, false, kOneRead},
        ResultCase{"layout25", R"({"layout": 25})", kUnsupportedModeLine, false, kOneRead},
        // A corrupted record: 11 serial characters, no valid layout, serial index not 3.
        ResultCase{"serial_length_25", R"({"record": {"96": 25}})", kCorruptedLine, false,
                   kOneRead},
        ResultCase{"layout255", R"({"layout": 255})", kCorruptedLine, false, kOneRead},
        ResultCase{"serial_index_2", R"({"record": {"16": 2}})", kCorruptedLine, false, kOneRead},
        // The same on a controller outside the list waits for a capacity of 0 (0 s) and
        // then asks whether the unit is ready.
        ResultCase{"serial_length_25_unlisted", R"({"controller": "0x2101", "record": {"96": 25}})",
                   kCorruptedLine, false, std::vector<std::string>{"READ_INFO", "TEST_UNIT_READY"}},
        // Controllers the engine does not support.
        ResultCase{"controller_2230", R"({"controller": "0x2230"})", kNotSupportedLine, false,
                   kOneRead},
        ResultCase{"controller_2231_variant_f_kind_6",
                   R"({"controller": "0x2231", "record": {"154": "0xF5", "155": 6}})",
                   kNotSupportedLine, false, kOneRead},
        ResultCase{"area_commands_on_2232", R"({"controller": "0x2232", "record": {"155": 3}})",
                   kNotSupportedLine, false, kOneRead},
        // A listed controller whose "RD" record lacks its marker: refused before the
        // preformat, after the long phase began.
        ResultCase{"rd_without_marker", R"({"rd": {"0": 0}})", kFailedLine, false,
                   std::vector<std::string>{"READ_INFO", "READ_INFO", "READ_INFO"}},
        // The untrusted record whose info block is nowhere in the flash: every one of the
        // 1024 blocks is looked at, then -4.
        ResultCase{"info_block_search_fails",
                   R"({"controller": "0x2151", "revision": "0x0201", "rd": {"0": 0},
                       "record": {"172": "0xDC", "396": 0}})",
                   kCorruptedLine,
                   false,
                   std::nullopt,
                   {"READ_PAGE"},
                   {"PREFORMAT"},
                   {"Look for info block failed\n"}},
        // -6: the area table cannot be read; the info block cannot be written back six
        // times (0x2153: the phase's write and the one with fields are not examined, then
        // six attempts; 0x2151: its first write-back fails without a line).
        ResultCase{"area_table_unreadable",
                   R"({"controller": "0x2233", "record": {"155": 3},
                       "fail": [{"command": "READ_AREA_TABLE", "status": 2, "sense_key": 5}]})",
                   kCorruptedLine,
                   false,
                   std::nullopt,
                   {"READ_AREA_TABLE"},
                   {"READ_SECURE_STATUS", "PREFORMAT"}},
        ResultCase{"write_info_fails_six_times",
                   R"({"fail": [{"command": "WRITE_INFO", "nth": 3, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 4, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 5, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 6, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 7, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 8, "status": 2, "sense_key": 4}]})",
                   kCorruptedLine,
                   true,
                   std::nullopt,
                   {"PREFORMAT"},
                   {"WRITE_SECTORS", "START_STOP_UNIT"},
                   {"SCSI status: 0", "Write info block fail...\n"}},
        ResultCase{"write_info_fails_five_times",
                   R"({"fail": [{"command": "WRITE_INFO", "nth": 3, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 4, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 5, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 6, "status": 2, "sense_key": 4},
                                {"command": "WRITE_INFO", "nth": 7, "status": 2, "sense_key": 4}]})",
                   kOkLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"}},
        ResultCase{"first_write_back_on_2151_fails",
                   R"({"controller": "0x2151",
                       "fail": [{"command": "WRITE_INFO", "nth": 2, "not_carried": true},
                                {"command": "WRITE_INFO", "nth": 3, "not_carried": true},
                                {"command": "WRITE_INFO", "nth": 4, "not_carried": true},
                                {"command": "WRITE_INFO", "nth": 5, "not_carried": true},
                                {"command": "WRITE_INFO", "nth": 6, "not_carried": true},
                                {"command": "WRITE_INFO", "nth": 7, "not_carried": true}]})",
                   kCorruptedLine,
                   true,
                   std::nullopt,
                   {"PREFORMAT"},
                   {"WRITE_SECTORS"},
                   {"SCSI status: 0"}},
        // 1: the secure status cannot be read.
        ResultCase{"secure_status_unreadable",
                   R"({"controller": "0x2233", "record": {"155": 3},
                       "fail": [{"command": "READ_SECURE_STATUS", "status": 2, "sense_key": 5}]})",
                   kFailedLine,
                   false,
                   std::nullopt,
                   {"READ_AREA_TABLE", "READ_SECURE_STATUS"},
                   {"PREFORMAT"}},
        // The closing START STOP UNIT decides: a failing one fails a format whose volumes
        // were written, whether the drive answered with an error or the call failed.
        ResultCase{"start_stop_check_condition",
                   R"({"fail": [{"command": "START_STOP_UNIT", "status": 2, "sense_key": 2}]})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"}},
        ResultCase{"start_stop_not_carried",
                   R"({"fail": [{"command": "START_STOP_UNIT", "not_carried": true}]})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"}},
        // What the closing START STOP UNIT hides on purpose: a failed preformat, a failed
        // write with fields.
        ResultCase{"preformat_fails",
                   R"({"fail": [{"command": "PREFORMAT", "status": 2, "sense_key": 4}]})",
                   kOkLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS"},
                   {},
                   {"SCSI status: 2"}},
        ResultCase{
            "write_info_with_fields_fails",
            R"({"fail": [{"command": "WRITE_INFO", "nth": 2, "status": 2, "sense_key": 4}]})",
            kOkLine,
            true,
            std::nullopt,
            {"WRITE_SECTORS"},
            {},
            {"SCSI status: 0"}},
        // A volume that never locks is in use: the preformat is not sent, nothing after it.
        ResultCase{"never_locks",
                   R"({})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {},
                   {"PREFORMAT", "WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   R"({"letters": {"E": {"lock_failures": "always"}}})"},
        ResultCase{"never_locks_2151",
                   R"({"controller": "0x2151"})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {},
                   {"PREFORMAT", "WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   R"({"letters": {"E": {"lock_failures": "always"}}})"},
        // A volume the layout calls for that is not built fails the format, though the other
        // one was built: a second volume without a capacity (READ CAPACITY reports last LBA
        // 0 for one sector), one that never locks, a first volume that never locks with the
        // second built, a secure area without a capacity.
        ResultCase{"secondary_capacity_unreadable",
                   R"({"layout": 7, "controller": "0x2154", "secondary_letter": "F",
                       "secondary_capacity": 1})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"}},
        ResultCase{"floppy_capacity_unreadable",
                   R"({"layout": 4, "controller": "0x2154", "secondary_letter": "F",
                       "secondary_capacity": 1})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"}},
        ResultCase{"secondary_never_locks",
                   R"({"layout": 7, "controller": "0x2154", "secondary_letter": "F",
                       "secondary_capacity": 20000})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"},
                   R"({"letters": {"F": {"lock_failures": "always"}}})"},
        ResultCase{"primary_never_locks",
                   R"({"layout": 7, "controller": "0x2154", "secondary_letter": "F",
                       "secondary_capacity": 20000})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {},
                   {"PREFORMAT", "WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   R"({"letters": {"E": {"lock_failures": "always"}}})"},
        ResultCase{"secure_capacity_zero",
                   R"({"layout": 8, "secure_capacity": 1})",
                   kFailedLine,
                   true,
                   std::nullopt,
                   {"WRITE_SECTORS", "Write_Pass", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"}},
        ResultCase{
            "volume_write_fails",
            R"({"fail": [{"command": "WRITE_SECTORS", "nth": 2, "status": 2, "sense_key": 3}]})",
            kFailedLine,
            true,
            std::nullopt,
            {"WRITE_SECTORS", "START_STOP_UNIT"},
            {},
            {"SCSI status: 0"}},
        ResultCase{"controller_2231_variant_e",
                   R"({"controller": "0x2231", "record": {"154": "0xE5", "155": 6}})",
                   kOkLine,
                   true,
                   std::nullopt,
                   {"PREFORMAT", "WRITE_SECTORS"},
                   {},
                   {"SCSI status: 0"}},
        // The base drive's 12-character serial has the length byte 26.
        ResultCase{"ok",
                   R"({})",
                   kOkLine,
                   true,
                   std::nullopt,
                   {"PREFORMAT", "WRITE_SECTORS", "START_STOP_UNIT"},
                   {},
                   {"SCSI status: 0"}}),
    [](const ::testing::TestParamInfo<ResultCase>& p) { return std::string(p.param.name); });

// The engine's closing trace line belongs to the runs that reach the restart of the unit or
// the jump to the final wait; the other refusals return without it.
TEST(EngineTrace, FinishLineOnlyAfterTheRestartOrTheJumpToTheFinalWait) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"layout": 21})", std::nullopt},
      {R"({"controller": "0x2230"})", std::nullopt},
      {R"({"rd": {"0": 0}})", std::nullopt},
      {R"({"fail": [{"command": "WRITE_INFO", "nth": 3, "status": 2, "sense_key": 4},
                    {"command": "WRITE_INFO", "nth": 4, "status": 2, "sense_key": 4},
                    {"command": "WRITE_INFO", "nth": 5, "status": 2, "sense_key": 4},
                    {"command": "WRITE_INFO", "nth": 6, "status": 2, "sense_key": 4},
                    {"command": "WRITE_INFO", "nth": 7, "status": 2, "sense_key": 4},
                    {"command": "WRITE_INFO", "nth": 8, "status": 2, "sense_key": 4}]})",
       std::nullopt},
      {R"({"record": {"96": 25}})", "Preformat :Finish PreFormat Result=5393729\r\n"},
      {R"({"fail": [{"command": "START_STOP_UNIT", "status": 2, "sense_key": 2}]})",
       "Preformat :Finish PreFormat Result=-2\r\n"},
      {R"({})", "Preformat :Finish PreFormat Result=0\r\n"},
  };
  for (const auto& [patch, finish] : cases) {
    SCOPED_TRACE(patch);
    const FormatRun f = RunFormat(WorldRunner(World(nlohmann::json::parse(patch))));
    std::vector<std::string> finishes;
    for (const std::string& l : f.run.traceLines) {
      if (l.starts_with("Preformat :Finish")) finishes.push_back(l);
    }
    EXPECT_EQ(finishes, finish ? std::vector<std::string>{*finish} : std::vector<std::string>{});
  }
}

// The floppy writer's failure on the second volume fails the format too, though the first
// volume was built and the unit restarts.
TEST(VolumeResults, FloppyWriteFailureFailsTheFormat) {
  const nlohmann::json drive = {{"layout", 4},
                                {"secondary_letter", "F"},
                                {"secondary_capacity", 2880},
                                {"secondary_image", "s.img"}};
  const FormatRun baseline = RunFormat(WorldRunner(World(drive)));
  ASSERT_EQ(baseline.ResultLine(), kOkLine);
  // The primary volume's writes before the floppy image's (verification's come after both).
  uint32_t primaryWrites = 0;
  for (const nlohmann::json& w : baseline.Lines("WRITE_SECTORS")) {
    if (w["volume"] != "primary") break;
    ++primaryWrites;
  }
  ASSERT_GT(baseline.Count("WRITE_SECTORS"), primaryWrites);

  nlohmann::json failing = drive;
  failing["fail"] = {
      {{"command", "WRITE_SECTORS"}, {"nth", primaryWrites + 1}, {"status", 2}, {"sense_key", 3}}};
  const FormatRun f = RunFormat(WorldRunner(World(failing)));
  const std::vector<nlohmann::json> writes = f.Lines("WRITE_SECTORS");
  ASSERT_GT(writes.size(), primaryWrites);
  EXPECT_EQ(writes[primaryWrites]["volume"], "secondary");
  EXPECT_EQ(writes[primaryWrites]["status"], 2);
  EXPECT_EQ(f.Lines("START_STOP_UNIT").at(0)["status"], 0);
  EXPECT_EQ(f.ResultLine(), kFailedLine);
  EXPECT_EQ(f.run.status, 1);
}

// A second volume smaller than the floppy image gets no write at all (the image would run past
// its last sector) and the format fails; the first volume is still built.
TEST(VolumeResults, FloppyImageRefusedOnASmallerSecondVolume) {
  const WorldRunner runner(World({{"layout", 4},
                                  {"secondary_letter", "F"},
                                  {"secondary_capacity", 134},
                                  {"secondary_image", "s.img"}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kFailedLine);
  EXPECT_EQ(f.run.status, 1);
  size_t primaryWrites = 0;
  for (const nlohmann::json& w : f.Lines("WRITE_SECTORS")) {
    EXPECT_EQ(w["volume"], "primary") << w.dump();
    if (w["volume"] == "primary") ++primaryWrites;
  }
  EXPECT_GT(primaryWrites, 0u);
  EXPECT_TRUE(PartitionedFat((runner.folder() / "p.img").string(), "FAT16   "));
  EXPECT_TRUE(Untouched((runner.folder() / "s.img").string()));
}

// The terminal shows caption and text only; the icon of each message box is seen here, on
// a user interface that keeps every request and answers like the unattended terminal.
class RecordingUi : public UiWrapper {
 public:
  explicit RecordingUi(TerminalUi& inner) : UiWrapper(&inner) {}
  void ShowMessage(const MessageBoxRequest& r) override {
    messages.push_back(r);
    UiWrapper::ShowMessage(r);
  }
  std::vector<MessageBoxRequest> messages;
};

std::vector<MessageBoxRequest> MessagesOf(const std::string& world) {
  const WorldRunner runner(world);
  std::istringstream in;
  std::ostringstream out;
  TerminalUi terminal(in, out, TerminalOptions{.unattended = true});
  RecordingUi ui(terminal);
  std::string error;
  std::unique_ptr<EmulatedPlatform> machine =
      LoadEmulatedPlatform(runner.worldPath().string(), ui, EmulatedOptions{}, error);
  EXPECT_TRUE(machine) << error;
  if (!machine) return {};
  terminal.SetClock(*machine);
  AppSettings settings;
  Context ctx(*machine);
  EXPECT_TRUE(LoadSecureSettings([](const char*) { return std::optional<std::string>(); },
                                 ctx.engine.secure, error));
  ctx.texts.appTitle = settings.appTitle;
  ctx.texts.replugPrompt = LoadFrameworkText(settings.language, kMsgReplug);
  FormatApp(ctx, settings, "test").Run({});
  return std::move(ui.messages);
}

TEST(ResultMessages, CarryTheIconOfTheirRow) {
  struct Case {
    const char* patch;
    std::string caption, text;
    Icon icon;
  };
  const Case cases[] = {
      {R"({})", "Information", "Formatting has completed successfully.", Icon::Information},
      {R"({"layout": 21})", "Error", "This program doesn't support this mode.", Icon::Error},
      {R"({"controller": "0x2230"})", "Error", "Device not support.", Icon::Error},
      {R"({"layout": 255})", "Information",
       "Device info block is corrupted, please return via RMA.", Icon::Information},
      {R"({"rd": {"0": 0}})", "Error", "Format FAILED!!!", Icon::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    const std::vector<MessageBoxRequest> m = MessagesOf(World(nlohmann::json::parse(c.patch)));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].caption, c.caption);
    EXPECT_EQ(m[0].text, c.text);
    EXPECT_EQ(m[0].icon, c.icon);
    EXPECT_TRUE(m[0].owned);
  }
}

// The engine's one prompt: the re-plug message with the program's title and the
// exclamation icon, before the result.
TEST(ResultMessages, ReplugPromptIsAnExclamationWithTheProgramTitle) {
  const std::vector<MessageBoxRequest> m = MessagesOf(World(nlohmann::json::parse(
      R"({"layout": 7, "secondary_letter": "F", "secondary_capacity": 20000})")));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].caption, "llformat");
  EXPECT_EQ(m[0].icon, Icon::Exclamation);
  EXPECT_EQ("llformat: " + m[0].text, kReplugLine);
  EXPECT_EQ(m[1].text, "Formatting has completed successfully.");
}

}  // namespace
}  // namespace llf::test
