// The Linux platform on a fake machine: a sysfs, /dev and /proc tree in a scratch directory,
// with the calls that would reach a real disk replaced. Nothing here touches a real disk.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_platform.h"
#include "platform/pass_through_block.h"
#include "common/bytes.h"
#include "support/fake_platform.h"
#include "platform/linux_fake_machine.h"

namespace llf {
namespace {
namespace fs = std::filesystem;
using test::CallLog;
using test::FakeMachine;

std::string Narrow(const std::vector<uint8_t>& utf16) {
  std::string s;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) s.push_back(static_cast<char>(utf16[i]));
  return s;
}

constexpr uint32_t kRw = sys::kGenericRead | sys::kGenericWrite;

Handle Open(Platform& p, char letter) {
  return p.OpenVolume(std::string("\\\\.\\") + letter + ":", kRw, sys::kShareRead | sys::kShareWrite,
                      sys::kOpenExisting, 0);
}

// sda: SATA; sdb: USB with sg2 and a serial; sdc: USB holding the root file system;
// sdd: USB without an sg node; sdaa: USB but beyond the letters.
class LinuxMachine : public ::testing::Test {
 protected:
  LinuxMachine() {
    m.AddDisk({"sda", false, "8:0", "sg0", "", {{"sda1", "8:1"}}});
    m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {{"sdb1", "8:17"}}});
    m.AddDisk({"sdc", true, "8:32", "sg3", "ROOTSTICK", {{"sdc1", "8:33"}, {"sdc2", "8:34"}}});
    m.AddDisk({"sdd", true, "8:48", "", "", {}});
    m.AddDisk({"sdaa", true, "65:160", "sg9", "", {}});
    m.SetMounts({"27 1 8:34 / / rw,relatime - ext4 /dev/sdc2 rw"});
    platform = MakeLinuxPlatform(ui, calls.Options(m, err));
  }

  FakeMachine m;
  CallLog calls;
  std::ostringstream err;
  test::FakeUi ui;
  std::unique_ptr<Platform> platform;

  // A six-byte command without data, in the direct pass-through block.
  static std::vector<uint8_t> NoDataBlock() {
    std::vector<uint8_t> block(ptb::kDirectBlockSize);
    PutLe16(block, ptb::kLength, 44);
    block[ptb::kCdbLength] = 6;
    block[ptb::kDataIn] = ptb::kDataNone;
    return block;
  }

  // Sends one command on the handle, which the drive answers at once; the descriptor the
  // platform sent it on, or -1.
  int DescriptorOfACommand(Handle handle) {
    int seenFd = -1;
    calls.ioctl = [&](int fd, unsigned long request, void* arg) {
      seenFd = fd;
      EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
      static_cast<sg_io_hdr_t*>(arg)->status = 0;
      return 0;
    };
    std::vector<uint8_t> block = NoDataBlock();
    EXPECT_TRUE(
        platform->DeviceControl(handle, sys::kIoctlScsiPassThroughDirect, block, 80, 80, {}).ok);
    calls.ioctl = [](int, unsigned long, void*) { return 0; };  // seenFd goes out of scope
    return seenFd;
  }
};

TEST_F(LinuxMachine, LettersAreTheUsbDisksButNotTheRootDisk) {
  EXPECT_EQ(platform->LogicalDriveMask(), (1u << 1) | (1u << 3));
  EXPECT_TRUE(platform->MountedDevicesReadable());

  const std::map<std::string, uint32_t> types = {
      {"A:\\", sys::kDriveNoRootDir}, {"B:\\", sys::kDriveRemovable}, {"b:\\", sys::kDriveRemovable},
      {"C:\\", sys::kDriveNoRootDir}, {"D:\\", sys::kDriveRemovable}, {"E:\\", sys::kDriveNoRootDir},
      {"B:", sys::kDriveNoRootDir},   {"B:\\x", sys::kDriveNoRootDir}, {"", sys::kDriveNoRootDir}};
  for (const auto& [root, type] : types) EXPECT_EQ(platform->DriveType(root), type) << root;

  const std::map<std::string, std::string> values = {
      {"\\DosDevices\\B:", "_??_USBSTOR#Disk&Ven_KDR&Prod_Flash_Disk&Rev_1.00#AB0123456789&0#"},
      {"\\DosDevices\\D:", "_??_USBSTOR#Disk&Ven_KDR&Prod_Flash_Disk&Rev_1.00#sdd&0#"},
      {"\\DosDevices\\A:", ""},
      {"\\DosDevices\\C:", ""},
      {"\\DosDevices\\B", ""},
      {"\\DosDevices\\BB:", ""}};
  for (const auto& [name, expected] : values) {
    const auto value = platform->MountedDevice(name, 510);
    EXPECT_EQ(value ? Narrow(*value) : "", expected) << name;
  }
  // A value that does not fit the caller's buffer cannot be read.
  EXPECT_FALSE(platform->MountedDevice("\\DosDevices\\B:", 20));
  EXPECT_TRUE(calls.opens.empty()) << "looking must not open anything";
}

