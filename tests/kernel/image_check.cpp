// llf_image_check IMAGE...: the image checks of the test suite for the kernel test's stick
// images. An image with a partition table (sfdisk) has each partition checked by fsck.fat -n
// and minfo; one without is checked as a whole volume (a floppy image). One line per image,
// "ok" or what is wrong; exit status 1 when any image fails.
#include <cstdio>
#include <string>

#include "support/image_checks.h"

namespace {

using namespace llf::test;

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
  what += " fat@" + std::to_string(offset) + "(" + std::to_string(fsck.totalClusters) + " clusters)";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string image = argv[i];
    const SfdiskReport table = SfdiskDump(image);
    std::string what;
    bool ok = true;
    if (table.run.exitCode == 0 && table.label == "dos" && !table.partitions.empty()) {
      what = "sfdisk dos, " + std::to_string(table.partitions.size()) + " partition(s);";
      for (const PartitionLine& p : table.partitions) {
        ok = CheckVolume(image, p.start * 512, p.size * 512, what) && ok;
      }
    } else {
      what = "no partition table;";
      ok = CheckVolume(image, 0, 0, what);
    }
    std::printf("%s: %s %s\n", image.c_str(), ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
