#include "platform/linux/disk_usage.h"

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/linux/sysfs_files.h"

namespace llf {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 8> kSystemMountPoints = {"/",    "/boot", "/boot/efi",
                                                                "/usr", "/var",  "/home",
                                                                "/opt", "/srv"};
// Where the usual live systems mount the medium they started from.
constexpr std::array<std::string_view, 7> kLiveMediumMountPoints = {
    "/run/live/medium", "/lib/live/mount/medium", "/run/initramfs/live", "/run/archiso/bootmnt",
    "/cdrom",           "/run/initramfs/isoscan", "/run/rootfsbase"};
// A live system's own file systems (squashfs, overlay) sit below this.
constexpr std::string_view kLiveRoot = "/run/live/";
// Upper bound on the passes in StackOfDisk, which stops earlier once a pass adds nothing.
constexpr int kLoopRounds = 4;

// Requires a slash right after the directory, so "/home2/x" is not below "/home". The root needs
// its own case because it already ends in that slash. A path is not below itself.
bool IsBelow(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// The mount of the disk's stack that holds a file, if any.
const MountEntry* MountHolding(const std::vector<MountEntry>& onDisk, const std::string& file) {
  // The longest matching mount point wins: with "/" and "/home" both on the disk, "/home/a.img"
  // belongs to "/home".
  const MountEntry* best = nullptr;
  for (const MountEntry& m : onDisk) {
    if (IsBelow(file, m.mountPoint) &&
        (best == nullptr || m.mountPoint.size() > best->mountPoint.size())) {
      best = &m;
    }
  }
  return best;
}

// Adds the device-mapper name where there is one, as in "dm-0 (vg-root)", since the bare kernel
// name tells a user little.
std::string HolderName(const SystemRoots& roots, const std::string& holder) {
  const auto alias = ReadFirstLine(roots.sys / "class" / "block" / holder / "dm" / "name");
  return alias && !alias->empty() ? holder + " (" + *alias + ")" : holder;
}

// A partition is a subdirectory whose name extends the disk's, such as sdb1 under sdb, and which
// has a "partition" file. Other entries of the disk's directory are passed over.
std::vector<std::string> PartitionsOf(const SystemRoots& roots, const std::string& disk) {
  std::vector<std::string> parts;
  const fs::path dir = roots.sys / "block" / disk;
  for (const std::string& entry : ListDirectory(dir)) {
    if (entry.size() > disk.size() && entry.compare(0, disk.size(), disk) == 0 &&
        PathExists(dir / entry / "partition")) {
      parts.push_back(entry);
    }
  }
  return parts;
}

// A loop device's kernel name and the path of the file or node behind it.
struct Loop {
  std::string name;
  std::string backing;
};

std::vector<Loop> LoopDevices(const SystemRoots& roots) {
  std::vector<Loop> loops;
  for (const std::string& name : ListDirectory(roots.sys / "block")) {
    if (name.compare(0, 4, "loop") != 0) continue;
    // A loop with nothing attached has no backing_file and is left out.
    if (auto backing = ReadFirstLine(roots.sys / "block" / name / "loop" / "backing_file")) {
      loops.push_back({name, *backing});
    }
  }
  return loops;
}

// A loop device lives on the stack when its backing file is a node of it or lies on a file
// system mounted from it.
bool LoopOnStack(const SystemRoots& roots, const Loop& loop, const DiskNodes& stack,
                 const std::vector<MountEntry>& mounts) {
  // A loop already collected is refused, which lets StackOfDisk notice when a round adds nothing.
  if (stack.names.count(loop.name) != 0) return false;
  if (stack.names.count(BlockNameOfSource(roots, loop.backing)) != 0) return true;
  return MountHolding(MountsOnDisk(roots, mounts, stack), loop.backing) != nullptr;
}

}  // namespace

std::vector<SwapEntry> ReadSwaps(const fs::path& file) {
  std::vector<SwapEntry> swaps;
  std::ifstream in(file);
  std::string line;
  // If the file could not be opened, this read and the loop's both fail and the list stays empty.
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type)) continue;
    // Decoded only after the split: a space in the path is stored as \040, which keeps the name a
    // single field.
    swaps.push_back({UnescapeMountField(name), type == "partition"});
  }
  return swaps;
}

