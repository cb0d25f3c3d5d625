#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "emu/world.h"
#include "support/temp_dir.h"

namespace llf::emu {
namespace {

bool Parse(const std::string& text, WorldConfig& w, std::string& error) {
  return ParseWorld(text, "/base", "world.json", w, error);
}

TEST(WorldParser, ReadsTheDocumentedExample) {
  WorldConfig w;
  std::string error;
  ASSERT_TRUE(Parse(R"({
    "os": "me", "aspi": true, "aspi_exports": ["SendASPI32Command"],
    "clock": "real", "start_time": 1200000000, "log": "commands.jsonl",
    "mounted_devices": false, "processes": ["Rundll32.exe"],
    "letters": {"c": {"type": "fixed"}, "E": {"open_failures": 3, "lock_failures": "always",
                "path": "\\??\\STORAGE#RemovableMedia#x"}, "H": {"path": null}},
    "drives": [{
      "letter": "E", "secondary_letter": "F", "identity": "FFAP1234",
      "controller": "0x2153", "revision": "0x0001", "layout": 3, "serial": "AB0123456789",
      "firmware": {"stamp": false, "major": 2, "minor": 0, "kind": 4},
      "capacity": 1000000, "secondary_capacity": 2880,
      "image": "primary.img", "secondary_image": "/abs/secondary.img",
      "record": {"396": "0x41", "155": 0}, "secondary_record": {"390": 9},
      "fail": [{"command": "READ_INFO", "nth": 1, "status": 2, "sense_key": 5, "asc": "0x24"},
               {"command": "Write_Pass", "not_carried": true, "error": 31},
               {"command": "READ_CAPACITY_10", "nth": 3, "no_answer": true},
               {"command": "INQUIRY", "nth": 9, "unplug": true}]
    }, {"letter": null, "secondary_letter": "G"}]
  })",
                    w, error))
      << error;
  EXPECT_EQ(w.versionWord, 0x80005A04u);
  EXPECT_TRUE(w.aspi);
  EXPECT_EQ(w.aspiExports, std::vector<std::string>{"SendASPI32Command"});
  EXPECT_EQ(w.clock, ClockMode::Real);
  EXPECT_EQ(w.startTime, 1200000000);
  EXPECT_EQ(w.log, "/base/commands.jsonl");
  EXPECT_FALSE(w.mountedDevices);
  EXPECT_EQ(w.processes, std::vector<std::string>{"Rundll32.exe"});
  ASSERT_EQ(w.letters.size(), 3u);
  auto letter = [&w](char c) {
    for (const LetterConfig& l : w.letters)
      if (l.letter == c) return l;
    ADD_FAILURE() << "no letter " << c;
    return LetterConfig{};
  };
  EXPECT_EQ(letter('C').driveType, 3u);  // lower case is taken as upper case
  EXPECT_EQ(letter('E').openFailures, 3u);
  EXPECT_EQ(letter('E').lockFailures, -1);
  EXPECT_EQ(letter('E').path, "\\??\\STORAGE#RemovableMedia#x");
  EXPECT_TRUE(letter('H').noPath);
  EXPECT_FALSE(letter('H').path);

  ASSERT_EQ(w.drives.size(), 2u);
  const DriveConfig& d = w.drives[0];
  EXPECT_EQ(d.letter, 'E');
  EXPECT_EQ(d.secondaryLetter, 'F');
  EXPECT_EQ(d.identity, Identity::Ffap1234);
  EXPECT_EQ(d.controller, 0x2153);
  EXPECT_EQ(d.revision, 1);
  EXPECT_EQ(d.serial, "AB0123456789");
  EXPECT_FALSE(d.firmware.stamp);
  EXPECT_EQ(d.firmware.major, 2);
  EXPECT_EQ(d.firmware.kind, 4);
  EXPECT_EQ(d.capacity, 1000000u);
  EXPECT_EQ(d.image, "/base/primary.img");
  EXPECT_EQ(d.secondaryImage, "/abs/secondary.img");
  EXPECT_EQ(d.record, (RecordOverrides{{155, 0}, {396, 0x41}}));
  EXPECT_EQ(d.secondaryRecord, (RecordOverrides{{390, 9}}));
  ASSERT_EQ(d.faults.size(), 4u);
  EXPECT_EQ(d.faults[0].command, CommandKind::READ_INFO);
  EXPECT_EQ(d.faults[0].sense, (Sense{5, 0x24, 0}));
  EXPECT_EQ(d.faults[1].type, FaultType::NotCarried);
  EXPECT_EQ(d.faults[1].error, 31u);
  EXPECT_EQ(d.faults[1].nth, 1u);
  EXPECT_EQ(d.faults[2].type, FaultType::NoAnswer);
  EXPECT_EQ(d.faults[3].type, FaultType::Unplug);
  EXPECT_EQ(d.faults[3].nth, 9u);
  EXPECT_EQ(w.drives[1].letter, 0);
  EXPECT_EQ(w.drives[1].serial, "EMU000000002");
}

