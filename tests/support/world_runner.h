#pragma once
// Runs the whole program on an emulated machine so that an end-to-end test is a few lines:
// the world JSON goes into a scratch folder, RunProgram gets the arguments, the input and
// the environment, and the run hands back what the user saw (standard output and error, the
// exit status) and what the machine recorded (the command log parsed as JSON, the sleeps,
// the opens, the handles left open).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace llf {
class EmulatedPlatform;
}

namespace llf::test {

struct OpenRecord {
  std::string deviceName;
  uint32_t access = 0, share = 0, disposition = 0, flags = 0;
};

struct WorldRun {
  int status = -1;
  std::string out, err;
  bool machineBuilt = false;  // false: the run ended before a platform existed
  std::vector<nlohmann::json> log;
  std::vector<uint32_t> sleeps;
  std::vector<OpenRecord> opens;
  size_t handlesLeftOpen = 0;
  // The platform's diagnostic output as it kept it (the emulated platform writes these to
  // the process's own standard error, not to the stream the run was given).
  std::vector<std::string> stderrLines, traceLines, debugLines;

  // Log lines of commands (not volume-control lines), one compact text each:
  // "<drive> <volume> <COMMAND> [<cdb>] <dir> <length> <timeout>s =<status>".
  std::vector<std::string> Commands() const;
  // Just the command kinds, in order.
  std::vector<std::string> Kinds() const;
  // Standard output split into lines (a last line without line feed is kept).
  std::vector<std::string> OutLines() const;
};

struct RunInput {
  std::vector<std::string> args{};           // after "--emulate <world>"
  std::string input{};                       // standard input; empty means closed at once
  std::map<std::string, std::string> env{};  // the whole environment the program sees
  bool outputIsTerminal = false;
  bool inputIsTerminal = false;
  bool emulate = true;  // false: the arguments reach the program unchanged
  // Called with the emulated machine after the run, while it still exists (drive receipts,
  // flash pages, sleep records); not called when no emulated machine was built.
  std::function<void(EmulatedPlatform&)> inspect{};
};

class WorldRunner {
 public:
  // Writes `worldJson` as world.json into a fresh scratch folder.
  explicit WorldRunner(const std::string& worldJson);
  // An example world of the repository, copied so its log and images land in scratch.
  static WorldRunner FromExample(const std::string& name);

  WorldRun Run(const RunInput& in) const;
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path worldPath() const { return dir_ / "world.json"; }

 private:
  TempDir dir_;
};

// What only a process shows: runs the real binary (LLF_EXE) with `args`, no shell, stdin
// from `input`, and returns its exit status and its two output streams apart.
struct ProcessRun {
  bool started = false;
  int status = -1;
  std::string out, err;
};
ProcessRun RunExe(const std::vector<std::string>& args, const std::string& input = "",
                  const std::filesystem::path& workDir = {});
// The same with standard input opened from a file (such as /dev/zero).
ProcessRun RunExeFrom(const std::vector<std::string>& args, const std::filesystem::path& inPath,
                      const std::filesystem::path& workDir = {});

// Lines of a text without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace llf::test