// Grows the set until it settles. If loop1 is listed first but its file lies on a file system of
// loop0, the first round adds only loop0 and the second finds loop1.
DiskNodes StackOfDisk(const SystemRoots& roots, const std::string& disk,
                      const std::vector<MountEntry>& mounts) {
  DiskNodes stack = NodesOfDisk(roots, disk);
  const std::vector<Loop> loops = LoopDevices(roots);
  // A loop can sit on a file of another loop's file system: follow a few levels.
  for (int round = 0; round < kLoopRounds; ++round) {
    bool grew = false;
    for (const Loop& loop : loops) {
      if (!LoopOnStack(roots, loop, stack, mounts)) continue;
      const fs::path dir = roots.sys / "block" / loop.name;
      // The number goes in beside the name because the root check in UsesOfDisk compares device
      // numbers, while swap partitions are matched by name.
      if (auto number = ReadFirstLine(dir / "dev")) stack.numbers.insert(*number);
      stack.names.insert(loop.name);
      // Devices built on top of the loop belong to the stack too.
      AddHolders(roots, dir / "holders", stack);
      grew = true;
    }
    if (!grew) break;
  }
  return stack;
}

bool IsSystemMountPoint(const std::string& mountPoint) {
  for (std::string_view p : kSystemMountPoints) {
    if (mountPoint == p) return true;
  }
  for (std::string_view p : kLiveMediumMountPoints) {
    if (mountPoint == p) return true;
  }
  // A prefix match, unlike the lists above: "/run/live/" with anything after it counts.
  return mountPoint.compare(0, kLiveRoot.size(), kLiveRoot) == 0;
}

// One device can give several entries, for instance a mount and a holder; they are not merged.
std::vector<DiskUse> UsesOfDisk(const SystemRoots& roots, const std::string& disk,
                                const std::vector<MountEntry>& mounts,
                                const std::vector<SwapEntry>& swaps,
                                const std::string& rootNumber) {
  std::vector<DiskUse> uses;
  const DiskNodes stack = StackOfDisk(roots, disk, mounts);
  const std::vector<MountEntry> onDisk = MountsOnDisk(roots, mounts, stack);
  if (!rootNumber.empty() && stack.numbers.count(rootNumber) != 0) {
    uses.push_back({"the running system's root file system is on it", true, false});
  }
  for (const MountEntry& m : onDisk) {
    // Sources that are not device nodes get a general wording in the message.
    const std::string what = m.source.compare(0, 5, "/dev/") == 0 ? m.source : "a file system";
    uses.push_back({what + " mounted at " + m.mountPoint, IsSystemMountPoint(m.mountPoint), false});
  }
  for (const SwapEntry& s : swaps) {
    // A swap partition is matched by its node, a swap file by the disk's mount that holds it.
    // Either marks the disk as carrying the running system.
    if (s.partition && stack.names.count(BlockNameOfSource(roots, s.file)) != 0) {
      uses.push_back({s.file + " is active swap", true, false});
    } else if (!s.partition && MountHolding(onDisk, s.file) != nullptr) {
      uses.push_back({"swap file " + s.file + " is active", true, false});
    }
  }
  // Holders are listed for the disk itself and its partitions, not for devices further up the
  // stack.
  std::vector<std::string> held = {disk};
  for (const std::string& part : PartitionsOf(roots, disk)) held.push_back(part);
  for (const std::string& node : held) {
    // Partition directories sit inside the disk's; the empty name leaves the path at the disk's
    // own directory.
    const fs::path dir = roots.sys / "block" / disk / (node == disk ? "" : node);
    for (const std::string& holder : ListDirectory(dir / "holders")) {
      uses.push_back({"/dev/" + node + " is held by " + HolderName(roots, holder), false, true});
    }
  }
  for (const Loop& loop : LoopDevices(roots)) {
    // Reports just the loops StackOfDisk accepted; those backed by other disks are skipped.
    if (stack.names.count(loop.name) == 0) continue;
    uses.push_back({"/dev/" + loop.name + " is backed by " + loop.backing, false, true});
  }
  return uses;
}

}  // namespace llf
