/*
 * Runs the emulated Windows machine through its platform calls: a JSON world is turned into a
 * platform, a volume is opened by letter, and hand-built pass-through blocks or volume controls
 * are sent to the handle. The checks look at two sides, the bytes and error codes the caller gets
 * back and the records the platform keeps of its opens, controls, sleeps and commands. Time is the
 * machine's own, moved by Sleep and by commands that time out, so the expected times are exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/bytes.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/windows/pass_through_block.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace llf {
namespace {

using sys::kGenericRead;
using sys::kGenericWrite;

// Each test gets a fresh folder and a fresh user interface. The platforms are locals of the test
// bodies, so they are destroyed before these two members.
class EmulatedMachine : public ::testing::Test {
 protected:
  // Builds a machine from JSON text, with the temporary folder as its base. A fatal ASSERT cannot
  // be used in a function that returns a value, so a world that fails to load is reported here
  // with its message.
  std::unique_ptr<EmulatedPlatform> Make(const std::string& json) {
    std::string error;
    auto p = MakeEmulatedPlatform(json, dir.path(), ui, {}, error);
    EXPECT_TRUE(p) << error;
    return p;
  }
  // Opens a volume by its device name, \\.\E: for the letter E. Read and write access is the
  // default because pass-through calls are refused on a handle with less.
  Handle Open(EmulatedPlatform& p, char letter, uint32_t access = kGenericRead | kGenericWrite) {
    return p.OpenVolume(std::string("\\\\.\\") + letter + ":", access,
                        sys::kShareRead | sys::kShareWrite, sys::kOpenExisting,
                        sys::kFlagNoBuffering);
  }
  test::TempDir dir;
  test::FakeUi ui;
};

// A pass-through block as the back end builds it: zeroed, header filled, CDB in place.
std::vector<uint8_t> Block(std::vector<uint8_t> cdb, uint8_t dataIn, uint32_t length, bool direct,
                           size_t size = 0) {
  // With size 0 the block gets the standard size of its form, direct or buffered.
  std::vector<uint8_t> b(size ? size : (direct ? ptb::kDirectBlockSize : ptb::kBufferedBlockSize));
  PutLe16(b, ptb::kLength, ptb::kHeaderLength);
  b[ptb::kTargetId] = 1;
  b[ptb::kCdbLength] = static_cast<uint8_t>(cdb.size());
  b[ptb::kSenseInfoLength] = ptb::kSenseLength;
  b[ptb::kDataIn] = dataIn;
  PutLe32(b, ptb::kDataTransferLength, length);
  PutLe32(b, ptb::kTimeOutValue, 2);
  // The direct form puts a tag in the buffer field and passes its data as a separate span. The
  // buffered form gives the offset of the data inside the block, which the tests read back at byte
  // 80.
  PutLe32(b, ptb::kDataBuffer,
          direct ? ptb::kDirectBufferTag : static_cast<uint32_t>(ptb::kDataOffset));
  PutLe32(b, ptb::kSenseInfoOffset, ptb::kSenseOffset);
  std::copy(cdb.begin(), cdb.end(), b.begin() + ptb::kCdb);
  return b;
}

// Pads a command to 12 bytes with zeros, so a test spells out only the leading bytes: {0x00} alone
// is a complete TEST UNIT READY.
std::vector<uint8_t> Cdb12(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> c(bytes);
  c.resize(12);
  return c;
}

// Keeps the low byte of each pair, which is right for ASCII text only. The high bytes and an odd
// last byte are dropped, so the caller checks the size separately.
std::string Utf16ToAscii(const std::vector<uint8_t>& v) {
  std::string s;
  for (size_t i = 0; i + 1 < v.size(); i += 2) s += static_cast<char>(v[i]);
  return s;
}

// The letters cover the different sources of a mounted path: C has no path and gets binary data, D
// and G name their own, H has null for no value, and E and F come from the two volumes of one
// drive. G is listed twice, and its entry under letters decides its type and path.
constexpr const char* kTwoVolumeWorld = R"({
  "letters": {
    "C": {},
    "D": {"type": "cdrom", "path": "\\??\\IDE#CdRomDRIVE"},
    "G": {"path": "\\??\\USBSTOR#SFloppy&Ven_X", "type": "fixed"},
    "H": {"type": "removable", "path": null}
  },
  "drives": [{"letter": "E", "secondary_letter": "F", "serial": "AB0123456789"},
             {"letter": "G", "identity": "reader"}]
})";

TEST_F(EmulatedMachine, LettersShowDrivesAndOtherDisks) {
  auto p = Make(kTwoVolumeWorld);
  // Bit 0 stands for A, so C to H are bits 2 to 7. E and F are present although only the drive
  // entry names them.
  EXPECT_EQ(p->LogicalDriveMask(), 0b11111100u);  // C to H
  EXPECT_TRUE(p->MountedDevicesReadable());
  const struct {
    char letter;
    uint32_t type;
    std::string path;  // "" = no value, "#binary" = a disk id
  } cases[] = {
      {'C', sys::kDriveFixed, "#binary"},
      {'D', 5, "\\??\\IDE#CdRomDRIVE"},
      {'E', sys::kDriveRemovable,
       "_??_USBSTOR#Disk&Ven_LLFEMU&Prod_Flash_Drive&Rev_1.00#AB0123456789&0#"
       "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
      {'F', sys::kDriveRemovable,
       "_??_USBSTOR#Disk&Ven_LLFEMU&Prod_Flash_Drive&Rev_1.00#AB0123456789&1#"
       "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
      {'G', sys::kDriveFixed, "\\??\\USBSTOR#SFloppy&Ven_X"},
      {'H', sys::kDriveRemovable, ""},
      {'Z', sys::kDriveNoRootDir, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(p->DriveType(std::string(1, c.letter) + ":\\"), c.type);
    const auto value = p->MountedDevice(std::string("\\DosDevices\\") + c.letter + ":", 510);
    if (c.path.empty()) {
      EXPECT_FALSE(value);
    } else if (c.path == "#binary") {
      ASSERT_TRUE(value);
      EXPECT_EQ(value->size(), 12u);
    } else {
      ASSERT_TRUE(value);
      // Two bytes per character and nothing more: the value has no terminating null.
      EXPECT_EQ(value->size(), 2 * c.path.size());
      EXPECT_EQ(Utf16ToAscii(*value), c.path);
    }
  }
  EXPECT_TRUE(p->MountedDevice("\\dosdevices\\e:", 510));   // value names ignore case
  // The value of E has 107 characters, 214 bytes, so it fits the limit of 510 used above but not
  // 100.
  EXPECT_FALSE(p->MountedDevice("\\DosDevices\\E:", 100));  // longer than the reader allows
  EXPECT_FALSE(p->MountedDevice("\\??\\Volume{x}", 510));
}

TEST_F(EmulatedMachine, UnreadableMountedDevicesKeyHidesEveryValue) {
  // E has a drive and would have a value; only the switch for the key hides it.
  auto p = Make(R"({"mounted_devices": false, "drives": [{"letter": "E"}]})");
  EXPECT_FALSE(p->MountedDevicesReadable());
  EXPECT_FALSE(p->MountedDevice("\\DosDevices\\E:", 510));
}

TEST_F(EmulatedMachine, OpensSucceedOnPresentLettersAfterTheScriptedFailures) {
  auto p = Make(R"({"letters": {"E": {"open_failures": 2}}, "drives": [{"letter": "E"}]})");
  EXPECT_EQ(Open(*p, 'E'), kInvalidHandle);
  EXPECT_EQ(Open(*p, 'E'), kInvalidHandle);
  EXPECT_EQ(p->LastOpenVolumeError(), sys::kErrorSharingViolation);  // busy
  const Handle h = Open(*p, 'E');
  EXPECT_NE(h, kInvalidHandle);
  EXPECT_EQ(Open(*p, 'Q'), kInvalidHandle);
  EXPECT_EQ(p->LastOpenVolumeError(), sys::kErrorFileNotFound);  // no such volume
  // A path behind the letter names something on the volume, not the volume itself, and is refused.
  EXPECT_EQ(p->OpenVolume("\\\\.\\E:\\x", kGenericRead, 0, sys::kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(p->OpenVolume("\\\\.\\e:", kGenericRead, 0, 1 /* create new */, 0), kInvalidHandle);
  const auto opens = p->OpenCalls();
  // Failed opens are recorded too: three for E, one for Q and the two refused forms. Index 2 is
  // therefore the first open that succeeded.
  ASSERT_EQ(opens.size(), 6u);
  EXPECT_EQ(opens[2].deviceName, "\\\\.\\E:");
  EXPECT_EQ(opens[2].access, kGenericRead | kGenericWrite);
  EXPECT_EQ(opens[2].flags, sys::kFlagNoBuffering);
  EXPECT_EQ(opens[2].handle, h);
  EXPECT_EQ(p->OpenHandleCount(), 1u);
  p->CloseVolume(h);
  p->CloseVolume(h);  // twice, or a handle never handed out: harmless
  p->CloseVolume(12345);
  EXPECT_EQ(p->OpenHandleCount(), 0u);
  uint8_t none = 0;
  EXPECT_EQ(p->DeviceControl(h, sys::kFsctlLockVolume, {&none, 0}, 0, 0, {}).error,
            sys::kErrorInvalidHandle);
}

