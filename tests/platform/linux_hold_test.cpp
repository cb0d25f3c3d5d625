// The Linux platform's guarantees on a fake machine: a command that changes a drive reaches it
// only while the whole disk is held, a disk that carries the running system is never offered,
// a letter stays with its physical device, and the disks passed over say why.
#include <fcntl.h>
#include <unistd.h>
#include <scsi/sg.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/command_effect.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux_fake_machine.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "transport/command_set.h"

namespace llf {
namespace {
namespace fs = std::filesystem;
using test::CallLog;
using test::FakeMachine;

// A mountinfo line that puts / on 253:0, a number none of the fake disks here carries. Tests that
// set it as the whole table therefore have a root file system that rules out no stick.
const std::string kRoot = "27 1 253:0 / / rw - ext4 /dev/vda rw";

Handle Open(Platform& p, char letter) { return p.OpenDrive(letter, OpenPurpose::kCommand); }

ScsiOutcome Send(Platform& p, Handle h, const ScsiCommand& cmd) {
  std::vector<uint8_t> data(std::max<uint32_t>(cmd.dataLength, 1));
  return p.Execute(h, cmd, data, DataPath::kInPlace);
}

// Every refusal of the hold: the drive is the system's, and nothing was sent.
void ExpectRefused(const OsError& error) {
  EXPECT_EQ(error.kind, OsErrorKind::kInUse);
  EXPECT_EQ(error.code, static_cast<uint32_t>(EBUSY));
}

// A disk behind SG_IO: records the opcode pairs it received, answers INQUIRY with an identity
// and every other command with good status, or with CHECK CONDITION when told to.
struct FakeScsi {
  // CDB bytes 0 and 1 of each SG_IO request, in order of arrival. Tests compare the whole vector,
  // so an extra, lost or reordered command shows up as a failure.
  std::vector<std::pair<uint8_t, uint8_t>> received;
  // Laid out as INQUIRY data: 8 characters of vendor, 16 of product and 4 of revision, padded with
  // blanks. Changing the padding would shift the fields.
  std::string identity = "KDR     Flash Disk      1.00";
  // Read on each call, so a test can switch it on and off while a platform is in use.
  bool refuseVendor = false;

