#pragma once
// What is mounted, from the kernel's per-process mount table, and which device numbers and
// names make up one disk (the disk, its partitions and what is stacked on them).
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/system_calls.h"

namespace llf {

struct MountEntry {
  std::string device;      // "major:minor" of the mounted file system
  std::string mountPoint;  // escapes decoded
  std::string source;      // e.g. "/dev/sdb1", escapes decoded
};

// The kernel's tables write blanks, tabs, newlines and backslashes in names as \ooo octal
// escapes; this undoes them.
std::string UnescapeMountField(const std::string& text);

// nullopt when the table cannot be read.
std::optional<std::vector<MountEntry>> ReadMountInfo(const std::filesystem::path& file);

// The block devices of one disk: the whole disk, its partitions and their holders
// (device-mapper, md), as "major:minor" numbers and as kernel names.
struct DiskNodes {
  std::set<std::string> numbers;
  std::set<std::string> names;
};
DiskNodes NodesOfDisk(const SystemRoots& roots, const std::string& disk);

// Adds the devices listed in a holders/ directory, and theirs in turn.
void AddHolders(const SystemRoots& roots, const std::filesystem::path& holdersDir,
                DiskNodes& nodes);

// The mounts that live on one of those nodes.
std::vector<MountEntry> MountsOnDisk(const SystemRoots& roots,
                                     const std::vector<MountEntry>& mounts, const DiskNodes& nodes);

// Kernel block name a mount source such as "/dev/mapper/x" stands for ("dm-0"), or empty.
std::string BlockNameOfSource(const SystemRoots& roots, const std::string& source);

}  // namespace llf