TEST_F(EmulatedMachine, BufferedBlockCarriesInquiryAndRecordsTheCall) {
  auto p = Make(R"({"drives": [{"letter": "E"}]})");
  const Handle h = Open(*p, 'E');
  // An INQUIRY asking for 0x2C, that is 44 bytes. Only the 44-byte header goes in; the reply needs
  // 80 + 44 = 124 bytes of output because the data follows the header and sense area.
  auto b = Block(Cdb12({0x12, 0, 0, 0, 0x2C}), ptb::kDataInDir, 44, false);
  const ControlResult r = p->DeviceControl(h, sys::kIoctlScsiPassThrough, b, 44, 80 + 44, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(b[ptb::kScsiStatus], 0);
  EXPECT_EQ(Le32(b, ptb::kDataTransferLength), 44u);
  // Bytes 36 to 43 of the INQUIRY data, the vendor-specific part, hold the signature.
  EXPECT_EQ(std::string(b.begin() + 80 + 36, b.begin() + 80 + 44), "KDRX1234");
  EXPECT_EQ(b[ptb::kSenseOffset], 0);  // no sense after success
  const auto calls = p->ControlCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, sys::kIoctlScsiPassThrough);
  EXPECT_EQ(calls[0].inLength, 44u);
  EXPECT_EQ(calls[0].outLength, 124u);
  EXPECT_EQ(calls[0].letter, 'E');
  EXPECT_TRUE(calls[0].ok);
}

