// A USB disk's sysfs attributes (vendor, model, revision, serial) from the input: the disk is
// still found, and the device path made of them keeps its shape, so the scan's name filter
// takes it and no attribute can add a field.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_tree.h"
#include "platform/linux/usb_disks.h"
#include "platform/windows/mount_paths.h"

namespace {

const llf::SystemRoots& Roots() {
  static const llf::SystemRoots roots = [] {
    namespace fs = std::filesystem;
    const fs::path root = llf::fuzz::ScratchRoot();
    llf::SystemRoots r{root / "sys", root / "dev", root / "proc"};
    const fs::path usb = r.sys / "devices" / "pci0000:00" / "usb1" / "1-1";
    const fs::path scsi = usb / "1-1:1.0" / "host0" / "target0:0:0" / "0:0:0:0";
    llf::fuzz::WriteFile(usb / "idVendor", "0781\n");
    llf::fuzz::WriteFile(scsi / "scsi_generic" / "sg1" / "dev", "21:1\n");
    fs::create_directories(r.sys / "block" / "sdb");
    fs::create_symlink(scsi, r.sys / "block" / "sdb" / "device");
    return r;
  }();
  return roots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  FuzzedDataProvider input(data, size);
  const llf::SystemRoots& roots = Roots();
  const fs::path scsi = fs::read_symlink(roots.sys / "block" / "sdb" / "device");
  for (const char* name : {"vendor", "model", "rev"}) {
    llf::fuzz::WriteFile(scsi / name, input.ConsumeRandomLengthString(256));
  }
  llf::fuzz::WriteFile(scsi.parent_path().parent_path().parent_path().parent_path() / "serial",
                       input.ConsumeRemainingBytesAsString());

  const std::vector<llf::UsbDisk> disks = llf::ListUsbDisks(roots);
  const auto disk = std::find_if(disks.begin(), disks.end(),
                                 [](const llf::UsbDisk& d) { return d.name == "sdb"; });
  if (disk == disks.end()) std::abort();  // the attributes must never hide the disk
  const std::vector<uint8_t> value = llf::MountedDevicePath(*disk);
  std::string path;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    if (value[i + 1] != 0 || value[i] == 0 || value[i] >= 0x80) std::abort();
    path.push_back(static_cast<char>(value[i]));
  }
  if (!llf::IsRemovableMountPath(path)) std::abort();
  if (std::count(path.begin(), path.end(), '#') != 3 || std::count(path.begin(), path.end(), '&') != 4 ||
      path.find('\\') != std::string::npos) {
    std::abort();
  }
  return 0;
}
