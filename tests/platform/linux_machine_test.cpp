// The Linux platform on a fake machine: a sysfs, /dev and /proc tree in a scratch directory,
// with the calls that would reach a real disk replaced. Nothing here touches a real disk.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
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
#include "support/fake_platform.h"
#include "platform/linux_fake_machine.h"

namespace llf {
namespace {
namespace fs = std::filesystem;
using test::CallLog;
using test::FakeMachine;

Handle Open(Platform& p, char letter) { return p.OpenDrive(letter, OpenPurpose::kCommand); }

// A command without data: TEST UNIT READY, or a vendor command of `cdbLength` bytes.
ScsiCommand NoDataCommand(uint8_t cdbLength = 6) {
  ScsiCommand command;
  command.cdbLength = cdbLength;
  if (cdbLength == 12) command.cdb[0] = 0x06;
  return command;
}

void ExpectError(const OsError& error, OsErrorKind kind, int err) {
  EXPECT_EQ(error.kind, kind);
  EXPECT_EQ(error.code, static_cast<uint32_t>(err));
}

// sda: SATA; sdb: USB with sg2 and a serial; sdc: USB holding the root file system;
// sdd: USB without an sg node; sdaa: USB but beyond the letters.
class LinuxMachine : public ::testing::Test {
 protected:
  LinuxMachine() {
    // The flag false marks a disk that is not on USB. It would have been A, so that letter stays
    // empty.
    m.AddDisk({"sda", false, "8:0", "sg0", "", {{"sda1", "8:1"}}});
    m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {{"sdb1", "8:17"}}});
    m.AddDisk({"sdc", true, "8:32", "sg3", "ROOTSTICK", {{"sdc1", "8:33"}, {"sdc2", "8:34"}}});
    m.AddDisk({"sdd", true, "8:48", "", "", {}});
    m.AddDisk({"sdaa", true, "65:160", "sg9", "", {}});
    // 8:34 is sdc2. One partition holding the root takes the whole of sdc out, including sdc1,
    // which is not mounted.
    m.SetMounts({"27 1 8:34 / / rw,relatime - ext4 /dev/sdc2 rw"});
    // Made last, once the disks and mounts are in place. Tests that change calls afterwards still
    // take effect on this platform.
    platform = MakeLinuxPlatform(ui, calls.Options(m, err));
  }

  FakeMachine m;
  CallLog calls;
  std::ostringstream err;
  test::FakeUi ui;
  // Declared last, so it is destroyed first, while the calls, the error stream and the user
  // interface it works with still exist.
  std::unique_ptr<Platform> platform;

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
    EXPECT_TRUE(platform->Execute(handle, NoDataCommand(), {}, DataPath::kInPlace).Good());
    calls.ioctl = [](int, unsigned long, void*) { return 0; };  // seenFd goes out of scope
    return seenFd;
  }
};

TEST_F(LinuxMachine, LettersAreTheUsbDisksButNotTheRootDisk) {
  EXPECT_EQ(platform->DriveLetters(), (1u << 1) | (1u << 3));
  EXPECT_TRUE(platform->CanTellDevices());

  // Each letter's device, as discovery reads it: B is the stick with the serial, D the one
  // without an sg node; the root disk's stick, the SATA disk and the rest have none.
  struct Letter {
    char letter;
    bool removable;
    std::string disk;
    std::string sg;
  };
  for (const Letter& l :
       {Letter{'A', false, "", ""}, Letter{'B', true, "/dev/sdb", "/dev/sg2"},
        Letter{'b', true, "/dev/sdb", "/dev/sg2"}, Letter{'C', false, "", ""},
        Letter{'D', true, "/dev/sdd", ""}, Letter{'E', false, "", ""}, Letter{'1', false, "", ""},
        Letter{':', false, "", ""}, Letter{'\xC4', false, "", ""}}) {
    EXPECT_EQ(platform->IsRemovableDevice(l.letter), l.removable) << l.letter;
    EXPECT_EQ(platform->IsRemovableDrive(l.letter), l.removable) << l.letter;
    // Discovery names a letter in capitals.
    const NativeDriveAddress address = platform->NativeAddressOf(
        static_cast<char>(std::toupper(static_cast<unsigned char>(l.letter))));
    EXPECT_EQ(address.blockDevice, l.disk) << l.letter;
    EXPECT_EQ(address.sgDevice, l.sg) << l.letter;
  }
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

  // The root disk, a SATA disk, a missing letter and what is no letter are never opened.
  for (const char letter : {'A', 'C', 'E', '1', '?', '\0'}) {
    EXPECT_EQ(Open(*platform, letter), kInvalidHandle) << letter;
    ExpectError(platform->LastOpenError(), OsErrorKind::kNotFound, ENOENT);
  }
  EXPECT_EQ(calls.opens.size(), 2u);

  // SCSI commands go to the descriptor of the handle's node.
  EXPECT_EQ(DescriptorOfACommand(b), calls.opens[0].fd);

  // Closing ends the handle.
  platform->CloseDrive(b);
  const ScsiOutcome gone = platform->Execute(b, NoDataCommand(), {}, DataPath::kInPlace);
  EXPECT_FALSE(gone.carried);
  ExpectError(gone.error, OsErrorKind::kOther, EBADF);
  ExpectError(platform->Control(b, VolumeControl::kLock), OsErrorKind::kOther, EBADF);
  // Whatever is left open goes with the platform.
  platform.reset();
  EXPECT_EQ(::fcntl(calls.opens[0].fd, F_GETFD), -1);
  EXPECT_EQ(::fcntl(calls.opens[1].fd, F_GETFD), -1);
}

