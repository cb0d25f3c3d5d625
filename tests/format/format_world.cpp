/*
 * Builds the JSON description of an emulated drive, runs one format on it and answers questions
 * about what came out. RunFormat fills a FormatRun in two ways: a hook copies drive and clock
 * state out of the machine, and the finished run supplies output lines and the command log. The
 * FormatRun methods keep no state of their own and derive their answers from those stored parts on
 * every call. The image checks at the end are independent of a run and judge an image file by its
 * path, combining the reports of several disk tools.
 */
#include "format/format_world.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/message_catalogue.h"
#include "support/image_checks.h"

#include "platform/emulated/emulated_platform.h"

namespace llf::test {

nlohmann::json BaseDrive() {
  return nlohmann::json::parse(R"({
    "letter": "E", "controller": "0x2153", "revision": "0x0001", "layout": 3,
    "serial": "FT0123456789",
    "firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9},
    "capacity": 100000, "image": "p.img"})");
}

// Both merges follow JSON merge patch: objects merge key by key, null removes a key, and an array
// is replaced as a whole. `top` is merged last, so a "drives" array in it discards the patched
// drive instead of adding to it.
std::string World(const nlohmann::json& patch, const nlohmann::json& top) {
  nlohmann::json drive = BaseDrive();
  drive.merge_patch(patch);
  nlohmann::json world = {{"os", "xp"}, {"log", "commands.jsonl"}};
  world["drives"] = nlohmann::json::array({drive});
  world.merge_patch(top);
  return world.dump();
}

namespace {

// Where the result message starts: the last line that begins with a message box's caption
// (in any language), since a message may go on over further lines; else the last line.
size_t ResultIndex(const std::vector<std::string>& lines) {
  // The captions are loaded from the message catalogue, so a run in any of the three languages is
  // recognised. The ": " suffix keeps a line that merely starts with the same word from matching.
  std::vector<std::string> captions;
  for (const Language lang : {Language::English, Language::Japanese, Language::SimplifiedChinese}) {
    for (const int id : {kMsgCaptionError, kMsgCaptionInformation}) {
      captions.push_back(LoadMessage(lang, id) + ": ");
    }
  }
  for (size_t i = lines.size(); i-- > 0;) {
    for (const std::string& c : captions) {
      if (lines[i].starts_with(c)) return i;
    }
  }
  // With no lines this still returns 0, which is not a valid index: callers must check for empty
  // output or compare the index with the size.
  return lines.empty() ? 0 : lines.size() - 1;
}

}  // namespace

std::string FormatRun::ResultLine() const {
  const std::vector<std::string> lines = run.OutLines();
  return lines.empty() ? std::string() : lines[ResultIndex(lines)];
}

std::string FormatRun::VerdictLine() const {
  const std::vector<std::string> lines = run.OutLines();
  const size_t at = ResultIndex(lines) + 1;
  // A successful run may print just the result and then its log line; the line after the result is
  // then the log's, not a verdict, and counts as none. Empty output gives index 1 against size 0
  // and also ends here.
  if (at >= lines.size() || lines[at].rfind("Log: ", 0) == 0) return std::string();
  return lines[at];
}

std::string FormatRun::LogLine() const {
  const std::vector<std::string> lines = run.OutLines();
  return !lines.empty() && lines.back().rfind("Log: ", 0) == 0 ? lines.back() : std::string();
}

std::string FormatRun::LogPath() const {
  const std::string line = LogLine();
  // 5 is the length of "Log: ", which LogLine has already checked.
  return line.empty() ? std::string() : line.substr(5);
}

std::string FormatRun::LogText() const {
  const std::string path = LogPath();
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FormatRun::ProgressShown() const {
  return std::any_of(sleeps.begin(), sleeps.end(),
                     [](const emu::SleepRecord& s) { return s.thread == 0 && s.ms == 50; });
}

std::vector<std::string> FormatRun::EngineKinds() const {
  const std::vector<std::string> kinds = run.Kinds();
  // With exactly 11 commands the engine sent nothing; with 13, the last two are returned.
  if (kinds.size() <= kCommandsBeforeEngine) return {};
  return std::vector<std::string>(kinds.begin() + kCommandsBeforeEngine, kinds.end());
}

std::vector<std::string> FormatRun::Sequence(int drive) const {
  std::vector<std::string> out;
  for (const nlohmann::json& line : run.log) {
    // A line without a "drive" key reads as -1, so it belongs to no drive numbered from 0.
    if (line.value("drive", -1) != drive) continue;
    if (line.contains("command")) out.push_back(line["command"].get<std::string>());
    if (line.contains("control")) out.push_back("control:" + line["control"].get<std::string>());
    if (line.contains("event")) out.push_back("event:" + line["event"].get<std::string>());
  }
  return out;
}

std::vector<nlohmann::json> FormatRun::Lines(const std::string& kind, int drive) const {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& line : run.log) {
    if (line.value("drive", -1) == drive && line.value("command", "") == kind) {
      out.push_back(line);
    }
  }
  return out;
}

std::string FormatRun::Cdb(const std::string& kind, size_t n) const {
  const std::vector<nlohmann::json> lines = Lines(kind);
  // An index past the end gives a text that no CDB equals, so a comparison in a test fails
  // readably instead of reading out of bounds.
  return n < lines.size() ? lines[n]["cdb"].get<std::string>() : std::string("(none)");
}

