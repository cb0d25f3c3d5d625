// The command line end to end: the version switch and what is not one, --help, bad options
// and bad world files; a few runs of the real binary for what only a process shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>

#include "e2e/e2e_texts.h"
#include "support/world_runner.h"

namespace llf::test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// Release number, then year, month and day (a day below 10 keeps its blank), hours and
// minutes of the build; no line feed anywhere.
const std::regex kVersion(
    R"(2\.09\.00\.01\.20\d\d\.(0[1-9]|1[0-2])[ 123]\d\.([01]\d|2[0-3])[0-5]\d)");

// A minimal valid world with one drive on E. Several tests share it, so that whatever a run
// refuses or reports comes from its arguments and not from the world.
const char kGoodDrive[] = R"({"drives": [{"letter": "E", "serial": "AB0123456789"}]})";

// The rule is a loose prefix match in both directions: "-vx" goes on past "-v", while "-" and ""
// stop short of it, and all of them count. Exactly one argument must remain once the options are
// taken out, so {"--", "-v"} still qualifies because "--" only ends the options and is not
// counted. "-x" and "-V" differ from "-v" within its two characters and are refused as unknown
// options in BadCommandLines.
TEST(VersionSwitch, OneArgumentBeginningLikeDashVPrintsTheVersionAndTouchesNothing) {
  const WorldRunner world(kGoodDrive);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v"}, {"-vx"}, {"-"}, {""}, {"--", "-v"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // No console (output not a terminal): the message box form, caption the program's title.
    const WorldRun box = world.Run({.args = args});
    EXPECT_EQ(box.status, 0);
    std::smatch m;
    // regex_match must cover the whole output and "." does not match a line feed, so this accepts
    // exactly one line with one line feed at its end. The match results point into box.out, which
    // has to stay unchanged while m is in use.
    EXPECT_TRUE(std::regex_match(box.out, m, std::regex("llformat: (.*)\n"))) << box.out;
    // If the match above failed, m[1] is an unmatched group and gives an empty string, so this
    // line reports a second failure instead of crashing.
    EXPECT_TRUE(std::regex_match(m[1].str(), kVersion)) << box.out;
    // The log holds what was sent to drives and opens holds the volumes opened. Both must be
    // empty, since a volume could be opened without any command following.
    EXPECT_THAT(box.log, IsEmpty());
    EXPECT_THAT(box.opens, IsEmpty());

    // With a console: the text alone, without a line end; no key is awaited when the input
    // is not a terminal.
    const WorldRun console = world.Run({.args = args, .outputIsTerminal = true});
    EXPECT_EQ(console.status, 0);
    // kVersion has no line feed and must match the whole output, so a line end or a caption added
    // here would fail the test.
    EXPECT_TRUE(std::regex_match(console.out, kVersion)) << console.out;
    EXPECT_THAT(console.log, IsEmpty());
  }
}

