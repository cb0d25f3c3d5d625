// The drive's state file: what a controller keeps in its flash lives on between runs, a run
// ended at any command leaves the state of the last one completed, the file holds no secret
// in the clear, and a state file that is not this drive's is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/vendor_values.h"
#include "drive_rig.h"
#include "emu/drive_state_file.h"
#include "emu/secret_digest.h"
#include "support/temp_dir.h"

namespace llf::emu {
namespace {

using test::BasicDrive;
using test::Cdb;
using test::DriveRig;
using test::Read10;

// Writes the high half of each byte first and in lower case, so a 32-byte digest gives 64
// characters that compare directly with the published vectors.
std::string HexOf(const Sha256Digest& d) {
  std::string out;
  for (uint8_t b : d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so a test that searches for something absent must first show that the text
// is there.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SecretDigest, KnownAnswers) {
  // FIPS 180-2 and RFC 7914 (section 11) vectors.
  EXPECT_EQ(HexOf(Sha256(Bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexOf(Sha256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The RFC lists 64-byte outputs for these two inputs. Sha256Digest holds 32 bytes, so the
  // expected text is the first half of each.
  EXPECT_EQ(HexOf(Pbkdf2Sha256(Bytes("passwd"), Bytes("salt"), 1)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  EXPECT_EQ(HexOf(Pbkdf2Sha256(Bytes("Password"), Bytes("NaCl"), 80000)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");

  const SecretDigest a = SecretDigest::Of("q7w3e9");
  const SecretDigest b = SecretDigest::Of("q7w3e9");
  EXPECT_NE(a.salt(), b.salt());  // salted afresh: equal secrets do not look equal
  EXPECT_TRUE(a.Matches("q7w3e9"));
  EXPECT_FALSE(a.Matches("q7w3e8"));
  EXPECT_FALSE(a.Matches("q7w3e"));
}

// A layout-8 drive on 0x2233 with its image and state file in `dir`.
DriveConfig StatefulDrive(const llf::test::TempDir& dir) {
  DriveConfig config = BasicDrive();
  config.controller = 0x2233;
  config.layout = 8;
  config.capacityBefore = 1200;
  config.secureCapacity = 600;
  config.image = dir / "p.img";
  config.secureImage = dir / "s.img";
  config.state = dir / "p.img.state";
  return config;
}

std::vector<uint8_t> SignedPreformat() {
  std::vector<uint8_t> c = Cdb({0x06, 0x35, 0x07});
  std::copy(vendor::kSignature.begin(), vendor::kSignature.end(), c.begin() + 3);
  return c;
}

// The offset carries the request: a password at 16 asks the drive to open the secure area, one at
// 0 asks it to close the area. The rest of the block stays zero.
std::vector<uint8_t> PasswordBlock(size_t at, const std::string& password) {
  std::vector<uint8_t> b(512, 0);
  std::copy(password.begin(), password.end(), b.begin() + static_cast<long>(at));
  return b;
}

// SECURE_SETUP takes 20 bytes with the PIN at offset 4, while SECURE_LOGIN takes 16 bytes with the
// PIN at offset 0, so the caller gives both size and offset.
std::vector<uint8_t> PinBlock(const std::string& pin, size_t size, size_t at) {
  std::vector<uint8_t> b(size, 0);
  std::copy(pin.begin(), pin.end(), b.begin() + static_cast<long>(at));
  return b;
}

// This and kReadPage name the same page: zone 0 in byte 4, block 0x07FE (2046) in bytes 5-6, page
// 0 in bytes 7-8. The two must change together, or the read-back compares another page.
const std::vector<uint8_t> kWritePage = Cdb({0x06, 0x02, 0, 0, 0, 0x07, 0xFE, 0, 0, 0x80});
const std::vector<uint8_t> kReadPage = Cdb({0x06, 0x03, 0, 0, 0, 0x07, 0xFE, 0, 0, 0x80});
// Bytes 4-5 give the transfer length, 0x0200, which has to agree with the 512 bytes the tests ask
// for.
const std::vector<uint8_t> kReadAreaTable = Cdb({0xFF, 0x21, 0x00, 0x00, 0x02, 0x00, 0x00});
const std::vector<uint8_t> kReadInfoBlock = Cdb({0x06, 0x05, 'I', 'N', 'F', 'O', 0, 0, 0x80});
const std::vector<uint8_t> kSecureLogin = Cdb({0xFF, 0xA4, 0x00, 0x00});
const std::vector<uint8_t> kWritePass = Cdb({0x0E, 0x00, 0x01});

// READ CAPACITY answers with the last sector number, high byte first, so a drive of 1200 sectors
// sends 00 00 04 AF (1199) and the added 1 gives the count.
uint32_t Capacity(DriveRig& rig) {
  const auto r = rig.In(test::kReadCapacity, 8);
  EXPECT_EQ(r.result.status, kStatusGood);
  return ((uint32_t{r.data[0]} << 24) | (uint32_t{r.data[1]} << 16) | (uint32_t{r.data[2]} << 8) |
          r.data[3]) +
         1;
}

// Changes the kept data through one rig, lets that rig go at the end of its block, then builds a
// second from the same config. What the second returns can therefore come only from the files the
// first left behind, not from memory.
TEST(DriveState, WhatTheControllerKeepsOutlivesTheRun) {
  llf::test::TempDir dir;
  const DriveConfig config = StatefulDrive(dir);
  std::vector<uint8_t> info(512, 0x5A), page(kFlashPageSize, 0x00), table;
  page[kSpareStatus] = 0xF0;  // a bad-block mark
  {
    DriveRig rig(config);
    ASSERT_TRUE(rig.drive);
    EXPECT_EQ(Capacity(rig), 1200u);
    ASSERT_EQ(rig.Out(Cdb({0x06, 0x06, 0x01}), info).status, kStatusGood);
    ASSERT_EQ(rig.Out(kWritePage, page).status, kStatusGood);
    const std::vector<uint8_t> read = rig.In(kReadAreaTable, 512).data;
    // The transfer is 512 bytes but the table is just the first kAreaTableSize of them.
    // WRITE_AREA_TABLE takes the table alone, so the rest is cut off before it is edited and sent
    // back.
    table.assign(read.begin(), read.begin() + kAreaTableSize);
    table[0] = 3;
    table[3] = 0x44;
    ASSERT_EQ(rig.Out(Cdb({0xFF, 0x22, 0x00}), table).status, kStatusGood);
    ASSERT_EQ(rig.Out(Cdb({0xFF, 0xA2, 0, 0, 0, 0, 0, 0xA2}), PinBlock("2863", 20, 4)).status,
              kStatusGood);
    // The long time limit matters because a PREFORMAT takes virtual time that grows with capacity.
    // Past the limit the command would get no answer instead of a good status.
    ASSERT_EQ(rig.In(SignedPreformat(), 0, VolumeId::Primary, 6000).result.status, kStatusGood);
    // The drive takes the first password it is given, and opens its secure area.
    ASSERT_EQ(rig.Out(kWritePass, PasswordBlock(16, "q7w3e9")).status, kStatusGood);
  }
  DriveRig again(config);
  ASSERT_TRUE(again.drive);
  // A write replaces the first 512 bytes of the 528-byte block. The last 16 still come from what
  // BuildInfoBlock makes of the config, so the expected value is put together from both.
  EXPECT_EQ(again.In(kReadInfoBlock, 528).data, [&] {
    std::vector<uint8_t> want = info;
    const InfoBlock built = BuildInfoBlock(config);
    want.insert(want.end(), built.begin() + 512, built.end());
    return want;
  }());
  EXPECT_EQ(again.In(kReadPage, kFlashPageSize).data, page);
  const std::vector<uint8_t> tableRead = again.In(kReadAreaTable, 512).data;
  EXPECT_EQ(std::vector<uint8_t>(tableRead.begin(), tableRead.begin() + kAreaTableSize), table);
  EXPECT_TRUE(again.drive->state().secureOpen);
  // The PREFORMAT left its new layout to the next plug-in, and that is still so.
  EXPECT_EQ(again.NoData(test::kTestUnitReady, Direction::Out).status, kStatusCheckCondition);
  EXPECT_EQ(again.TakeSense(), kSenseMediumNotPresent);
  again.drive->Replug();
  // The first run began at 1200, the capacityBefore value. The 1000 also shows that the replug
  // went back to the public area, because an open secure area would report its own 600 sectors.
  EXPECT_EQ(Capacity(again), 1000u);  // the capacity the PREFORMAT gave, not the one before
  // The password and PIN are the ones the drive was given, compared as before.
  EXPECT_EQ(again.Out(kSecureLogin, PinBlock("1111", 16, 0)).status, kStatusCheckCondition);
  EXPECT_EQ(again.Out(kSecureLogin, PinBlock("2863", 16, 0)).status, kStatusGood);
  // With the password at offset 0 these are requests to close the area that the login has just
  // opened. The wrong one is refused, and the right one leaves secureOpen false.
  EXPECT_EQ(again.Out(kWritePass, PasswordBlock(0, "nope00")).status, kStatusCheckCondition);
  EXPECT_EQ(again.Out(kWritePass, PasswordBlock(0, "q7w3e9")).status, kStatusGood);
  EXPECT_FALSE(again.drive->state().secureOpen);
}

TEST(DriveState, TheFileHoldsNoSecretInTheClearAndOnlyItsOwnerMayReadIt) {
  llf::test::TempDir dir;
  DriveConfig config = StatefulDrive(dir);
  // This password comes from the config and the PIN below from a command, so both ways for a
  // secret to reach the state file are covered.
  config.securePassword = "q7w3e9";
  DriveRig rig(config);
  ASSERT_TRUE(rig.drive);
  ASSERT_EQ(rig.Out(Cdb({0xFF, 0xA2, 0, 0, 0, 0, 0, 0xA2}), PinBlock("2863", 20, 4)).status,
            kStatusGood);
  const std::string text = FileText(config.state);
  // Shows that the PIN was really recorded. Without it the searches below would also pass on a
  // missing or empty file.
  ASSERT_NE(text.find("\"pin\": {"), std::string::npos);
  // The last two strings are the first two as hex digits: q is 71, 7 is 37, and so on. None of
  // them needs a letter digit, so the search does not depend on the case the file uses.
  for (const char* secret : {"q7w3e9", "2863", "713777336539", "32383633"})  // text and hex
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
#ifndef _WIN32  // Windows files carry no owner-only mode; the folder's rules apply there
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(config.state).permissions() & perms::all,
            perms::owner_read | perms::owner_write);
#endif
}

TEST(DriveState, ASignalFaultComesAfterTheStateAndTheLogAreWritten) {
  llf::test::TempDir dir;
  DriveConfig config = StatefulDrive(dir);
  // The fault is set on the second WRITE_INFO, so the first, filled with 11, must pass without a
  // signal and the second, filled with 22, must set it off.
  config.faults = {{CommandKind::WRITE_INFO, 2, FaultType::Signal}};
  config.faults[0].signal = kSignalKill;
  Clock clock(ClockMode::Virtual, 0);
  CommandLog log;
  std::string error;
  ASSERT_TRUE(log.OpenFile((dir / "commands.jsonl").string(), error)) << error;
  log.TakeFile();  // this run holds the drive: only such a run writes the log file
  auto drive = VirtualDrive::Create(config, 0, clock, log, error);
  ASSERT_TRUE(drive) << error;
  std::vector<int> signals;
  std::string infoAtSignal, logAtSignal;
  // The action takes the place of the real signal, which would end the test process. It reads both
  // files at that very moment, because a check after Execute returns could not tell whether they
  // were written before or after the signal.
  drive->SetSignalAction([&](int signal) {
    signals.push_back(signal);
    KeptDrive kept;
    std::string why;
    EXPECT_EQ(ReadDriveStateFile(config.state, kept, why), StateRead::Read) << why;
    infoAtSignal.assign(kept.info.begin(), kept.info.begin() + 4);
    logAtSignal = FileText(dir / "commands.jsonl");
  });
  const std::vector<uint8_t> cdb = Cdb({0x06, 0x06, 0x01});
  auto writeInfo = [&](uint8_t fill) {
    std::vector<uint8_t> block(512, fill);
    ScsiRequest q{cdb, Direction::Out, block, 2};
    return drive->Execute(VolumeId::Primary, q);
  };
  EXPECT_EQ(writeInfo(0x11).status, kStatusGood);
  EXPECT_TRUE(signals.empty());
  EXPECT_EQ(writeInfo(0x22).status, kStatusGood);  // the command itself runs as usual
  EXPECT_EQ(signals, std::vector<int>{kSignalKill});
  EXPECT_EQ(infoAtSignal, std::string(4, '\x22'));
  // One line for each of the two commands, so the faulted command is already logged when the
  // signal comes.
  EXPECT_EQ(std::count(logAtSignal.begin(), logAtSignal.end(), '\n'), 2);
  EXPECT_NE(logAtSignal.find("\"fault\": \"signal\""), std::string::npos);
}

TEST(DriveState, AStateThatCannotBeWrittenIsAWriteErrorNotASilentLoss) {
  llf::test::TempDir dir;
  DriveConfig config = BasicDrive();
  // The folder exists while the drive is created and is removed afterwards. That way creation
  // succeeds and the failure falls on the first command that has to save state.
  std::filesystem::create_directory(dir / "gone");
  config.state = dir / "gone" / "p.state";
  DriveRig rig(config);
  ASSERT_TRUE(rig.drive);
  std::filesystem::remove_all(dir / "gone");
  EXPECT_EQ(rig.Out(Cdb({0x06, 0x06, 0x01}), std::vector<uint8_t>(512, 1)).status,
            kStatusCheckCondition);
  EXPECT_EQ(rig.TakeSense(), kSenseWriteError);
  // Commands that change nothing the controller keeps go on as before.
  EXPECT_EQ(rig.In(test::kInquiry, 44).result.status, kStatusGood);
}

TEST(DriveState, AStateFileThatIsNotThisDrivesIsRefused) {
  llf::test::TempDir dir;
  const DriveConfig config = StatefulDrive(dir);
  { DriveRig first(config); }
  // The state of a drive that has received no command, used below as the valid text that each
  // damaged case starts from or is compared with.
  const std::string good = FileText(config.state);
  // Puts the given text in place of the state file and tries to create a drive on it. Creation
  // must fail, and the message is returned so that the caller can compare it in full, path and
  // reason included.
  auto createWith = [&](const DriveConfig& c, const std::string& text) {
    std::ofstream(c.state, std::ios::binary | std::ios::trunc) << text;
    Clock clock(ClockMode::Virtual, 0);
    CommandLog log;
    std::string error;
    auto drive = VirtualDrive::Create(c, 0, clock, log, error);
    EXPECT_FALSE(drive);
    return error;
  };
  const std::string where = "/drives/0/state: \"" + config.state.string() + "\" ";

  DriveConfig otherSerial = config;
  otherSerial.serial = "XY0000000001";
  EXPECT_EQ(createWith(otherSerial, good),
            where + "belongs to the drive with serial AB0123456789, not XY0000000001 (remove it "
                    "to start this drive from the world)");
  DriveConfig withSecondary = config;
  // The saved state has one volume and this config asks for two. The text itself is valid, so the
  // refusal comes from the mismatch.
  withSecondary.secondaryLetter = 'F';
  EXPECT_EQ(createWith(withSecondary, good),
            where + "was left by a drive without a secondary volume (remove it to start this "
                    "drive from the world)");

  // Each text breaks one thing, so each reaches a different check: parsing, then the format
  // number, then the set of keys, then the length of a record. The extra key is put in before the
  // last brace so that the text stays valid JSON.
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } damaged[] = {
      {"empty", "", "not JSON"},
      {"cut short", good.substr(0, good.size() / 2), "not JSON"},
      {"another format", "{\"llformat_drive_state\": 2}",
       "written by another version of the emulator"},
      {"a key too many", good.substr(0, good.rfind('}')) + ", \"x\": 1}",
       "the state has a key this emulator does not know"},
      {"a short record",
       [&] {
         // The search string is 7 characters long, so adding 7 lands on the first hex digit.
         // Erasing two digits removes one whole byte: 527 remain where 528 are required.
         std::string t = good;
         const size_t at = t.find("\"rd\": \"") + 7;
         return t.erase(at, 2);
       }(),
       "\"rd\" is not 528 hexadecimal bytes"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(createWith(config, d.text), "/drives/0/state: \"" + config.state.string() +
                                              "\" is not a drive state this "
                                              "emulator wrote: " +
                                              d.error);
  }
}

TEST(DriveState, WithoutAStateFileEveryRunStartsFromTheWorld) {
  llf::test::TempDir dir;
  DriveConfig config = BasicDrive();
  config.image = dir / "p.img";
  {
    DriveRig rig(config);
    ASSERT_EQ(rig.Out(Cdb({0x06, 0x06, 0x01}), std::vector<uint8_t>(512, 1)).status, kStatusGood);
  }
  DriveRig again(config);
  // The first run wrote 01 over the whole block, so 12 here shows that the change was lost with
  // that run.
  EXPECT_EQ(again.In(kReadInfoBlock, 528).data[0], 0x12);  // the world's block
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // the image alone
}

}  // namespace
}  // namespace llf::emu
