/*
 * Runs a preformat on an emulated drive built from JSON and checks when its new layout shows. Some
 * layouts hold the medium back until a message box goes through the platform's own UI, which
 * stands in for the user re-plugging the stick; others, or a drive with that behaviour switched
 * off, are ready at once. The helpers send raw SCSI commands, so the tests see capacity and sense
 * data as a host would.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/vendor_values.h"
#include "platform/emulated/emulated_platform.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace llf {
namespace {

using emu::VolumeId;

// Pads the command with zeros to 12 bytes, so callers give only the leading ones. An empty buffer
// means no data phase; otherwise data is read in.
emu::ScsiResult Send(emu::VirtualDrive& d, VolumeId v, std::vector<uint8_t> cdb,
                     std::vector<uint8_t>& data, uint32_t timeoutS = 2) {
  cdb.resize(12);
  emu::ScsiRequest q{cdb, data.empty() ? emu::Direction::None : emu::Direction::In, data, timeoutS};
  return d.Execute(v, q);
}

// READ CAPACITY returns the last block address, so a reply of 149,999 gives 150,000. Widening
// before the addition keeps 0xFFFFFFFF from wrapping to 0, which here means the command failed.
uint64_t Capacity(emu::VirtualDrive& d, VolumeId v) {
  std::vector<uint8_t> reply(8);
  const auto r = Send(d, v, {0x25}, reply);
  if (r.outcome != emu::Outcome::Done || r.status != emu::kStatusGood) return 0;
  return uint64_t{Be32(reply, 0)} + 1;
}

// A failed ASSERT here leaves only this helper; the calling test carries on.
void Preformat(emu::VirtualDrive& d) {
  std::vector<uint8_t> cdb = {0x06, 0x35, 0x07};
  cdb.insert(cdb.end(), vendor::kSignature.begin(), vendor::kSignature.end());
  std::vector<uint8_t> none;
  ASSERT_EQ(Send(d, VolumeId::Primary, cdb, none, 60000).status, emu::kStatusGood);
}

const MessageBoxRequest kReplugPrompt{"Please unplug the USB flash drive and plug again...",
                                      "Low Level Format",
                                      Icon::Exclamation,
                                      true,
                                      {}};

TEST(EmulatedReplug, NewLayoutTakesEffectWhenTheMessageBoxIsAnswered) {
  const struct {
    int layout;
    bool secondaryHidden;
  } cases[] = {{4, true}, {7, true}, {8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    test::TempDir dir;
    test::FakeUi ui;
    std::string error;
    auto p = MakeEmulatedPlatform(
        R"({"drives": [{"letter": "E", "secondary_letter": "F", "layout": )" +
            std::to_string(c.layout) +
            R"(, "capacity": 200000, "capacity_before": 150000, "secondary_capacity": 2880}]})",
        dir.path(), ui, {}, error);
    ASSERT_TRUE(p) << error;
    emu::VirtualDrive& d = p->Drive(0);
    EXPECT_EQ(Capacity(d, VolumeId::Primary), 150'000u);
    Preformat(d);

    // Until the re-plug the medium is gone; layouts 4 and 7 also lose their second letter.
    EXPECT_EQ(Capacity(d, VolumeId::Primary), 0u);
    std::vector<uint8_t> sense(18);
    // Byte 2 of the sense data holds the key and byte 12 the additional code, where 0x3A means
    // medium not present.
    Send(d, VolumeId::Primary, {0x03, 0, 0, 0, 18}, sense);
    EXPECT_EQ(sense[2], emu::kSenseNotReady);
    EXPECT_EQ(sense[12], 0x3A);
    // Bit 0 stands for A, so E is bit 4 and F is bit 5.
    EXPECT_EQ(p->LogicalDriveMask(), c.secondaryHidden ? 0b10000u : 0b110000u);
    EXPECT_EQ(p->DriveType("F:\\"),
              c.secondaryHidden ? sys::kDriveNoRootDir : sys::kDriveRemovable);

    p->ui().ShowMessage(kReplugPrompt);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, Icon::Exclamation);
    EXPECT_EQ(p->LogicalDriveMask(), 0b110000u);
    EXPECT_EQ(Capacity(d, VolumeId::Primary), 200'000u);
    EXPECT_EQ(Capacity(d, VolumeId::Secondary), 2880u);
    EXPECT_EQ(d.receipts().replugs, 1u);
    const auto lines = p->LogLines();
    // The expected line holds the clock's present reading, so it matches only while emulated time
    // stands still after the replug.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         R"({"t_ms": )" + std::to_string(p->clock().NowMs()) +
                             R"(, "drive": 0, "event": "replug"})"),
              1);

    p->ui().ShowMessage(kReplugPrompt);  // nothing pending: just a message box
    EXPECT_EQ(d.receipts().replugs, 1u);
  }
}

TEST(EmulatedReplug, OtherLayoutsAndTheReplugKeyNeedNone) {
  for (const char* drive :
       {R"({"letter": "E", "layout": 3})", R"({"letter": "E", "layout": 7, "replug": false})"}) {
    SCOPED_TRACE(drive);
    test::TempDir dir;
    test::FakeUi ui;
    std::string error;
    auto p = MakeEmulatedPlatform(std::string(R"({"drives": [)") + drive + "]}", dir.path(), ui, {},
                                  error);
    ASSERT_TRUE(p) << error;
    Preformat(p->Drive(0));
    // Neither drive sets a capacity, so this is the default, readable before any message box.
    EXPECT_EQ(Capacity(p->Drive(0), VolumeId::Primary), 1'000'000u);
    p->ui().ShowMessage(kReplugPrompt);
    EXPECT_EQ(p->Drive(0).receipts().replugs, 0u);
  }
}

}  // namespace
}  // namespace llf