  // The handler keeps a pointer to this object, so the object must stay in place for as long as
  // the handler can be called.
  void Attach(CallLog& calls) {
    calls.ioctl = [this](int, unsigned long request, void* arg) {
      // Other requests succeed without being recorded, so the list holds SCSI commands and nothing
      // else.
      if (request != SG_IO) return 0;
      auto* io = static_cast<sg_io_hdr_t*>(arg);
      // A CDB of a single byte has no second byte to read; 0 is recorded in its place.
      received.emplace_back(io->cmdp[0], io->cmd_len > 1 ? io->cmdp[1] : 0);
      io->status = 0;
      // The 28 characters of the identity go to bytes 8 to 35, so a buffer under 36 bytes would be
      // overrun. A shorter INQUIRY gets good status and no data.
      if (io->cmdp[0] == 0x12 && io->dxfer_len >= 36) {
        auto* out = static_cast<uint8_t*>(io->dxferp);
        std::copy(identity.begin(), identity.end(), out + 8);
      } else if (refuseVendor && IsVendorOpcode(io->cmdp[0])) {
        // Status 2 is CHECK CONDITION. The bytes after it are fixed-format sense data: response
        // code in byte 0, sense key in byte 2, additional code in byte 12. sb_len_wr tells the
        // reader that 18 sense bytes are valid.
        io->status = 2;
        io->sbp[0] = 0x70;
        io->sbp[2] = 0x05;   // ILLEGAL REQUEST
        io->sbp[12] = 0x20;  // invalid command operation code
        io->sb_len_wr = 18;
      }
      // The ioctl succeeds even for a refused command, because the request was carried out. The
      // refusal is visible just in the status and sense fields.
      return 0;
    };
  }
};

TEST(LinuxCommandEffect, OnlyTheReadsPassWithoutAHold) {
  PreformatRequest preformat;
  preformat.formatType = 0x10;
  const std::vector<std::pair<const char*, ScsiCommand>> reads = {
      {"INQUIRY", Inquiry()},
      {"REQUEST SENSE", RequestSense()},
      {"READ CAPACITY", ReadCapacity10()},
      {"READ(10)", ReadSectors(0, 1, false)},
      {"reader READ", ReadSectors(0, 1, true)},
      {"TEST UNIT READY", TestUnitReady(std::chrono::seconds{2})},
      {"READ_INFO", ReadInfo(std::nullopt)},
      {"READ_INFO RD", ReadInfo("RD")},
      {"reader READ_INFO", ReadInfoReader()},
      {"object READ_INFO", ReadInfoObject(std::array<uint8_t, 4>{1, 2, 3, 4})},
      {"READ_PAGE", ReadPage(0, 1, 2, 0, true)},
      {"READ_FLASH_ID", ReadFlashId()},
      {"STATUS_POLL", StatusPoll(0, 0, 0, 0, 0)},
      {"STATUS_POLL wait", StatusPollWait(false)},
      {"MODE_SWITCH", ModeSwitch()},
      {"READ_AREA_TABLE", ReadAreaTable()},
      {"READ_SECURE_STATUS", ReadSecureStatus(0)},
  };
  const std::vector<std::pair<const char*, ScsiCommand>> changes = {
      {"WRITE(10)", WriteSectors(0, 1, false)},
      {"reader WRITE", WriteSectors(0, 1, true)},
      {"START STOP UNIT", StartStopUnit(true, true)},
      {"eject", StartStopUnit(true, false)},
      {"PREFORMAT", Preformat(preformat)},
      {"WRITE_INFO", WriteInfo()},
      {"WRITE_INFO fields", WriteInfoFields(1, 2)},
      {"WRITE_PAGE", WritePage(0, 1, 2, 0, true)},
      {"Write_Pass", WritePass(0, false)},
      {"AREA_REFRESH", AreaRefresh()},
      {"AREA_SELECT", AreaSelect(1)},
      {"WRITE_AREA_TABLE", WriteAreaTable()},
      {"WRITE_AREA_BLOCK", WriteAreaBlock(3)},
      {"SECURE_SETUP", SecureSetup(0, true)},
      {"SECURE_LOGIN", SecureLogin(0)},
  };
  for (const auto& [name, cmd] : reads) {
    EXPECT_FALSE(ChangesDrive(std::span(cmd.cdb).first(cmd.cdbLength))) << name;
  }
  for (const auto& [name, cmd] : changes) {
    EXPECT_TRUE(ChangesDrive(std::span(cmd.cdb).first(cmd.cdbLength))) << name;
  }
  // What nobody named is never waved through.
  EXPECT_TRUE(ChangesDrive(std::vector<uint8_t>{0x55, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(ChangesDrive(std::vector<uint8_t>{0x06, 0x99}));
  EXPECT_TRUE(ChangesDrive(std::vector<uint8_t>{}));
}

// sdb: a USB stick with two partitions, sdb1 mounted at /media/stick.
class LinuxHold : public ::testing::Test {
 protected:
  LinuxHold() {
    // The fields are kernel name, USB or not, device number, sg node, serial number, and the
    // partitions with their own numbers. The number 8:17 is what ties the mount line below to
    // sdb1.
    m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {{"sdb1", "8:17"}, {"sdb2", "8:18"}}});
    m.SetMounts({kRoot, "40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"});
    scsi.Attach(calls);
  }
  // Called by each test after it has arranged mounts and replaced calls, so the platform's first
  // look already sees that state. The result refers to the fixture's members and must not outlive
  // them.
  std::unique_ptr<Platform> Make(bool trace = false) {
    LinuxOptions o = calls.Options(m, err);
    o.trace = trace;
    return MakeLinuxPlatform(ui, o);
  }

  // The tests keep their platform in a local variable, so it is destroyed before these members,
  // which it works on.
  FakeMachine m;
  CallLog calls;
  FakeScsi scsi;
  std::ostringstream err;
  test::FakeUi ui;
};

TEST_F(LinuxHold, ChangingCommandUnmountsAndHoldsTheDiskFirst) {
  calls.unmount = [&](const std::string&) {
    m.SetMounts({kRoot});
    return 0;
  };
  auto p = Make();
  const Handle b = Open(*p, 'B');
  ASSERT_NE(b, kInvalidHandle);

  // Reads go out as they are: nothing is unmounted for them.
  EXPECT_TRUE(Send(*p, b, ReadInfo(std::nullopt)).carried);
  EXPECT_TRUE(calls.unmounts.empty());
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 0u);

  EXPECT_TRUE(Send(*p, b, WriteInfo()).carried);
  EXPECT_EQ(calls.unmounts, std::vector<std::string>{"/media/stick"});
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 1u);
  // The hold stays for the next change, and goes with the unlock.
  EXPECT_TRUE(Send(*p, b, WriteSectors(0, 1, false)).carried);
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 1u);
  EXPECT_FALSE(p->Control(b, VolumeControl::kUnlock));
  EXPECT_TRUE(Send(*p, b, WriteSectors(0, 1, false)).carried);
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 2u);
  EXPECT_EQ(scsi.received, (std::vector<std::pair<uint8_t, uint8_t>>{{0x06, 0x05},
                                                                     {0x06, 0x06},
                                                                     {0x2A, 0x00},
                                                                     {0x2A, 0x00}}));
  EXPECT_EQ(err.str(), "");
}

