#pragma once
// A fake Linux machine for the Linux platform: a sysfs, /dev and /proc tree in a scratch
// directory, with the calls that would reach a real disk replaced. Nothing touches a real disk.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "support/temp_dir.h"

namespace llf::test {
namespace fs = std::filesystem;

inline void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

inline void Link(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(target, link);
}

struct DiskSetup {
  std::string name;  // "sdb"
  bool usb = true;
  std::string number;                                           // "8:16"
  std::string sg;                                               // "sg2" or empty
  std::string serial;                                           // of the USB device, may be empty
  std::vector<std::pair<std::string, std::string>> partitions;  // name, number
};

// sysfs shaped as the kernel lays it out: /sys/block/sdX and /sys/dev/block/M:m are links
// into /sys/devices, where a USB disk hangs below a usbN root hub. Every disk added gets a new
// SCSI host, as a plug-in does.
class FakeMachine {
 public:
  FakeMachine() {
    fs::create_directories(roots_.sys / "block");
    fs::create_directories(roots_.dev);
    SetMounts({"27 1 253:0 / / rw,relatime - ext4 /dev/vda rw"});
  }

  const SystemRoots& roots() const { return roots_; }

  // `port` is the USB port path, "2-<n>" with a fresh n when empty; `lun` the logical unit.
  fs::path AddDisk(const DiskSetup& d, const std::string& usbPort = "",
                   const std::string& lun = "0") {
    const std::string k = std::to_string(++count_);
    const std::string port = usbPort.empty() ? "2-" + k : usbPort;
    const fs::path parent =
        d.usb ? roots_.sys / "devices/pci0000:00/0000:00:14.0/usb2" / port / (port + ":1.0")
              : roots_.sys / "devices/pci0000:00/0000:00:1f.2" / ("ata" + k);
    if (d.usb) {
      WriteFile(parent.parent_path() / "idVendor", "abcd");
      if (!d.serial.empty()) WriteFile(parent.parent_path() / "serial", d.serial);
    }
    const fs::path scsi = parent / ("host" + k) / ("target" + k + ":0:0") / (k + ":0:0:" + lun);
    WriteFile(scsi / "vendor", "KDR     ");
    WriteFile(scsi / "model", "Flash Disk      ");
    WriteFile(scsi / "rev", "1.00");
    if (!d.sg.empty()) {
      fs::create_directories(scsi / "scsi_generic" / d.sg);
      WriteFile(roots_.dev / d.sg, "");
    }
    const fs::path block = scsi / "block" / d.name;
    WriteFile(block / "dev", d.number);
    Link(scsi, block / "device");
    AddBlockLinks(d.name, d.number, block);
    for (const auto& [part, number] : d.partitions) {
      WriteFile(block / part / "dev", number);
      WriteFile(block / part / "partition", "1");
      AddBlockLinks(part, number, block / part);
    }
    Link(block, roots_.sys / "block" / d.name);
    return block;
  }

  // Unplugs a disk: its SCSI device and every link to it go. The USB device stays.
  void RemoveDisk(const std::string& name) {
    const fs::path block = fs::canonical(roots_.sys / "block" / name);
    for (const fs::path& dir : {roots_.sys / "class" / "block", roots_.sys / "dev" / "block"}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        const fs::path target = fs::canonical(entry.path(), ec);
        if (ec || target == block || target.parent_path() == block) fs::remove(entry.path());
      }
    }
    fs::remove(roots_.sys / "block" / name);
    fs::remove_all(block.parent_path().parent_path());  // the SCSI device
  }

  // A device-mapper device stacked on `slave` (a partition name).
  void AddMapper(const std::string& name, const std::string& number, const fs::path& slaveDir,
                 const std::string& slave, const std::string& alias) {
    const fs::path dir = roots_.sys / "devices/virtual/block" / name;
    WriteFile(dir / "dev", number);
    WriteFile(dir / "dm" / "name", alias);
    fs::create_directories(dir / "slaves" / slave);
    fs::create_directories(slaveDir / "holders" / name);
    AddBlockLinks(name, number, dir);
    Link(dir, roots_.sys / "block" / name);
    fs::create_directories(roots_.dev / "mapper");
    fs::create_symlink("../" + name, roots_.dev / "mapper" / alias);
  }

