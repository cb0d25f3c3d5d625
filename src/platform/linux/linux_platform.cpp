#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/ascii_text.h"
#include "common/run_lock.h"
#include "platform/linux/command_effect.h"
#include "platform/linux/disk_usage.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/drive_reports.h"
#include "platform/linux/errno_codes.h"
#include "platform/linux/mount_info.h"
#include "platform/linux/sg_command.h"
#include "platform/linux/sysfs_files.h"
#include "common/unique_fd.h"
#include "platform/linux/usb_disks.h"
#include "platform/file_claim.h"

namespace llf {
namespace {
namespace fs = std::filesystem;

constexpr int kRereadAttempts = 5;
constexpr std::chrono::milliseconds kRereadPause{200};
// A stick drops off the bus right after the restart's status and enumerates again: its old
// disk may still answer for a moment, then be gone.
constexpr std::chrono::milliseconds kRestartSettle{3000};
constexpr std::chrono::seconds kRemovalTimeLimit{10};
constexpr std::chrono::seconds kEjectTimeLimit{30};
constexpr uint8_t kSenseKeyNotReady = 2;
constexpr uint8_t kSenseKeyIllegalRequest = 5;
constexpr uint8_t kOpcodePreventAllow = 0x1E;
constexpr uint8_t kOpcodeStartStopUnit = 0x1B;

// The letter as the disks are lettered ('A'..'Z'), from either case; nothing else names one.
std::optional<char> DriveLetterOf(char letter) {
  const auto c = static_cast<unsigned char>(letter);
  if (c >= 0x80 || !std::isalpha(c)) return std::nullopt;
  return static_cast<char>(std::toupper(c));
}

// What gives a user the format of this disk. The SCSI generic node passes any command to
// whoever may open it for reading and writing; the block node only passes commands outside
// its filter to CAP_SYS_RAWIO. Either way the whole disk /dev/sdX is opened exclusively
// while the drive changes, so it must be open to the user as well.
std::string AccessFix(const UsbDisk& disk) {
  const std::string whole = "/dev/" + disk.name;
  if (!disk.sgName.empty()) {
    return "run as root or with read-write access to /dev/" + disk.sgName + " and " + whole +
           " (or to " + whole + " alone with CAP_SYS_RAWIO)";
  }
  return "run as root or with read-write access to " + whole + " and CAP_SYS_RAWIO (" + whole +
         " has no /dev/sgN node; with the sg module loaded, read-write access to that node "
         "and " +
         whole + " serves instead)";
}

// The device number of the root file system when the mount table has no "/" of its own, as
// in a chroot; empty otherwise.
std::string RootFallbackNumber(const std::vector<MountEntry>& mounts) {
  for (const MountEntry& m : mounts) {
    if (m.mountPoint == "/") return {};
  }
  struct stat st {};
  if (::stat("/", &st) != 0) return {};
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// Why a disk is not offered, from what uses it; nullopt when nothing in its way.
std::optional<std::string> PassOverReason(const std::vector<DiskUse>& uses) {
  for (const DiskUse& use : uses) {
    if (use.system) return "system disk: " + use.text;
  }
  for (const DiskUse& use : uses) {
    if (use.stacked) return "in use: " + use.text;
  }
  return std::nullopt;
}

// "llformat-<port>-<serial>.lock", every byte of the two that is not a letter, digit, '.' or
// '-' written as "_XX" (a serial number is the device's own text).
std::string DriveLockName(const UsbDisk& disk) {
  auto escaped = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z') || c == '.' || c == '-';
      if (keep) {
        out.push_back(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto b = static_cast<unsigned char>(c);
        out += {'_', kHex[b >> 4], kHex[b & 15]};
      }
    }
    return out;
  };
  return "llformat-" + escaped(disk.port) + "-" + escaped(disk.serial) + ".lock";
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
        access_(options.access),
        unmount_(options.unmount),
        sleep_(options.sleep),
        clock_(options.clock),
        driveChoice_(options.drive),
        lockDir_(options.lockDir),
        recordsDir_(options.recordsDir),
        reports_([this](const std::string& line) { TraceLocked(line); }) {
    if (!ioctl_) {
      ioctl_ = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
    }
    if (!open_) {
      open_ = [](const std::string& path, int flags) { return ::open(path.c_str(), flags); };
    }
    if (!access_) {
      // The ids and capabilities the opens will run with.
      access_ = [](const std::string& path, int mode) {
        return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS);
      };
    }
    if (!sleep_) {
      sleep_ = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    }
    if (!clock_) {
      clock_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
      };
    }
    if (!unmount_) {
      // Never lazily: a file system that is still in use must make the unmount fail.
      unmount_ = [](const std::string& mountPoint) { return ::umount2(mountPoint.c_str(), 0); };
    }
  }

