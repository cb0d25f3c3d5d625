// The kernel's mount table as the program reads it, on a small fixed tree: a USB disk sdb
// with one partition, and the table from the input.
#include <cstdlib>
#include <string>

#include "fuzz_tree.h"
#include "platform/linux/disk_usage.h"
#include "platform/linux/mount_info.h"
#include "platform/linux/usb_disks.h"

namespace {

const llf::SystemRoots& Roots() {
  static const llf::SystemRoots roots = [] {
    namespace fs = std::filesystem;
    const fs::path root = llf::fuzz::ScratchRoot();
    llf::SystemRoots r{root / "sys", root / "dev", root / "proc"};
    llf::fuzz::WriteFile(r.sys / "block" / "sdb" / "dev", "8:16\n");
    llf::fuzz::WriteFile(r.sys / "block" / "sdb" / "sdb1" / "dev", "8:17\n");
    llf::fuzz::WriteFile(r.sys / "block" / "sdb" / "sdb1" / "partition", "1\n");
    llf::fuzz::WriteFile(r.dev / "sdb1", "");
    return r;
  }();
  return roots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const llf::SystemRoots& roots = Roots();
  llf::fuzz::WriteFile(roots.proc / "self" / "mountinfo",
                       std::string(reinterpret_cast<const char*>(data), size));
  const auto mounts = llf::ReadMountInfo(roots.proc / "self" / "mountinfo");
  if (!mounts) std::abort();  // the file is there
  const llf::DiskNodes nodes = llf::NodesOfDisk(roots, "sdb");
  const auto on = llf::MountsOnDisk(roots, *mounts, nodes);
  if (on.size() > mounts->size()) std::abort();
  // What uses the disk, read from the same table (system mounts, stacking); the sanitizers
  // are the check here.
  (void)llf::UsesOfDisk(roots, "sdb", *mounts, {}, "");
  return 0;
}