// One format per drive: the claim is a lock file named after the USB port and serial number,
// so two platforms (two runs) wanting the disk meet there; the second learns who holds it.
TEST_F(LinuxHold, TwoRunsClaimTheSameDeviceOnce) {
  test::TempDir locks;
  LinuxOptions o = calls.Options(m, err);
  o.lockDir = locks.path();
  auto first = MakeLinuxPlatform(ui, o);
  auto second = MakeLinuxPlatform(ui, o);
  ClaimOutcome held = first->ClaimDrive({'B', "AB0123456789"});
  ASSERT_TRUE(held.claim) << held.error;
  EXPECT_TRUE(fs::is_regular_file(locks / "llformat-2-1-AB0123456789.lock"));
  const ClaimOutcome refused = second->ClaimDrive({'B', "AB0123456789"});
  EXPECT_FALSE(refused.claim);
  EXPECT_EQ(refused.otherProcess, "process " + std::to_string(::getpid()));
  // Let go (or the process ends): the next run has it.
  held.claim.reset();
  EXPECT_TRUE(second->ClaimDrive({'B', "AB0123456789"}).claim);
  // A letter without a disk claims nothing.
  const ClaimOutcome none = second->ClaimDrive({'Q', ""});
  EXPECT_FALSE(none.claim);
  EXPECT_FALSE(none.error.empty());
  // A link put where the lock file goes is never followed.
  test::TempDir trap;
  m.AddDisk({"sdc", true, "8:32", "sg3", "CD0123456789", {}});
  fs::create_symlink(trap / "target", locks / "llformat-2-2-CD0123456789.lock");
  const ClaimOutcome linked = first->ClaimDrive({'C', "CD0123456789"});
  EXPECT_FALSE(linked.claim);
  EXPECT_FALSE(fs::exists(trap / "target"));
}

struct BusyCase {
  const char* name;
  std::vector<std::string> mounts;  // beside the root
  // Lines for the fake swap table; when empty, the table is left as it is.
  std::vector<std::string> swaps;
  // Makes the unmount return -1 with EBUSY and leaves the mount table unchanged.
  bool unmountFails;
  // Refuses just the exclusive open of sdb with EBUSY. The ordinary open behind the handle still
  // works, so the refusal comes when a command is sent.
  bool exclusiveRefused;
  std::string line;  // what the line names, after "<disk> is in use, so the command was not sent: "
};

// LinuxHold is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class LinuxHoldRefused : public LinuxHold, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(LinuxHoldRefused, CommandIsNotSentAndOneLineSaysWhy) {
  const BusyCase& c = GetParam();
  std::vector<std::string> mounts = {kRoot};
  mounts.insert(mounts.end(), c.mounts.begin(), c.mounts.end());
  m.SetMounts(mounts);
  if (!c.swaps.empty()) m.SetSwaps(c.swaps);
  calls.unmount = [&](const std::string&) {
    if (c.unmountFails) {
      errno = EBUSY;
      return -1;
    }
    m.SetMounts({kRoot});
    return 0;
  };
  if (c.exclusiveRefused) calls.refuseExclusive[m.Dev("sdb")] = EBUSY;
  auto p = Make();
  const Handle b = Open(*p, 'B');
  ASSERT_NE(b, kInvalidHandle);

  PreformatRequest preformat;
  preformat.formatType = 0x10;
  for (const ScsiCommand& cmd :
       {Preformat(preformat), WriteSectors(0, 8, false), StartStopUnit(true, true)}) {
    const ScsiOutcome r = Send(*p, b, cmd);
    EXPECT_FALSE(r.carried);
    ExpectRefused(r.error);
  }
  ExpectRefused(p->Control(b, VolumeControl::kEject));
  EXPECT_TRUE(scsi.received.empty()) << "nothing may reach a disk that is not held";
  EXPECT_EQ(err.str(), "llformat: " + m.Dev("sdb") +
                           " is in use, so the command was not sent: " + c.line + "\n");
  // Reads still go out.
  EXPECT_TRUE(Send(*p, b, ReadInfo(std::nullopt)).carried);
  EXPECT_EQ(scsi.received.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, LinuxHoldRefused,
    ::testing::Values(
        BusyCase{"BusyMount",
                 {"40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"},
                 {},
                 true,
                 false,
                 "/dev/sdb1 mounted at /media/stick (cannot unmount /media/stick: Device or "
                 "resource busy)"},
        BusyCase{"NestedBusyMount",
                 {"40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw",
                  "41 40 8:18 / /media/stick/in\\040side rw - vfat /dev/sdb2 rw"},
                 {},
                 true,
                 false,
                 "/dev/sdb1 mounted at /media/stick; /dev/sdb2 mounted at /media/stick/in side "
                 "(cannot unmount /media/stick/in side: Device or resource busy)"},
        BusyCase{"HeldByAnotherProgram",
                 {},
                 {},
                 false,
                 true,
                 "another program has it open exclusively"}),
    [](const auto& param) { return std::string(param.param.name); });