TEST(WorldParser, DefaultsMakeASupportedDriveOnXp) {
  WorldConfig w;
  std::string error;
  ASSERT_TRUE(Parse(R"({"drives": [{"letter": "E"}]})", w, error)) << error;
  EXPECT_EQ(w.versionWord, 0x0A280105u);  // XP 5.1, build 2600
  EXPECT_FALSE(w.aspi);
  EXPECT_EQ(w.clock, ClockMode::Virtual);
  EXPECT_EQ(w.startTime, kDefaultStartTime);
  EXPECT_TRUE(w.log.empty());
  const DriveConfig& d = w.drives[0];
  EXPECT_EQ(d.identity, Identity::Kdrx1234);
  EXPECT_EQ(d.controller, 0x2153);
  EXPECT_EQ(d.layout, 3);
  EXPECT_EQ(d.serial, "EMU000000001");
  EXPECT_TRUE(d.firmware.stamp);
  EXPECT_EQ(d.secondaryLetter, 0);
  EXPECT_TRUE(d.image.empty());
}

TEST(WorldParser, SystemNamesGiveTheirVersionWords) {
  const struct {
    const char* os;
    uint32_t word;
  } cases[] = {{"95", 0x80000004},    {"98", 0x80000A04},   {"me", 0x80005A04},
               {"nt4", 0x05650004},   {"2000", 0x08930005}, {"xp", 0x0A280105},
               {"vista", 0x17700006}, {"7", 0x1DB10106},    {"10", 0x4A65000A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    WorldConfig w;
    std::string error;
    ASSERT_TRUE(Parse(std::string(R"({"os": ")") + c.os + "\"}", w, error)) << error;
    EXPECT_EQ(w.versionWord, c.word);
  }
  WorldConfig w;
  std::string error;
  ASSERT_TRUE(Parse(R"({"version": "0x80000A03"})", w, error)) << error;
  EXPECT_EQ(w.versionWord, 0x80000A03u);
}

TEST(WorldParser, FaultsNameTheFilePlaceAndProblem){const struct {const char * json;
const char* message;
}  // namespace
cases[] = {
    {"[]", "world.json: top level: must be an object"},
    {R"({"drivs": []})", R"(world.json: /drivs: unknown key "drivs")"},
    {R"({"os": "nt5"})",
     R"(world.json: /os: unknown system "nt5" (one of 95, 98, me, nt4, 2000, xp, vista, 7, 10))"},
    {R"({"os": "xp", "version": 5})",
     R"(world.json: /version: give either "os" or "version", not both)"},
    {R"({"version": -1})", "world.json: /version: must not be negative"},
    {R"({"clock": "fast"})", R"(world.json: /clock: unknown clock "fast" (virtual or real))"},
    {R"({"aspi": 1})", "world.json: /aspi: must be true or false"},
    {R"({"drives": {}})", "world.json: /drives: must be an array"},
    {R"({"drives": [{"leter": "E"}]})", R"(world.json: /drives/0/leter: unknown key "leter")"},
    {R"({"drives": [{}]})", R"(world.json: /drives/0: missing key "letter")"},
    {R"({"drives": [{"letter": "EE"}]})",
     R"(world.json: /drives/0/letter: "EE" is not a drive letter A to Z)"},
    {R"({"drives": [{"letter": "E"}, {"letter": "D", "secondary_letter": "E"}]})",
     "world.json: /drives/1/secondary_letter: letter E is used by another volume"},
    {R"({"drives": [{"letter": "E", "identity": "KDRX12"}]})",
     R"(world.json: /drives/0/identity: unknown identity "KDRX12" (one of KDRX1234, KDRX, FFAP1234, reader, other))"},
    {R"({"drives": [{"letter": "E", "controller": "0xZZ"}]})",
     R"(world.json: /drives/0/controller: "0xZZ" is not a number (write 42 or "0x2A"))"},
    {R"({"drives": [{"letter": "E", "controller": 70000}]})",
     "world.json: /drives/0/controller: 70000 is out of range (at most 65535)"},
    {R"({"drives": [{"letter": "E", "layout": 2.5}]})",
     "world.json: /drives/0/layout: must be a whole number"},
    {R"({"drives": [{"letter": "E", "serial": "ABCDEFGHIJKLM"}]})",
     "world.json: /drives/0/serial: must be 1 to 12 printable ASCII characters"},
    {R"({"drives": [{"letter": "E", "capacity": 0}]})",
     "world.json: /drives/0/capacity: a volume needs at least one sector"},
    {R"({"drives": [{"letter": "E", "capacity": 281474976710657}]})",
     "world.json: /drives/0/capacity: 281474976710657 is out of range (at most 281474976710656)"},
    {R"({"drives": [{"letter": "E", "secondary_capacity": 2880}]})",
     R"(world.json: /drives/0/secondary_capacity: needs "secondary_letter")"},
    {R"({"drives": [{"letter": "E", "record": {"600": 1}}]})",
     R"(world.json: /drives/0/record/600: "600" is not a record offset 0 to 527)"},
    {R"({"drives": [{"letter": "E", "record": {"396": 256}}]})",
     "world.json: /drives/0/record/396: 256 is out of range (at most 255)"},
    {R"({"drives": [{"letter": "E", "firmware": {"stamp": "yes"}}]})",
     "world.json: /drives/0/firmware/stamp: must be true or false"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "READINFO", "status": 8}]}]})",
     R"(world.json: /drives/0/fail/0/command: unknown command kind "READINFO")"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "INQUIRY"}]}]})",
     R"(world.json: /drives/0/fail/0: a fault needs exactly one of "status", "not_carried": true, "no_answer": true, "unplug": true)"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "INQUIRY", "status": 8, "unplug": true}]}]})",
     R"(world.json: /drives/0/fail/0: a fault needs exactly one of "status", "not_carried": true, "no_answer": true, "unplug": true)"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "INQUIRY", "status": 2}]}]})",
     R"(world.json: /drives/0/fail/0: status 2 (CHECK CONDITION) needs "sense_key")"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "INQUIRY", "nth": 0, "unplug": true}]}]})",
     "world.json: /drives/0/fail/0/nth: counts from 1"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "INQUIRY", "unplug": true, "sense_key": 5}]}]})",
     R"(world.json: /drives/0/fail/0: "sense_key", "asc" and "ascq" go with "status" only)"},
    {R"({"drives": [{"letter": "E", "image": "a.img"}, {"letter": "F", "image": "./a.img"}]})",
#ifdef _WIN32
     // Windows names the file with its own separators.
     R"(world.json: /drives/1/image: "\base\a.img" is used by another volume or the log)"},