// What is not an option and not the lone version switch is ignored, with one line naming it.
TEST(VersionSwitch, AnythingElseStartsNormallyWithAWarning) {
  const WorldRunner world(kGoodDrive);
  // The warning field holds just the quoted arguments; the fixed words around them are added where
  // standard error is compared.
  struct Case {
    std::vector<std::string> args;
    std::string warning;
  };
  // An empty second argument still counts, so {"-v", ""} is two arguments and no version switch.
  // "--" itself is left out of the warning. The escape byte in the last case has to come out as
  // the four visible characters \x1b, so that an argument cannot drive the terminal.
  const Case cases[] = {
      {{"-v", "extra"}, "'-v' 'extra'"},
      {{"v"}, "'v'"},
      {{"-v", ""}, "'-v' ''"},
      {{"a", "b", "c"}, "'a' 'b' 'c'"},
      {{"--", "-v", "\x1b[2J"}, "'-v' '\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const WorldRun run = world.Run({.args = c.args});
    // The ignored arguments do not cause this status: the dialog starts as usual and ends without
    // a choice because its input is at an end. A refused command line would give 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "llformat: ignored: " + c.warning + " (not an option; see --help)\n");
    EXPECT_EQ(run.out, kDialogAtEndOfInput);
    // Six entries in the log for each case show that the normal start reached the drive, whereas
    // the version switch leaves the log empty.
    EXPECT_THAT(run.log, SizeIs(6));
  }
}

TEST(CommandLine, HelpPrintsUsageAndExitsZero) {
  const WorldRun run = WorldRunner(kGoodDrive).Run({.args = {"--help"}});
  EXPECT_EQ(run.status, 0);
  // rfind with start position 0 can match at the very beginning only, so comparing its result with
  // 0 is a prefix test. The same idiom is used throughout these tests.
  EXPECT_EQ(run.out.rfind("Usage: llformat", 0), 0u) << run.out;
  for (const char* option : {"--emulate", "--yes", "--drive", "--lang", "--trace", "--list",
                             "--details", "--no-verify", "--verify-points", "--help", "-v"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(run.err, "");
  // Help is answered before the world is turned into a machine, even though this run is given a
  // valid one.
  EXPECT_FALSE(run.machineBuilt);
}

// One refused command line and the message it must give. The cases are filled in by position, so
// the order of the fields matters. The marker {world} stands for a path known only at run time; it
// is replaced in args when it is the whole argument, and in line wherever it occurs.
struct BadRun {
  const char* name;
  std::vector<std::string> args;  // given as they stand (no world added)
  std::string world;              // written to world.json when not empty
  std::string line;               // the one line expected on standard error; {world} is the path
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

// The fixture keeps no state; each test gets its case from GetParam.
class BadCommandLines : public ::testing::TestWithParam<BadRun> {};

// Runs one case in three steps: fill the real path into the arguments and the expected line, run
// with just those arguments, then check that nothing but the one error line came out. Standard
// error is compared whole, so a second message fails the case too.
TEST_P(BadCommandLines, EndWithStatusTwoAndOneLine) {
  const BadRun& c = GetParam();
  const WorldRunner world(c.world);
  const std::string path = world.worldPath().string();
  // The parameter is const and belongs to the test framework, so the markers are replaced in a
  // copy.
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "{world}") a = path;
  }
  std::string expected = c.line;
  // A line can hold the marker more than once, as world_log_is_the_world does: once as the file at
  // fault and once as the value quoted. Each search goes on behind the path just put in, so the
  // inserted text is never searched again and the loop ends whatever the path contains.
  for (size_t at = expected.find("{world}"); at != std::string::npos;
       at = expected.find("{world}", at + path.size())) {
    // 7 is the length of "{world}"; it has to change together with the marker.
    expected.replace(at, 7, path);
  }
  // With emulate off no world option is added, so a case such as {"--emulate"} really ends where
  // its value is missing.
  const WorldRun run = world.Run({.args = args, .emulate = false});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, expected + "\n");
  EXPECT_EQ(run.out, "");
  // A refusal has to come before any machine exists, so that a mistyped command line or a faulty
  // world cannot reach a drive.
  EXPECT_FALSE(run.machineBuilt);
  // A refused world is left as it was.
  std::ifstream in(path, std::ios::binary);
  // Binary mode and the raw stream iterators compare the file byte for byte. For a case with an
  // empty world no file was written: the stream does not open, reading it gives an empty string,
  // and that equals c.world.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.world);
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores. Lines and columns count from 1: in world_huge_number the second line has two
// blanks, the ten characters of "capacity" with its quotes, a colon and a blank, so 1e400 starts
// at column 15. The em dash literal is split after \x94 because the "e" that follows is a
// hexadecimal digit and would be read into the escape; the "y" after the en dash is not. With
// --yes, the message names just the first argument left over.
INSTANTIATE_TEST_SUITE_P(
    E2e, BadCommandLines,
    ::testing::Values(
        BadRun{"unknown_option", {"--bogus"}, "", "llformat: unknown option --bogus (see --help)"},
        BadRun{"unknown_language",
               {"--lang", "fr"},
               "",
               "llformat: unknown language 'fr' for --lang (use en, ja or zh)"},
        BadRun{"language_missing", {"--lang"}, "", "llformat: option --lang needs a value"},
        BadRun{"world_missing", {"--emulate"}, "", "llformat: option --emulate needs a value"},
        BadRun{"world_empty_value", {"--emulate="}, "", "llformat: option --emulate needs a value"},
        BadRun{"world_not_found",
               {"--emulate", "/nonexistent/w.json"},
               "",
               "llformat: /nonexistent/w.json: cannot read: No such file or directory"},
        BadRun{"world_syntax",
               {"--emulate", "{world}"},
               "{\"os\": \"xp\",\n}",
               "llformat: {world}: line 2, column 1: syntax error while parsing object key - "
               "unexpected '}'; expected string literal"},
        BadRun{"world_unknown_identity",
               {"--emulate", "{world}", "--list"},
               R"({"drives": [{"letter": "E", "identity": "KDRX12"}]})",
               "llformat: {world}: /drives/0/identity: unknown identity \"KDRX12\" (one of "
               "KDRX1234, KDRX, FFAP1234, reader, other)"},
        BadRun{"world_unknown_key",
               {"--emulate", "{world}"},
               R"({"drive": []})",
               "llformat: {world}: /drive: unknown key \"drive\""},
        BadRun{"world_letter_twice",
               {"--emulate", "{world}"},
               R"({"drives": [{"letter": "E"}, {"letter": "E"}]})",
               "llformat: {world}: /drives/1/letter: letter E is used by another volume"},
        BadRun{"world_log_is_the_world",
               {"--emulate", "{world}", "--yes"},
               R"({"log": "world.json", "drives": [{"letter": "E"}]})",
               "llformat: {world}: /log: \"{world}\" is the world file itself"},
        BadRun{"world_image_is_the_world",
               {"--emulate", "{world}", "--yes"},
               R"({"drives": [{"letter": "E", "image": "./world.json"}]})",
               "llformat: {world}: /drives/0/image: \"{world}\" is the world file itself"},
        BadRun{"world_huge_number",
               {"--emulate", "{world}"},
               "{\"drives\": [{\"letter\": \"E\",\n  \"capacity\": 1e400}]}",
               "llformat: {world}: line 2, column 15: number 1e400 is out of range"},
        BadRun{"world_key_twice",
               {"--emulate", "{world}"},
               "{\"drives\": [{\"letter\": \"E\",\n  \"letter\": \"F\"}]}",
               "llformat: {world}: line 2, column 3: key \"letter\" given twice"},
        BadRun{"world_escape_sequences",
               {"--emulate", "{world}"},
               R"({"os": "\u001b[2J\u001b[H\r"})",
               "llformat: {world}: /os: unknown system \"\\x1b[2J\\x1b[H\\r\" (one of 95, 98, me, "
               "nt4, 2000, xp, vista, 7, 10)"},
        BadRun{"world_not_json",
               {"--emulate", "{world}"},
               "\x1b[2Jsecret",
               "llformat: {world}: line 1, column 1: syntax error while parsing value - invalid "
               "literal"},
        // Unattended, nothing left over after the options is ever passed on.
        BadRun{"yes_with_arguments_left",
               {"--yes", "--", "--emulate", "w.json"},
               "",
               "llformat: --yes takes no arguments after the options (left over: --emulate)"},
        BadRun{"yes_with_version_switch",
               {"--yes", "-v"},
               "",
               "llformat: --yes takes no arguments after the options (left over: -v)"},
        BadRun{"drive_missing", {"--drive"}, "", "llformat: option --drive needs a value"},
        // A typo must never fall through to the real machine: anything left that begins with
        // a dash (a long one too) and is not the version switch, after "--" as well.
        BadRun{"single_dash_option",
               {"-emulate", "w.json"},
               "",
               "llformat: unknown option -emulate (see --help)"},
        BadRun{"em_dash_option",
               {"\xE2\x80\x94"
                "emulate",
                "w.json"},
               "",
               "llformat: unknown option \xE2\x80\x94"
               "emulate (see --help)"},
        BadRun{"en_dash_option",
               {"\xE2\x80\x93yes"},
               "",
               "llformat: unknown option \xE2\x80\x93yes (see --help)"},
        BadRun{"dash_x", {"-x"}, "", "llformat: unknown option -x (see --help)"},
        BadRun{"dash_upper_v", {"-V"}, "", "llformat: unknown option -V (see --help)"},
        BadRun{"dash_after_end_of_options",
               {"--", "--emulate", "w.json"},
               "",
               "llformat: unknown option --emulate (see --help)"},
        // An option given twice: which one would count is a guess.
        BadRun{"drive_twice",
               {"--drive", "E", "--drive", "G"},
               "",
               "llformat: option --drive given twice"},
        BadRun{"drive_twice_with_equals",
               {"--drive=E", "--drive", "G"},
               "",
               "llformat: option --drive given twice"},
        BadRun{"yes_twice", {"--yes", "--yes"}, "", "llformat: option --yes given twice"},
        BadRun{"world_twice",
               {"--emulate", "a.json", "--emulate", "b.json"},
               "",
               "llformat: option --emulate given twice"},
        // Echoed values are escaped as a world file's are.
        BadRun{"unknown_option_escaped",
               {"--bo\x1b[2Jgus"},
               "",
               "llformat: unknown option --bo\\x1b[2Jgus (see --help)"},
        BadRun{"language_escaped",
               {"--lang", "\x1b]0;owned\x07"},
               "",
               "llformat: unknown language '\\x1b]0;owned\\x07' for --lang (use en, ja or zh)"},
        BadRun{"world_path_escaped",
               {"--emulate", "/nonexistent/\x1b[2J.json"},
               "",
               "llformat: /nonexistent/\\x1b[2J.json: cannot read: No such file or directory"},
        BadRun{"world_image_is_a_device",
               {"--emulate", "{world}", "--yes"},
               R"({"drives": [{"letter": "E", "image": "/dev/zero"}]})",
               "llformat: {world}: /drives/0/image: \"/dev/zero\" is a character device, not a "
               "file"},
        // Verification's point count: digits only, 2 to 65536.
        BadRun{"verify_points_zero",
               {"--verify-points", "0"},
               "",
               "llformat: --verify-points takes a whole number from 2 to 65536 (not '0')"},
        BadRun{"verify_points_one",
               {"--verify-points=1"},
               "",
               "llformat: --verify-points takes a whole number from 2 to 65536 (not '1')"},
        BadRun{"verify_points_too_many",
               {"--verify-points", "65537"},
               "",
               "llformat: --verify-points takes a whole number from 2 to 65536 (not '65537')"},
        BadRun{"verify_points_negative",
               {"--verify-points", "-5"},
               "",
               "llformat: --verify-points takes a whole number from 2 to 65536 (not '-5')"},
        BadRun{"verify_points_word",
               {"--verify-points", "many"},
               "",
               "llformat: --verify-points takes a whole number from 2 to 65536 (not 'many')"},
        BadRun{"verify_points_huge",
               {"--verify-points", "99999999999999999999"},
               "",
               "llformat: --verify-points takes a whole number from 2 to 65536 (not "
               "'99999999999999999999')"},
        BadRun{"verify_points_missing",
               {"--verify-points"},
               "",
               "llformat: option --verify-points needs a value"},
        BadRun{"verify_points_without_verify",
               {"--no-verify", "--verify-points", "16"},
               "",
               "llformat: --verify-points and --no-verify contradict each other"},
        BadRun{"details_without_list",
               {"--details"},
               "",
               "llformat: --details only goes with --list"},
        // The medium keys stay inside the volume they describe.
        BadRun{"world_real_sectors_not_below_capacity",
               {"--emulate", "{world}"},
               R"({"drives": [{"letter": "E", "capacity": 1000, "real_sectors": 1000}]})",
               "llformat: {world}: /drives/0/real_sectors: must be at least 1 and below the "
               "capacity (1000)"},
        BadRun{
            "world_unreadable_sector_beyond_capacity",
            {"--emulate", "{world}"},
            R"({"drives": [{"letter": "E", "capacity": 1000, "unreadable_sectors": [5, 1000]}]})",
            "llformat: {world}: /drives/0/unreadable_sectors/1: 1000 is not below the capacity "
            "(1000)"},
        BadRun{"world_changed_sectors_not_a_list",
               {"--emulate", "{world}"},
               R"({"drives": [{"letter": "E", "changed_sectors": 7}]})",
               "llformat: {world}: /drives/0/changed_sectors: must be an array of sector numbers"},
        BadRun{"world_not_an_object",
               {"--emulate", "{world}"},
               "[]",
               "llformat: {world}: top level: must be an object"}),
    [](const ::testing::TestParamInfo<BadRun>& p) { return std::string(p.param.name); });

// An error line is one line a terminal shows: a number of half a million digits in a world
// file gives at most 200 bytes, cut on a character and ended with an ellipsis.
TEST(CommandLine, ErrorLinesAreCapped) {
  // The capacity is a 1 followed by 500000 zeros, which would make the message huge if the number
  // were echoed in full.
  const WorldRunner world("{\"drives\": [{\"letter\": \"E\", \"capacity\": 1" +
                          std::string(500000, '0') + "}]}");
  const WorldRun run =
      world.Run({.args = {"--emulate", world.worldPath().string()}, .emulate = false});
  EXPECT_EQ(run.status, 2);
  ASSERT_EQ(run.err.back(), '\n');
  // The line feed is taken off first, so the limits below measure the line alone.
  const std::string line = run.err.substr(0, run.err.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_LE(line.size(), 200u);
  // The lower bound shows that the line was cut near the limit and not replaced by some short
  // message. The gap of ten bytes leaves room for a cut that must not split a character.
  EXPECT_GE(line.size(), 190u);
  // These three bytes are the ellipsis character in UTF-8. They count towards the 200, as size()
  // counts bytes and not characters.
  EXPECT_EQ(line.substr(line.size() - 3), "\xE2\x80\xA6");
  // The start of the line must survive the cut, so the user still sees which file and place are
  // meant. This needs a world path short enough to fit within the limit.
  EXPECT_EQ(line.rfind("llformat: " + world.worldPath().string() + ": line 1, column ", 0), 0u)
      << line;

  // --list --drive echoes its value the same way.
  const WorldRun list = WorldRunner(kGoodDrive).Run({.args = {"--list", "--drive", "\x1b[2J"}});
  // The expected text holds a backslash and the characters x1b, while the argument held the single
  // escape byte.
  EXPECT_EQ(list.out, "No drive \\x1b[2J found.\n");
}

// --- the real binary

std::string WriteWorld(const TempDir& dir, const std::string& name, const std::string& json) {
  // The stream is a temporary, closed at the end of this statement, so the whole text is in the
  // file before a process is started to read it.
  std::ofstream(dir / name) << json;
  return (dir / name).string();
}

// Goes through the statuses a caller can tell apart: 0 for the version, help and a listing, 1 for
// a cancelled dialog or no drive found. Status 2, for refused input, is checked in the last test.
TEST(Binary, ExitStatusesOfTheMainOutcomes) {
  TempDir dir;
  const std::string good = WriteWorld(dir, "good.json", kGoodDrive);
  // This world names a system but no drives, which is valid and leads to the "no drive" outcome,
  // not to a refusal.
  const std::string none = WriteWorld(dir, "none.json", R"({"os": "xp"})");

  // --emulate and its value are taken out as an option first, which leaves -v as the lone argument
  // and so still the version switch.
  const ProcessRun version = RunExe({"--emulate", good, "-v"});
  // Asserted, because the status and output of a process that did not start would say nothing
  // about the program.
  ASSERT_TRUE(version.started);
  EXPECT_EQ(version.status, 0);
  std::smatch m;
  // The output goes to the test and not to a terminal, so the form with the caption is expected.
  // The match is asserted because the next line uses its group.
  ASSERT_TRUE(std::regex_match(version.out, m, std::regex("llformat: (.*)\n"))) << version.out;
  EXPECT_TRUE(std::regex_match(m[1].str(), kVersion));

  const ProcessRun help = RunExe({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: llformat", 0), 0u);

  // The input line "C" answers the dialog with cancel; the run ends with status 1 and no error
  // line, since cancelling is no fault.
  const ProcessRun cancel = RunExe({"--emulate", good}, "C\n");
  EXPECT_EQ(cancel.status, 1);
  EXPECT_EQ(cancel.out, kDialogCancelled);
  EXPECT_EQ(cancel.err, "");

  const ProcessRun missing = RunExe({"--emulate", none});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, kNoDriveLine);

  const ProcessRun list = RunExe({"--emulate", good, "--list"});
  EXPECT_EQ(list.status, 0);
  // The line feed in front ties the match to the start of a row below the header: entry number 0,
  // then letter E.
  EXPECT_NE(list.out.find("\n0   E "), std::string::npos) << list.out;
}

// --trace writes the trace lines to standard error and changes nothing on standard output.
TEST(Binary, TraceGoesToStandardError) {
  TempDir dir;
  const std::string good = WriteWorld(dir, "good.json", kGoodDrive);
  // The run without --trace is the reference for standard output, and its empty standard error
  // shows that the lines checked below come from the switch alone.
  const ProcessRun plain = RunExe({"--emulate", good});
  const ProcessRun traced = RunExe({"--emulate", good, "--trace"});
  EXPECT_EQ(traced.status, 1);
  EXPECT_EQ(traced.out, plain.out);
  EXPECT_EQ(plain.err, "");
  // Position 0 means that the first thing written to standard error is the trace of a handle being
  // opened.
  EXPECT_EQ(traced.err.rfind("open handle: mHandle: ", 0), 0u) << traced.err;
  // The leading line feed asks for a close line that begins a line of its own, somewhere after the
  // first.
  EXPECT_NE(traced.err.find("\nclose handle: mHandle: "), std::string::npos) << traced.err;
}

// Only a regular file is read as a world: a FIFO or a device is refused at once instead of
// waited on or read without end.
TEST(CommandLine, WorldThatIsNoRegularFileIsRefused) {
  TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  // Asserted, because a path that does not exist also gives "cannot read" with status 2, and the
  // test would then pass without ever trying a FIFO.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing ever writes to the FIFO, so opening it for plain reading would block, and /dev/zero
  // has no end. If the refusal broke, this test would more likely hang than fail. The directory
  // stands for a path that opens but holds no text.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().string()}) {
    SCOPED_TRACE(path);
    const WorldRunner world(kGoodDrive);
    // The runner's own world is not used: emulate is off and the path under test is given instead.
    const WorldRun run = world.Run({.args = {"--emulate", path}, .emulate = false});
    EXPECT_EQ(run.status, 2);
    // Just the beginning is compared, as the reason after "cannot read: " may differ between the
    // three kinds of path.
    EXPECT_EQ(run.err.rfind("llformat: " + path + ": cannot read: ", 0), 0u) << run.err;
    EXPECT_FALSE(run.machineBuilt);
  }
}

TEST(Binary, BadWorldFileEndsWithStatusTwoAndOneLineNamingFilePlaceAndFault) {
  TempDir dir;
  // The JSON itself is well formed; the capacity of 0 is what gets refused, so the message gives a
  // place inside the document and not a line and column.
  const std::string bad =
      WriteWorld(dir, "bad.json", R"({"drives": [{"letter": "E", "capacity": 0}]})");
  const ProcessRun run = RunExe({"--emulate", bad});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = SplitLines(run.err);
  // Asserted, because lines[0] below needs a line to exist.
  ASSERT_THAT(lines, SizeIs(1)) << run.err;
  EXPECT_EQ(lines[0].rfind("llformat: " + bad + ": /drives/0/capacity: ", 0), 0u) << lines[0];

  // A relative world path is named as the user gave it.
  const ProcessRun relative = RunExe({"--emulate", "bad.json"}, "", dir.path());
  EXPECT_EQ(relative.status, 2);
  // The third argument of RunExe sets the directory the process runs in, so "bad.json" is found
  // there. The message must repeat that short name and not the full path it resolves to.
  EXPECT_EQ(relative.err.rfind("llformat: bad.json: /drives/0/capacity: ", 0), 0u) << relative.err;

  const ProcessRun option = RunExe({"--lang"});
  EXPECT_EQ(option.status, 2);
  // The whole text is compared here, line end included, to show that the real process reports a
  // bad option just as the runs inside the test do.
  EXPECT_EQ(option.err, "llformat: option --lang needs a value\n");
}

}  // namespace
}  // namespace llf::test