// The lock comes before the format's first change, so it takes the drive as a change needs
// it: an idle mount is unmounted (never lazily) and the disk held, as Windows locks a volume
// nobody has a file open on.
TEST_F(LinuxHold, LockTakesTheDriveFromAnIdleMountAndTheUnlockLetsGo) {
  calls.unmount = [&](const std::string&) {
    m.SetMounts({kRoot});
    return 0;
  };
  auto p = Make();
  const Handle b = Open(*p, 'B');
  EXPECT_FALSE(p->Control(b, VolumeControl::kLock));
  EXPECT_EQ(calls.unmounts.size(), 1u);
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 1u);
  EXPECT_FALSE(p->Control(b, VolumeControl::kDismount));
  EXPECT_FALSE(p->Control(b, VolumeControl::kLock));
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 1u);
  // The eject is a change: it goes out under the hold.
  EXPECT_FALSE(p->Control(b, VolumeControl::kEject));
  EXPECT_EQ(scsi.received, (std::vector<std::pair<uint8_t, uint8_t>>{{0x1B, 0x00}}));
  EXPECT_FALSE(p->Control(b, VolumeControl::kUnlock));
  EXPECT_TRUE(p->Control(b, VolumeControl::kUnlock));
}

// The disks are read once, at discovery, but what is mounted is looked at again for every
// hold: a mount made after discovery, or while the hold is being taken, keeps the change
// from being sent.
TEST_F(LinuxHold, AMountMadeSinceDiscoveryStillStopsAChange) {
  const std::string again = "40 27 8:17 / /media/again rw - vfat /dev/sdb1 rw";
  bool busy = false;
  calls.unmount = [&](const std::string&) {
    if (busy) {
      errno = EBUSY;
      return -1;
    }
    m.SetMounts({kRoot});
    return 0;
  };
  {
    auto p = Make();
    const Handle b = Open(*p, 'B');
    ASSERT_TRUE(Send(*p, b, WriteInfo()).carried);
    ASSERT_FALSE(p->Control(b, VolumeControl::kUnlock));
    m.SetMounts({kRoot, again});
    busy = true;
    const ScsiOutcome r = Send(*p, b, WriteSectors(0, 1, false));
    EXPECT_FALSE(r.carried);
    ExpectRefused(r.error);
    EXPECT_EQ(scsi.received.size(), 1u) << "only the change made before the mount";
    EXPECT_EQ(err.str(), "llformat: " + m.Dev("sdb") +
                             " is in use, so the command was not sent: /dev/sdb1 mounted at "
                             "/media/again (cannot unmount /media/again: Device or resource "
                             "busy)\n");
  }
  // Mounted again between the unmount and the exclusive open's check after it.
  busy = false;
  err.str("");
  scsi.received.clear();
  LinuxOptions o = calls.Options(m, err);
  const OpenCall open = o.open;
  o.open = [&, open](const std::string& path, int flags) {
    const int fd = open(path, flags);
    if (path == m.Dev("sdb") && (flags & O_EXCL) != 0) m.SetMounts({kRoot, again});
    return fd;
  };
  auto p = MakeLinuxPlatform(ui, o);
  const Handle b = Open(*p, 'B');
  const ScsiOutcome r = Send(*p, b, WriteInfo());
  EXPECT_FALSE(r.carried);
  ExpectRefused(r.error);
  EXPECT_TRUE(scsi.received.empty());
  EXPECT_EQ(err.str(), "llformat: " + m.Dev("sdb") +
                           " is in use, so the command was not sent: /dev/sdb1 mounted at "
                           "/media/again\n");
}