// The core opens a drive around almost every command: the descriptor of a closed handle
// serves the next open of the same plug-in, and nothing else.
TEST_F(LinuxMachine, AClosedHandlesDescriptorServesTheNextOpenOfTheSamePlugIn) {
  const Handle first = Open(*platform, 'B');
  ASSERT_NE(first, kInvalidHandle);
  platform->CloseDrive(first);
  const int kept = calls.opens.at(0).fd;
  EXPECT_NE(::fcntl(kept, F_GETFD), -1) << "kept for the next open";

  const Handle second = Open(*platform, 'B');
  ASSERT_NE(second, kInvalidHandle);
  EXPECT_NE(second, first) << "a handle is never given out twice";
  EXPECT_EQ(calls.opens.size(), 1u) << "no open for the same disk, the same way";
  EXPECT_EQ(DescriptorOfACommand(second), kept);
  platform->CloseDrive(second);

  // Another disk opens anew, and the kept descriptor is closed once another takes its place.
  const Handle other = Open(*platform, 'D');
  ASSERT_NE(other, kInvalidHandle);
  EXPECT_EQ(calls.opens.size(), 2u);
  platform->CloseDrive(other);
  EXPECT_EQ(::fcntl(kept, F_GETFD), -1);

  // Unplugged and plugged in again under the same name: the old plug-in's descriptor is
  // never used for the new one.
  const Handle before = Open(*platform, 'B');
  ASSERT_NE(before, kInvalidHandle);
  platform->CloseDrive(before);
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
  ExpectError(platform->LastOpenError(), OsErrorKind::kAccessDenied, EACCES);
  EXPECT_EQ(Open(*platform, 'E'), kInvalidHandle);
  ExpectError(platform->LastOpenError(), OsErrorKind::kNotFound, ENOENT);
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
  for (int i = 0; i < 2; ++i) {
    const ScsiOutcome r = platform->Execute(b, NoDataCommand(12), {}, DataPath::kStaged);
    EXPECT_FALSE(r.carried);
    ExpectError(r.error, OsErrorKind::kAccessDenied, EPERM);
  }
  EXPECT_EQ(err.str(), "llformat: " + m.Dev("sdb") + " for " + m.Dev("sdb") +
                           " refused a SCSI command: permission denied; run as root or with "
                           "read-write access to /dev/sg2 and /dev/sdb (or to /dev/sdb alone "
                           "with CAP_SYS_RAWIO)\n");
}

struct LockCase {
  const char* name;
  // Lines added after a root on /dev/vda, which is neither of the two sticks.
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

  const OsError locked = platform->Control(b, VolumeControl::kLock);
  if (GetParam().locks) {
    EXPECT_FALSE(locked);
  } else {
    // A mounted disk is the system's: the change is refused.
    ExpectError(locked, OsErrorKind::kInUse, EBUSY);
  }
  const bool exclusive =
      calls.opens.back().path == m.Dev("sdb") && (calls.opens.back().flags & O_EXCL);
  EXPECT_EQ(exclusive, GetParam().locks);
  const OsError unlocked = platform->Control(b, VolumeControl::kUnlock);
  EXPECT_EQ(!unlocked, GetParam().locks);
}