#else
     R"(world.json: /drives/1/image: "/base/a.img" is used by another volume or the log)"},
#endif
    {R"({"letters": {"1": {}}})", R"(world.json: /letters/1: "1" is not a drive letter A to Z)"},
    {R"({"letters": {"C": {"type": "floppy"}}})",
     R"(world.json: /letters/C/type: unknown drive type "floppy" (one of unknown, no_root_dir, removable, fixed, remote, cdrom, ramdisk))"},
    {R"({"letters": {"C": {"lock_failures": "sometimes"}}})",
     R"(world.json: /letters/C/lock_failures: "sometimes" is not a number (write 42 or "0x2A"))"},
    {"{\n  \"os\": \"xp\",\n}", "world.json: line 3, column 1: syntax error"},
    {R"({"drives": [{"letter": "E", "capacity": 1000003}]})",
     R"(world.json: /drives/0/capacity: 1000003 sectors cannot be written as zones (1-255) x word x word in the "RD" record; give its bytes 1-5 (or the "SW" form) in "rd")"},
    {R"({"drives": [{"letter": "E", "flash_id": "EC DC 10"}]})",
     "world.json: /drives/0/flash_id: needs exactly 4 bytes"},
    {R"({"drives": [{"letter": "E", "flash_id": "EC DCX 10 95"}]})",
     R"(world.json: /drives/0/flash_id: "DCX" is not a hexadecimal byte (write "EC DC 10 95"))"},
    {R"({"drives": [{"letter": "E", "flash": {"info_block": 3}}]})",
     "world.json: /drives/0/flash/info_block: needs a flash device id in record byte 172"},
    {R"({"drives": [{"letter": "E", "flash": {"mapped": [{"zone": 0, "block": 9}]}}]})",
     R"(world.json: /drives/0/flash/mapped/0: missing key "la")"},
    {R"({"drives": [{"letter": "E", "area_table": {"65": 1}}]})",
     R"(world.json: /drives/0/area_table/65: "65" is not a record offset 0 to 64)"},
    {R"({"drives": [{"letter": "E", "secure_capacity": 1000}]})",
     "world.json: /drives/0/secure_capacity: needs layout 8 (a secure volume)"},
    {R"({"drives": [{"letter": "E", "layout": 8, "secure_password": "abc"}]})",
     "world.json: /drives/0/secure_password: must be 6 printable ASCII characters"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "PREFORMAT", "signal": "SIGSTOP"}]}]})",
     R"(world.json: /drives/0/fail/0/signal: unknown signal "SIGSTOP" (one of SIGKILL, SIGINT, SIGTERM, SIGHUP))"},
    {R"({"drives": [{"letter": "E", "fail": [{"command": "PREFORMAT", "signal": "SIGINT", "unplug": true}]}]})",
     R"(world.json: /drives/0/fail/0: a fault needs exactly one of)"},
    {R"({"drives": [{"letter": "E", "state": 7}]})",
     "world.json: /drives/0/state: must be a string"},
