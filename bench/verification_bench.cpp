// What verification adds to a format: the commands, the bytes each way and the wall time,
// on emulated drives of 1 GiB and 64 GiB (controller 0x2153, layout 3, sparse images), each
// format a child process with and without --no-verify. The commands and bytes are counted
// in the command log after the closing START STOP UNIT; peak memory shows that verification
// keeps digests, not copies (the same at both sizes).
//   verification_bench [benchmark flags]
//   verification_bench --format WORLD [--no-verify]   (the child: one format)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "child_run.h"

namespace {

// Runs the program's own entry point inside this process, with empty input and its output kept in
// string streams. The return value becomes the child's exit status, which RunChild turns into
// `ok`, so only a zero result counts as a measured format.
int FormatChild(const char* world, bool verify) {
  std::istringstream in;
  std::ostringstream out, err;
  llf::ProgramIo io{in,    out,   err,
                    false, false, [](const char*) { return std::optional<std::string>(); },
                    {}};
  std::vector<std::string> args = {"--emulate", world, "--yes"};
  // Verification is what the program does by default, so only the run without it needs a flag.
  if (!verify) args.emplace_back("--no-verify");
  return llf::RunProgram(args, io);
}

// The log and image names written here must match the ones the benchmark loop looks for in `dir`:
// it removes drive.img before each run and reads commands.jsonl after it.
std::string WriteWorld(const std::filesystem::path& dir, uint64_t sectors) {
  const std::filesystem::path world = dir / "world.json";
  std::ofstream(world) << R"({"os": "xp", "log": "commands.jsonl", "drives": [{
      "letter": "E", "controller": "0x2153", "revision": "0x0001", "layout": 3,
      "serial": "BV0123456789",
      "firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9},
      "capacity": )" << sectors
                       << R"(, "image": "drive.img"}]})";
  return world.string();
}

struct Added {
  uint64_t commands = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
};

// The commands of the log after the engine's closing restart.
Added AfterTheRestart(const std::filesystem::path& log) {
  Added added;
  // Stays false until the first START_STOP_UNIT. A log of A, START_STOP_UNIT, B, C gives two
  // commands: the restart itself is not counted, while a second restart would be.
  bool restarted = false;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not valid JSON comes back as a discarded value, fails
    // the is_object test and is skipped.
    const nlohmann::json l = nlohmann::json::parse(line, nullptr, false);
    if (!l.is_object() || !l.contains("command")) continue;
    if (!restarted) {
      restarted = l["command"] == "START_STOP_UNIT";
      continue;
    }
    ++added.commands;
    // A command without a length still counts as a command but adds no bytes; so does one whose
    // direction is neither "in" nor "out".
    const uint64_t length = l.value("length", uint64_t{0});
    if (l.value("dir", "") == "in") added.bytesIn += length;
    if (l.value("dir", "") == "out") added.bytesOut += length;
  }
  return added;
}

using bench::ChildRun;
using bench::RunChild;

}  // namespace

int main(int argc, char** argv) {
  // The child form is handled before the benchmark library sees the arguments, since --format is
  // not one of its flags and would be reported as unrecognized.
  if (argc >= 3 && std::strcmp(argv[1], "--format") == 0) {
    return FormatChild(argv[2], !(argc == 4 && std::strcmp(argv[3], "--no-verify") == 0));
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> lines;
  for (const uint64_t gib : {uint64_t{1}, uint64_t{64}}) {
    for (const bool verify : {false, true}) {
      const std::string name =
          std::to_string(gib) + "GiB_" + (verify ? "verified" : "not_verified");
      // The body runs only after these loops have ended, so it copies `gib`, `verify` and `self`;
      // `lines` is shared by reference and outlives the runs.
      benchmark::RegisterBenchmark(
          ("format_" + name).c_str(),
          [=, &lines](benchmark::State& state) {
            const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                              ("verification_bench_" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
            // A GiB is 2^21 sectors of 512 bytes, so 64 << 21 gives 134217728 sectors.
            const std::string world = WriteWorld(dir, gib << 21);
            long peakKib = 0;
            Added added;
            for (auto _ : state) {
              std::filesystem::remove(dir / "drive.img");
              std::vector<std::string> args = {self, "--format", world};
              if (!verify) args.emplace_back("--no-verify");
              const ChildRun run = RunChild(args, (dir / "peak").string(), /*quietErrors=*/true);
              if (!run.ok) {
                state.SkipWithError("the format did not report success");
                break;
              }
              // Reports the child's own wall time, as UseManualTime expects, so removing the image
              // and reading the log stay out of the figure.
              state.SetIterationTime(run.seconds);
              peakKib = std::max(peakKib, run.peakKib);
              // Replaced on each run, not summed: the counters describe the last successful
              // format, while the peak is the largest of them all.
              added = AfterTheRestart(dir / "commands.jsonl");
            }
            state.counters["peak_KiB"] = static_cast<double>(peakKib);
            state.counters["commands_after_restart"] = static_cast<double>(added.commands);
            state.counters["bytes_read_after_restart"] = static_cast<double>(added.bytesIn);
            state.counters["bytes_written_after_restart"] = static_cast<double>(added.bytesOut);
            if (verify) {
              char line[200];
              std::snprintf(line, sizeof line,
                            "verification, %llu GiB: %llu commands, %llu bytes read, %llu bytes "
                            "written, peak memory %ld KiB",
                            static_cast<unsigned long long>(gib),
                            static_cast<unsigned long long>(added.commands),
                            static_cast<unsigned long long>(added.bytesIn),
                            static_cast<unsigned long long>(added.bytesOut), peakKib);
              lines.emplace_back(line);
            }
            // All four benchmarks use the same folder name, so each clears it away before the next
            // one starts.
            std::filesystem::remove_all(dir);
          })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Printed once the library is done, so these lines follow its results table instead of breaking
  // it up.
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  return 0;
}