  // --- system
  // Every drive is reached by pass-through: no version rule, no adapter layer, no driver.
  TransportOffer OfferedTransport(ProbeForm) override { return TransportOffer::kPassThrough; }
  std::string SystemDescription() const override { return "Linux"; }

  // --- drives and volumes
  // Discovery: the disks are read afresh here, and what it finds serves the opens after it.
  uint32_t DriveLetters() override {
    uint32_t mask = 0;
    for (const LetteredDisk& d : ReadOfferedDisks()) mask |= 1u << (d.letter - 'A');
    return mask;
  }

  // Every letter is bound to a USB disk that sysfs shows.
  bool CanTellDevices() override { return true; }

  bool IsRemovableDevice(char letter) override {
    const std::optional<char> drive = DriveLetterOf(letter);
    return drive && DiskOf(*drive);
  }
  bool IsRemovableDrive(char letter) override { return IsRemovableDevice(letter); }

  // The lock of one USB device (all its units), by port and serial number: the same device
  // whatever sdX name it has now or after a re-plug, beside the hold that each change takes.
  ClaimOutcome ClaimDrive(const DriveToClaim& wanted) override {
    ClaimOutcome outcome;
    const std::optional<UsbDisk> disk = DiskOf(wanted.letter);
    if (!disk) {
      outcome.error = "the drive is no longer there";
      return outcome;
    }
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::is_directory(lockDir_, ec) ? lockDir_ : std::filesystem::path("/tmp");
    const std::filesystem::path file = dir / DriveLockName(*disk);
    std::unique_ptr<RunLock> lock;
    std::string detail;
    switch (RunLock::Take(file.string(), lock, detail)) {
      case RunLock::Outcome::Held:
        Trace("linux: " + disk->Description() + " claimed: " + file.string());
        // Its records live in the user's state folder under the lock's own name.
        outcome.claim =
            std::make_unique<FileClaim>(std::move(lock),
                                        recordsDir_.empty()
                                            ? std::filesystem::path()
                                            : recordsDir_ / (DriveLockName(*disk) + ".records"));
        break;
      case RunLock::Outcome::HeldByOther:
        outcome.otherProcess = detail;
        break;
      case RunLock::Outcome::Failed:
        outcome.error = detail;
        break;
    }
    return outcome;
  }

  // Every purpose opens the drive for reading and writing: what the system caches of it is
  // not ours to flush, since the format only ever reaches it with SCSI commands.
  Handle OpenDrive(char letter, OpenPurpose /*purpose*/) override {
    const std::optional<char> drive = DriveLetterOf(letter);
    bool vanished = false;
    const Handle handle = OpenOnce(drive, vanished);
    // The node of the disk as last read is gone: the drive was unplugged or came back under
    // another name. Look again, once.
    if (handle == kInvalidHandle && vanished) {
      Forget();
      return OpenOnce(drive, vanished);
    }
    return handle;
  }

  Handle OpenOnce(std::optional<char> letter, bool& vanished) {
    vanished = false;
    const std::optional<UsbDisk> disk = PresentDisk(letter, vanished);
    if (!disk) return kInvalidHandle;
    const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
    if (const Handle kept = ReuseKept(*disk, *letter, flags); kept != kInvalidHandle) return kept;
    std::string node;
    UniqueFd fd = OpenDiskNode(*disk, flags, node, vanished);
    if (!fd.valid()) return kInvalidHandle;
    Trace("linux: " + std::string(1, *letter) + ": opened " + node + " for " +
          DiskNode(disk->name));

    std::lock_guard<std::mutex> lock(mutex_);
    const Handle handle = nextHandle_++;
    OpenDisk& entry = handles_[handle];
    entry.fd = std::move(fd);
    entry.letter = *letter;
    entry.disk = *disk;
    entry.node = node;
    entry.flags = flags;
    return handle;
  }

  // The letter's disk, when it is still the plug-in it was read on: a handle never reaches
  // whatever took its name since. `vanished` says the plug-in is gone.
  std::optional<UsbDisk> PresentDisk(std::optional<char> letter, bool& vanished) {
    const auto disk = letter ? DiskOf(*letter) : std::nullopt;
    const OsError noDisk{OsErrorKind::kNotFound, static_cast<uint32_t>(ENOENT)};
    if (!disk) {
      SetLastOpenError(noDisk);
      return std::nullopt;
    }
    if (::access(disk->instance.c_str(), F_OK) != 0) {
      vanished = true;
      SetLastOpenError(noDisk);
      return std::nullopt;
    }
    return disk;
  }