#ifndef _WIN32
    {R"({"drives": [{"letter": "E", "state": "/dev/null"}]})",
     R"(world.json: /drives/0/state: "/dev/null" is a character device, not a file)"},
#endif
    {R"({"drives": [{"letter": "E", "image": "a.img"}, {"letter": "F", "image": "a.img.state"}]})",
#ifdef _WIN32
     R"(world.json: /drives/1/image: "\base\a.img.state" is used by another volume or the log)"},
#else
     R"(world.json: /drives/1/image: "/base/a.img.state" is used by another volume or the log)"},
#endif
};
for (const auto& c : cases) {
  SCOPED_TRACE(c.json);
  WorldConfig w;
  std::string error;
  EXPECT_FALSE(Parse(c.json, w, error));
  EXPECT_EQ(error.substr(0, std::string(c.message).size()), c.message);
}
}  // namespace llf::emu

TEST(WorldParser, ReadsTheControllerAndFlashKeys) {
  WorldConfig w;
  std::string error;
  ASSERT_TRUE(Parse(R"({"drives": [{
    "letter": "E", "layout": 8, "capacity": 1000003, "capacity_before": 900000,
    "rd": {"1": 1, "2": "0x43", "4": 15},
    "info": {"16": 0}, "flash_id": "ec dc 10 95", "status_poll": "0xA1",
    "record": {"172": "0xDC"},
    "flash": {"info_block": [7, 3], "mapped": [{"zone": 1, "block": 2046, "la": "0x17D3"}],
              "bad": [{"zone": 0, "block": 2044}]},
    "area_table": {"0": 3, "18": 2}, "secure_status": "00 00 00 00 A1 B2",
    "secure_capacity": 4096, "secure_image": "secure.img", "secure_password": "abc123",
    "replug": false
  }]})",
                    w, error))
      << error;
  const DriveConfig& d = w.drives.at(0);
  EXPECT_EQ(d.capacityBefore, std::optional<uint64_t>(900000));
  EXPECT_EQ(d.rd, (RecordOverrides{{1, 1}, {2, 0x43}, {4, 15}}));
  EXPECT_EQ(d.info, (RecordOverrides{{16, 0}}));
  EXPECT_EQ(d.flashId, (std::array<uint8_t, 4>{0xEC, 0xDC, 0x10, 0x95}));
  EXPECT_EQ(d.statusPoll, 0xA1);
  EXPECT_EQ(d.flash.infoBlocks, (std::vector<uint16_t>{7, 3}));
  ASSERT_EQ(d.flash.mapped.size(), 1u);
  EXPECT_EQ(d.flash.mapped[0].first, (FlashBlockRef{1, 2046}));
  EXPECT_EQ(d.flash.mapped[0].second, 0x17D3);
  EXPECT_EQ(d.flash.bad, (std::vector<FlashBlockRef>{{0, 2044}}));
  EXPECT_EQ(d.areaTable, (RecordOverrides{{0, 3}, {18, 2}}));
  EXPECT_EQ(d.secureStatus[5], 0xB2);
  EXPECT_EQ(d.secureStatus[6], 0x00);
  EXPECT_EQ(d.secureCapacity, 4096u);
  EXPECT_EQ(d.secureImage, "/base/secure.img");
  EXPECT_EQ(d.securePassword, "abc123");
  EXPECT_EQ(d.replug, std::optional<bool>(false));
}

