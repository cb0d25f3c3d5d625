#pragma once
// Checks of produced disk images by outside tools (dosfstools, mtools, util-linux), for any
// test that leaves an image file: each takes the image path and the byte offset of the
// volume or partition table inside it. Tools run without a shell.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace llf::test {

struct ToolRun {
  bool started = false;  // false: the program could not be run at all
  int exitCode = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (looked up in PATH, /sbin and /usr/sbin) with extra environment entries.
ToolRun RunTool(const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env = {});
// Full path of a tool, or empty when it is not installed.
std::string FindTool(const std::string& name);

// Copies `length` bytes from byte `offset` of `image` into a new file, keeping holes as
// holes (cheap for large sparse images). False with `error` set on failure.
bool ExtractRange(const std::string& image, uint64_t offset, uint64_t length,
                  const std::string& out, std::string* error);

// fsck.fat -n of the volume at `offset`. Remarks that follow from our layout are accepted:
// the empty FAT12 label, a FAT32 label without a root directory entry and the
// uninitialised free cluster count (with their "Auto-" follow-up lines). Anything else it
// says is a fault, whatever its exit code.
struct FsckReport {
  ToolRun run;
  std::vector<std::string> unexpected;  // lines that are neither accepted nor routine
  std::vector<std::string> accepted;    // accepted remarks that it made
  uint64_t files = 0, usedClusters = 0, totalClusters = 0;  // from its summary line
  bool summarySeen = false;
  bool ok() const { return run.started && run.exitCode <= 1 && summarySeen && unexpected.empty(); }
};
FsckReport FsckFat(const std::string& image, uint64_t offset = 0, uint64_t length = 0);
// The judging on its own, for output already at hand.
void JudgeFsckOutput(FsckReport& report);

// minfo: the fields of the boot sector as mtools reads them, by their minfo names
// ("cluster size", "reserved (boot) sectors", "sectors per fat", "big size",
// "hidden sectors", "disk type" ...; numbers keep unit words such as "1 sectors", which
// Number() ignores). Empty on failure.
struct MinfoReport {
  ToolRun run;
  std::map<std::string, std::string> fields;
  std::optional<uint64_t> Number(const std::string& key) const;
};
MinfoReport Minfo(const std::string& image, uint64_t offset = 0);

// mdir -a of the root directory: its entry lines (without header and totals).
struct MdirReport {
  ToolRun run;
  std::vector<std::string> entries;
  bool ok() const { return run.started && run.exitCode == 0; }
};
MdirReport Mdir(const std::string& image, uint64_t offset = 0);

// sfdisk --dump of the image's partition table.
struct PartitionLine {
  uint64_t start = 0, size = 0;
  unsigned type = 0;
  bool bootable = false;
};
struct SfdiskReport {
  ToolRun run;
  std::string label;  // "dos" for a master boot record
  std::vector<PartitionLine> partitions;
};
SfdiskReport SfdiskDump(const std::string& image);

}  // namespace llf::test