TEST_F(EmulatedMachine, DirectWriteAndBufferedReadShareTheVolume) {
  auto p = Make(R"({"drives": [{"letter": "E", "capacity": 100}]})");
  const Handle h = Open(*p, 'E');
  std::vector<uint8_t> data(size_t{64} * 512);
  // Sector i is filled with the value i + 1, so 1 to 64: a sector left unwritten or put in the
  // wrong place would show up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + 1);
  // WRITE(10) of 64 sectors from sector 4, 64 * 512 = 32768 bytes. It ends before sector 68 and so
  // fits the capacity of 100. The READ(10) below fetches the same range through the other form.
  auto w = Block(Cdb12({0x2A, 0, 0, 0, 0, 4, 0, 0, 64}), ptb::kDataOut, 32768, true);
  ASSERT_TRUE(p->DeviceControl(h, sys::kIoctlScsiPassThroughDirect, w, 80, 80, data).ok);
  EXPECT_EQ(w[ptb::kScsiStatus], 0);
  auto r = Block(Cdb12({0x28, 0, 0, 0, 0, 4, 0, 0, 64}), ptb::kDataInDir, 32768, false);
  ASSERT_TRUE(p->DeviceControl(h, sys::kIoctlScsiPassThrough, r, 44, 32848, {}).ok);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r.begin() + 80));
  EXPECT_EQ(p->LogLines().size(), 2u);
}