TEST(WorldParser, TheStateFileLivesBesideTheImageUnlessTheWorldSaysOtherwise) {
  WorldConfig w;
  std::string error;
  ASSERT_TRUE(Parse(R"({"drives": [
    {"letter": "E", "image": "e.img"},
    {"letter": "F", "image": "f.img", "state": "kept/f.json"},
    {"letter": "G", "image": "g.img", "state": null},
    {"letter": "H"},
    {"letter": "I", "state": "i.state",
     "fail": [{"command": "WRITE_SECTORS", "nth": 3, "signal": "SIGINT"}]}
  ]})",
                    w, error))
      << error;
  EXPECT_EQ(w.drives.at(0).state, "/base/e.img.state");
  EXPECT_EQ(w.drives.at(1).state, "/base/kept/f.json");
  EXPECT_EQ(w.drives.at(2).state, "");
  EXPECT_EQ(w.drives.at(3).state, "");  // a drive in memory forgets with its run
  EXPECT_EQ(w.drives.at(4).state, "/base/i.state");
  ASSERT_EQ(w.drives.at(4).faults.size(), 1u);
  EXPECT_EQ(w.drives.at(4).faults[0].type, FaultType::Signal);
  EXPECT_EQ(w.drives.at(4).faults[0].signal, kSignalInterrupt);
  EXPECT_EQ(w.drives.at(4).faults[0].nth, 3u);
}

TEST(WorldParser, FileIsReadWithPathsBesideIt) {
  llf::test::TempDir dir;
  const auto file = dir / "w.json";
  std::ofstream(file) << R"({"drives": [{"letter": "E", "image": "sub/p.img"}]})";
  WorldConfig w;
  std::string error;
  ASSERT_TRUE(LoadWorldFile(file.string(), w, error)) << error;
  EXPECT_EQ(w.drives[0].image, dir.path() / "sub/p.img");
  EXPECT_EQ(w.source, file.string());

  const std::string missing = (dir / "missing.json").string();
  EXPECT_FALSE(LoadWorldFile(missing, w, error));
  EXPECT_EQ(error, missing + ": cannot read: No such file or directory");
  EXPECT_FALSE(LoadWorldFile(dir.path().string(), w, error));
  EXPECT_EQ(error, dir.path().string() + ": cannot read: is a directory");
}

