#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "common/ascii_text.h"
#include "common/bytes.h"
#include "platform/linux/errno_codes.h"
#include "platform/linux/mount_info.h"
#include "platform/linux/sg_pass_through.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/usb_disks.h"
#include "platform/pass_through_block.h"

namespace llf {
namespace {

constexpr std::string_view kPermissionHint =
    ": permission denied (vendor commands need root or CAP_SYS_RAWIO)";
constexpr int kRereadAttempts = 5;
constexpr auto kRereadPause = std::chrono::milliseconds(200);
constexpr uint32_t kRemovalTimeoutSeconds = 10;
constexpr uint32_t kEjectTimeoutSeconds = 30;
constexpr uint8_t kSenseKeyNotReady = 2;
constexpr uint8_t kSenseKeyIllegalRequest = 5;

// The letter of a name shaped "<prefix>X<suffix>" ("\\.\E:", "E:\", "\DosDevices\E:").
std::optional<char> LetterOf(std::string_view name, std::string_view prefix,
                             std::string_view suffix) {
  if (name.size() != prefix.size() + 1 + suffix.size()) return std::nullopt;
  if (!EqualsIgnoringCase(name.substr(0, prefix.size()), prefix) ||
      name.substr(prefix.size() + 1) != suffix) {
    return std::nullopt;
  }
  const unsigned char c = static_cast<unsigned char>(name[prefix.size()]);
  if (!std::isalpha(c)) return std::nullopt;
  return static_cast<char>(std::toupper(c));
}

ControlResult Failure(uint32_t error) {
  ControlResult r;
  r.ok = false;
  r.error = error;
  return r;
}

ControlResult Success() {
  ControlResult r;
  r.ok = true;
  return r;
}

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(Ui& ui, const LinuxOptions& options)
      : ui_(ui),
        roots_(options.roots),
        trace_(options.trace),
        err_(options.errorStream != nullptr ? *options.errorStream : std::cerr),
        ioctl_(options.ioctl),
        open_(options.open),
        unmount_(options.unmount) {
    if (!ioctl_) {
      ioctl_ = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
    }
    if (!open_) {
      open_ = [](const std::string& path, int flags) { return ::open(path.c_str(), flags); };
    }
    if (!unmount_) {
      unmount_ = [](const std::string& mountPoint) { return ::umount2(mountPoint.c_str(), 0); };
    }
  }

  // --- system
  SystemFamily Family() const override { return SystemFamily::Linux; }
  uint32_t VersionWord() const override { return 0; }
  ModuleHandle LoadModule(std::string_view) override { return 0; }
  bool HasExport(ModuleHandle, std::string_view) override { return false; }
  void FreeModule(ModuleHandle) override {}

  // --- drives and volumes
  uint32_t LogicalDriveMask() override {
    const auto rootDisks = CurrentRootDisks();
    return rootDisks ? UsbDiskMask(roots_, *rootDisks) : 0;
  }

  bool MountedDevicesReadable() override { return true; }

  std::optional<std::vector<uint8_t>> MountedDevice(const std::string& valueName,
                                                    size_t maxBytes) override {
    const auto letter = LetterOf(valueName, "\\DosDevices\\", ":");
    if (!letter) return std::nullopt;
    const auto disk = DiskOf(*letter);
    if (!disk) return std::nullopt;
    std::vector<uint8_t> value = MountedDevicePath(*disk);
    // Like a registry value that does not fit the caller's buffer: not readable.
    if (value.size() > maxBytes) return std::nullopt;
    return value;
  }

  uint32_t DriveType(const std::string& root) override {
    const auto letter = LetterOf(root, "", ":\\");
    return letter && DiskOf(*letter) ? sys::kDriveRemovable : sys::kDriveNoRootDir;
  }