TEST_F(EmulatedMachine, CheckConditionWritesFixedSenseUpToTheSenseLength) {
  auto p = Make(R"({"drives": [{"letter": "E", "capacity": 100}]})");
  const Handle h = Open(*p, 'E');
  std::vector<uint8_t> data(512);
  // With a capacity of 100 the last sector is 99, so a read of sector 100 is the first one out of
  // range.
  auto b = Block(Cdb12({0x28, 0, 0, 0, 0, 100, 0, 0, 1}), ptb::kDataInDir, 512, true);
  b[ptb::kSenseInfoLength] = 13;  // room up to the ASC, not the ASCQ
  // A marker just past the 13 bytes allowed, 0 to 12; it must survive, which shows that the sense
  // data is cut at the given length.
  b[ptb::kSenseOffset + 13] = 0xEE;
  // The call itself succeeds: the command was carried out and answered, and the drive's refusal
  // shows only in the SCSI status and the sense data.
  ASSERT_TRUE(p->DeviceControl(h, sys::kIoctlScsiPassThroughDirect, b, 44, 80, data).ok);
  EXPECT_EQ(b[ptb::kScsiStatus], 2);
  EXPECT_EQ(b[ptb::kSenseOffset], 0x70);
  // Sense key 5 is ILLEGAL REQUEST, and additional sense code 0x21 is a logical block address out
  // of range.
  EXPECT_EQ(b[ptb::kSenseOffset + 2], 5);
  EXPECT_EQ(b[ptb::kSenseOffset + 12], 0x21);
  EXPECT_EQ(b[ptb::kSenseOffset + 13], 0xEE);
  EXPECT_EQ(Le32(b, ptb::kDataTransferLength), 0u);
}

TEST_F(EmulatedMachine, MalformedBlocksFailTheCallAndReachNoDrive) {
  auto p = Make(R"({"drives": [{"letter": "E"}]})");
  const Handle h = Open(*p, 'E');
  const auto read1 = Cdb12({0x28, 0, 0, 0, 0, 0, 0, 0, 1});
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t code, in, out;
    size_t directSize;
  };
  std::vector<Case> cases;
  // Starts from a valid one-sector read and lets mutate spoil one field, so each case fails for a
  // single reason. Cases that get keep leave the block intact and are wrong in the lengths passed
  // with it.
  auto add = [&](const char* what, auto mutate, bool direct, uint32_t in, uint32_t out,
                 size_t directSize = 512) {
    auto b = Block(read1, ptb::kDataInDir, 512, direct);
    mutate(b);
    cases.push_back({what, b,
                     direct ? sys::kIoctlScsiPassThroughDirect : sys::kIoctlScsiPassThrough, in,
                     out, directSize});
  };
  auto keep = [](std::vector<uint8_t>&) {};
  add(
      "header length 40", [](auto& b) { b[ptb::kLength] = 40; }, true, 44, 80);
  add(
      "no CDB", [](auto& b) { b[ptb::kCdbLength] = 0; }, true, 44, 80);
  // The CDB field of the pass-through header holds 16 bytes, so 17 is the first length that does
  // not fit.
  add(
      "CDB of 17 bytes", [](auto& b) { b[ptb::kCdbLength] = 17; }, true, 44, 80);
  add(
      "direction 3", [](auto& b) { b[ptb::kDataIn] = 3; }, true, 44, 80);
  add("input shorter than the header", keep, true, 40, 80);
  add("lengths beyond the block", keep, true, 44, 81);
  add(
      "sense beyond the output", [](auto& b) { b[ptb::kSenseInfoLength] = 40; }, true, 44, 80);
  add("direct buffer too small", keep, true, 44, 80, 511);
  add(
      "direct form without its tag", [](auto& b) { PutLe32(b, ptb::kDataBuffer, 80); }, true, 44,
      80);
  // A full reply takes 80 + 512 = 592 bytes; this output is one byte short.
  add("buffered reply beyond the output", keep, false, 44, 80 + 511);
  // Offset 16 would put the reply on top of the header fields, although the output length itself
  // is sufficient.
  add(
      "buffered data over the header", [](auto& b) { PutLe32(b, ptb::kDataBuffer, 16); }, false, 44,
      80 + 512);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> direct(c.directSize);
    const ControlResult r = p->DeviceControl(h, c.code, c.block, c.in, c.out, direct);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, sys::kErrorInvalidParameter);
  }
  // The blocks were turned down before a command reached the drive, hence no log line.
  EXPECT_TRUE(p->LogLines().empty());
  // The same request, well formed, is carried.
  auto good = Block(read1, ptb::kDataInDir, 512, false);
  EXPECT_TRUE(p->DeviceControl(h, sys::kIoctlScsiPassThrough, good, 44, 592, {}).ok);
}