TEST_F(LinuxMachine, OpensTheSgNodeAndFallsBackToTheDisk) {
  const Handle b = Open(*platform, 'B');
  const Handle d = Open(*platform, 'D');
  ASSERT_NE(b, kInvalidHandle);
  ASSERT_NE(d, kInvalidHandle);
  ASSERT_EQ(calls.opens.size(), 2u);
  EXPECT_EQ(calls.opens[0].path, m.Dev("sg2"));
  EXPECT_EQ(calls.opens[0].flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(calls.opens[1].path, m.Dev("sdd"));

  // The root disk, a SATA disk, a missing letter and malformed names are never opened.
  for (const std::string name : {"\\\\.\\A:", "\\\\.\\C:", "\\\\.\\E:", "\\\\.\\B", "B:", "\\\\?\\B:"}) {
    EXPECT_EQ(platform->OpenVolume(name, kRw, 3, sys::kOpenExisting, 0), kInvalidHandle) << name;
  }
  EXPECT_EQ(calls.opens.size(), 2u);

  // SCSI commands go to the descriptor of the handle's node.
  EXPECT_EQ(DescriptorOfACommand(b), calls.opens[0].fd);
  std::vector<uint8_t> block = NoDataBlock();

  // Closing ends the handle.
  platform->CloseVolume(b);
  const ControlResult gone =
      platform->DeviceControl(b, sys::kIoctlScsiPassThroughDirect, block, 80, 80, {});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, sys::kErrorInvalidHandle);
  // Whatever is left open goes with the platform.
  platform.reset();
  EXPECT_EQ(::fcntl(calls.opens[0].fd, F_GETFD), -1);
  EXPECT_EQ(::fcntl(calls.opens[1].fd, F_GETFD), -1);
}

// The pass-through back end opens a volume around almost every command: the descriptor of a
// closed handle serves the next open of the same plug-in opened the same way, and nothing else.
TEST_F(LinuxMachine, AClosedHandlesDescriptorServesTheNextOpenOfTheSamePlugIn) {
  const Handle first = Open(*platform, 'B');
  ASSERT_NE(first, kInvalidHandle);
  platform->CloseVolume(first);
  const int kept = calls.opens.at(0).fd;
  EXPECT_NE(::fcntl(kept, F_GETFD), -1) << "kept for the next open";

  const Handle second = Open(*platform, 'B');
  ASSERT_NE(second, kInvalidHandle);
  EXPECT_NE(second, first) << "a handle is never given out twice";
  EXPECT_EQ(calls.opens.size(), 1u) << "no open for the same disk, the same way";
  EXPECT_EQ(DescriptorOfACommand(second), kept);
  platform->CloseVolume(second);

  // Another way (read-only) or another disk opens anew, and the kept descriptor is closed
  // once another takes its place.
  const Handle readOnly = platform->OpenVolume("\\\\.\\B:", sys::kGenericRead, 3,
                                               sys::kOpenExisting, 0);
  ASSERT_NE(readOnly, kInvalidHandle);
  EXPECT_EQ(calls.opens.size(), 2u);
  platform->CloseVolume(readOnly);
  EXPECT_EQ(::fcntl(kept, F_GETFD), -1);

  // Unplugged and plugged in again under the same name: the old plug-in's descriptor is
  // never used for the new one.
  const Handle before = Open(*platform, 'B');
  ASSERT_NE(before, kInvalidHandle);
  platform->CloseVolume(before);
  const size_t opens = calls.opens.size();
  m.RemoveDisk("sdb");
  m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {}}, "2-2");  // its own port
  const Handle after = Open(*platform, 'B');
  ASSERT_NE(after, kInvalidHandle);
  EXPECT_EQ(calls.opens.size(), opens + 1) << "opened anew on the new plug-in";
}