// Places the parser does not name by itself (a huge number, a key given twice), and texts
// from the file that must not reach the terminal raw: the whole line is compared.
TEST(WorldParser, ErrorLinesNameTheirPlaceAndShowNothingRaw) {
  struct Case {
    std::string json, line;
  };
  const Case cases[] = {
      {"{\"os\": \"xp\",\n  \"start_time\": 1e400}",
       "world.json: line 2, column 17: number 1e400 is out of range"},
      {"{\"drives\": [{\"letter\": -1e999}]}",
       "world.json: line 1, column 24: number -1e999 is out of range"},
      // Beyond 64 bits but finite: the checks of the key itself apply.
      {R"({"start_time": 123456789012345678901234567890})",
       "world.json: /start_time: must be a whole number"},
      {"{\"os\": \"xp\",\n \"os\": \"98\"}",
       "world.json: line 2, column 2: key \"os\" given twice"},
      {R"({"drives": [{"letter": "E", "capacity": 1, "capacity": 2}]})",
       "world.json: line 1, column 44: key \"capacity\" given twice"},
      // A key written with escapes is the same key.
      {"{\"os\": \"xp\", \"\\u006fs\": \"98\"}",
       "world.json: line 1, column 14: key \"os\" given twice"},
      // The same key in two objects is no repeat; the second object's repeat is.
      {R"({"drives": [{"letter": "E"}, {"letter": "F", "letter": "G"}]})",
       "world.json: line 1, column 46: key \"letter\" given twice"},
      // Control characters and escape sequences from the file come out escaped.
      {R"({"\u001b[2J\rx": 1})", R"(world.json: /\x1b[2J\rx: unknown key "\x1b[2J\rx")"},
      {R"({"os": "\u009b31mxp\n"})",
       R"(world.json: /os: unknown system "\u009b31mxp\n" (one of 95, 98, me, nt4, 2000, xp, vista, 7, 10))"},
      // Syntax errors keep the parser's words but quote none of the file's bytes.
      {"{\"os\": \x1b[2Jxp}",
       "world.json: line 1, column 8: syntax error while parsing value - invalid literal"},
      {"{\"os\": \"xp\", tru}",
       "world.json: line 1, column 17: syntax error while parsing object key - invalid "
       "literal; expected string literal"},
      {"\x7f"
       "ELF\x02\x01\x01",
       "world.json: line 1, column 1: syntax error while parsing value - invalid literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WorldConfig w;
    std::string error;
    EXPECT_FALSE(Parse(c.json, w, error));
    EXPECT_EQ(error, c.line);
  }
}

#ifndef _WIN32  // FIFOs, device nodes and links of a POSIX file system
// Writes JSON as the world file and expects it refused with exactly LINE after the file's name.
void ExpectWorldFileRefused(const std::string& world, const std::string& json,
                            const std::string& line) {
  SCOPED_TRACE(json);
  std::ofstream(world, std::ios::trunc) << json;
  WorldConfig w;
  std::string error;
  EXPECT_FALSE(LoadWorldFile(world, w, error));
  EXPECT_EQ(error, world + ": " + line);
}

// Only a regular file of at most 1 MiB is read: a FIFO or a device would block or never end.
TEST(WorldParser, FileMustBeRegularAndAtMostOneMebibyte) {
  llf::test::TempDir dir;
  WorldConfig w;
  std::string error;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LoadWorldFile(fifo, w, error));
  EXPECT_EQ(error, fifo + ": cannot read: not a regular file");
  EXPECT_FALSE(LoadWorldFile("/dev/zero", w, error));
  EXPECT_EQ(error, "/dev/zero: cannot read: not a regular file");

  const std::string big = (dir / "big.json").string();
  std::ofstream(big) << "{}" << std::string(kMaxWorldFileBytes - 2, ' ');
  EXPECT_TRUE(LoadWorldFile(big, w, error)) << error;
  std::ofstream(big, std::ios::app) << ' ';
  EXPECT_FALSE(LoadWorldFile(big, w, error));
  EXPECT_EQ(error, big + ": cannot read: larger than 1 MiB");

  // A link to a world is read as the world.
  std::ofstream(dir / "w.json") << R"({"os": "98"})";
  std::filesystem::create_symlink(dir / "w.json", dir / "link.json");
  ASSERT_TRUE(LoadWorldFile((dir / "link.json").string(), w, error)) << error;
  EXPECT_EQ(w.versionWord, *VersionWordOf("98"));
}

// A file of the world is written: one that is a device (written through), a FIFO (waited on
// for ever), a socket or a folder is refused, links followed; a name with a NUL or another
// control character (the system would cut it at the NUL, making two names one file) too.
TEST(WorldParser, PathsThatNameNoPlainFileAreRefused) {
  llf::test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.lnk");
  std::filesystem::create_directory(dir / "folder");
  const std::string d = dir.path().string();
  struct Case {
    std::string json, line;
  };
  const Case cases[] = {
      {R"({"drives": [{"letter": "E", "image": "/dev/zero"}]})",
       "/drives/0/image: \"/dev/zero\" is a character device, not a file"},
      {R"({"drives": [{"letter": "E", "image": "zero.lnk"}]})",
       "/drives/0/image: \"" + d + "/zero.lnk\" is a character device, not a file"},
      {R"({"log": "fifo"})", "/log: \"" + d + "/fifo\" is a FIFO, not a file"},
      {R"({"drives": [{"letter": "E", "secondary_letter": "F", "secondary_image": "folder"}]})",
       "/drives/0/secondary_image: \"" + d + "/folder\" is a directory, not a file"},
      {R"({"log": "a\u0000b", "drives": [{"letter": "E", "image": "a"}]})",
       "/log: \"a\\x00b\" holds a NUL or control character"},
      {R"({"drives": [{"letter": "E", "image": "p\u001b[2J.img"}]})",
       "/drives/0/image: \"p\\x1b[2J.img\" holds a NUL or control character"},
  };
  const std::string world = (dir / "w.json").string();
  for (const Case& c : cases) ExpectWorldFileRefused(world, c.json, c.line);

  // A socket, and a block device (a disk: an image there would be written to it), through a
  // link to the first one /dev has; a machine without any has nothing to check there.
  const UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = d + "/sock";
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ExpectWorldFileRefused(world, R"({"drives": [{"letter": "E", "image": "sock"}]})",
                         "/drives/0/image: \"" + sockPath + "\" is a socket, not a file");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    if (!entry.is_block_file(ec)) continue;
    std::filesystem::create_symlink(entry.path(), dir / "disk.lnk");
    ExpectWorldFileRefused(world, R"({"drives": [{"letter": "E", "image": "disk.lnk"}]})",
                           "/drives/0/image: \"" + d + "/disk.lnk\" is a block device, not a file");
    break;
  }
}

// A log or image that is the world file itself, or another file of the world under another
// name (a symbolic or hard link, a path with ".."), would be overwritten by the run.
TEST(WorldParser, FilesOfTheWorldAreCheckedByTheirRealPaths) {
  llf::test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  std::ofstream(dir / "a.img") << "";
  std::filesystem::create_symlink(dir / "a.img", dir / "sym.img");
  std::filesystem::create_hard_link(dir / "a.img", dir / "hard.img");
  const std::string world = (dir / "w.json").string();
  std::filesystem::create_symlink(dir / "w.json", dir / "wlink.json");
  struct Case {
    std::string json, line;
  };
  const Case cases[] = {
      {R"({"log": "w.json"})", "/log: \"" + world + "\" is the world file itself"},
      {R"({"log": "wlink.json"})",
       "/log: \"" + (dir / "wlink.json").string() + "\" is the world file itself"},
      {R"({"drives": [{"letter": "E", "image": "sub/../w.json"}]})",
       "/drives/0/image: \"" + world + "\" is the world file itself"},
      {R"({"drives": [{"letter": "E", "layout": 8, "secure_image": "./w.json"}]})",
       "/drives/0/secure_image: \"" + world + "\" is the world file itself"},
      {R"({"log": "a.img", "drives": [{"letter": "E", "image": "sym.img"}]})",
       "/drives/0/image: \"" + (dir / "sym.img").string() +
           "\" is used by another volume or the log"},
      {R"({"drives": [{"letter": "E", "image": "a.img", "secondary_letter": "F",
           "secondary_image": "hard.img"}]})",
       "/drives/0/secondary_image: \"" + (dir / "hard.img").string() +
           "\" is used by another volume or the log"},
  };
  for (const Case& c : cases) ExpectWorldFileRefused(world, c.json, c.line);
  // A link whose target does not exist yet is written through all the same: it creates that
  // very file.
  std::filesystem::create_symlink(dir / "later.img", dir / "dangling.lnk");
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "dirlink");
  const Case followed[] = {
      {R"({"log": "dangling.lnk", "drives": [{"letter": "E", "image": "later.img"}]})",
       "/drives/0/image: \"" + (dir / "later.img").string() +
           "\" is used by another volume or the log"},
      {R"({"log": "dirlink/x.log", "drives": [{"letter": "E", "image": "real/x.log"}]})",
       "/drives/0/image: \"" + (dir / "real/x.log").string() +
           "\" is used by another volume or the log"},
  };
  for (const Case& c : followed) ExpectWorldFileRefused(world, c.json, c.line);
  // Files that are merely near the world file are fine.
  std::ofstream(world, std::ios::trunc)
      << R"({"log": "w.json.log", "drives": [{"letter": "E", "image": "sub/w.json"}]})";
  WorldConfig w;
  std::string error;
  EXPECT_TRUE(LoadWorldFile(world, w, error)) << error;
}
#endif

}  // namespace
}  // namespace llf::emu
