// The Windows layer: the neutral drive calls in Windows terms (CreateFile flags, control codes,
// pass-through lengths, MountedDevices values and error numbers). The block each command is
// carried in is pinned by the pass-through transport's tests, which go through this layer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/mount_paths.h"
#include "platform/windows/system_codes.h"
#include "platform/windows/windows_errors.h"
#include "transport/recording_platform.h"

namespace llf {
namespace {

// Records the MountedDevices queries and the processes ended, on top of the recorder.
class Machine : public test::RecordingPlatform {
 public:
  std::optional<std::vector<uint8_t>> mountValue;
  std::vector<std::string> mountQueries;
  std::vector<ProcessEntry> processes;
  std::vector<std::string> ended;  // "terminate <pid>" and "sleep <ms>", in order

  std::optional<std::vector<uint8_t>> MountedDevice(const std::string& name,
                                                    size_t maxBytes) override {
    mountQueries.push_back(name + " " + std::to_string(maxBytes));
    return mountValue;
  }
  std::vector<ProcessEntry> ListProcesses() override { return processes; }
  bool TerminateProcess(uint32_t pid) override {
    ended.push_back("terminate " + std::to_string(pid));
    return true;
  }
  void Sleep(std::chrono::milliseconds duration) override {
    ended.push_back("sleep " + std::to_string(duration.count()));
  }
};

std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

TEST(WindowsLayer, ErrorNumbersKeepTheirCodeAndGetOneKind) {
  struct Row {
    uint32_t code;
    OsErrorKind kind;
  };
  const Row rows[] = {
      {108, OsErrorKind::kInUse},      {5, OsErrorKind::kAccessDenied},
      {2, OsErrorKind::kNotFound},     {3, OsErrorKind::kNotFound},
      {1167, OsErrorKind::kGone},      {121, OsErrorKind::kTimedOut},
      {1117, OsErrorKind::kIo},        {87, OsErrorKind::kInvalidRequest},
      {1, OsErrorKind::kNotSupported}, {32, OsErrorKind::kOther},
      {31, OsErrorKind::kOther},       {0, OsErrorKind::kOther},  // failed, number unknown
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const OsError error = WindowsError(row.code);
    EXPECT_EQ(error.kind, row.kind);
    EXPECT_EQ(error.code, row.code);
    EXPECT_TRUE(error);
  }
}

TEST(WindowsLayer, EachPurposeOpensTheVolumeWithItsFlags) {
  struct Row {
    OpenPurpose purpose;
    uint32_t flags;
  };
  const Row rows[] = {
      {OpenPurpose::kIdentify, 0},
      {OpenPurpose::kCommand, sys::kFlagNoBuffering},
      {OpenPurpose::kPreformat, sys::kFlagWriteThrough | sys::kFlagNoBuffering},
      {OpenPurpose::kSectorAccess, sys::kAttributeNormal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.purpose));
    Machine m;
    EXPECT_NE(m.OpenDrive('E', row.purpose), kInvalidHandle);
    ASSERT_EQ(m.opens.size(), 1u);
    EXPECT_EQ(m.opens[0].name, "\\\\.\\E:");
    EXPECT_EQ(m.opens[0].access, sys::kGenericRead | sys::kGenericWrite);
    EXPECT_EQ(m.opens[0].share, sys::kShareRead | sys::kShareWrite);
    EXPECT_EQ(m.opens[0].disposition, sys::kOpenExisting);
    EXPECT_EQ(m.opens[0].flags, row.flags);
    EXPECT_TRUE(m.driveTypeQueries.empty()) << "the removable test is the caller's";
  }
}

// Sector access tries four access forms four times over, with no pause, before it gives up.
TEST(WindowsLayer, SectorAccessTriesEveryAccessFormFourTimes) {
  Machine m;
  m.failOpens = 1000;
  EXPECT_EQ(m.OpenDrive('F', OpenPurpose::kSectorAccess), kInvalidHandle);
  ASSERT_EQ(m.opens.size(), 16u);
  const uint32_t rw = sys::kGenericRead | sys::kGenericWrite;
  const uint32_t access[] = {rw, rw | sys::kGenericExecute,
                             rw | sys::kGenericExecute | sys::kGenericAll,
                             rw | sys::kGenericExecute | sys::kGenericAll | sys::kMaximumAllowed};
  for (size_t i = 0; i < m.opens.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.opens[i].access, access[i % 4]);
    EXPECT_EQ(m.opens[i].flags, i % 4 == 0 ? sys::kAttributeNormal : sys::kFlagNoBuffering);
  }
  EXPECT_TRUE(m.ended.empty());