TEST_F(LinuxMachine, MissingRightsAreReportedOncePerDisk) {
  calls.refuse = {{m.Dev("sg2"), EACCES}, {m.Dev("sdb"), EACCES}};
  EXPECT_EQ(Open(*platform, 'B'), kInvalidHandle);
  EXPECT_EQ(Open(*platform, 'B'), kInvalidHandle);
  EXPECT_EQ(platform->LastOpenVolumeError(), sys::kErrorAccessDenied);
  EXPECT_EQ(Open(*platform, 'E'), kInvalidHandle);
  EXPECT_EQ(platform->LastOpenVolumeError(), sys::kErrorFileNotFound);
  EXPECT_EQ(err.str(), "llformat: cannot open " + m.Dev("sg2") + " for " + m.Dev("sdb") +
                           ": permission denied; run as root or with read-write access to "
                           "/dev/sg2 and /dev/sdb (or to /dev/sdb alone with CAP_SYS_RAWIO)\n");
}

TEST_F(LinuxMachine, RefusedVendorCommandIsReportedOnce) {
  // The block node opens, but its command filter refuses vendor opcodes.
  calls.refuse = {{m.Dev("sg2"), EACCES}};
  const Handle b = Open(*platform, 'B');
  ASSERT_NE(b, kInvalidHandle);
  EXPECT_EQ(err.str(), "");
  calls.ioctl = [](int, unsigned long, void*) {
    errno = EPERM;
    return -1;
  };
  std::vector<uint8_t> block(ptb::kDirectBlockSize);
  PutLe16(block, ptb::kLength, 44);
  block[ptb::kCdbLength] = 12;
  block[ptb::kDataIn] = ptb::kDataNone;
  for (int i = 0; i < 2; ++i) {
    const ControlResult r =
        platform->DeviceControl(b, sys::kIoctlScsiPassThroughDirect, block, 80, 80, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, sys::kErrorAccessDenied);
  }
  EXPECT_EQ(err.str(), "llformat: " + m.Dev("sdb") + " for " + m.Dev("sdb") +
                           " refused a SCSI command: permission denied; run as root or with "
                           "read-write access to /dev/sg2 and /dev/sdb (or to /dev/sdb alone "
                           "with CAP_SYS_RAWIO)\n");
}

