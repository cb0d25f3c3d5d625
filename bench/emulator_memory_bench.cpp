// Whole 2 TiB formats on the emulator, as `llformat --emulate WORLD --yes` runs them with a
// command log and a sparse image: a controller that waits for its background preformat (a
// virtual wait of about 8.5 days) and 0x2153 (every sector command logged). Each run is a
// child process that reports its own peak memory (getrusage); 1 GiB runs of the same worlds
// show whether memory grows with the drive.
//   emulator_memory_bench [RUNS]
//   emulator_memory_bench --format WORLD PEAKFILE   (the child: one format, nothing else)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

// Exit 0 only for a format that reported success; the peak resident size in KiB goes to
// `peakFile`.
int FormatChild(const char* world, const char* peakFile) {
  std::istringstream in;
  std::ostringstream out, err;
  llf::ProgramIo io{in,    out,   err,
                    false, false, [](const char*) { return std::optional<std::string>(); },
                    {}};
  const int status = llf::RunProgram({"--emulate", world, "--yes"}, io);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::ofstream(peakFile) << usage.ru_maxrss << "\n";
  return status;
}

std::string WriteWorld(const std::filesystem::path& dir, const std::string& name,
                       const char* controller, uint64_t sectors) {
  const std::filesystem::path world = dir / (name + ".json");
  std::ofstream(world) << R"({"os": "xp", "log": ")" << name << R"(.jsonl", "drives": [{
      "letter": "E", "controller": ")"
                       << controller << R"(", "revision": "0x0001", "layout": 3,
      "serial": "BM0123456789",
      "firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9},
      "record": {"396": "0x41"}, "capacity": )"
                       << sectors << R"(, "image": ")" << name << R"(.img"}]})";
  return world.string();
}

struct Figures {
  bool ok = true;
  double seconds = 0;  // median
  long peakKib = 0;    // largest
};

Figures Measure(const std::string& self, const std::filesystem::path& dir, const std::string& name,
                const std::string& world, int runs) {
  Figures f;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove(dir / (name + ".img"));  // a fresh sparse image each run
    const std::string peakFile = (dir / (name + ".peak")).string();
    const bench::ChildRun run =
        bench::RunChild({self, "--format", world, peakFile}, (dir / "time").string(), true);
    long peak = 0;
    if (std::FILE* p = std::fopen(peakFile.c_str(), "r")) {
      if (std::fscanf(p, "%ld", &peak) != 1) peak = 0;
      std::fclose(p);
    }
    if (!run.ok || peak == 0) f.ok = false;
    times.push_back(run.seconds);
    f.peakKib = std::max(f.peakKib, peak);
  }
  std::sort(times.begin(), times.end());
  f.seconds = times[times.size() / 2];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--format") == 0) return FormatChild(argv[2], argv[3]);
  const int runs = argc == 2 ? std::max(1, std::atoi(argv[1])) : 3;

  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("emulator_memory_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  constexpr uint64_t k2TiB = uint64_t{1} << 32, k1GiB = uint64_t{1} << 21;
  bool allMet = true;
  std::printf("whole format on the emulator, %d runs each (median real time, peak RSS)\n", runs);
  for (const char* controller : {"0x2044", "0x2153"}) {
    const std::string small = std::string("c") + controller + "_1GiB";
    const std::string large = std::string("c") + controller + "_2TiB";
    const Figures a = Measure(self, dir, small, WriteWorld(dir, small, controller, k1GiB), runs);
    const Figures b = Measure(self, dir, large, WriteWorld(dir, large, controller, k2TiB), runs);
    const double ratio =
        a.peakKib > 0 ? static_cast<double>(b.peakKib) / static_cast<double>(a.peakKib) : 0;
    const bool met = a.ok && b.ok && b.peakKib < 8 * 1024 && b.seconds < 1.0 && ratio < 1.5;
    allMet = allMet && met;
    std::printf("controller %s%s: 1 GiB %.3f s %ld KiB; 2 TiB %.3f s %ld KiB; peak 2 TiB / "
                "1 GiB %.2fx (goal: 2 TiB under 8192 KiB and 1 s, ratio under 1.5x): %s\n",
                controller, std::strcmp(controller, "0x2044") == 0 ? " (background wait)" : "",
                a.seconds, a.peakKib, b.seconds, b.peakKib, ratio,
                !(a.ok && b.ok) ? "a format failed"
                : met           ? "met"
                                : "NOT met");
  }
  std::filesystem::remove_all(dir);
  return allMet ? 0 : 1;
}