  // The disk's SCSI generic node when it has one, since it passes vendor commands that the
  // block node filters out; else the block node. `node` gets the one opened; `vanished` says
  // the open found the disk gone.
  UniqueFd OpenDiskNode(const UsbDisk& disk, int flags, std::string& node, bool& vanished) {
    const std::string diskNode = DiskNode(disk.name);
    std::string refused;
    int refusedErrno = 0;
    UniqueFd fd;
    if (!disk.sgName.empty()) {
      node = (roots_.dev / disk.sgName).string();
      fd = OpenNode(node, flags, refused, refusedErrno);
      // The sg node alone cannot format: the hold needs the whole disk. Refused here, before
      // anything is sent, rather than at the first change.
      if (fd.valid() && access_(diskNode, R_OK | W_OK) != 0 && IsPermissionErrno(errno)) {
        const int err = errno;
        ReportNoAccess(disk, disk.name,
                       "no read-write access to " + diskNode +
                           ", which is held while the drive changes");
        SetLastOpenError(ErrnoError(err));
        return UniqueFd();
      }
    }
    if (!fd.valid()) {
      node = diskNode;
      fd = OpenNode(node, flags, refused, refusedErrno);
    }
    if (!fd.valid()) {
      vanished = errno == ENOENT || errno == ENODEV || errno == ENXIO;
      // A node refused for want of rights says so, whatever the other node answered.
      SetLastOpenError(ErrnoError(refused.empty() ? errno : refusedErrno));
      if (!refused.empty()) {
        ReportNoAccess(disk, disk.name,
                       "cannot open " + refused + " for " + diskNode + ": permission denied");
      }
    }
    return fd;
  }

