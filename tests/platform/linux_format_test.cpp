// Whole formats on the fake Linux machine: the program as `llformat --yes` runs it, with the
// disk's SG_IO answered by a virtual drive of the family, so that discovery, the confirmation
// and the engine meet the Linux platform's rules. Nothing here touches a real disk.
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_settings.h"
#include "app/device_listing.h"
#include "app/format_app.h"
#include "app/message_catalogue.h"
#include "emu/clock.h"
#include "emu/command_log.h"
#include "emu/virtual_drive.h"
#include "emu/world.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux_fake_machine.h"
#include "platform/terminal_ui.h"
#include "support/json_schema.h"
#include "transport/context.h"

namespace llf {
namespace {
using test::CallLog;
using test::FakeMachine;

constexpr const char* kWorld = R"({"os": "xp", "drives": [{"letter": "E", "controller": "0x2153",
  "layout": 3, "serial": "S1STICK00001", "capacity": 100000,
  "firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9}}]})";

// Commands of the program's that change a drive, as the drive's log names them.
bool Changing(const std::string& command) {
  for (const char* c : {"WRITE_SECTORS", "WRITE_INFO", "PREFORMAT", "WRITE_PAGE", "Write_Pass",
                        "AREA_REFRESH", "AREA_SELECT", "WRITE_AREA_TABLE", "WRITE_AREA_BLOCK",
                        "SECURE_SETUP", "SECURE_LOGIN", "START_STOP_UNIT"}) {
    if (command == c) return true;
  }
  return false;
}

// sdb: the virtual drive as a USB disk with sg2 and one partition; the root is elsewhere.
class LinuxFormat : public ::testing::Test {
 protected:
  LinuxFormat() : clock_(emu::ClockMode::Real, 1136073600) {
    emu::WorldConfig world;
    std::string error;
    EXPECT_TRUE(emu::ParseWorld(kWorld, ".", "world", world, error)) << error;
    drive_ = emu::VirtualDrive::Create(world.drives.at(0), 0, clock_, log_, error);
    EXPECT_NE(drive_, nullptr) << error;
    m.AddDisk({"sdb", true, "8:16", "sg2", "S1STICK00001", {{"sdb1", "8:17"}}});
    calls.ioctl = [this](int, unsigned long request, void* arg) {
      return request == SG_IO ? Serve(*static_cast<sg_io_hdr_t*>(arg)) : 0;
    };
  }

  // Runs the program unattended; its exit status, what it showed, what it said on stderr.
  int Run() {
    std::istringstream in;
    TerminalOptions terminal;
    terminal.unattended = true;
    TerminalUi ui(in, out, terminal);
    auto platform = MakeLinuxPlatform(ui, calls.Options(m, err));
    ui.SetClock(*platform);
    AppSettings settings;
    settings.unattended = true;
    Context ctx(*platform);
    ctx.replugPrompt = LoadFrameworkText(settings.language, kMsgReplug);
    return FormatApp(ctx, settings, "test").Run({});
  }

  // The commands the drive received, by the names its log gives them.
  std::vector<std::string> Received() const {
    std::vector<std::string> names;
    for (const std::string& line : log_.Lines()) {
      const auto entry = nlohmann::json::parse(line);
      if (entry.contains("command")) names.push_back(entry["command"].get<std::string>());
    }
    return names;
  }

  FakeMachine m;
  CallLog calls;
  std::ostringstream out;
  std::ostringstream err;

 private:
  int Serve(sg_io_hdr_t& io) {
    emu::ScsiRequest request;
    request.cdb = std::span<const uint8_t>(io.cmdp, io.cmd_len);
    request.direction = io.dxfer_direction == SG_DXFER_TO_DEV     ? emu::Direction::Out
                        : io.dxfer_direction == SG_DXFER_FROM_DEV ? emu::Direction::In
                                                                  : emu::Direction::None;
    request.data = std::span<uint8_t>(static_cast<uint8_t*>(io.dxferp), io.dxfer_len);
    request.timeoutS = io.timeout / 1000;
    request.path = "sg";
    const emu::ScsiResult r = drive_->Execute(emu::VolumeId::Primary, request);
    if (r.outcome != emu::Outcome::Done) {
      errno = EIO;
      return -1;
    }
    io.status = r.status;
    io.resid = static_cast<int>(io.dxfer_len - std::min(io.dxfer_len, r.transferred));
    io.sb_len_wr = 0;
    if (r.status == emu::kStatusCheckCondition && io.sbp != nullptr) {
      const auto sense = emu::FixedSense(r.sense);
      io.sb_len_wr = static_cast<unsigned char>(std::min<size_t>(sense.size(), io.mx_sb_len));
      std::copy_n(sense.begin(), io.sb_len_wr, io.sbp);
    }
    return 0;
  }

