// A USB disk's sysfs attributes (vendor, model, revision, serial) from the input: the disk is
// still found, with its own port and sg node, whatever the attributes hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_tree.h"
#include "platform/linux/usb_disks.h"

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
  if (disk->sgName != "sg1" || disk->port != "1-1") std::abort();
  return 0;
}
