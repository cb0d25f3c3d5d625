// Volume set-up on emulated drives: every layout's volumes, the commands around them, and
// images that the file-system tools accept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "discovery/probe_device.h"
#include "platform/emulated/emulated_platform.h"
#include "engine/volume_setup.h"
#include "support/fake_platform.h"
#include "support/image_checks.h"
#include "support/temp_dir.h"

namespace llf {
namespace {

struct Machine {
  test::TempDir dir;
  test::FakeUi ui;
  std::unique_ptr<EmulatedPlatform> platform;
  std::unique_ptr<Context> ctx;

  explicit Machine(const std::string& drivesJson, const std::string& extra = "") {
    const std::string world =
        R"({"os": "xp", "log": "log.jsonl", )" + extra + R"("drives": [)" + drivesJson + "]}";
    std::string error;
    platform = MakeEmulatedPlatform(world, dir.path(), ui, EmulatedOptions{}, error);
    EXPECT_TRUE(platform) << error;
    ctx = std::make_unique<Context>(*platform);
    ctx->engine.secure.password = "pw1234";
    ctx->engine.secure.pin = "0000";
  }
  std::string Image(const char* name) const { return (dir / name).string(); }
  // The command (or control) names of the log, in order.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const std::string& line : platform->LogLines()) {
      const auto j = nlohmann::json::parse(line);
      if (j.contains("command")) out.push_back(j["command"].get<std::string>());
      if (j.contains("control")) out.push_back("control:" + j["control"].get<std::string>());
    }
    return out;
  }
};

void ExpectFatVolume(const std::string& image, uint64_t expectedStart) {
  const test::SfdiskReport table = test::SfdiskDump(image);
  ASSERT_EQ(table.partitions.size(), 1u) << table.run.output;
  EXPECT_EQ(table.partitions[0].start, expectedStart);
  const test::FsckReport fsck =
      test::FsckFat(image, table.partitions[0].start * 512, table.partitions[0].size * 512);
  EXPECT_TRUE(fsck.ok()) << fsck.run.output;
  EXPECT_TRUE(test::Mdir(image, table.partitions[0].start * 512).ok());
}

TEST(VolumeSetUp, Layout3BuildsThePrimaryVolumeInsideALockedDismountedVolume) {
  Machine m(R"({"letter": "E", "layout": 3, "capacity": 1000000, "image": "p.img"})",
            R"("processes": ["rundll32.EXE", "explorer.exe"], )");
  ASSERT_EQ(ProbeDevice(*m.ctx), 0);
  EXPECT_EQ(SetUpVolumes(*m.ctx, 0, Layout::Single).Code(), 0);
  EXPECT_EQ(m.ctx->passThrough.keptHandle, kInvalidHandle);  // every OpenKept paired with CloseKept
  ExpectFatVolume(m.Image("p.img"), 8064);

  // Lock and dismount come before the first sector write; the area is refreshed and
  // selected after the last one, still inside the lock.
  const std::vector<std::string> c = m.Commands();
  const auto at = [&](const std::string& name) {
    return std::find(c.begin(), c.end(), name) - c.begin();
  };
  EXPECT_LT(at("control:lock"), at("control:dismount"));
  EXPECT_LT(at("control:dismount"), at("WRITE_SECTORS"));
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(c.end() - 4, c.end()),
            (std::vector<std::string>{"WRITE_SECTORS", "AREA_REFRESH", "AREA_SELECT",
                                      "control:unlock"}));
  // Only the helper process named like Rundll32 is ended, whatever its case.
  EXPECT_EQ(m.platform->TerminatedProcesses(), std::vector<std::string>{"rundll32.EXE"});
}

TEST(VolumeSetUp, SecondVolumeByLayout) {
  struct Case {
    uint8_t layout;
    bool primaryBuilt;
    bool floppy;
  };
  const Case cases[] = {{7, true, false}, {13, false, false}, {4, true, true}, {5, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    Machine m(R"({"letter": "E", "secondary_letter": "F", "layout": )" + std::to_string(c.layout) +
              R"(, "capacity": 300000, "secondary_capacity": 20000,
                  "image": "p.img", "secondary_image": "s.img"})");
    ASSERT_EQ(ProbeDevice(*m.ctx), 0);
    EXPECT_EQ(SetUpVolumes(*m.ctx, 0, Layout{c.layout}).Code(), 0);
    if (c.primaryBuilt) {
      ExpectFatVolume(m.Image("p.img"), 8064);
    } else {
      EXPECT_TRUE(test::SfdiskDump(m.Image("p.img")).partitions.empty());
    }
    if (c.floppy) {
      // The floppy image is the whole volume: a FAT12 file system from sector 0.
      const test::FsckReport fsck = test::FsckFat(m.Image("s.img"), 0, uint64_t{2880} * 512);
      EXPECT_TRUE(fsck.ok()) << fsck.run.output;
      EXPECT_TRUE(test::Mdir(m.Image("s.img"), 0).ok());
    } else {
      ExpectFatVolume(m.Image("s.img"), 32);
    }
  }
}

TEST(VolumeSetUp, AVolumeThatCannotBeLockedIsNotWritten) {
  Machine m(R"({"letter": "E", "layout": 3, "capacity": 100000})",
            R"("letters": {"E": {"lock_failures": "always"}}, )");
  ASSERT_EQ(ProbeDevice(*m.ctx), 0);
  EXPECT_EQ(SetUpVolumes(*m.ctx, 0, Layout::Single).Status(), CommandStatus::kNoVolumeBuilt);
  const std::vector<std::string> c = m.Commands();
  EXPECT_EQ(std::count(c.begin(), c.end(), "WRITE_SECTORS"), 0);
  EXPECT_EQ(std::count(c.begin(), c.end(), "AREA_REFRESH"), 0);
  EXPECT_EQ(std::count(c.begin(), c.end(), "control:lock"), 20);
}

}  // namespace
}  // namespace llf