  Handle OpenVolume(const std::string& deviceName, uint32_t access, uint32_t /*share*/,
                    uint32_t /*disposition*/, uint32_t /*flagsAndAttributes*/) override {
    const auto letter = LetterOf(deviceName, "\\\\.\\", ":");
    if (!letter) return kInvalidHandle;
    const auto disk = DiskOf(*letter);
    if (!disk) return kInvalidHandle;
    const bool write =
        (access & (sys::kGenericWrite | sys::kGenericAll | sys::kMaximumAllowed)) != 0;
    const int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    const std::string diskNode = DiskNode(disk->name);

    // The disk's SCSI generic node passes vendor commands that the block node filters out.
    std::string refused;
    UniqueFd fd;
    std::string node;
    if (!disk->sgName.empty()) {
      node = (roots_.dev / disk->sgName).string();
      fd = OpenNode(node, flags, refused);
    }
    if (!fd.valid()) {
      node = diskNode;
      fd = OpenNode(node, flags, refused);
    }
    if (!fd.valid()) {
      if (!refused.empty()) {
        WarnOnce(disk->name, "llformat: cannot open " + refused + " for " + diskNode +
                                 std::string(kPermissionHint) + "\n");
      }
      return kInvalidHandle;
    }
    Trace("linux: " + std::string(1, *letter) + ": opened " + node + " for " + diskNode);

    std::lock_guard<std::mutex> lock(mutex_);
    const Handle handle = nextHandle_++;
    OpenDisk& entry = handles_[handle];
    entry.fd = std::move(fd);
    entry.disk = disk->name;
    entry.node = node;
    return handle;
  }

  void CloseVolume(Handle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(handle);
  }

  ControlResult DeviceControl(Handle handle, uint32_t code, std::span<uint8_t> block,
                              uint32_t inLength, uint32_t outLength,
                              std::span<uint8_t> direct) override {
    OpenDisk* disk = Lookup(handle);
    if (disk == nullptr) return Failure(sys::kErrorInvalidHandle);
    switch (code) {
      case sys::kIoctlScsiPassThrough:
      case sys::kIoctlScsiPassThroughDirect: {
        const PassThroughOutcome out =
            SendPassThrough(disk->fd.get(), code, block, inLength, outLength, direct, ioctl_);
        NoteRefusedCommand(*disk, out.ioctlErrno);
        return out.result;
      }
      case sys::kFsctlLockVolume:
        return Lock(*disk);
      case sys::kFsctlDismountVolume:
        return Dismount(*disk);
      case sys::kFsctlUnlockVolume:
        if (!disk->exclusive.valid()) return Failure(sys::kErrorGenFailure);
        disk->exclusive.Reset();
        return Success();
      case sys::kIoctlStorageMediaRemoval: {
        // One input byte: non-zero keeps the medium in, zero lets it go.
        if (inLength < 1 || block.empty()) return Failure(sys::kErrorInvalidParameter);
        const uint8_t prevent = block[0] != 0 ? 1 : 0;
        const ControlResult r =
            SendUnitCommand(*disk, {0x1E, 0, 0, 0, prevent, 0}, kRemovalTimeoutSeconds);
        // A unit without a medium lock rejects the command (many flash drives do); the
        // kernel's own sd driver takes that as "nothing locks the medium". Letting the medium
        // go is then already true; keeping it in is not.
        if (!r.ok && r.error == sys::kErrorInvalidFunction && prevent == 0) return Success();
        return r;
      }
      case sys::kIoctlStorageEjectMedia:
        // START STOP UNIT with LoEj set and Start clear.
        return SendUnitCommand(*disk, {0x1B, 0, 0, 0, 0x02, 0}, kEjectTimeoutSeconds);
      default:
        return Failure(sys::kErrorInvalidParameter);
    }
  }

