// A whole low-level format of an emulated 64 GiB drive (controller 0x2153, layout 3, a
// sparse image file) on the virtual clock, as the program runs it with --yes: start-up, the
// worker, the preformat (about 17 minutes of virtual time), the FAT32 build, the restart and
// the result. Each run is a child process so its wall time and peak memory are its own.
//   format_bench [benchmark flags]
//   format_bench --format WORLD   (the child: one format, nothing else)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "child_run.h"


namespace {

constexpr uint64_t kSectors = (64ull << 30) / 512;

// The child: the program's own entry with its output kept from the terminal. Exit 0 only
// for a format that reported success.
int FormatChild(const char* world) {
  std::istringstream in;
  std::ostringstream out, err;
  llf::ProgramIo io{in,    out,   err,
                    false, false, [](const char*) { return std::optional<std::string>(); },
                    {}};
  return llf::RunProgram({"--emulate", world, "--yes"}, io);
}

std::string WriteWorld(const std::filesystem::path& dir) {
  const std::filesystem::path world = dir / "world.json";
  std::ofstream(world) << R"({"os": "xp", "drives": [{
      "letter": "E", "controller": "0x2153", "revision": "0x0001", "layout": 3,
      "serial": "BM0123456789",
      "firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9},
      "capacity": )" << kSectors
                       << R"(, "image": "drive.img"}]})";
  return world.string();
}

using bench::ChildRun;
using bench::RunChild;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--format") == 0) return FormatChild(argv[2]);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("format_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string world = WriteWorld(dir);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  double seconds = 0;
  long peakKib = 0;
  int runs = 0;
  benchmark::RegisterBenchmark("whole_format_64GiB_virtual_clock",
                               [&](benchmark::State& state) {
                                 for (auto _ : state) {
                                   std::filesystem::remove(
                                       dir / "drive.img");  // a fresh sparse image each run
                                   const ChildRun run =
                                       RunChild({self, "--format", world}, (dir / "peak").string(),
                                                /*quietErrors=*/true);
                                   if (!run.ok) {
                                     state.SkipWithError("the format did not report success");
                                     break;
                                   }
                                   state.SetIterationTime(run.seconds);
                                   seconds += run.seconds;
                                   peakKib = std::max(peakKib, run.peakKib);
                                   ++runs;
                                 }
                                 state.counters["peak_KiB"] = static_cast<double>(peakKib);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  if (runs > 0) {
    std::printf("whole format, 64 GiB: %.3f s real time on average, peak memory %ld KiB "
                "(goal: under 2 s and 32 MiB)\n",
                seconds / runs, peakKib);
  }
  return 0;
}