struct LockCase {
  const char* name;
  std::vector<std::string> mounts;
  bool locks;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LinuxLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(LinuxLock, LockNeedsEveryPartitionUnmounted) {
  FakeMachine m;
  m.AddDisk({"sdb", true, "8:16", "sg1", "S1", {{"sdb1", "8:17"}, {"sdb2", "8:18"}}});
  m.AddDisk({"sdc", true, "8:32", "sg2", "S2", {{"sdc1", "8:33"}}});
  std::vector<std::string> mounts = {"27 1 253:0 / / rw - ext4 /dev/vda rw"};
  mounts.insert(mounts.end(), GetParam().mounts.begin(), GetParam().mounts.end());
  m.SetMounts(mounts);
  CallLog calls;
  std::ostringstream err;
  test::FakeUi ui;
  auto platform = MakeLinuxPlatform(ui, calls.Options(m, err));
  const Handle b = Open(*platform, 'B');
  ASSERT_NE(b, kInvalidHandle);

  const ControlResult r = platform->DeviceControl(b, sys::kFsctlLockVolume, {}, 0, 0, {});
  EXPECT_EQ(r.ok, GetParam().locks);
  const bool exclusive = calls.opens.back().path == m.Dev("sdb") && (calls.opens.back().flags & O_EXCL);
  EXPECT_EQ(exclusive, GetParam().locks);
  EXPECT_EQ(platform->DeviceControl(b, sys::kFsctlUnlockVolume, {}, 0, 0, {}).ok, GetParam().locks);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, LinuxLock,
    ::testing::Values(
        LockCase{"NothingMounted", {}, true},
        LockCase{"OtherDiskMounted", {"40 27 8:33 / /media/other rw - vfat /dev/sdc1 rw"}, true},
        LockCase{"PartitionMounted", {"40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"}, false},
        LockCase{"WholeDiskMounted", {"40 27 8:16 / /media/stick rw - vfat /dev/sdb rw"}, false},
        LockCase{"BtrfsBySource", {"40 27 0:51 / /data rw - btrfs /dev/sdb2 rw"}, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LinuxVolumeControl, DismountUnmountsTheDiskThenHoldsIt) {
  FakeMachine m;
  m.AddDisk({"sdb", true, "8:16", "sg1", "S1", {{"sdb1", "8:17"}, {"sdb2", "8:18"}}});
  const std::string root = "27 1 253:0 / / rw - ext4 /dev/vda rw";
  m.SetMounts({root, "40 27 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw",
               "41 40 8:18 / /media/usb\\040stick/inner rw - vfat /dev/sdb2 rw",
               "42 27 0:44 / /tmp rw - tmpfs tmpfs rw"});
  CallLog calls;
  calls.unmount = [&](const std::string&) {
    m.SetMounts({root});
    return 0;
  };
  std::ostringstream err;
  test::FakeUi ui;
  auto platform = MakeLinuxPlatform(ui, calls.Options(m, err));
  const Handle b = Open(*platform, 'B');

  EXPECT_TRUE(platform->DeviceControl(b, sys::kFsctlDismountVolume, {}, 0, 0, {}).ok);
  EXPECT_EQ(calls.unmounts,
            (std::vector<std::string>{"/media/usb stick/inner", "/media/usb stick"}));
  EXPECT_EQ(calls.opens.back().path, m.Dev("sdb"));
  EXPECT_TRUE(calls.opens.back().flags & O_EXCL) << "nothing may remount it before the unlock";
  EXPECT_TRUE(platform->DeviceControl(b, sys::kFsctlLockVolume, {}, 0, 0, {}).ok);
  EXPECT_TRUE(platform->DeviceControl(b, sys::kFsctlUnlockVolume, {}, 0, 0, {}).ok);
  EXPECT_FALSE(platform->DeviceControl(b, sys::kFsctlUnlockVolume, {}, 0, 0, {}).ok);
}

TEST(LinuxVolumeControl, BusyMountFailsTheDismount) {
  FakeMachine m;
  m.AddDisk({"sdb", true, "8:16", "sg1", "S1", {{"sdb1", "8:17"}}});
  m.SetMounts({"27 1 253:0 / / rw - ext4 /dev/vda rw",
               "40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"});
  CallLog calls;
  calls.unmount = [](const std::string&) {
    errno = EBUSY;
    return -1;
  };
  std::ostringstream err;
  test::FakeUi ui;
  auto platform = MakeLinuxPlatform(ui, calls.Options(m, err));
  const Handle b = Open(*platform, 'B');
  const ControlResult r = platform->DeviceControl(b, sys::kFsctlDismountVolume, {}, 0, 0, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, sys::kErrorBusy);
  EXPECT_EQ(calls.unmounts, std::vector<std::string>{"/media/stick"});
  EXPECT_FALSE(calls.opens.back().flags & O_EXCL);
}

TEST_F(LinuxMachine, RemovalAndEjectAreScsiCommandsToTheUnit) {
  const Handle b = Open(*platform, 'B');
  std::vector<uint8_t> cdb;
  int direction = 0;
  uint8_t status = 0;
  calls.ioctl = [&](int, unsigned long, void* arg) {
    auto* io = static_cast<sg_io_hdr_t*>(arg);
    cdb.assign(io->cmdp, io->cmdp + io->cmd_len);
    direction = io->dxfer_direction;
    io->status = status;
    if (status == 2) {
      io->sbp[0] = 0x70;
      io->sbp[2] = 0x02;  // NOT READY
      io->sb_len_wr = 18;
    }
    return 0;
  };
  std::vector<uint8_t> prevent = {0};
  EXPECT_TRUE(platform->DeviceControl(b, sys::kIoctlStorageMediaRemoval, prevent, 1, 0, {}).ok);
  EXPECT_EQ(cdb, (std::vector<uint8_t>{0x1E, 0, 0, 0, 0, 0}));
  EXPECT_EQ(direction, SG_DXFER_NONE);
  prevent = {1};
  EXPECT_TRUE(platform->DeviceControl(b, sys::kIoctlStorageMediaRemoval, prevent, 1, 0, {}).ok);
  EXPECT_EQ(cdb, (std::vector<uint8_t>{0x1E, 0, 0, 0, 1, 0}));
  EXPECT_TRUE(platform->DeviceControl(b, sys::kIoctlStorageEjectMedia, {}, 0, 0, {}).ok);
  EXPECT_EQ(cdb, (std::vector<uint8_t>{0x1B, 0, 0, 0, 0x02, 0}));

  status = 2;
  const ControlResult refused = platform->DeviceControl(b, sys::kIoctlStorageEjectMedia, {}, 0, 0, {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, sys::kErrorNotReady);

  for (const auto& [code, in] : {std::pair<uint32_t, uint32_t>{sys::kIoctlStorageMediaRemoval, 0},
                                 {0x12345u, 0}}) {
    const ControlResult r = platform->DeviceControl(b, code, prevent, in, 0, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, sys::kErrorInvalidParameter);
  }
}

// Seen in a real kernel: a drive without a medium lock rejects PREVENT ALLOW MEDIUM REMOVAL,
// and the eject that follows a successful allow-removal was never sent.
TEST_F(LinuxMachine, UnitWithoutAMediumLockLetsTheMediumGoButCannotKeepItIn) {
  const Handle b = Open(*platform, 'B');
  std::vector<std::vector<uint8_t>> sent;
  uint8_t senseKey = 0x05;  // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE
  calls.ioctl = [&](int, unsigned long, void* arg) {
    auto* io = static_cast<sg_io_hdr_t*>(arg);
    sent.emplace_back(io->cmdp, io->cmdp + io->cmd_len);
    io->status = 2;
    io->sbp[0] = 0x70;
    io->sbp[2] = senseKey;
    io->sbp[12] = 0x20;
    io->sb_len_wr = 18;
    return 0;
  };
  std::vector<uint8_t> prevent = {0};
  EXPECT_TRUE(platform->DeviceControl(b, sys::kIoctlStorageMediaRemoval, prevent, 1, 0, {}).ok);
  prevent = {1};
  const ControlResult keep = platform->DeviceControl(b, sys::kIoctlStorageMediaRemoval, prevent, 1, 0, {});
  EXPECT_FALSE(keep.ok);
  EXPECT_EQ(keep.error, sys::kErrorInvalidFunction);
  // Any other refusal of the allow-removal is still a failure.
  senseKey = 0x04;  // HARDWARE ERROR
  prevent = {0};
  const ControlResult broken = platform->DeviceControl(b, sys::kIoctlStorageMediaRemoval, prevent, 1, 0, {});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.error, sys::kErrorIoDevice);
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(LinuxMachine, PartitionTableIsReReadUnderTheDiskLock) {
  std::vector<bool> lockedDuringCall;
  int busy = 2;
  calls.ioctl = [&](int, unsigned long request, void*) {
    EXPECT_EQ(request, static_cast<unsigned long>(BLKRRPART));
    const int other = ::open(m.Dev("sdb").c_str(), O_RDONLY);
    lockedDuringCall.push_back(::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
    ::close(other);
    if (busy-- > 0) {
      errno = EBUSY;
      return -1;
    }
    return 0;
  };
  platform->VolumesRewritten('B');
  EXPECT_EQ(lockedDuringCall, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(calls.opens.back().path, m.Dev("sdb"));
  EXPECT_EQ(err.str(), "");

  // A disk that stays busy ends in a line that tells the user what to do.
  busy = 100;
  lockedDuringCall.clear();
  platform->VolumesRewritten('B');
  EXPECT_EQ(lockedDuringCall.size(), 5u);
  EXPECT_NE(err.str().find("could not re-read the partition table of " + m.Dev("sdb")),
            std::string::npos)
      << err.str();

  // Not one of our disks: nothing is touched.
  const size_t opens = calls.opens.size();
  platform->VolumesRewritten('C');
  EXPECT_EQ(calls.opens.size(), opens);
}

TEST(LinuxOutput, TraceLinesOnlyWhenTracing) {
  for (const bool trace : {false, true}) {
    std::ostringstream err;
    test::FakeUi ui;
    LinuxOptions options;
    options.trace = trace;
    options.errorStream = &err;
    auto platform = MakeLinuxPlatform(ui, options);
    platform->TraceOut("open handle: mHandle: 0");
    platform->DebugOutput("ThreadFun done\n");
    platform->StdErr("SCSI status: 0");
    EXPECT_EQ(err.str(), trace ? "open handle: mHandle: 0\nThreadFun done\nSCSI status: 0\n"
                               : "SCSI status: 0\n");
  }
}

}  // namespace
}  // namespace llf