TEST_F(LinuxHold, LetterStaysWithItsDeviceAcrossAReplug) {
  m.SetMounts({kRoot});
  auto p = Make();
  ASSERT_EQ(p->DriveLetters(), 1u << 1);
  const Handle before = Open(*p, 'B');
  ASSERT_TRUE(Send(*p, before, WriteInfo()).carried);  // held on the first plug-in
  ASSERT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 1u);

  // The program's eject or the re-plug: the stick goes; another disk takes its old name.
  m.RemoveDisk("sdb");
  m.AddDisk({"sdb", true, "8:16", "sg2", "OTHERDISK999", {}});
  EXPECT_EQ(p->DriveLetters(), 0u) << "B stands for the first stick, and nothing else";
  EXPECT_EQ(Open(*p, 'B'), kInvalidHandle);
  // The old handle's disk is gone: a change is not sent to whatever has its name now.
  const size_t sent = scsi.received.size();
  const ScsiOutcome stale = Send(*p, before, WriteInfo());
  EXPECT_FALSE(stale.carried);
  EXPECT_EQ(stale.error.kind, OsErrorKind::kGone);
  EXPECT_EQ(stale.error.code, static_cast<uint32_t>(ENODEV));
  EXPECT_EQ(scsi.received.size(), sent);

  // The stick comes back on its port under a new name: B finds it there.
  m.AddDisk({"sdc", true, "8:32", "sg3", "AB0123456789", {{"sdc1", "8:33"}}}, "2-1");
  EXPECT_EQ(p->DriveLetters(), 1u << 1);
  const Handle after = Open(*p, 'B');
  ASSERT_NE(after, kInvalidHandle);
  EXPECT_EQ(calls.opens.back().path, m.Dev("sg3"));
  EXPECT_TRUE(Send(*p, after, WriteInfo()).carried);
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdc")), 1u) << "the hold is taken anew on the new disk";

  // Under its old name again, on a new plug-in: the stale hold is not taken for a fresh one.
  m.RemoveDisk("sdc");
  m.RemoveDisk("sdb");
  m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {}}, "2-1");
  const Handle again = Open(*p, 'B');
  EXPECT_TRUE(Send(*p, again, WriteInfo()).carried);
  EXPECT_EQ(calls.ExclusiveOpens(m.Dev("sdb")), 2u);
  // The same serial on another port is another device.
  m.RemoveDisk("sdb");
  m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {}}, "2-7");
  EXPECT_EQ(p->DriveLetters(), 0u);
}

TEST_F(LinuxHold, TwoUnitsOfOneDriveAreHeldTogether) {
  // The drive's second volume is a second logical unit of the same USB device.
  m.AddDisk({"sdc", true, "8:32", "sg3", "AB0123456789", {{"sdc1", "8:33"}}}, "2-1", "1");
  m.SetMounts({kRoot, "41 27 8:33 / /media/second rw - vfat /dev/sdc1 rw"});
  calls.unmount = [&](const std::string&) {
    errno = EBUSY;
    return -1;
  };
  auto p = Make();
  EXPECT_EQ(p->DriveLetters(), (1u << 1) | (1u << 2));
  const Handle b = Open(*p, 'B');
  EXPECT_FALSE(Send(*p, b, Preformat(PreformatRequest{})).carried)
      << "the flash under the busy unit is the same";
  EXPECT_TRUE(scsi.received.empty());
  EXPECT_NE(err.str().find("/dev/sdc1 mounted at /media/second"), std::string::npos) << err.str();
}

