/*
 * Works out which mounted file systems sit on one disk. A disk's sysfs directory is walked into a
 * set of device numbers and names covering the disk, its partitions and the devices stacked on
 * them, while the mount table is parsed into entries with their escapes decoded. The two meet in a
 * filter that keeps a mount when either its device number or the block name behind its source is
 * in the set. Nothing is cached, so each result reflects the moment its files were read.
 */
#include "platform/linux/mount_info.h"

#include <fstream>
#include <sstream>

#include "platform/linux/sysfs_files.h"

namespace llf {
namespace fs = std::filesystem;
namespace {

// The first holders directory counts as depth 0, so depths 0 to 4 are listed: five layers of
// stacked devices. The bound also ends the recursion whatever the links in the tree look like.
constexpr int kHolderDepth = 4;

void AddHoldersBelow(const SystemRoots& roots, const fs::path& holdersDir, DiskNodes& nodes,
                     int depth) {
  if (depth > kHolderDepth) return;
  for (const std::string& holder : ListDirectory(holdersDir)) {
    const fs::path dir = roots.sys / "class" / "block" / holder;
    if (auto number = ReadFirstLine(dir / "dev")) nodes.numbers.insert(*number);
    nodes.names.insert(holder);
    AddHoldersBelow(roots, dir / "holders", nodes, depth + 1);
  }
}

}  // namespace

std::string UnescapeMountField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs three characters after the backslash; a shorter tail, or one with a
    // non-octal digit, is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
        const int value = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void AddHolders(const SystemRoots& roots, const fs::path& holdersDir, DiskNodes& nodes) {
  AddHoldersBelow(roots, holdersDir, nodes, 0);
}

std::optional<std::vector<MountEntry>> ReadMountInfo(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::vector<MountEntry> mounts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> tokens;
    for (std::string token; fields >> token;) tokens.push_back(token);
    // id parent major:minor root mount-point options [optional...] - type source options
    if (tokens.size() < 5) continue;
    MountEntry entry;
    entry.device = tokens[2];
    entry.mountPoint = UnescapeMountField(tokens[4]);
    // The number of optional fields varies from line to line, so the source is found by counting
    // from the "-" separator, two tokens on. Without a separator it stays empty and only the
    // device number can match.
    for (size_t i = 5; i < tokens.size(); ++i) {
      if (tokens[i] == "-") {
        if (i + 2 < tokens.size()) entry.source = UnescapeMountField(tokens[i + 2]);
        break;
      }
    }
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

DiskNodes NodesOfDisk(const SystemRoots& roots, const std::string& disk) {
  DiskNodes nodes;
  const fs::path dir = roots.sys / "block" / disk;
  if (auto number = ReadFirstLine(dir / "dev")) nodes.numbers.insert(*number);
  nodes.names.insert(disk);
  AddHolders(roots, dir / "holders", nodes);
  for (const std::string& entry : ListDirectory(dir)) {
    // For "sda" this passes "sda1" and drops entries such as "queue"; the "partition" file then
    // confirms that the directory really is a partition.
    if (entry.size() <= disk.size() || entry.compare(0, disk.size(), disk) != 0) continue;
    if (!PathExists(dir / entry / "partition")) continue;
    if (auto number = ReadFirstLine(dir / entry / "dev")) nodes.numbers.insert(*number);
    nodes.names.insert(entry);
    AddHolders(roots, dir / entry / "holders", nodes);
  }
  return nodes;
}

std::string BlockNameOfSource(const SystemRoots& roots, const std::string& source) {
  static constexpr std::string_view kDev = "/dev/";
  if (source.compare(0, kDev.size(), kDev) != 0) return {};
  const fs::path node = roots.dev / source.substr(kDev.size());
  // Names under /dev/mapper are usually links to the kernel's node, so the link target's file name
  // is what can match the set. An unresolvable node falls back to its own last component.
  if (auto resolved = Resolve(node)) return resolved->filename().string();
  return node.filename().string();
}

std::vector<MountEntry> MountsOnDisk(const SystemRoots& roots,
                                     const std::vector<MountEntry>& mounts,
                                     const DiskNodes& nodes) {
  std::vector<MountEntry> found;
  for (const MountEntry& m : mounts) {
    // File systems such as btrfs show an anonymous device number; their source still names
    // the partition.
    if (nodes.numbers.count(m.device) != 0 ||
        nodes.names.count(BlockNameOfSource(roots, m.source)) != 0) {
      found.push_back(m);
    }
  }
  return found;
}

}  // namespace llf