size_t FormatRun::Count(const std::string& kind, int drive) const {
  return Lines(kind, drive).size();
}

FormatRun RunFormat(const WorldRunner& runner, const FormatOptions& options) {
  FormatRun result;
  RunInput in;
  in.args = options.args;
  in.env = options.env;
  in.input = options.input;
  // The hook writes into `result` by reference, which is still in scope while the runner uses it.
  // Drives are appended in machine order, so drives[i] is drive i.
  in.inspect = [&result](EmulatedPlatform& machine) {
    for (size_t i = 0; i < machine.DriveCount(); ++i) {
      emu::VirtualDrive& drive = machine.Drive(i);
      DriveKept kept;
      kept.receipts = drive.receipts();
      kept.startStops = drive.startStops();
      if (drive.state().flash) kept.flashWritten = drive.state().flash->written();
      kept.secureOpen = drive.state().secureOpen;
      result.drives.push_back(std::move(kept));
    }
    result.sleeps = machine.clock().SleepRecords();
    result.terminated = machine.TerminatedProcesses();
  };
  result.run = runner.Run(in);
  // Every format that shows its result names its log last: a file of its own beside the
  // world's command log, readable by the user alone, that ends with the run's result.
  if (const std::string path = result.LogPath(); !path.empty()) {
    // LogPath reads the output lines, so these checks can only come after `run` is assigned. They
    // are EXPECTs: a failure is recorded against the calling test, which still receives its
    // result.
    EXPECT_EQ(std::filesystem::path(path).parent_path(), runner.folder()) << path;
    std::error_code ec;
    const auto perms = std::filesystem::status(path, ec).permissions();
    EXPECT_FALSE(ec) << path;
    // The mask covers read, write and execute for group and others; the owner's bits are left
    // unchecked.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    const std::string text = result.LogText();
    EXPECT_NE(text.find(" result: exit status " + std::to_string(result.run.status)),
              std::string::npos)
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  }
  return result;
}

::testing::AssertionResult PartitionedFat(const std::string& image, const std::string& fatType) {
  const SfdiskReport table = SfdiskDump(image);
  if (table.label != "dos" || table.partitions.size() != 1) {
    return ::testing::AssertionFailure() << "partition table of " << image << ":\n"
                                         << table.run.output;
  }
  const PartitionLine& p = table.partitions[0];
  // The partition table counts in sectors while the tools take byte offsets, hence the factor 512.
  const FsckReport fsck = FsckFat(image, p.start * 512, p.size * 512);
  if (!fsck.ok()) return ::testing::AssertionFailure() << "fsck.fat -n:\n" << fsck.run.output;
  const MinfoReport info = Minfo(image, p.start * 512);
  // A FAT boot sector holds the sector count in a 16-bit field, or in a 32-bit one when it exceeds
  // 65,535. The big size is used unless it is absent or zero.
  const uint64_t total = info.Number("big size").value_or(0) != 0
                             ? info.Number("big size").value_or(0)
                             : info.Number("small size").value_or(0);
  // A number minfo did not report is an empty optional, which differs from any value and so fails
  // the check. The count test must precede at(), which throws on a missing key.
  if (total != p.size || info.Number("hidden sectors") != p.start ||
      info.fields.count("disk type") == 0 || info.fields.at("disk type") != fatType) {
    return ::testing::AssertionFailure() << "minfo for a partition at " << p.start << " of "
                                         << p.size << " sectors, " << fatType << ":\n"
                                         << info.run.output;
  }
  if (!Mdir(image, p.start * 512).ok()) return ::testing::AssertionFailure() << "mdir fails";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult BareFat(const std::string& image, uint64_t sectors) {
  const FsckReport fsck = FsckFat(image, 0, sectors * 512);
  if (!fsck.ok()) return ::testing::AssertionFailure() << "fsck.fat -n:\n" << fsck.run.output;
  const MinfoReport info = Minfo(image, 0);
  // A floppy's count fits the 16-bit field (2880, for example), so only the small size is
  // compared. The type is padded to eight characters.
  if (info.Number("small size") != sectors || info.fields.count("disk type") == 0 ||
      info.fields.at("disk type") != "FAT12   ") {
    return ::testing::AssertionFailure() << "minfo:\n" << info.run.output;
  }
  if (!Mdir(image, 0).ok()) return ::testing::AssertionFailure() << "mdir fails";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Untouched(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  if (!in) return ::testing::AssertionSuccess();  // never even created
  char c = 0;
  uint64_t at = 0;
  // Sparse images: read only the first MiB, where a partition table and boot sector go.
  while (at < (1u << 20) && in.get(c)) {
    if (c != 0)
      return ::testing::AssertionFailure() << "byte " << at << " of " << image << " written";
    ++at;
  }
  if (!SfdiskDump(image).partitions.empty()) {
    return ::testing::AssertionFailure() << image << " has a partition table";
  }
  return ::testing::AssertionSuccess();
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    // Two hex digits and the terminating zero need three bytes. Bytes 6 and 53 come out as "06
    // 35".
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", b);
    if (!out.empty()) out += ' ';
    out += hex;
  }
  return out;
}

bool HasText(const std::string& haystack, const std::string& needle) {
  // find() reports an empty needle at position 0, so without the first test an empty needle would
  // count as found in everything.
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

}  // namespace llf::test