  m.opens.clear();
  m.failOpens = 5;  // the second pass's second form is granted
  EXPECT_NE(m.OpenDrive('F', OpenPurpose::kSectorAccess), kInvalidHandle);
  EXPECT_EQ(m.opens.size(), 6u);
}

TEST(WindowsLayer, TheLastOpenErrorIsNoneWhenTheSystemCannotTell) {
  Machine m;
  m.openError = 0;
  EXPECT_FALSE(m.LastOpenError());
  m.openError = sys::kErrorSharingViolation;
  EXPECT_EQ(m.LastOpenError().kind, OsErrorKind::kOther);
  EXPECT_EQ(m.LastOpenError().code, 32u);
  m.openError = sys::kErrorAccessDenied;
  EXPECT_EQ(m.LastOpenError().kind, OsErrorKind::kAccessDenied);
}

TEST(WindowsLayer, ControlsAreTheirCodesAndAFailureSaysWhy) {
  struct Row {
    VolumeControl control;
    uint32_t code;
    std::vector<uint8_t> block;
    uint32_t inLength;
  };
  const Row rows[] = {
      {VolumeControl::kLock, sys::kFsctlLockVolume, {}, 0},
      {VolumeControl::kUnlock, sys::kFsctlUnlockVolume, {}, 0},
      {VolumeControl::kDismount, sys::kFsctlDismountVolume, {}, 0},
      {VolumeControl::kAllowRemoval, sys::kIoctlStorageMediaRemoval, {0}, 1},
      {VolumeControl::kEject, sys::kIoctlStorageEjectMedia, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    Machine m;
    EXPECT_FALSE(m.Control(9, row.control));
    ASSERT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(m.calls[0].handle, 9);
    EXPECT_EQ(m.calls[0].code, row.code);
    EXPECT_EQ(m.calls[0].block, row.block);
    EXPECT_EQ(m.calls[0].inLength, row.inLength);
    EXPECT_EQ(m.calls[0].outLength, 0u);
    m.failingControls = {row.code};
    const OsError error = m.Control(9, row.control);
    EXPECT_EQ(error.kind, OsErrorKind::kAccessDenied);
    EXPECT_EQ(error.code, sys::kErrorAccessDenied);
  }
}

// The lengths the call is given: a read tells the header alone going in, a write the header
// with its data, and a command that moves no data 80 both ways whatever its direction.
TEST(WindowsLayer, ExecuteGivesEachPathItsLengths) {
  struct Row {
    const char* what;
    Direction direction;
    uint32_t dataLength;
    DataPath path;
    uint32_t code, in, out;
  };
  const uint32_t staged = sys::kIoctlScsiPassThrough;
  const uint32_t direct = sys::kIoctlScsiPassThroughDirect;
  const Row rows[] = {
      {"staged read", Direction::In, 528, DataPath::kStaged, staged, 44, 608},
      {"staged read of nothing", Direction::In, 0, DataPath::kStaged, staged, 80, 80},
      {"staged write", Direction::Out, 4, DataPath::kStaged, staged, 84, 80},
      {"staged write of nothing", Direction::Out, 0, DataPath::kStaged, staged, 80, 80},
      {"staged, no data", Direction::None, 0, DataPath::kStaged, staged, 80, 80},
      {"in place read", Direction::In, 512, DataPath::kInPlace, direct, 44, 80},
      {"in place write", Direction::Out, 512, DataPath::kInPlace, direct, 44, 80},
      {"whole request", Direction::Out, 512, DataPath::kInPlaceWholeRequest, direct, 80, 80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Machine m;
    ScsiCommand cmd;
    cmd.direction = row.direction;
    cmd.dataLength = row.dataLength;
    std::vector<uint8_t> data(row.dataLength);
    EXPECT_TRUE(m.Execute(3, cmd, data, row.path).Good());
    ASSERT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(m.calls[0].code, row.code);
    EXPECT_EQ(m.calls[0].inLength, row.in);
    EXPECT_EQ(m.calls[0].outLength, row.out);
  }
}

TEST(WindowsLayer, ExecuteRefusesWhatItsPathCannotCarryUnsent) {
  Machine m;
  ScsiCommand cmd;
  cmd.direction = Direction::In;
  cmd.dataLength = kStagedDataMax + 1;
  std::vector<uint8_t> data(kStagedDataMax + 1);
  const ScsiOutcome tooLong = m.Execute(3, cmd, data, DataPath::kStaged);
  cmd.dataLength = 512;
  const ScsiOutcome tooShort = m.Execute(3, cmd, std::span(data).first(511), DataPath::kInPlace);
  for (const ScsiOutcome& o : {tooLong, tooShort}) {
    EXPECT_FALSE(o.carried);
    EXPECT_EQ(o.error.kind, OsErrorKind::kInvalidRequest);
    EXPECT_EQ(o.error.code, sys::kErrorInvalidParameter);
  }
  EXPECT_TRUE(m.calls.empty());
}

// A call that failed: its error, and the status and sense the block held.
TEST(WindowsLayer, ExecuteSaysWhyACommandWasNotCarried) {
  Machine m;
  m.drive = [](const test::ControlCall&) { return test::DriveReply{false, 108, 0, 0, {}}; };
  ScsiCommand cmd;
  const ScsiOutcome o = m.Execute(3, cmd, {}, DataPath::kInPlace);
  EXPECT_FALSE(o.carried);
  EXPECT_EQ(o.error.kind, OsErrorKind::kInUse);
  EXPECT_EQ(o.error.code, 108u);
  EXPECT_EQ(o.status, 0);
}

TEST(WindowsLayer, DrivesAreLettersWithTheirMountedDeviceAndDriveType) {
  struct Row {
    const char* what;
    std::optional<std::vector<uint8_t>> value;
    bool removable;
  };
  std::vector<uint8_t> nonAscii = Utf16("_??_USBSTOR#Disk&");
  nonAscii[0] = 0xE9;  // a character outside ASCII spoils the prefix
  std::vector<uint8_t> cut = Utf16("_??_USBS");
  cut.insert(cut.end(), {0, 0});
  const std::vector<uint8_t> tail = Utf16("TOR#Disk&Ven_X");
  cut.insert(cut.end(), tail.begin(), tail.end());  // the path ends at its first NUL
  const Row rows[] = {
      {"USB disk", Utf16("_??_USBSTOR#Disk&Ven_Generic&Prod_Flash"), true},
      {"removable media", Utf16("\\??\\STORAGE#RemovableMedia#7&1"), true},
      {"fixed disk", Utf16("\\??\\IDE#DiskST3500"), false},
      {"no value", std::nullopt, false},
      {"outside ASCII", nonAscii, false},
      {"cut at a NUL", cut, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Machine m;
    m.mountValue = row.value;
    EXPECT_EQ(m.IsRemovableDevice('E'), row.removable);
    EXPECT_EQ(m.mountQueries, std::vector<std::string>{"\\DosDevices\\E: 510"});
  }

  Machine m;
  m.driveTypes['E'] = sys::kDriveFixed;
  EXPECT_FALSE(m.IsRemovableDrive('E'));
  EXPECT_TRUE(m.IsRemovableDrive('F'));
  EXPECT_EQ(m.driveTypeQueries, (std::vector<std::string>{"E:\\", "F:\\"}));
}

TEST(MountPaths, OnlyTheKnownPrefixes) {
  EXPECT_TRUE(IsRemovableMountPath("_??_USBSTOR#Disk&Ven_Generic&Prod_Flash"));
  EXPECT_TRUE(IsRemovableMountPath("_??_usbstor#disk&ven_x"));  // case does not matter
  EXPECT_TRUE(IsRemovableMountPath("\\??\\STORAGE#RemovableMedia#7&1"));
  EXPECT_TRUE(IsRemovableMountPath("\\??\\USBSTOR#CdRom&Ven_"));
  EXPECT_TRUE(IsRemovableMountPath("\\??\\USBSTOR#SFloppy&Ven_"));
  // The Disk prefix counts only with underscores.
  EXPECT_FALSE(IsRemovableMountPath("\\??\\USBSTOR#Disk&Ven_Generic"));
  EXPECT_FALSE(IsRemovableMountPath("\\??\\IDE#DiskST3500"));
  EXPECT_FALSE(IsRemovableMountPath(""));
}

TEST(WindowsLayer, VolumeHelpersAreEndedTenMillisecondsApart) {
  Machine m;
  m.processes = {{4, "explorer.exe"}, {7, "Rundll32.exe"}, {9, "RUNDLL32.EXE"}};
  m.EndVolumeHelpers();
  EXPECT_EQ(m.ended,
            (std::vector<std::string>{"terminate 7", "sleep 10", "terminate 9", "sleep 10"}));
}

}  // namespace
}  // namespace llf