// The mount counts whether it is on a partition, on the whole disk (8:16), or known by its source
// alone: in BtrfsBySource, 0:51 matches no number of the disk, but /dev/sdb2 does. A mount on sdc
// does not stop a lock of sdb.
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

  EXPECT_FALSE(platform->Control(b, VolumeControl::kDismount));
  EXPECT_EQ(calls.unmounts,
            (std::vector<std::string>{"/media/usb stick/inner", "/media/usb stick"}));
  EXPECT_EQ(calls.opens.back().path, m.Dev("sdb"));
  EXPECT_TRUE(calls.opens.back().flags & O_EXCL) << "nothing may remount it before the unlock";
  EXPECT_FALSE(platform->Control(b, VolumeControl::kLock));
  EXPECT_FALSE(platform->Control(b, VolumeControl::kUnlock));
  // Nothing is held any more: there is no lock to undo.
  ExpectError(platform->Control(b, VolumeControl::kUnlock), OsErrorKind::kOther, EINVAL);
}

TEST(LinuxVolumeControl, BusyMountFailsTheDismount) {
  FakeMachine m;
  m.AddDisk({"sdb", true, "8:16", "sg1", "S1", {{"sdb1", "8:17"}}});
  m.SetMounts(
      {"27 1 253:0 / / rw - ext4 /dev/vda rw", "40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"});
  CallLog calls;
  calls.unmount = [](const std::string&) {
    errno = EBUSY;
    return -1;
  };
  std::ostringstream err;
  test::FakeUi ui;
  auto platform = MakeLinuxPlatform(ui, calls.Options(m, err));
  const Handle b = Open(*platform, 'B');
  // Busy is the unmount's own answer, not a refusal of the change: the lock may be asked again.
  ExpectError(platform->Control(b, VolumeControl::kDismount), OsErrorKind::kOther, EBUSY);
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
  EXPECT_FALSE(platform->Control(b, VolumeControl::kAllowRemoval));
  EXPECT_EQ(cdb, (std::vector<uint8_t>{0x1E, 0, 0, 0, 0, 0}));
  EXPECT_EQ(direction, SG_DXFER_NONE);
  EXPECT_FALSE(platform->Control(b, VolumeControl::kEject));
  EXPECT_EQ(cdb, (std::vector<uint8_t>{0x1B, 0, 0, 0, 0x02, 0}));

  // A unit that is not ready says so as the kernel says a missing medium.
  status = 2;
  ExpectError(platform->Control(b, VolumeControl::kEject), OsErrorKind::kOther, ENOMEDIUM);
}

// Seen in a real kernel: a drive without a medium lock rejects PREVENT ALLOW MEDIUM REMOVAL,
// and the eject that follows a successful allow-removal was never sent. Letting the medium go
// is then already true.
TEST_F(LinuxMachine, UnitWithoutAMediumLockLetsTheMediumGo) {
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
  EXPECT_FALSE(platform->Control(b, VolumeControl::kAllowRemoval));
  // Any other refusal of the allow-removal is still a failure.
  senseKey = 0x04;  // HARDWARE ERROR
  ExpectError(platform->Control(b, VolumeControl::kAllowRemoval), OsErrorKind::kIo, EIO);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(LinuxMachine, PartitionTableIsReReadUnderTheDiskLock) {
  std::vector<bool> lockedDuringCall;
  // Two calls answer EBUSY and the third succeeds, which gives the three entries expected below.
  int busy = 2;
  calls.ioctl = [&](int, unsigned long request, void*) {
    EXPECT_EQ(request, static_cast<unsigned long>(BLKRRPART));
    // flock belongs to the open file description, so a separate open conflicts with the platform's
    // lock even within one process. Using the platform's own descriptor would always succeed and
    // prove nothing.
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
  // The retries are limited: after five attempts the platform gives up, although the disk would
  // have stayed busy for longer.
  EXPECT_EQ(lockedDuringCall.size(), 5u);
  EXPECT_NE(err.str().find("could not re-read the partition table of " + m.Dev("sdb")),
            std::string::npos)
      << err.str();

  // Not one of our disks: nothing is touched.
  const size_t opens = calls.opens.size();
  // C would be the root disk, which has no letter, so the request must end before a node is opened
  // or locked.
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
    // Passed without a line end, which the platform adds. DebugOutput below brings its own, and
    // the expected text shows that it is not doubled.
    platform->TraceOut("open handle: mHandle: 0");
    platform->DebugOutput("ThreadFun done\n");
    // Written whether tracing is on or off, so it is the one line left in the quiet run.
    platform->StdErr("SCSI status: 0");
    EXPECT_EQ(err.str(), trace ? "open handle: mHandle: 0\nThreadFun done\nSCSI status: 0\n"
                               : "SCSI status: 0\n");
  }
}

}  // namespace
}  // namespace llf