  void VolumesRewritten(char letter) override {
    const auto disk = DiskOf(letter);
    if (!disk) return;
    const std::string node = DiskNode(disk->name);
    UniqueFd fd(open_(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      const int err = errno;
      Error("llformat: cannot open " + node + " to re-read its partition table: " +
            std::strerror(err) + "\n");
      return;
    }
    // Holding the disk's BSD lock keeps udev from probing it while the table changes.
    for (int attempt = 1; ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
      if (attempt >= kRereadAttempts) break;
      std::this_thread::sleep_for(kRereadPause);
    }
    int err = 0;
    for (int attempt = 1;; ++attempt) {
      if (ioctl_(fd.get(), BLKRRPART, nullptr) == 0) {
        Trace("linux: " + node + ": partition table re-read");
        return;
      }
      err = errno;
      if (err != EBUSY || attempt >= kRereadAttempts) break;
      std::this_thread::sleep_for(kRereadPause);
    }
    Error("llformat: the kernel could not re-read the partition table of " + node + ": " +
          std::strerror(err) + "; unplug and replug the drive before using it\n");
  }

  // --- time
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  uint64_t TickCountMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  int64_t TimeSeconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // --- the C run-time generator, so serial numbers follow the same sequence everywhere
  void SeedRandom(uint32_t seed) override { randomState_ = seed; }
  int Random() override {
    randomState_ = randomState_ * 214013u + 2531011u;
    return static_cast<int>((randomState_ >> 16) & 0x7FFF);
  }

  // --- processes: the helper process the core ends on Windows has no Linux counterpart, and
  // we never end processes of a real Linux machine.
  std::vector<ProcessEntry> ListProcesses() override { return {}; }
  bool TerminateProcess(uint32_t) override { return false; }

  // --- output channels
  Ui& ui() override { return ui_; }
  void StdErr(const std::string& text) override { Error(text); }
  void DebugOutput(const std::string& text) override { Trace(text); }
  void TraceOut(const std::string& text) override { Trace(text); }

 private:
  struct OpenDisk {
    UniqueFd fd;         // the node SCSI commands go through
    UniqueFd exclusive;  // exclusive open of the whole disk while locked
    std::string disk;    // "sdb"
    std::string node;    // path of `fd`
  };

  std::string DiskNode(const std::string& name) const { return (roots_.dev / name).string(); }

  std::optional<std::set<std::string>> CurrentRootDisks() {
    auto disks = RootDisks(roots_);
    if (!disks) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!mountTableWarned_) {
        mountTableWarned_ = true;
        WriteLocked("llformat: cannot read " + (roots_.proc / "self" / "mountinfo").string() +
                    "; no drive is offered, since the disk holding / cannot be told apart\n");
      }
    }
    return disks;
  }

  // Looked up afresh at every call: drives are unplugged and replugged during a format.
  std::optional<UsbDisk> DiskOf(char letter) {
    const auto rootDisks = CurrentRootDisks();
    if (!rootDisks) return std::nullopt;
    return FindUsbDisk(roots_, letter, *rootDisks);
  }

  UniqueFd OpenNode(const std::string& node, int flags, std::string& refused) {
    UniqueFd fd(open_(node, flags));
    if (!fd.valid() && IsPermissionErrno(errno) && refused.empty()) refused = node;
    return fd;
  }

  OpenDisk* Lookup(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
  }

  void NoteRefusedCommand(const OpenDisk& disk, int err) {
    if (!IsPermissionErrno(err)) return;
    WarnOnce(disk.disk, "llformat: " + disk.node + " for " + DiskNode(disk.disk) +
                            " refused a SCSI command" + std::string(kPermissionHint) + "\n");
  }

