// Builds a FAT32 volume on a 64 GiB sparse image file through the file-backed path, next to
// mkfs.fat -F 32 -s 32 -C of the same size. Both run as child processes so that their wall
// time and peak memory are measured alike; the closing line gives the time ratio.
//   fat_build_bench [benchmark flags]
//   fat_build_bench --build-image PATH SECTORS   (the child: one build, nothing else)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "common/diagnostic_log.h"
#include "common/serial_source.h"
#include "fat/fat_volume_builder.h"
#include "image_file/image_file_transfer.h"


namespace {

constexpr uint64_t kImageBytes = 64ull << 30;
constexpr uint32_t kSectors = static_cast<uint32_t>(kImageBytes / 512);
// Hint below 32: the builder uses 32 sectors per cluster, as mkfs.fat -s 32 does.
constexpr uint8_t kFlashConfig = 0x40;

class QuietLog : public llf::DiagnosticLog {
 public:
  void Diagnostic(const std::string&) override {}
};

// The serial number does not change the build's work.
class FixedSerials : public llf::SerialSource {
 public:
  int64_t TimeSeconds() override { return 0; }
  void SeedRandom(uint32_t) override {}
  int Random() override { return 0; }
};

int BuildImage(const char* path, uint32_t sectors) {
  QuietLog log;
  FixedSerials serials;
  llf::ImageFileTransfer disk(path, sectors);
  if (!disk.ok()) {
    std::fprintf(stderr, "%s\n", disk.error().c_str());
    return 2;
  }
  const int rc =
      llf::BuildFatVolume({disk, serials, log}, 'E', 0, 0, sectors, llf::kStepAll, kFlashConfig);
  return rc == 0 ? 0 : 1;
}

using bench::ChildRun;
using bench::RunChild;

struct Totals {
  double seconds = 0;
  long peakKib = 0;
  int runs = 0;
};

void Measure(benchmark::State& state, const std::vector<std::string>& args,
             const std::string& image, Totals& totals) {
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop
    std::filesystem::remove(image);
    const ChildRun run = RunChild(args, image + ".peak");
    if (!run.ok) {
      state.SkipWithError(("failed: " + args[0]).c_str());
      break;
    }
    state.SetIterationTime(run.seconds);
    totals.seconds += run.seconds;
    totals.peakKib = std::max(totals.peakKib, run.peakKib);
    ++totals.runs;
  }
  state.counters["peak_KiB"] = static_cast<double>(totals.peakKib);
  std::filesystem::remove(image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--build-image") == 0) {
    return BuildImage(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string ours = dir + "/fat_bench_ours_" + std::to_string(::getpid()) + ".img";
  const std::string theirs = dir + "/fat_bench_mkfs_" + std::to_string(::getpid()) + ".img";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  Totals builder, mkfs;
  benchmark::RegisterBenchmark(
      "BuildFatVolume_FAT32_64GiB",
      [&](benchmark::State& s) {
        Measure(s, {self, "--build-image", ours, std::to_string(kSectors)}, ours, builder);
      })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("mkfs.fat_F32_s32_64GiB",
                               [&](benchmark::State& s) {
                                 Measure(s,
                                         {"mkfs.fat", "-F", "32", "-s", "32", "-C", theirs,
                                          std::to_string(kImageBytes / 1024)},
                                         theirs, mkfs);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (builder.runs > 0 && mkfs.runs > 0) {
    const double ratio = (builder.seconds / builder.runs) / (mkfs.seconds / mkfs.runs);
    std::printf("time ratio BuildFatVolume/mkfs.fat: %.2f; peak memory: BuildFatVolume %ld KiB, "
                "mkfs.fat %ld KiB\n",
                ratio, builder.peakKib, mkfs.peakKib);
  }
  return 0;
}