  emu::Clock clock_;
  emu::CommandLog log_;
  std::unique_ptr<emu::VirtualDrive> drive_;
};

// --list --json on Linux: the drive with where it is on this system (its USB port and its two
// nodes), as the schema says; looking changes nothing.
TEST_F(LinuxFormat, ListsTheDriveForAScriptWithItsPlaceOnTheSystem) {
  std::istringstream in;
  TerminalUi ui(in, out, TerminalOptions{});
  auto platform = MakeLinuxPlatform(ui, calls.Options(m, err));
  AppSettings settings;
  settings.json = true;
  Context ctx(*platform);
  std::ostringstream doc;
  EXPECT_EQ(ListDevices(ctx, settings, doc), kExitOk);
  EXPECT_TRUE(test::MatchesJsonSchema(doc.str()));
  const nlohmann::json list = nlohmann::json::parse(doc.str());
  ASSERT_EQ(list["drives"].size(), 1u) << doc.str();
  const nlohmann::json& drive = list["drives"][0];
  EXPECT_EQ(drive["serial"], "S1STICK00001");
  EXPECT_EQ(drive["capacity_sectors"], 100000);
  const nlohmann::json& address = drive["address"];
  EXPECT_EQ(address["transport"], "pass_through");
  EXPECT_EQ(address["block_device"], "/dev/sdb");
  EXPECT_EQ(address["sg_device"], "/dev/sg2");
  ASSERT_TRUE(address["usb_port"].is_string());
  EXPECT_FALSE(address["usb_port"].get<std::string>().empty());
  EXPECT_EQ(list["passed_over"], nlohmann::json::array());
  for (const std::string& command : Received()) EXPECT_FALSE(Changing(command)) << command;
}

struct RefusalCase {
  const char* name;
  std::function<void(FakeMachine&, CallLog&)> setUp;
  std::string message;  // the result message box
  std::string line;     // standard error, after "llformat: "; {sdb} is the disk's node
  bool discovered;      // the drive answered discovery before the refusal
};

// Failures and test listings name the case, not its functions.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LinuxFormatRefused : public LinuxFormat, public ::testing::WithParamInterface<RefusalCase> {};

// A drive the platform cannot take from the system is refused before the first change, with
// a line that names the cause, and the format fails as such: not as a broken info block.
TEST_P(LinuxFormatRefused, StopsBeforeTheFirstChangeAndSaysWhy) {
  GetParam().setUp(m, calls);
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_NE(out.str().find(GetParam().message), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("info block"), std::string::npos) << out.str();
  std::string line = GetParam().line;
  line.replace(line.find("{sdb}"), 5, m.Dev("sdb"));
  EXPECT_EQ(err.str(), "llformat: " + line + "\n");

  const std::vector<std::string> received = Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "READ_INFO") > 0,
            GetParam().discovered);
  for (const std::string& command : received) EXPECT_FALSE(Changing(command)) << command;
}

INSTANTIATE_TEST_SUITE_P(
    Linux, LinuxFormatRefused,
    ::testing::Values(
        RefusalCase{"BusyMount",
                    [](FakeMachine& m, CallLog& calls) {
                      m.SetMounts({"27 1 253:0 / / rw - ext4 /dev/vda rw",
                                   "40 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw"});
                      calls.unmount = [](const std::string&) {
                        errno = EBUSY;
                        return -1;
                      };
                    },
                    "Error: Format FAILED!!!",
                    "{sdb} is in use, so the command was not sent: /dev/sdb1 mounted at /media/stick "
                    "(cannot unmount /media/stick: Device or resource busy)",
                    true},
        RefusalCase{"NoRightToHold",
                    [](FakeMachine& m, CallLog& calls) {
                      calls.refuseExclusive[m.Dev("sdb")] = EACCES;
                    },
                    "Error: Format FAILED!!!",
                    "{sdb} cannot be held, so the command was not sent: permission denied; run as "
                    "root or with read-write access to /dev/sg2 and /dev/sdb (or to /dev/sdb "
                    "alone with CAP_SYS_RAWIO)",
                    true},
        // Only the sg node open to the user: not offered, nothing sent at all.
        RefusalCase{"OnlyTheSgNode",
                    [](FakeMachine& m, CallLog& calls) { calls.refuse[m.Dev("sdb")] = EACCES; },
                    "Error: USB Flash Drive not found!",
                    "no read-write access to {sdb}, which is held while the drive changes; run "
                    "as root or with read-write access to /dev/sg2 and /dev/sdb (or to /dev/sdb "
                    "alone with CAP_SYS_RAWIO)",
                    false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace llf