  ControlResult SendUnitCommand(OpenDisk& disk, std::array<uint8_t, 6> cdb, uint32_t timeout) {
    std::array<uint8_t, ptb::kDirectBlockSize> block{};
    PutLe16(block, ptb::kLength, static_cast<uint16_t>(ptb::kHeaderLength));
    block[ptb::kCdbLength] = static_cast<uint8_t>(cdb.size());
    block[ptb::kSenseInfoLength] = static_cast<uint8_t>(ptb::kSenseLength);
    block[ptb::kDataIn] = ptb::kDataNone;
    PutLe32(block, ptb::kTimeOutValue, timeout);
    PutLe32(block, ptb::kSenseInfoOffset, static_cast<uint32_t>(ptb::kSenseOffset));
    std::copy(cdb.begin(), cdb.end(), block.begin() + ptb::kCdb);
    const PassThroughOutcome out =
        SendPassThrough(disk.fd.get(), sys::kIoctlScsiPassThroughDirect, block,
                        static_cast<uint32_t>(block.size()), static_cast<uint32_t>(block.size()),
                        {}, ioctl_);
    NoteRefusedCommand(disk, out.ioctlErrno);
    if (!out.result.ok) return out.result;
    if (block[ptb::kScsiStatus] == 0) return Success();
    const uint8_t senseKey = block[ptb::kSenseOffset + 2] & 0x0F;
    if (senseKey == kSenseKeyIllegalRequest) return Failure(sys::kErrorInvalidFunction);
    return Failure(senseKey == kSenseKeyNotReady ? sys::kErrorNotReady : sys::kErrorIoDevice);
  }

  ControlResult Lock(OpenDisk& disk) {
    if (disk.exclusive.valid()) return Success();
    const auto mounts = ReadMountInfo(roots_.proc / "self" / "mountinfo");
    if (!mounts) return Failure(sys::kErrorGenFailure);
    // A mounted partition is in use: the lock fails, as it does for a volume with open files.
    if (!MountsOnDisk(roots_, *mounts, NodesOfDisk(roots_, disk.disk)).empty()) {
      return Failure(SystemErrorFromErrno(EBUSY));
    }
    return TakeExclusive(disk);
  }

  ControlResult TakeExclusive(OpenDisk& disk) {
    UniqueFd fd(open_(DiskNode(disk.disk), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return Failure(SystemErrorFromErrno(errno));
    disk.exclusive = std::move(fd);
    return Success();
  }

  ControlResult Dismount(OpenDisk& disk) {
    const auto mounts = ReadMountInfo(roots_.proc / "self" / "mountinfo");
    if (!mounts) return Failure(sys::kErrorGenFailure);
    const std::vector<MountEntry> on = MountsOnDisk(roots_, *mounts, NodesOfDisk(roots_, disk.disk));
    uint32_t error = 0;
    // Last mounted first, so that nested mounts come off before their parents.
    for (auto it = on.rbegin(); it != on.rend(); ++it) {
      if (unmount_(it->mountPoint) != 0) {
        const int err = errno;
        if (error == 0) error = SystemErrorFromErrno(err);
        Trace("linux: cannot unmount " + it->mountPoint + ": " + std::strerror(err));
      } else {
        Trace("linux: unmounted " + it->mountPoint);
      }
    }
    if (error != 0) return Failure(error);
    // Nothing may mount the disk again behind our back until it is unlocked; when that claim
    // cannot be had the dismount itself still succeeded.
    if (!disk.exclusive.valid()) TakeExclusive(disk);
    return Success();
  }

  void WarnOnce(const std::string& disk, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!warned_.insert(disk).second) return;
    WriteLocked(line);
  }

  // The program's standard-error lines are not all ended; end them so that the terminal's
  // next output starts on a line of its own.
  void Error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(text.empty() || text.back() != '\n' ? text + "\n" : text);
  }

  void Trace(const std::string& text) {
    if (!trace_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(text.empty() || text.back() != '\n' ? text + "\n" : text);
  }

  void WriteLocked(const std::string& text) { err_ << text << std::flush; }

  Ui& ui_;
  const SystemRoots roots_;
  const bool trace_;
  std::ostream& err_;
  IoctlCall ioctl_;
  OpenCall open_;
  UnmountCall unmount_;

  std::mutex mutex_;
  std::map<Handle, OpenDisk> handles_;
  Handle nextHandle_ = 1;
  std::set<std::string> warned_;
  bool mountTableWarned_ = false;
  uint32_t randomState_ = 1;
};

}  // namespace

std::unique_ptr<Platform> MakeLinuxPlatform(Ui& ui, const LinuxOptions& options) {
  return std::make_unique<LinuxPlatform>(ui, options);
}

}  // namespace llf