TEST_F(EmulatedMachine, PassThroughNeedsOneOfOurDrivesAndReadWriteAccess) {
  auto p = Make(R"({"letters": {"C": {}}, "drives": [{"letter": "E"}]})");
  auto b = Block(Cdb12({0x00}), ptb::kDataOut, 0, true);
  // C is a letter without an emulated drive behind it, so the control code is not supported there:
  // error 1 is the system's invalid function.
  EXPECT_EQ(p->DeviceControl(Open(*p, 'C'), sys::kIoctlScsiPassThroughDirect, b, 80, 80, {}).error,
            1u);
  // The drive is the right one here, but the handle was opened for reading only.
  EXPECT_EQ(p->DeviceControl(Open(*p, 'E', kGenericRead), sys::kIoctlScsiPassThroughDirect, b, 80,
                             80, {})
                .error,
            sys::kErrorAccessDenied);
  EXPECT_TRUE(p->LogLines().empty());
}

TEST_F(EmulatedMachine, VolumeControlIsLoggedInOrderAndLockCanFail) {
  // The failures are set for F, the second volume of the drive, which is why the log lines say
  // "secondary".
  auto p = Make(R"({"letters": {"F": {"lock_failures": 2}},
                    "drives": [{"letter": "E", "secondary_letter": "F"}]})");
  const Handle h = Open(*p, 'F');
  uint8_t prevent = 0;
  std::span<uint8_t> none;
  EXPECT_FALSE(p->DeviceControl(h, sys::kFsctlLockVolume, none, 0, 0, {}).ok);
  EXPECT_FALSE(p->DeviceControl(h, sys::kFsctlLockVolume, none, 0, 0, {}).ok);
  // Moves the machine's clock, and so the third lock attempt is logged at 500 ms.
  p->Sleep(std::chrono::milliseconds{500});
  EXPECT_TRUE(p->DeviceControl(h, sys::kFsctlLockVolume, none, 0, 0, {}).ok);
  EXPECT_TRUE(p->DeviceControl(h, sys::kFsctlDismountVolume, none, 0, 0, {}).ok);
  // The one input byte is the prevent flag; 0 allows the medium to be removed. Without that byte
  // the same control is an invalid parameter, as checked further down.
  EXPECT_TRUE(p->DeviceControl(h, sys::kIoctlStorageMediaRemoval, {&prevent, 1}, 1, 0, {}).ok);
  EXPECT_TRUE(p->DeviceControl(h, sys::kIoctlStorageEjectMedia, none, 0, 0, {}).ok);
  EXPECT_TRUE(p->DeviceControl(h, sys::kFsctlUnlockVolume, none, 0, 0, {}).ok);
  EXPECT_EQ(p->DeviceControl(h, sys::kIoctlStorageMediaRemoval, none, 0, 0, {}).error,
            sys::kErrorInvalidParameter);
  EXPECT_EQ(p->DeviceControl(h, 0x12345, none, 0, 0, {}).error, 1u);
  const auto lines = p->LogLines();
  // Nine calls were made but eight lines are expected: the refused media removal is logged as
  // failed, while the unknown control code leaves no line.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            R"({"t_ms": 0, "drive": 0, "volume": "secondary", "control": "lock", "ok": false})");
  EXPECT_EQ(lines[2],
            R"({"t_ms": 500, "drive": 0, "volume": "secondary", "control": "lock", "ok": true})");
  std::vector<std::string> order;
  // Cuts off the time, drive and volume, so that the checks below compare only the control and its
  // result.
  for (const auto& l : lines) order.push_back(l.substr(l.find("\"control\"")));
  EXPECT_EQ(order[3], R"("control": "dismount", "ok": true})");
  EXPECT_EQ(order[4], R"("control": "allow_removal", "ok": true})");
  EXPECT_EQ(order[5], R"("control": "eject", "ok": true})");
  EXPECT_EQ(order[6], R"("control": "unlock", "ok": true})");
  EXPECT_EQ(order[7], R"("control": "allow_removal", "ok": false})");
}

