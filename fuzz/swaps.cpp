// The kernel's table of active swap areas as the program reads it, on a small fixed tree: a
// USB disk sdb whose partition sdb1 is mounted at /media/stick, and the table from the input.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_tree.h"
#include "platform/linux/disk_usage.h"
#include "platform/linux/mount_info.h"

namespace {

const llf::SystemRoots& Roots() {
  static const llf::SystemRoots roots = [] {
    const std::filesystem::path root = llf::fuzz::ScratchRoot();
    llf::SystemRoots r{root / "sys", root / "dev", root / "proc"};
    llf::fuzz::WriteFile(r.sys / "block" / "sdb" / "dev", "8:16\n");
    llf::fuzz::WriteFile(r.sys / "block" / "sdb" / "sdb1" / "dev", "8:17\n");
    llf::fuzz::WriteFile(r.sys / "block" / "sdb" / "sdb1" / "partition", "1\n");
    llf::fuzz::WriteFile(r.dev / "sdb1", "");
    llf::fuzz::WriteFile(r.proc / "self" / "mountinfo",
                         "36 25 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n");
    return r;
  }();
  return roots;
}

bool Reported(const std::vector<llf::DiskUse>& uses, const std::string& text) {
  return std::any_of(uses.begin(), uses.end(),
                     [&](const llf::DiskUse& u) { return u.text == text && u.system; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const llf::SystemRoots& roots = Roots();
  llf::fuzz::WriteFile(roots.proc / "swaps",
                       std::string(reinterpret_cast<const char*>(data), size));
  const auto swaps = llf::ReadSwaps(roots.proc / "swaps");
  const auto mounts = llf::ReadMountInfo(roots.proc / "self" / "mountinfo");
  if (!mounts || mounts->size() != 1) std::abort();  // the fixed table
  const auto uses = llf::UsesOfDisk(roots, "sdb", *mounts, swaps, "");
  // Swap on the disk's partition, or in a file on its file system, must always be reported:
  // formatting under it would pull memory out from under the running system.
  for (const llf::SwapEntry& s : swaps) {
    if (s.partition && s.file == "/dev/sdb1" && !Reported(uses, "/dev/sdb1 is active swap")) {
      std::abort();
    }
    if (!s.partition && s.file.rfind("/media/stick/", 0) == 0 &&
        !Reported(uses, "swap file " + s.file + " is active")) {
      std::abort();
    }
  }
  if (uses.size() > swaps.size() + mounts->size()) std::abort();
  return 0;
}