struct SystemCase {
  const char* name;
  // Changes the fake machine before the platform is made. The second argument is the path AddDisk
  // returned for sdb, through which a mapper can be attached to a partition, as in sdb / "sdb2".
  std::function<void(FakeMachine&, const fs::path& sdb)> setUp;
  std::string reason;  // empty: offered
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class LinuxSystemDisk : public ::testing::TestWithParam<SystemCase> {};

TEST_P(LinuxSystemDisk, IsNeverOffered) {
  FakeMachine m;
  const fs::path sdb =
      m.AddDisk({"sdb", true, "8:16", "sg1", "S1", {{"sdb1", "8:17"}, {"sdb2", "8:18"}}});
  m.AddDisk({"sdc", true, "8:32", "sg2", "S2", {{"sdc1", "8:33"}}});
  GetParam().setUp(m, sdb);
  CallLog calls;
  std::ostringstream err;
  test::FakeUi ui;
  LinuxOptions o = calls.Options(m, err);
  o.trace = true;
  auto p = MakeLinuxPlatform(ui, o);
  const bool offered = GetParam().reason.empty();
  EXPECT_EQ(p->DriveLetters(), (offered ? 1u << 1 : 0u) | 1u << 2);
  EXPECT_EQ(p->IsRemovableDrive('B'), offered);
  const std::vector<PassedOverDrive> passed = p->PassedOverDrives();
  if (offered) {
    EXPECT_TRUE(passed.empty());
    // Where the offered drive is on this system, as --list --json gives it.
    const NativeDriveAddress at = p->NativeAddressOf('B');
    EXPECT_EQ(at.blockDevice, "/dev/sdb");
    EXPECT_EQ(at.sgDevice, "/dev/sg1");
    EXPECT_FALSE(at.usbPort.empty());
    EXPECT_EQ(p->NativeAddressOf('Q').blockDevice, "");
  } else {
    ASSERT_FALSE(passed.empty());
    EXPECT_EQ(passed[0].device, "/dev/sdb (KDR Flash Disk, serial S1)");
    EXPECT_EQ(passed[0].reason, GetParam().reason);
    // The word a script reads, and the disk's node alone.
    EXPECT_EQ(passed[0].code,
              GetParam().reason.rfind("system disk", 0) == 0 ? "system_disk" : "in_use");
    EXPECT_EQ(passed[0].node, "/dev/sdb");
    // Only sdb, and a unit of the same drive, are passed over; sdc is another stick.
    for (const PassedOverDrive& d : passed) {
      EXPECT_EQ(d.device.find("/dev/sdc"), std::string::npos) << d.device;
    }
    EXPECT_NE(err.str().find("linux: /dev/sdb passed over: " + GetParam().reason),
              std::string::npos)
        << err.str();
    EXPECT_EQ(Open(*p, 'B'), kInvalidHandle);
  }
  EXPECT_TRUE(calls.opens.empty()) << "looking must not open anything";
}

// Puts the unrelated root line in front of a case's own lines. Cases where the root itself lies on
// the stick, or is an overlay, call SetMounts directly.
void Mounts(FakeMachine& m, std::vector<std::string> lines) {
  lines.insert(lines.begin(), kRoot);
  m.SetMounts(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, LinuxSystemDisk,
    ::testing::Values(
        SystemCase{"OnlyMounted",
                   [](FakeMachine& m, const fs::path&) {
                     // A mounted stick is still offered, since its mount can be released later.
                     // The mount point is what separates this from BootEfi, which mounts the same
                     // partition.
                     Mounts(m, {"40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"});
                   },
                   ""},
        SystemCase{"RootOnAPartition",
                   [](FakeMachine& m, const fs::path&) {
                     // 8:18 is the number of sdb2. The reason names that partition, but the whole
                     // disk is withheld.
                     m.SetMounts({"27 1 8:18 / / rw - ext4 /dev/sdb2 rw"});
                   },
                   "system disk: /dev/sdb2 mounted at /"},
        SystemCase{"RootByNameOnly",
                   [](FakeMachine& m, const fs::path&) {
                     // The number 0:33 belongs to no partition, as btrfs reports anonymous device
                     // numbers. The source /dev/sdb2 is then the one link back to the disk.
                     m.SetMounts({"27 1 0:33 / / rw - btrfs /dev/sdb2 rw"});
                   },
                   "system disk: /dev/sdb2 mounted at /"},
        SystemCase{"BootEfi",
                   [](FakeMachine& m, const fs::path&) {
                     Mounts(m, {"40 27 8:17 / /boot/efi rw - vfat /dev/sdb1 rw"});
                   },
                   "system disk: /dev/sdb1 mounted at /boot/efi"},
        SystemCase{"HomeOnLvm",
                   [](FakeMachine& m, const fs::path& sdb) {
                     // The mount carries 254:3, which is not a number of sdb. It leads to the
                     // stick through the mapper that sits on sdb2, and the reason names the mapper
                     // as the mount does.
                     m.AddMapper("dm-3", "254:3", sdb / "sdb2", "sdb2", "vg-home");
                     Mounts(m, {"40 27 254:3 / /home rw - ext4 /dev/mapper/vg-home rw"});
                   },
                   "system disk: /dev/mapper/vg-home mounted at /home"},
        SystemCase{"SwapPartition",
                   [](FakeMachine& m, const fs::path&) {
                     // A row of /proc/swaps: name, type, size, used, priority. Active swap rules
                     // the disk out with none of its partitions mounted.
                     m.SetSwaps({"/dev/sdb2 partition 1048572 0 -2"});
                   },
                   "system disk: /dev/sdb2 is active swap"},
        SystemCase{"SwapOnEncryptedPartition",
                   [](FakeMachine& m, const fs::path& sdb) {
                     // The swap table names dm-4 and says nothing of sdb2, so the mapper has to be
                     // followed down to its partition.
                     m.AddMapper("dm-4", "254:4", sdb / "sdb2", "sdb2", "cryptswap");
                     m.SetSwaps({"/dev/dm-4 partition 1048572 0 -2"});
                   },
                   "system disk: /dev/dm-4 is active swap"},
        SystemCase{"SwapFile",
                   [](FakeMachine& m, const fs::path&) {
                     Mounts(m, {"40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"});
                     // A swap file is tied to the disk by its path: it lies under /media/stick,
                     // which is sdb1. The mount by itself would leave the stick offered. The
                     // escaped space must be decoded in the reason.
                     m.SetSwaps({"/media/stick/swap\\040file file 1048572 0 -2"});
                   },
                   "system disk: swap file /media/stick/swap file is active"},
        SystemCase{"LiveMedium",
                   [](FakeMachine& m, const fs::path&) {
                     // The root is an overlay without a block device, so looking at / alone would
                     // miss the stick. The mount at /run/live/medium is what shows that the system
                     // runs from it.
                     m.SetMounts({"27 1 0:40 / / rw - overlay overlay rw",
                                  "30 27 8:17 / /run/live/medium ro - iso9660 /dev/sdb1 ro"});
                   },
                   "system disk: /dev/sdb1 mounted at /run/live/medium"},
        SystemCase{"UsrFromALoopFileOnTheStick",
                   [](FakeMachine& m, const fs::path&) {
                     // Two steps lead to the stick: /usr is on loop0, and the file behind loop0
                     // lies under /media/stick, which is sdb1.
                     m.AddLoop("loop0", "7:0", "/media/stick/usr.img");
                     Mounts(m, {"40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw",
                                "41 27 7:0 / /usr ro - squashfs /dev/loop0 ro"});
                   },
                   "system disk: /dev/loop0 mounted at /usr"},
        SystemCase{"MapperHolderInUse",
                   [](FakeMachine& m, const fs::path& sdb) {
                     // Nothing is mounted from the mapper, so the reason is "in use" and not
                     // "system disk"; the stick is withheld all the same.
                     m.AddMapper("dm-1", "254:1", sdb / "sdb2", "sdb2", "secret");
                   },
                   "in use: /dev/sdb2 is held by dm-1 (secret)"},
        SystemCase{"LoopOnThePartitionInUse",
                   [](FakeMachine& m, const fs::path&) { m.AddLoop("loop2", "7:2", "/dev/sdb1"); },
                   "in use: /dev/loop2 is backed by /dev/sdb1"},
        SystemCase{"SecondUnitIsTheSystem",
                   [](FakeMachine& m, const fs::path&) {
                     // sdc is another stick; sdd is sdb's second unit, holding /var.
                     m.AddDisk({"sdd", true, "8:48", "sg3", "S1", {{"sdd1", "8:49"}}}, "2-1", "1");
                     // sdb has no system mount of its own. It is withheld because sdd shares its
                     // serial number and port and holds /var, and the reason names the partition
                     // on sdd.
                     Mounts(m, {"40 27 8:49 / /var rw - ext4 /dev/sdd1 rw"});
                   },
                   "system disk: /dev/sdd1 mounted at /var"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LinuxSystemDisk, NoMountTableOffersNothing) {
  FakeMachine m;
  m.AddDisk({"sdb", true, "8:16", "sg1", "S1", {{"sdb1", "8:17"}}});
  m.RemoveMounts();
  std::ostringstream err;
  test::FakeUi ui;
  LinuxOptions o;
  o.roots = m.roots();
  o.errorStream = &err;
  auto p = MakeLinuxPlatform(ui, o);
  EXPECT_EQ(p->DriveLetters(), 0u);
  EXPECT_NE(err.str().find("mountinfo"), std::string::npos) << err.str();
}

TEST_F(LinuxHold, DisksThatDoNotAnswerAsOursSayWhy) {
  m.SetMounts({kRoot});
  m.AddDisk({"sdc", true, "8:32", "sg3", "NOACCESS", {}});
  m.AddDisk({"sdd", true, "8:48", "", "NOSGNODE", {}});
  m.AddDisk({"sde", true, "8:64", "sg5", "REFUSES", {}});
  calls.refuse = {{m.Dev("sg3"), EACCES}, {m.Dev("sdc"), EACCES}, {m.Dev("sdd"), EPERM}};
  auto p = Make(true);
  for (char letter : {'B', 'C', 'D'}) {
    const Handle h = Open(*p, letter);
    if (h == kInvalidHandle) continue;
    Send(*p, h, Inquiry());
    p->CloseDrive(h);
  }
  const Handle e = Open(*p, 'E');
  scsi.refuseVendor = true;
  Send(*p, e, Inquiry());
  Send(*p, e, ReadInfo(std::nullopt));
  p->CloseDrive(e);

  const std::vector<PassedOverDrive> passed = p->PassedOverDrives();
  std::vector<std::string> lines;
  for (const PassedOverDrive& d : passed) lines.push_back(d.device + ": " + d.reason);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "/dev/sdb (KDR Flash Disk, serial AB0123456789): not of the family (INQUIRY: "
                "KDR Flash Disk 1.00)",
                "/dev/sdc (KDR Flash Disk, serial NOACCESS): no access: run as root or with "
                "read-write access to /dev/sg3 and /dev/sdc (or to /dev/sdc alone with "
                "CAP_SYS_RAWIO)",
                "/dev/sdd (KDR Flash Disk, serial NOSGNODE): no access: run as root or with "
                "read-write access to /dev/sdd and CAP_SYS_RAWIO (/dev/sdd has no /dev/sgN node; "
                "with the sg module loaded, read-write access to that node and /dev/sdd serves "
                "instead)",
                "/dev/sde (KDR Flash Disk, serial REFUSES): vendor command 06h 05h refused (sense "
                "key 5h, ASC 20h/00h)"}));
  std::vector<std::string> codes;
  for (const PassedOverDrive& d : passed) codes.push_back(d.node + " " + d.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"/dev/sdb not_family", "/dev/sdc no_access",
                                             "/dev/sdd no_access", "/dev/sde refused"}));
  // --trace told each reason as it arose.
  for (const PassedOverDrive& d : passed) {
    const std::string name = d.device.substr(0, d.device.find(' '));
    EXPECT_NE(err.str().find("linux: " + name + " passed over: " + d.reason), std::string::npos)
        << err.str();
  }

  // A drive that answers its vendor command is not passed over.
  scsi.refuseVendor = false;
  const Handle b = Open(*p, 'B');
  Send(*p, b, ReadInfo(std::nullopt));
  p->CloseDrive(b);
  EXPECT_EQ(p->PassedOverDrives().size(), 3u);
}