TEST_F(EmulatedMachine, InjectedFailuresBecomeTheSystemsErrorCodes) {
  // Each entry hits the nth TEST UNIT READY, so the calls to tur() below must keep this order:
  // each call uses up the next failure.
  auto p = Make(R"({"drives": [{"letter": "E", "fail": [
      {"command": "TEST_UNIT_READY", "nth": 1, "not_carried": true},
      {"command": "TEST_UNIT_READY", "nth": 2, "not_carried": true, "error": 31},
      {"command": "TEST_UNIT_READY", "nth": 3, "no_answer": true},
      {"command": "TEST_UNIT_READY", "nth": 4, "status": 8},
      {"command": "TEST_UNIT_READY", "nth": 5, "unplug": true}]}]})");
  const Handle h = Open(*p, 'E');
  auto tur = [&] {
    auto b = Block(Cdb12({0x00}), ptb::kDataOut, 0, true);
    // The timeout of 30 seconds is what the unanswered third command costs.
    PutLe32(b, ptb::kTimeOutValue, 30);
    const ControlResult r = p->DeviceControl(h, sys::kIoctlScsiPassThroughDirect, b, 80, 80, {});
    return std::pair{r, b[ptb::kScsiStatus]};
  };
  EXPECT_EQ(tur().first.error, sys::kErrorIoDevice);
  EXPECT_EQ(tur().first.error, sys::kErrorGenFailure);
  EXPECT_EQ(tur().first.error, sys::kErrorSemTimeout);
  // Only the command without an answer took time; the two that were not carried left the clock at
  // 0.
  EXPECT_EQ(p->MonotonicTime(), std::chrono::seconds{30});
  const auto busy = tur();
  // Status 8 is BUSY: the drive answered, so the call succeeds and the caller has to look at the
  // SCSI status.
  EXPECT_TRUE(busy.first.ok);
  EXPECT_EQ(busy.second, 8);
  // E is bit 4. The drive is still present here, since the unplug comes with the fifth command.
  EXPECT_EQ(p->LogicalDriveMask(), 1u << 4);
  EXPECT_EQ(tur().first.error, sys::kErrorDeviceNotConnected);
  // Gone from then on: its letter, new opens, calls on the handle still open.
  EXPECT_EQ(p->LogicalDriveMask(), 0u);
  EXPECT_EQ(p->DriveType("E:\\"), sys::kDriveNoRootDir);
  EXPECT_EQ(Open(*p, 'E'), kInvalidHandle);
  EXPECT_EQ(tur().first.error, sys::kErrorDeviceNotConnected);
  EXPECT_EQ(p->DeviceControl(h, sys::kFsctlUnlockVolume, {}, 0, 0, {}).error,
            sys::kErrorDeviceNotConnected);
  // One line for each of the five scripted commands; the calls made after the unplug are not
  // logged.
  EXPECT_EQ(p->LogLines().size(), 5u);
  EXPECT_NE(p->LogLines().back().find(R"("status": -1, "fault": "unplug")"), std::string::npos);
}

