#include "platform/linux/usb_disks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/linux/mount_info.h"
#include "platform/linux/sysfs_files.h"

namespace llf {
namespace fs = std::filesystem;
namespace {

constexpr int kSlaveDepth = 8;

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A component like "usb2" is a USB root hub: everything below it hangs off a USB bus.
bool IsUnderUsbBus(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    if (s.size() > 3 && s.compare(0, 3, "usb") == 0 && AllDigits(std::string_view(s).substr(3))) {
      return true;
    }
  }
  return false;
}

// "sdb2" -> "sdb"; stacked devices (dm, md) are followed through their slaves.
void AddDisksOf(const SystemRoots& roots, const std::string& name, std::set<std::string>& disks,
                int depth) {
  if (name.empty() || depth > kSlaveDepth) return;
  if (name.compare(0, 2, "sd") == 0) {
    const size_t end = name.find_first_of("0123456789");
    disks.insert(name.substr(0, end));
    return;
  }
  for (const std::string& slave : ListDirectory(roots.sys / "class" / "block" / name / "slaves")) {
    AddDisksOf(roots, slave, disks, depth + 1);
  }
}

void AddDisksOfNumber(const SystemRoots& roots, const std::string& number,
                      std::set<std::string>& disks) {
  if (auto node = Resolve(roots.sys / "dev" / "block" / number)) {
    AddDisksOf(roots, node->filename().string(), disks, 0);
  }
}

// Keeps only characters that cannot change how the path is split ('#', '&', '\').
std::string PathField(const std::string& text, size_t maxLength) {
  std::string out;
  for (char c : text.substr(0, maxLength)) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    out.push_back(plain ? c : '_');
  }
  return out;
}

}  // namespace

std::optional<std::set<std::string>> RootDisks(const SystemRoots& roots) {
  const auto mounts = ReadMountInfo(roots.proc / "self" / "mountinfo");
  if (!mounts) return std::nullopt;
  std::set<std::string> disks;
  bool rootSeen = false;
  for (const MountEntry& m : *mounts) {
    if (m.mountPoint != "/") continue;
    rootSeen = true;
    AddDisksOfNumber(roots, m.device, disks);
    AddDisksOf(roots, BlockNameOfSource(roots, m.source), disks, 0);
  }
  if (!rootSeen) {
    // In a chroot "/" need not be a mount point of its own: ask the file system instead.
    struct stat st {};
    if (::stat("/", &st) == 0) {
      AddDisksOfNumber(roots, std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
                       disks);
    }
  }
  return disks;
}

std::optional<UsbDisk> FindUsbDisk(const SystemRoots& roots, char letter,
                                   const std::set<std::string>& rootDisks) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  if (lower < 'a' || lower > 'z') return std::nullopt;
  UsbDisk disk;
  disk.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(lower)));
  disk.name = std::string("sd") + lower;
  if (rootDisks.count(disk.name) != 0) return std::nullopt;

  const fs::path blockDir = roots.sys / "block" / disk.name;
  const auto sysRoot = Resolve(roots.sys);
  const auto device = Resolve(blockDir / "device");
  if (!sysRoot || !device) return std::nullopt;
  const fs::path relative = device->lexically_relative(*sysRoot);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  if (!IsUnderUsbBus(relative)) return std::nullopt;

  for (const std::string& name : ListDirectory(blockDir / "device" / "scsi_generic")) {
    if (name.size() > 2 && name.compare(0, 2, "sg") == 0 &&
        AllDigits(std::string_view(name).substr(2))) {
      disk.sgName = name;
      break;
    }
  }
  disk.vendor = ReadFirstLine(blockDir / "device" / "vendor").value_or("");
  disk.model = ReadFirstLine(blockDir / "device" / "model").value_or("");
  disk.revision = ReadFirstLine(blockDir / "device" / "rev").value_or("");
  // The serial number belongs to the USB device, a few levels above the SCSI device.
  for (fs::path dir = device->parent_path(); dir != *sysRoot && dir.has_relative_path();
       dir = dir.parent_path()) {
    if (PathExists(dir / "idVendor")) {
      disk.serial = ReadFirstLine(dir / "serial").value_or("");
      break;
    }
  }
  return disk;
}

uint32_t UsbDiskMask(const SystemRoots& roots, const std::set<std::string>& rootDisks) {
  uint32_t mask = 0;
  for (const std::string& name : ListDirectory(roots.sys / "block")) {
    if (name.size() != 3 || name.compare(0, 2, "sd") != 0) continue;
    if (name[2] < 'a' || name[2] > 'z') continue;
    if (FindUsbDisk(roots, name[2], rootDisks)) mask |= 1u << (name[2] - 'a');
  }
  return mask;
}

std::vector<uint8_t> MountedDevicePath(const UsbDisk& disk) {
  const std::string serial = disk.serial.empty() ? disk.name : disk.serial;
  const std::string path = "_??_USBSTOR#Disk&Ven_" + PathField(disk.vendor, 8) + "&Prod_" +
                           PathField(disk.model, 16) + "&Rev_" + PathField(disk.revision, 4) +
                           "#" + PathField(serial, 64) + "&0#";
  std::vector<uint8_t> bytes;
  bytes.reserve(path.size() * 2);
  for (char c : path) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

}  // namespace llf