  // The descriptor the last closed handle of this disk left, opened the same way, as a new
  // handle: a command then costs no open. Only for the very plug-in it was opened on, which
  // the caller has just found still there.
  Handle ReuseKept(const UsbDisk& disk, char letter, int flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!kept_ || kept_->flags != flags || kept_->letter != letter ||
        kept_->disk.instance != disk.instance || kept_->disk.name != disk.name ||
        kept_->disk.sgName != disk.sgName) {
      return kInvalidHandle;
    }
    const Handle handle = nextHandle_++;
    handles_[handle] = std::move(*kept_);
    kept_.reset();
    return handle;
  }

  OsError LastOpenError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastOpenError_;
  }


  ScsiOutcome Execute(Handle handle, const ScsiCommand& command, std::span<uint8_t> data,
                      DataPath path) override {
    OpenDisk* disk = Lookup(handle);
    if (disk == nullptr) return ScsiOutcome{false, ErrnoError(EBADF)};
    return Send(*disk, command, data, path);
  }

  OsError Control(Handle handle, VolumeControl control) override {
    OpenDisk* disk = Lookup(handle);
    if (disk == nullptr) return ErrnoError(EBADF);
    return ControlDisk(*disk, control);
  }

  void CloseDrive(Handle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    reports_.Closed(it->second.disk);
    // The descriptor stays open for the next handle of the same disk (the core opens a drive
    // around almost every command); whatever it replaces is closed.
    kept_ = std::move(it->second);
    handles_.erase(it);
  }

  void VolumesRewritten(char letter) override {
    const auto disk = DiskOf(letter);
    if (!disk) return;
    // New partitions: what lives on the disk is looked at again before its next hold.
    Forget();
    const std::string node = DiskNode(disk->name);
    // While the disk is held, the partition table can only be re-read through the hold.
    UniqueFd fd(HeldDuplicate(*disk));
    if (!fd.valid()) fd.Reset(open_(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      const int err = errno;
      Error("llformat: cannot open " + node +
            " to re-read its partition table: " + std::strerror(err) + "\n");
      return;
    }
    // Holding the disk's BSD lock keeps udev from probing it while the table changes.
    for (int attempt = 1; ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
      if (attempt >= kRereadAttempts) break;
      sleep_(kRereadPause);
    }
    int err = 0;
    for (int attempt = 1;; ++attempt) {
      if (ioctl_(fd.get(), BLKRRPART, nullptr) == 0) {
        Trace("linux: " + node + ": partition table re-read");
        return;
      }
      err = errno;
      if (err != EBUSY || attempt >= kRereadAttempts) break;
      sleep_(kRereadPause);
    }
    Error("llformat: the kernel could not re-read the partition table of " + node + ": " +
          std::strerror(err) + "; unplug and replug the drive before using it\n");
  }

  std::chrono::milliseconds RestartSettle() const override { return kRestartSettle; }

  std::vector<PassedOverDrive> PassedOverDrives() override {
    ReadOfferedDisks();  // brings the system and in-use verdicts up to date
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.List();
  }

  // --- time
  void Sleep(std::chrono::milliseconds duration) override { sleep_(duration); }
  std::chrono::milliseconds MonotonicTime() override { return clock_(); }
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

  // --- output channels
  Ui& ui() override { return ui_; }
  void StdErr(const std::string& text) override { Error(text); }
  void DebugOutput(const std::string& text) override { Trace(text); }
  void TraceOut(const std::string& text) override { Trace(text); }

 private:
  struct OpenDisk {
    UniqueFd fd;  // the node SCSI commands go through
    char letter = 0;
    UsbDisk disk;      // as it was when opened
    std::string node;  // path of `fd`
    int flags = 0;     // how `fd` was opened
  };

  // The exclusive open of one whole disk, with the plug-in it was taken on.
  struct Hold {
    UniqueFd fd;
    UsbDisk disk;
  };

  // The first mount that stayed, if any.
  struct Unmounted {
    int err = 0;
    std::string failure;  // "cannot unmount /media/x: Device or resource busy"
  };

  std::string DiskNode(const std::string& name) const { return (roots_.dev / name).string(); }

  // --- which disks are offered

  // The USB disks with a letter that carry nothing of the running system and have nothing
  // stacked on them, limited to the chosen drive, read afresh from /sys, the mount table and
  // the swaps, and kept for the calls that follow (KnownDisks).
  std::vector<LetteredDisk> ReadOfferedDisks() {
    std::vector<LetteredDisk> offered = LookAtDisks();
    std::lock_guard<std::mutex> lock(mutex_);
    known_ = offered;
    return offered;
  }

  // The offered disks as last read. A command costs no walk of /sys and no read of the mount
  // table: they are read again at discovery and after what can change them (the program's
  // own eject, a partition table re-read, a hold that failed, a device that vanished), and
  // whenever a hold is to be taken, which checks the mount table itself besides.
  std::vector<LetteredDisk> KnownDisks() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (known_) return *known_;
    }
    return ReadOfferedDisks();
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    known_.reset();
    kept_.reset();  // opened on what may be gone or changed
  }

  std::vector<LetteredDisk> LookAtDisks() {
    const auto mounts = ReadMountInfo(roots_.proc / "self" / "mountinfo");
    if (!mounts) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!mountTableWarned_) {
        mountTableWarned_ = true;
        WriteLocked("llformat: cannot read " + (roots_.proc / "self" / "mountinfo").string() +
                    "; no drive is offered, since a disk the system runs from cannot be told "
                    "apart\n");
      }
      return {};
    }
    const std::vector<SwapEntry> swaps = ReadSwaps(roots_.proc / "swaps");
    const std::string rootNumber = RootFallbackNumber(*mounts);
    const std::vector<UsbDisk> present = ListUsbDisks(roots_);

    std::vector<LetteredDisk> lettered;
    std::optional<UsbDisk> chosen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lettered = letters_.Assign(present);
      if (driveChoice_) ChooseDrive(present, lettered);
      chosen = chosen_;
    }
    if (driveChoice_) {
      std::erase_if(lettered, [&](const LetteredDisk& d) {
        return !chosen || !chosen->SameUsbDevice(d.disk);
      });
    }

    // A drive's units are one flash: when one of them may not be touched, none may.
    std::map<std::string, std::string> reasons;  // by instance
    for (const LetteredDisk& d : lettered) {
      const auto reason =
          PassOverReason(UsesOfDisk(roots_, d.disk.name, *mounts, swaps, rootNumber));
      if (!reason) continue;
      for (const LetteredDisk& unit : lettered) {
        if (unit.disk.SameUsbDevice(d.disk) && reasons.count(unit.disk.instance) == 0) {
          reasons[unit.disk.instance] = *reason;
        }
      }
    }
    std::vector<LetteredDisk> offered;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LetteredDisk& d : lettered) {
      const auto it = reasons.find(d.disk.instance);
      if (it != reasons.end()) {
        reports_.PassedOver(d.disk, it->second);
      } else {
        reports_.Offered(d.disk);
        offered.push_back(d);
      }
    }
    return offered;
  }

  NativeDriveAddress NativeAddressOf(char letter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!known_) return {};
    for (const LetteredDisk& d : *known_) {
      if (d.letter != letter) continue;
      return {d.disk.port, "/dev/" + d.disk.name,
              d.disk.sgName.empty() ? "" : "/dev/" + d.disk.sgName};
    }
    return {};
  }

  // The disk of a letter as last read; one that is not there is looked for afresh, since a
  // drive may have come back since.
  std::optional<UsbDisk> DiskOf(char letter) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (known_) {
        for (const LetteredDisk& d : *known_) {
          if (d.letter == letter) return d.disk;
        }
      }
    }
    for (LetteredDisk& d : ReadOfferedDisks()) {
      if (d.letter == letter) return std::move(d.disk);
    }
    return std::nullopt;
  }

  // Pins the chosen drive the first time the disks are looked at: a letter as --list
  // prints it, a /dev/sdX path, or a serial number. Called with the mutex held.
  void ChooseDrive(const std::vector<UsbDisk>& present, const std::vector<LetteredDisk>& lettered) {
    if (driveChosen_) return;
    driveChosen_ = true;
    const std::string& choice = *driveChoice_;
    std::vector<const UsbDisk*> matches;
    if (choice.compare(0, 5, "/dev/") == 0) {
      const fs::path node = roots_.dev / choice.substr(5);
      const std::string name = Resolve(node).value_or(node).filename().string();
      for (const UsbDisk& d : present) {
        if (d.name == name) matches.push_back(&d);
      }
    } else if ((choice.size() == 1 || (choice.size() == 2 && choice[1] == ':')) &&
               std::isalpha(static_cast<unsigned char>(choice[0]))) {
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(choice[0])));
      for (const LetteredDisk& d : lettered) {
        if (d.letter == letter) matches.push_back(&d.disk);
      }
    } else {
      for (const UsbDisk& d : present) {
        if (!d.serial.empty() && EqualsIgnoringCase(d.serial, choice)) matches.push_back(&d);
      }
    }
    // Several units of one drive share its serial; two drives sharing one cannot be told apart.
    for (const UsbDisk* m : matches) {
      if (!m->SameUsbDevice(*matches.front())) {
        WriteLocked("llformat: more than one drive has the serial number " + choice +
                    "; choose one by its letter or /dev path\n");
        return;
      }
    }
    if (matches.empty()) {
      TraceLocked("linux: no USB disk is " + choice);
      return;
    }
    chosen_ = *matches.front();
  }

  UniqueFd OpenNode(const std::string& node, int flags, std::string& refused, int& refusedErrno) {
    UniqueFd fd(open_(node, flags));
    if (!fd.valid() && IsPermissionErrno(errno) && refused.empty()) {
      refused = node;
      refusedErrno = errno;
    }
    return fd;
  }

  OpenDisk* Lookup(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
  }

  // --- commands

  // A command that changes the drive reaches it only while the whole disk is held.
  ScsiOutcome Send(OpenDisk& disk, const ScsiCommand& command, std::span<uint8_t> data,
                   DataPath path) {
    // A command without a CDB is malformed: refused before it could ask for a hold.
    if (command.cdbLength == 0 || command.cdbLength > command.cdb.size()) {
      return ScsiOutcome{false, InvalidRequestError()};
    }
    const std::span<const uint8_t> cdb(command.cdb.data(), command.cdbLength);
    if (ChangesDrive(cdb)) {
      if (const OsError held = HoldForChange(disk)) return ScsiOutcome{false, held};
    }
    const SgOutcome out = SendSgCommand(disk.fd.get(), command, data, path, ioctl_);
    NoteRefusedCommand(disk, out.ioctlErrno);
    NoteVanished(out.ioctlErrno);
    if (out.outcome.carried) {
      const std::span<const uint8_t> answer =
          command.direction == Direction::In
              ? std::span<const uint8_t>(data).first(std::min<size_t>(out.moved, data.size()))
              : std::span<const uint8_t>();
      NoteAnswer(disk, cdb, out.outcome.status, out.outcome.sense, answer);
    }
    return out.outcome;
  }

  void NoteAnswer(const OpenDisk& disk, std::span<const uint8_t> cdb, uint8_t status,
                  std::span<const uint8_t> sense, std::span<const uint8_t> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.Answered(disk.disk, cdb, status, sense, data);
  }

  // A device that is gone: whatever took its place is looked at afresh.
  void NoteVanished(int err) {
    if (err == ENODEV || err == ENXIO || err == ENOENT) Forget();
  }

  void NoteRefusedCommand(const OpenDisk& disk, int err) {
    if (!IsPermissionErrno(err)) return;
    ReportNoAccess(disk.disk, disk.disk.name,
                   disk.node + " for " + DiskNode(disk.disk.name) +
                       " refused a SCSI command: permission denied");
  }

  // What the system asks of the drive itself for a control: the medium lock and the unit's
  // stop, each a six-byte command without data.
  OsError SendUnitCommand(OpenDisk& disk, std::array<uint8_t, 6> cdb,
                          std::chrono::seconds timeLimit) {
    if (ChangesDrive(cdb)) {
      if (const OsError held = HoldForChange(disk)) return held;
    }
    ScsiCommand command;
    command.name = cdb[0] == kOpcodeStartStopUnit ? "START_STOP_UNIT" : "PREVENT_ALLOW";
    std::copy(cdb.begin(), cdb.end(), command.cdb.begin());
    command.cdbLength = static_cast<uint8_t>(cdb.size());
    command.timeLimit = timeLimit;
    const SgOutcome out = SendSgCommand(disk.fd.get(), command, {}, DataPath::kInPlace, ioctl_);
    NoteRefusedCommand(disk, out.ioctlErrno);
    NoteVanished(out.ioctlErrno);
    if (!out.outcome.carried) return out.outcome.error;
    if (out.outcome.status == 0) return {};
    // The unit's refusal in the errno the kernel gives it.
    const uint8_t senseKey = out.outcome.sense[2] & 0x0F;
    if (senseKey == kSenseKeyIllegalRequest) {
      return {OsErrorKind::kNotSupported, static_cast<uint32_t>(EOPNOTSUPP)};
    }
    if (senseKey == kSenseKeyNotReady) {
      return {OsErrorKind::kOther, static_cast<uint32_t>(ENOMEDIUM)};
    }
    return ErrnoError(EIO);
  }

  OsError AllowRemoval(OpenDisk& disk) {
    const OsError error =
        SendUnitCommand(disk, {kOpcodePreventAllow, 0, 0, 0, 0, 0}, kRemovalTimeLimit);
    // A unit without a medium lock rejects the command (many flash drives do); the kernel's
    // own sd driver takes that as "nothing locks the medium": letting the medium go is then
    // already true.
    if (error.kind == OsErrorKind::kNotSupported) return {};
    return error;
  }

  OsError ControlDisk(OpenDisk& disk, VolumeControl control) {
    switch (control) {
      case VolumeControl::kLock:
        // The volume is the program's once nothing has it mounted and it is held: what a
        // change needs, so the first change may follow the lock at once.
        return HoldForChange(disk);
      case VolumeControl::kUnlock:
        // Nothing was held: there was no lock to undo.
        return ReleaseHolds(disk.disk) ? OsError{} : ErrnoError(EINVAL);
      case VolumeControl::kDismount:
        return Dismount(disk);
      case VolumeControl::kAllowRemoval:
        return AllowRemoval(disk);
      case VolumeControl::kEject: {
        // START STOP UNIT with LoEj set and Start clear. The medium goes, and the drive may
        // come back as another plug-in: the disks are looked at again.
        const OsError error =
            SendUnitCommand(disk, {kOpcodeStartStopUnit, 0, 0, 0, 0x02, 0}, kEjectTimeLimit);
        Forget();
        return error;
      }
    }
    return ErrnoError(EINVAL);
  }

  // --- the whole-disk hold

  // The disks of the handle's drive: every unit of its USB device, provided the handle's own
  // disk is still the one it was opened on. Empty when it is gone. While every unit is held
  // on its plug-in nothing of the system can take the disk, so what was read last serves;
  // a hold to be taken looks again.
  std::vector<LetteredDisk> UnitsOf(const OpenDisk& disk) {
    std::vector<LetteredDisk> units = UnitsIn(KnownDisks(), disk);
    const bool allHeld =
        !units.empty() &&
        std::all_of(units.begin(), units.end(), [&](const LetteredDisk& u) { return Held(u); });
    return allHeld ? units : UnitsIn(ReadOfferedDisks(), disk);
  }

  static std::vector<LetteredDisk> UnitsIn(std::vector<LetteredDisk> offered,
                                           const OpenDisk& disk) {
    std::vector<LetteredDisk> units;
    bool same = false;
    for (LetteredDisk& d : offered) {
      if (!d.disk.SameUsbDevice(disk.disk)) continue;
      if (d.letter == disk.letter) same = d.disk.instance == disk.disk.instance;
      units.push_back(std::move(d));
    }
    if (!same) units.clear();
    return units;
  }

  // A changing command needs every unit of the drive unmounted and held. When that cannot be
  // had the command is not sent, and one line says what holds the disk.
  OsError HoldForChange(OpenDisk& disk) {
    const std::vector<LetteredDisk> units = UnitsOf(disk);
    if (units.empty()) {
      Forget();
      WarnOnce(disk.disk.instance + " gone", "llformat: " + DiskNode(disk.disk.name) +
                                                 " is no longer the drive it was; the command "
                                                 "was not sent\n");
      return ErrnoError(ENODEV);
    }
    for (const LetteredDisk& unit : units) {
      if (Held(unit)) continue;
      const Unmounted unmounted = UnmountAll(unit.disk);
      int err = 0;
      if (TakeHold(unit, err)) continue;
      const std::string node = DiskNode(unit.disk.name);
      if (IsPermissionErrno(err)) {
        ReportNoAccess(unit.disk, unit.disk.instance + " no hold",
                       node + " cannot be held, so the command was not sent: permission denied");
      } else {
        std::string what = Users(unit.disk);
        if (!unmounted.failure.empty()) what += " (" + unmounted.failure + ")";
        if (what.empty()) {
          what = err == EBUSY
                     ? "another program has it open exclusively"
                     : std::string("it cannot be opened exclusively: ") + std::strerror(err);
        }
        WarnOnce(unit.disk.instance + what,
                 "llformat: " + node + " is in use, so the command was not sent: " + what + "\n");
      }
      // One kind for every refusal of the hold: the format stops on it (nothing was sent).
      // The code says why: the hold's own errno, or EBUSY for a disk that is mounted.
      Forget();
      return {OsErrorKind::kInUse, static_cast<uint32_t>(err != 0 ? err : EBUSY)};
    }
    return {};
  }

  // Takes the exclusive open of one disk unless it is already held on this plug-in. The
  // kernel refuses it while a partition is mounted, is swap or has a holder; a mount the
  // kernel does not tie to the disk's numbers (btrfs) is checked here as well.
  bool TakeHold(const LetteredDisk& unit, int& err) {
    if (Held(unit)) return true;
    // Checked before the open and again after it, for a mount that came in between.
    if (Mounted(unit.disk)) {
      err = 0;
      return false;
    }
    UniqueFd fd(open_(DiskNode(unit.disk.name), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      err = errno;
      return false;
    }
    if (Mounted(unit.disk)) {
      err = 0;
      return false;
    }
    Trace("linux: holding " + DiskNode(unit.disk.name));
    std::lock_guard<std::mutex> lock(mutex_);
    holds_[unit.letter] = Hold{std::move(fd), unit.disk};
    return true;
  }

  // True when the unit is held on its present plug-in; a hold taken on a plug-in that is
  // gone protects nothing and is let go.
  bool Held(const LetteredDisk& unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = holds_.find(unit.letter);
    if (it == holds_.end()) return false;
    if (it->second.disk.instance == unit.disk.instance) return true;
    holds_.erase(it);
    return false;
  }

  // True when something on the disk is mounted, or when that cannot be told.
  bool Mounted(const UsbDisk& disk) {
    const auto mounts = ReadMountInfo(roots_.proc / "self" / "mountinfo");
    return !mounts ||
           !MountsOnDisk(roots_, *mounts, StackOfDisk(roots_, disk.name, *mounts)).empty();
  }

  // Unmounts what lives on the disk, last mounted first so that nested mounts come off
  // before their parents. Never lazily: what is still in use stays, and says so.
  Unmounted UnmountAll(const UsbDisk& disk) {
    Unmounted result;
    const auto mounts = ReadMountInfo(roots_.proc / "self" / "mountinfo");
    if (!mounts) {
      result.err = EIO;
      result.failure = "the mount table cannot be read";
      return result;
    }
    const std::vector<MountEntry> on =
        MountsOnDisk(roots_, *mounts, StackOfDisk(roots_, disk.name, *mounts));
    for (auto it = on.rbegin(); it != on.rend(); ++it) {
      if (unmount_(it->mountPoint) != 0) {
        const int err = errno;
        if (result.failure.empty()) {
          result.err = err;
          result.failure = "cannot unmount " + it->mountPoint + ": " + std::strerror(err);
        }
        Trace("linux: cannot unmount " + it->mountPoint + ": " + std::strerror(err));
      } else {
        Trace("linux: unmounted " + it->mountPoint);
      }
    }
    return result;
  }

  std::string Users(const UsbDisk& disk) {
    const auto mounts = ReadMountInfo(roots_.proc / "self" / "mountinfo");
    if (!mounts) return {};
    std::string text;
    for (const DiskUse& use :
         UsesOfDisk(roots_, disk.name, *mounts, ReadSwaps(roots_.proc / "swaps"),
                    RootFallbackNumber(*mounts))) {
      text += (text.empty() ? "" : "; ") + use.text;
    }
    return text;
  }

  // A mounted partition is in use: the lock fails, as it does for a volume with open files.
  OsError Dismount(OpenDisk& disk) {
    const std::vector<LetteredDisk> units = UnitsOf(disk);
    if (units.empty()) return ErrnoError(ENODEV);
    for (const LetteredDisk& unit : units) {
      const Unmounted unmounted = UnmountAll(unit.disk);
      if (!unmounted.failure.empty()) return ErrnoError(unmounted.err);
    }
    // Nothing may mount the disk again behind our back until it is unlocked; when that claim
    // cannot be had the dismount itself still succeeded, and a changing command will say why.
    for (const LetteredDisk& unit : units) {
      int err = 0;
      TakeHold(unit, err);
    }
    return {};
  }

  // Lets go of every unit of the drive; false when none was held.
  bool ReleaseHolds(const UsbDisk& disk) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::erase_if(holds_, [&](const auto& entry) {
             return entry.second.disk.SameUsbDevice(disk);
           }) != 0;
  }

  // A second descriptor of the hold on this disk, or -1 when it is not held.
  int HeldDuplicate(const UsbDisk& disk) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [letter, hold] : holds_) {
      if (hold.disk.instance == disk.instance) return ::fcntl(hold.fd.get(), F_DUPFD_CLOEXEC, 0);
    }
    return -1;
  }

  void SetLastOpenError(const OsError& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastOpenError_ = error;
  }

  // --- output

  // A disk the user may not format: passed over in --list with the fix, and one warning line
  // (once per key) saying what was refused and the fix.
  void ReportNoAccess(const UsbDisk& disk, const std::string& key, const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.NoAccess(disk, AccessFix(disk));
    }
    WarnOnce(key, "llformat: " + what + "; " + AccessFix(disk) + "\n");
  }

  void WarnOnce(const std::string& key, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!warned_.insert(key).second) return;
    WriteLocked(line);
  }

  // The program's standard-error lines are not all ended; end them so that the terminal's
  // next output starts on a line of its own.
  void Error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(text.empty() || text.back() != '\n' ? text + "\n" : text);
  }

  void Trace(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    TraceLocked(text);
  }

  void TraceLocked(const std::string& text) {
    if (!trace_) return;
    WriteLocked(text.empty() || text.back() != '\n' ? text + "\n" : text);
  }

  void WriteLocked(const std::string& text) { err_ << text << std::flush; }

  Ui& ui_;
  const SystemRoots roots_;
  const bool trace_;
  std::ostream& err_;
  IoctlCall ioctl_;
  OpenCall open_;
  AccessCall access_;
  UnmountCall unmount_;
  SleepCall sleep_;
  ClockCall clock_;
  const std::optional<std::string> driveChoice_;
  const std::filesystem::path lockDir_;
  const std::filesystem::path recordsDir_;

  std::mutex mutex_;
  llf::DriveLetters letters_;  // the class, not DriveAccess::DriveLetters
  bool driveChosen_ = false;
  std::optional<UsbDisk> chosen_;
  DriveReports reports_;
  std::optional<std::vector<LetteredDisk>> known_;  // the offered disks as last read
  std::map<Handle, OpenDisk> handles_;
  // The descriptor of the handle closed last, kept for the next open of the same disk.
  std::optional<OpenDisk> kept_;
  std::map<char, Hold> holds_;  // by drive letter
  Handle nextHandle_ = 1;
  std::set<std::string> warned_;
  bool mountTableWarned_ = false;
  OsError lastOpenError_;
  uint32_t randomState_ = 1;
};

}  // namespace

std::unique_ptr<Platform> MakeLinuxPlatform(Ui& ui, const LinuxOptions& options) {
  return std::make_unique<LinuxPlatform>(ui, options);
}

}  // namespace llf