TEST_F(EmulatedMachine, AspiModuleAndExportsFollowTheWorld) {
  auto none = Make(R"({"os": "me"})");
  EXPECT_EQ(none->LoadModule("WNASPI32"), 0u);
  auto both = Make(R"({"os": "me", "aspi": true})");
  const ModuleHandle m = both->LoadModule("WNASPI32");
  ASSERT_NE(m, 0u);
  EXPECT_TRUE(both->HasExport(m, "GetASPI32SupportInfo"));
  EXPECT_TRUE(both->HasExport(m, "SendASPI32Command"));
  EXPECT_EQ(both->LoadModule("KERNEL32"), 0u);
  // Two loads were tried on this machine, but only the one that found its module counts.
  EXPECT_EQ(both->ModuleLoads(), 1);
  auto one = Make(R"({"os": "me", "aspi": true, "aspi_exports": ["GetASPI32SupportInfo"]})");
  const ModuleHandle m1 = one->LoadModule("wnaspi32");
  EXPECT_TRUE(one->HasExport(m1, "GetASPI32SupportInfo"));
  EXPECT_FALSE(one->HasExport(m1, "SendASPI32Command"));
  // The form GetVersion returns: low byte 4 is the major version, 0x5A = 90 the minor, and the top
  // bit marks the Windows 9x family. Together that is 4.90, Windows Me.
  EXPECT_EQ(one->VersionWord(), 0x80005A04u);
}

