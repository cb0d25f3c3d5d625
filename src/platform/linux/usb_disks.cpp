/*
 * Finds the USB disks by reading sysfs alone. ListUsbDisks resolves the sysfs root once, picks the
 * sd names under block and hands each to ReadUsbDisk, which returns a filled record or nothing, so
 * a disk that vanishes midway is left out without ending the listing. Nothing is kept between
 * calls.
 */
#include "platform/linux/usb_disks.h"

#include <algorithm>

#include "platform/linux/sysfs_files.h"

namespace llf {
namespace fs = std::filesystem;
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllLetters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A component like "usb2" is a USB root hub: everything below it hangs off a USB bus.
bool IsUnderUsbBus(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    // "usb2" passes; a bare "usb" fails on its length and "usbmon" on its letters.
    if (s.size() > 3 && s.compare(0, 3, "usb") == 0 && AllDigits(std::string_view(s).substr(3))) {
      return true;
    }
  }
  return false;
}

std::optional<UsbDisk> ReadUsbDisk(const SystemRoots& roots, const fs::path& sysRoot,
                                   const std::string& name) {
  UsbDisk disk;
  disk.name = name;
  const fs::path blockDir = roots.sys / "block" / name;
  const auto device = Resolve(blockDir / "device");
  if (!device) return std::nullopt;
  // Both paths have their links resolved, so a device inside the tree gives a path without a
  // leading "..".
  const fs::path relative = device->lexically_relative(sysRoot);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  if (!IsUnderUsbBus(relative)) return std::nullopt;
  disk.instance = device->string();
  // The SCSI device is named host:channel:target:lun.
  const std::string address = device->filename().string();
  // "6:0:0:1" gives "1". Without a colon, npos + 1 wraps to 0 and the whole name is kept.
  disk.lun = address.substr(address.rfind(':') + 1);

  for (const std::string& sg : ListDirectory(blockDir / "device" / "scsi_generic")) {
    if (sg.size() > 2 && sg.compare(0, 2, "sg") == 0 && AllDigits(std::string_view(sg).substr(2))) {
      disk.sgName = sg;
      break;
    }
  }
  disk.vendor = ReadFirstLine(blockDir / "device" / "vendor").value_or("");
  disk.model = ReadFirstLine(blockDir / "device" / "model").value_or("");
  disk.revision = ReadFirstLine(blockDir / "device" / "rev").value_or("");
  // The port and the serial number belong to the USB device, a few levels above.
  for (fs::path dir = device->parent_path(); dir != sysRoot && dir.has_relative_path();
       dir = dir.parent_path()) {
    // The nearest ancestor with idVendor wins. Hubs further up have one too, so climbing on past
    // the first match would record a hub's port. A device without a serial file keeps an empty
    // serial and is then matched by port and unit only.
    if (PathExists(dir / "idVendor")) {
      disk.port = dir.filename().string();
      disk.serial = ReadFirstLine(dir / "serial").value_or("");
      break;
    }
  }
  // Without its USB device the disk cannot be told from another one.
  if (disk.port.empty()) return std::nullopt;
  return disk;
}

}  // namespace

std::string UsbDisk::Description() const {
  std::string text;
  for (const std::string* part : {&vendor, &model}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  if (!serial.empty()) text += (text.empty() ? "serial " : ", serial ") + serial;
  return text;
}

std::vector<UsbDisk> ListUsbDisks(const SystemRoots& roots) {
  std::vector<UsbDisk> disks;
  const auto sysRoot = Resolve(roots.sys);
  if (!sysRoot) return disks;
  for (const std::string& name : ListDirectory(roots.sys / "block")) {
    if (name.size() < 3 || name.compare(0, 2, "sd") != 0) continue;
    // Partitions such as "sdb1" drop out here, while "sdaa" stays.
    if (!AllLetters(std::string_view(name).substr(2))) continue;
    if (auto disk = ReadUsbDisk(roots, *sysRoot, name)) disks.push_back(std::move(*disk));
  }
  return disks;
}

}  // namespace llf
