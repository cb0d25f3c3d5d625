// --list on the Linux platform of a fake machine: the disks it passes over are listed with
// the reason instead of vanishing behind "No drive found.".
#include <cerrno>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/device_listing.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux_fake_machine.h"
#include "support/fake_platform.h"
#include "support/json_schema.h"
#include "transport/context.h"

namespace llf {
namespace {

// Two USB disks, neither offered: sdb refuses this user, sdc holds the root file system.
class DeviceListing : public ::testing::Test {
 protected:
  DeviceListing() {
    m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {}});
    m.AddDisk({"sdc", true, "8:32", "sg3", "ROOTSTICK", {{"sdc1", "8:33"}}});
    m.SetMounts({"27 1 8:33 / / rw - ext4 /dev/sdc1 rw"});
    calls.refuse = {{m.Dev("sg2"), EACCES}, {m.Dev("sdb"), EACCES}};
    platform = MakeLinuxPlatform(ui, calls.Options(m, err));
    ctx = std::make_unique<Context>(*platform);
  }

  test::FakeMachine m;
  test::CallLog calls;
  std::ostringstream err;
  test::FakeUi ui;
  std::unique_ptr<Platform> platform;
  std::unique_ptr<Context> ctx;
  std::ostringstream out;
};

TEST_F(DeviceListing, PassedOverDisksFollowWithTheirReason) {
  EXPECT_EQ(ListDevices(*ctx, AppSettings{}, out), kExitOk);
  EXPECT_EQ(out.str(),
            "No drive found.\n"
            "\n"
            "Passed over:\n"
            "  /dev/sdb (KDR Flash Disk, serial AB0123456789): no access: run as root or with "
            "read-write access to /dev/sg2 and /dev/sdb (or to /dev/sdb alone with "
            "CAP_SYS_RAWIO)\n"
            "  /dev/sdc (KDR Flash Disk, serial ROOTSTICK): system disk: /dev/sdc1 mounted at /\n");
}

// The same with --json: one document a script reads, the reason as a code and as the text,
// and the schema's agreement.
TEST_F(DeviceListing, PassedOverDisksInJsonHaveAReasonCode) {
  AppSettings settings;
  settings.json = true;
  EXPECT_EQ(ListDevices(*ctx, settings, out), kExitOk);
  EXPECT_TRUE(test::MatchesJsonSchema(out.str()));
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["drives"], nlohmann::json::array());
  ASSERT_EQ(doc["passed_over"].size(), 2u);
  EXPECT_EQ(doc["passed_over"][0]["device"], "/dev/sdb");
  EXPECT_EQ(doc["passed_over"][0]["reason"], "no_access");
  EXPECT_EQ(doc["passed_over"][1]["device"], "/dev/sdc");
  EXPECT_EQ(doc["passed_over"][1]["reason"], "system_disk");
  EXPECT_EQ(doc["passed_over"][1]["text"], "system disk: /dev/sdc1 mounted at /");
}

}  // namespace
}  // namespace llf
