// llf_image_check [--same-as REF] IMAGE...: the image checks of the test suite for the kernel
// test's stick images. An image with a partition table (sfdisk) has each partition checked by
// fsck.fat -n and minfo; one without is checked as a whole volume (a floppy image). With
// --same-as, the image must also equal REF byte for byte, except for the volume serial
// numbers of the boot records (they come from the clock). One line per image, "ok" or what is
// wrong; exit status 1 when any image fails.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/image_checks.h"

namespace {

using namespace llf::test;

constexpr uint64_t kSector = 512;

// Byte offsets of the volume serial numbers in the boot record at `start` (FAT32 keeps a
// copy in its backup boot record, sector 6).
void AddVolumeIdOffsets(std::ifstream& in, uint64_t start, std::set<uint64_t>& offsets) {
  std::vector<char> boot(kSector);
  in.clear();
  in.seekg(static_cast<std::streamoff>(start));
  if (!in.read(boot.data(), static_cast<std::streamsize>(kSector))) return;
  const bool fat32 = boot[22] == 0 && boot[23] == 0;
  const std::vector<uint64_t> at = fat32
                                       ? std::vector<uint64_t>{start + 67, start + 6 * kSector + 67}
                                       : std::vector<uint64_t>{start + 39};
  for (uint64_t a : at)
    for (uint64_t i = 0; i < 4; ++i) offsets.insert(a + i);
}

// Empty when `image` equals `ref` outside `ignored`, else where it first differs.
std::string Compare(const std::string& image, const std::string& ref,
                    const std::set<uint64_t>& ignored) {
  std::ifstream a(image, std::ios::binary), b(ref, std::ios::binary);
  if (!a || !b) return "cannot read " + (a ? ref : image);
  std::vector<char> x(1 << 20), y(1 << 20);
  uint64_t pos = 0;
  for (;;) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    const auto n = a.gcount(), m = b.gcount();
    if (n != m) return "sizes differ";
    if (n == 0) return "";
    for (std::streamsize i = 0; i < n; ++i) {
      if (x[i] != y[i] && ignored.count(pos + static_cast<uint64_t>(i)) == 0) {
        return "differs from " + ref + " at byte " + std::to_string(pos + static_cast<uint64_t>(i));
      }
    }
    pos += static_cast<uint64_t>(n);
  }
}

bool CheckVolume(const std::string& image, uint64_t offset, uint64_t length, std::string& what) {
  const FsckReport fsck = FsckFat(image, offset, length);
  if (!fsck.ok()) {
    what = "fsck.fat -n at " + std::to_string(offset) + ":";
    for (const std::string& l : fsck.unexpected) what += " [" + l + "]";
    if (fsck.unexpected.empty()) what += " " + fsck.run.output;
    return false;
  }
  const MinfoReport minfo = Minfo(image, offset);
  if (!minfo.run.started || minfo.run.exitCode != 0 || minfo.fields.empty()) {
    what = "minfo at " + std::to_string(offset) + ": " + minfo.run.output;
    return false;
  }
  what +=
      " fat@" + std::to_string(offset) + "(" + std::to_string(fsck.totalClusters) + " clusters)";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  std::string ref;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--same-as") {
    ref = argv[2];
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const std::string image = argv[i];
    const SfdiskReport table = SfdiskDump(image);
    std::string what;
    bool ok = true;
    std::vector<uint64_t> starts;
    if (table.run.exitCode == 0 && table.label == "dos" && !table.partitions.empty()) {
      what = "sfdisk dos, " + std::to_string(table.partitions.size()) + " partition(s);";
      for (const PartitionLine& p : table.partitions) {
        // Only FAT partitions are ours to check (a stick may carry swap beside them).
        if (p.type != 0x01 && p.type != 0x04 && p.type != 0x06 && p.type != 0x0B &&
            p.type != 0x0C && p.type != 0x0E) {
          what += " type " + std::to_string(p.type) + " skipped";
          continue;
        }
        ok = CheckVolume(image, p.start * kSector, p.size * kSector, what) && ok;
        starts.push_back(p.start * kSector);
      }
    } else {
      what = "no partition table;";
      ok = CheckVolume(image, 0, 0, what);
      starts.push_back(0);
    }
    if (!ref.empty()) {
      std::set<uint64_t> ignored;
      std::ifstream in(ref, std::ios::binary);
      for (uint64_t s : starts) AddVolumeIdOffsets(in, s, ignored);
      const std::string diff = Compare(image, ref, ignored);
      if (diff.empty()) {
        what += "; equal to the reference but for volume serials";
      } else {
        what += "; " + diff;
        ok = false;
      }
    }
    std::printf("%s: %s %s\n", image.c_str(), ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