  // A loop device over a file or a device node.
  void AddLoop(const std::string& name, const std::string& number, const std::string& backing) {
    const fs::path dir = roots_.sys / "devices/virtual/block" / name;
    WriteFile(dir / "dev", number);
    WriteFile(dir / "loop" / "backing_file", backing);
    AddBlockLinks(name, number, dir);
    Link(dir, roots_.sys / "block" / name);
  }

  void SetMounts(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    fs::create_directories(roots_.proc / "self");
    std::ofstream(roots_.proc / "self" / "mountinfo") << text;
  }
  void RemoveMounts() { fs::remove(roots_.proc / "self" / "mountinfo"); }

  // Lines of /proc/swaps below its title line.
  void SetSwaps(const std::vector<std::string>& lines) {
    std::string text = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    for (const auto& line : lines) text += line + "\n";
    std::ofstream(roots_.proc / "swaps") << text;
  }

  std::string Dev(const std::string& name) const { return (roots_.dev / name).string(); }

 private:
  void AddBlockLinks(const std::string& name, const std::string& number, const fs::path& dir) {
    WriteFile(roots_.dev / name, "");
    Link(dir, roots_.sys / "dev" / "block" / number);
    Link(dir, roots_.sys / "class" / "block" / name);
  }

  TempDir temp_;
  SystemRoots roots_{temp_ / "sys", temp_ / "dev", temp_ / "proc"};
  int count_ = 0;
};

// Records every open and unmount; the opens are real, on the fake tree's plain files. An
// exclusive open is refused the way the kernel refuses it while something holds the disk.
struct CallLog {
  struct Open {
    std::string path;
    int flags;
    int fd;
  };
  std::vector<Open> opens;
  std::vector<std::string> unmounts;
  std::map<std::string, int> refuse;           // path -> errno, any open
  std::map<std::string, int> refuseExclusive;  // path -> errno, O_EXCL opens only
  std::function<int(int, unsigned long, void*)> ioctl = [](int, unsigned long, void*) { return 0; };
  std::function<int(const std::string&)> unmount = [](const std::string&) { return 0; };
  // The platform's clock: a pause moves it on at once, so no test waits out a pause the
  // program makes (the result's 4.5 s, the partition table's re-read retries).
  std::atomic<uint64_t> nowMs{0};
  std::atomic<uint64_t> sleptMs{0};

  LinuxOptions Options(const FakeMachine& m, std::ostream& err) {
    LinuxOptions o;
    o.roots = m.roots();
    // Drive locks beside the fake tree: never the real /run/lock, which tests running side
    // by side would meet in.
    o.lockDir = m.roots().dev.parent_path() / "lock";
    fs::create_directories(o.lockDir);
    o.errorStream = &err;
    o.open = [this](const std::string& path, int flags) {
      const int* refused = nullptr;
      if (auto it = refuse.find(path); it != refuse.end()) refused = &it->second;
      if (auto it = refuseExclusive.find(path); (flags & O_EXCL) && it != refuseExclusive.end()) {
        refused = &it->second;
      }
      if (refused != nullptr) {
        errno = *refused;
        return -1;
      }
      const int fd = ::open(path.c_str(), flags);
      opens.push_back({path, flags, fd});
      return fd;
    };
    // Permission as the opens have it: a node refused to any open is refused here too.
    o.access = [this](const std::string& path, int) {
      if (auto it = refuse.find(path); it != refuse.end()) {
        errno = it->second;
        return -1;
      }
      return 0;
    };
    o.ioctl = [this](int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); };
    o.sleep = [this](std::chrono::milliseconds duration) {
      const auto ms = static_cast<uint64_t>(duration.count());
      sleptMs += ms;
      nowMs += ms;
      std::this_thread::yield();  // a polling thread lets the one it waits for run
    };
    o.clock = [this] { return std::chrono::milliseconds{nowMs.load()}; };
    o.unmount = [this](const std::string& mountPoint) {
      unmounts.push_back(mountPoint);
      return unmount(mountPoint);
    };
    return o;
  }

  // Exclusive opens of `path` that were granted.
  size_t ExclusiveOpens(const std::string& path) const {
    size_t n = 0;
    for (const Open& o : opens) n += (o.path == path && (o.flags & O_EXCL)) ? 1 : 0;
    return n;
  }
};

}  // namespace llf::test