TEST_F(EmulatedMachine, ClockRandomProcessesAndOutputs) {
  auto p = Make(
      R"({"start_time": 1000000, "processes": ["explorer.exe", "Rundll32.exe", "rundll32.exe"]})");
  p->Sleep(std::chrono::seconds{45});
  p->Sleep(std::chrono::milliseconds{100});
  EXPECT_EQ(p->MonotonicTime(), std::chrono::milliseconds{45'100});
  // Whole seconds only: 45.1 seconds after the start at 1000000 reads as 1000045.
  EXPECT_EQ(p->TimeSeconds(), 1'000'045);
  EXPECT_EQ(p->Sleeps(), (std::vector<uint32_t>{45'000, 100}));

  p->SeedRandom(1);
  // The sequence that the Microsoft C runtime's rand gives after srand(1).
  EXPECT_EQ(p->Random(), 41);
  EXPECT_EQ(p->Random(), 18467);
  EXPECT_EQ(p->Random(), 6334);

  auto procs = p->ListProcesses();
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(procs[1].exeName, "Rundll32.exe");
  // Processes are ended by id, not by name: the other entry, which differs only in case, stays in
  // the list.
  EXPECT_TRUE(p->TerminateProcess(procs[1].pid));
  EXPECT_FALSE(p->TerminateProcess(procs[1].pid));
  EXPECT_EQ(p->ListProcesses().size(), 2u);
  EXPECT_EQ(p->TerminatedProcesses(), std::vector<std::string>{"Rundll32.exe"});

  // The machine's user interface hands every message box on to the outside one.
  p->ui().ShowMessage({"text", "caption", Icon::Information, true, {}});
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "text");
  // Without tracing, only StdErr reaches the terminal; trace and debug lines are just kept in
  // their lists.
  testing::internal::CaptureStderr();
  p->StdErr("SCSI status: 0");
  p->TraceOut("trace");
  p->DebugOutput("debug");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SCSI status: 0\n");  // tracing is off; the line is ended
  EXPECT_EQ(p->TraceLines(), std::vector<std::string>{"trace"});
  EXPECT_EQ(p->DebugLines(), std::vector<std::string>{"debug"});

  std::string error;
  auto traced = MakeEmulatedPlatform("{}", dir.path(), ui,
                                     EmulatedOptions{.trace = true, .drive = std::nullopt}, error);
  testing::internal::CaptureStderr();
  traced->TraceOut("t;");
  traced->DebugOutput("d;");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "t;\nd;\n");  // each line ended on the terminal
}

TEST_F(EmulatedMachine, WorldFileMakesImagesAndLogBesideIt) {
  const auto file = dir / "w.json";
  // The stream is a temporary that closes at the end of the statement, so the world is fully
  // written before it is loaded.
  std::ofstream(file) << R"({"log": "out/commands.jsonl",
      "drives": [{"letter": "E", "capacity": 2048, "image": "p.img"}]})";
  std::string error;
  EXPECT_FALSE(LoadEmulatedPlatform(file.string(), ui, {}, error));  // no folder "out" yet
  // rfind with position 0 tests for a prefix: the message must start with the world's file name
  // and the JSON path of the faulty entry, and the system's reason may follow.
  EXPECT_EQ(error.rfind(file.string() + ": /log: cannot create", 0), 0u) << error;
  std::filesystem::create_directory(dir / "out");
  auto p = LoadEmulatedPlatform(file.string(), ui, {}, error);
  ASSERT_TRUE(p) << error;
  // The relative image name is taken from the world's folder, and the file is sized to the full
  // capacity at load, 2048 * 512 = 1048576 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir / "p.img"), 2048u * 512);
  const Handle h = Open(*p, 'E');
  auto b = Block(Cdb12({0x25}), ptb::kDataInDir, 8, false);
  ASSERT_TRUE(p->DeviceControl(h, sys::kIoctlScsiPassThrough, b, 44, 88, {}).ok);
  // READ CAPACITY answers with the number of the last sector in big-endian order, one less than
  // the 2048 sectors.
  EXPECT_EQ(Be32(b, 80), 2047u);
  // The log file is the drive holder's: written from the claim on, with what came before.
  EXPECT_EQ(std::filesystem::file_size(dir / "out/commands.jsonl"), 0u);
  ASSERT_TRUE(p->ClaimDrive({'E', ""}).claim);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "p.img.lock"));
  p->FlushCommandLog();  // the log is written through a buffer
  std::ifstream log(dir / "out/commands.jsonl");
  std::string line;
  std::getline(log, line);
  // The first line belongs to the READ CAPACITY sent before the claim, so what was logged earlier
  // is carried into the file.
  EXPECT_EQ(line, p->LogLines().at(0));

  // Opening the file again empties it, and the new world replaces the old one.
  std::ofstream(file) << R"({"drives": [{"letter": "E", "image": "no/such/dir/p.img"}]})";
  EXPECT_FALSE(LoadEmulatedPlatform(file.string(), ui, {}, error));
  EXPECT_EQ(error.rfind(file.string() + ": /drives/0/image: cannot open", 0), 0u) << error;
}

TEST_F(EmulatedMachine, ExampleWorldsLoad) {
  const std::filesystem::path examples = std::filesystem::path(LLF_SOURCE_DIR) / "examples/worlds";
  size_t loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Copied away, so that images and logs made beside the world stay out of the tree.
    const auto copy = dir / entry.path().filename().string();
    std::filesystem::copy_file(entry.path(), copy);
    std::string error;
    auto p = LoadEmulatedPlatform(copy.string(), ui, {}, error);
    EXPECT_TRUE(p) << error;
    ++loaded;
  }
  // Without a lower bound the test would pass on a folder with no worlds in it; new examples may
  // be added freely.
  EXPECT_GE(loaded, 7u);
  std::string error;
  // Uses the copy made by the loop above, so demo.json must be among the examples.
  auto demo = LoadEmulatedPlatform((dir / "demo.json").string(), ui, {}, error);
  ASSERT_TRUE(demo) << error;
  ASSERT_EQ(demo->DriveCount(), 1u);
  EXPECT_EQ(demo->Drive(0).config().controller, 0x2153);
  EXPECT_EQ(demo->Drive(0).config().layout, 3);
  EXPECT_TRUE(std::filesystem::exists(dir / "demo.img"));
}

}  // namespace
}  // namespace llf