struct ChoiceCase {
  const char* name;
  // What the user chose: a letter, a serial number or a device path, as the cases below show.
  std::string drive;
  uint32_t mask;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class LinuxDriveChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(LinuxDriveChoice, OnlyTheChosenDriveIsShown) {
  FakeMachine m;
  m.AddDisk({"sdb", true, "8:16", "sg1", "AB01", {}});
  m.AddDisk({"sdc", true, "8:32", "sg2", "CD02", {}});
  m.AddDisk({"sdd", true, "8:48", "sg3", "CD02", {}}, "2-2", "1");  // sdc's second unit
  m.AddDisk({"sde", true, "8:64", "sg4", "TWIN", {}});
  m.AddDisk({"sdf", true, "8:80", "sg5", "TWIN", {}});
  m.AddDisk({"sdg", true, "8:96", "sg6", "ROOTSTICK", {{"sdg1", "8:97"}}});
  m.SetMounts({"27 1 8:97 / / rw - ext4 /dev/sdg1 rw"});
  fs::create_directories(m.roots().dev / "disk" / "by-id");
  fs::create_symlink("../../sdb", m.roots().dev / "disk" / "by-id" / "usb-KDR_AB01");
  std::ostringstream err;
  test::FakeUi ui;
  LinuxOptions o;
  o.roots = m.roots();
  o.errorStream = &err;
  o.drive = GetParam().drive;
  auto p = MakeLinuxPlatform(ui, o);
  EXPECT_EQ(p->DriveLetters(), GetParam().mask);
  // Chosen once: the choice does not drift to another drive later.
  EXPECT_EQ(p->DriveLetters(), GetParam().mask);
  if (GetParam().drive == "TWIN") {
    EXPECT_NE(err.str().find("more than one drive has the serial number TWIN"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Linux, LinuxDriveChoice,
    ::testing::Values(ChoiceCase{"Letter", "B", 1u << 1},
                      ChoiceCase{"LetterWithColon", "e:", 1u << 4},
                      ChoiceCase{"SerialWithBothUnits", "cd02", (1u << 2) | (1u << 3)},
                      ChoiceCase{"SecondUnitsLetter", "D", (1u << 2) | (1u << 3)},
                      ChoiceCase{"DevPath", "/dev/sdf", 1u << 5},
                      ChoiceCase{"DevLink", "/dev/disk/by-id/usb-KDR_AB01", 1u << 1},
                      ChoiceCase{"AbsentLetter", "Q", 0}, ChoiceCase{"AbsentSerial", "NOSUCH", 0},
                      ChoiceCase{"TwoDrivesOneSerial", "TWIN", 0},
                      ChoiceCase{"SystemDisk", "G", 0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace llf
