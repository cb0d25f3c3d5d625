// Whole formats on the fake Linux machine: the program as `llformat --yes` runs it, with the
// disk's SG_IO answered by a virtual drive of the family, so that discovery, the confirmation
// and the engine meet the Linux platform's rules. Nothing here touches a real disk.
//
// With LLF_LINUX_SNAPSHOT=DIR every case also leaves a record of its run in DIR/<suite>/<case>/
// for scripts/wire-snapshot.sh: what the program asked of the system (the SG_IO commands'
// bytes, lengths, directions and time limits, the opens, other ioctls and unmounts, in order),
// its standard output and error, the same run again with tracing on, the drive's command log
// and the exit status; the scratch folder, the drive's real-clock times and what varies with
// how the threads meet are normalised.
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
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
namespace fs = std::filesystem;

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

// One run of the program on the fake machine. sdb: the virtual drive as a USB disk with sg2
// and one partition; the root is elsewhere.
class Scene {
 public:
  Scene() : clock_(emu::ClockMode::Real, 1136073600) {
    emu::WorldConfig world;
    std::string error;
    EXPECT_TRUE(emu::ParseWorld(kWorld, ".", "world", world, error)) << error;
    drive_ = emu::VirtualDrive::Create(world.drives.at(0), 0, clock_, log_, error);
    EXPECT_NE(drive_, nullptr) << error;
    m.AddDisk({"sdb", true, "8:16", "sg2", "S1STICK00001", {{"sdb1", "8:17"}}});
    calls.ioctl = [this](int fd, unsigned long request, void* arg) {
      return request == SG_IO ? Serve(fd, *static_cast<sg_io_hdr_t*>(arg)) : 0;
    };
  }

  // Runs the program unattended; its exit status. What it showed is in `out`, what it said on
  // stderr in `err`.
  int Format(bool trace) {
    std::istringstream in;
    TerminalOptions terminal;
    terminal.unattended = true;
    TerminalUi ui(in, out, terminal);
    auto platform = MakeLinuxPlatform(ui, Options(trace));
    ui.SetClock(*platform);
    AppSettings settings;
    settings.unattended = true;
    Context ctx(*platform);
    ctx.texts.replugPrompt = LoadFrameworkText(settings.language, kMsgReplug);
    status_ = FormatApp(ctx, settings, "test").Run({});
    return status_;
  }

  // --list --json; the document goes to `out`, which the terminal shares as the program's
  // standard output.
  int List(bool trace) {
    std::istringstream in;
    TerminalUi ui(in, out, TerminalOptions{});
    auto platform = MakeLinuxPlatform(ui, Options(trace));
    AppSettings settings;
    settings.json = true;
    Context ctx(*platform);
    status_ = ListDevices(ctx, settings, out);
    return status_;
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

  // The run's record in `dir`; `traced` is the same run with tracing on.
  void WriteRecord(const fs::path& dir, const Scene& traced) const {
    fs::create_directories(dir);
    std::string log;
    for (const std::string& line : log_.Lines()) log += line + "\n";
    static const std::regex kTime(R"("t_ms": [0-9]+)");
    const std::pair<const char*, std::string> files[] = {
        {"sent", sent_},
        {"stdout", WithoutThreadTiming(out.str())},
        {"stderr", err.str()},
        {"trace", traced.Normalised(WithoutThreadTiming(traced.err.str()))},
        {"log.jsonl", std::regex_replace(log, kTime, R"("t_ms": <ms>)")},
        {"status", std::to_string(status_) + "\n"}};
    for (const auto& [name, text] : files) std::ofstream(dir / name) << Normalised(text);
  }

  // The fake machine's clock moves on with every pause of every thread, so how far it has moved
  // when the worker ends, whether the progress window's phase line was shown before then, and
  // whether its close timer fired first, come and go with how the threads meet: the report's
  // time is replaced, those two lines are left out.
  static std::string WithoutThreadTiming(const std::string& text) {
    static const std::regex kTime("Time +[0-9]+ min [0-9]+ s");
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Formatting... ") || line == "ThreadFun : OnTime close win") continue;
      kept += std::regex_match(line, kTime) ? "Time      <elapsed>" : line;
      if (!lines.eof()) kept += "\n";
    }
    return kept;
  }

  // The scratch folder the fake machine lives in is new for every run.
  std::string Normalised(std::string text) const {
    const fs::path root = m.roots().dev.parent_path();
    for (const std::string& form : {root.string(), fs::weakly_canonical(root).string()}) {
      for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
        text.replace(at, form.size(), "<scratch>");
      }
    }
    return text;
  }

  FakeMachine m;
  CallLog calls;
  std::ostringstream out;
  std::ostringstream err;

 private:
  // The fake machine's own calls, each also noted in `sent_` in the order they come.
  LinuxOptions Options(bool trace) {
    LinuxOptions o = calls.Options(m, err);
    o.trace = trace;
    o.open = [this, open = o.open](const std::string& path, int flags) {
      const int fd = open(path, flags);
      char line[64];
      std::snprintf(line, sizeof line, " flags 0x%x -> %s\n", static_cast<unsigned>(flags),
                    fd < 0 ? "refused" : "opened");
      sent_ += "open " + path + line;
      if (fd >= 0) paths_[fd] = path;
      return fd;
    };
    o.ioctl = [this, ioctl = o.ioctl](int fd, unsigned long request, void* arg) {
      if (request != SG_IO) {
        char line[32];
        std::snprintf(line, sizeof line, " 0x%lx\n", request);
        sent_ += "ioctl " + PathOf(fd) + line;
      }
      return ioctl(fd, request, arg);
    };
    o.unmount = [this, unmount = o.unmount](const std::string& mountPoint) {
      sent_ += "unmount " + mountPoint + "\n";
      return unmount(mountPoint);
    };
    return o;
  }

  std::string PathOf(int fd) const {
    const auto it = paths_.find(fd);
    return it != paths_.end() ? it->second : "fd " + std::to_string(fd);
  }

  int Serve(int fd, sg_io_hdr_t& io) {
    const char* direction = io.dxfer_direction == SG_DXFER_TO_DEV     ? "out"
                            : io.dxfer_direction == SG_DXFER_FROM_DEV ? "in"
                                                                      : "none";
    sent_ += "sg_io " + PathOf(fd) + " cdb " +
             emu::HexBytes(std::span<const uint8_t>(io.cmdp, io.cmd_len)) + " length " +
             std::to_string(io.dxfer_len) + " direction " + direction + " timeout_ms " +
             std::to_string(io.timeout) + "\n";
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
  std::string sent_;
  std::map<int, std::string> paths_;
  int status_ = -1;
};

class LinuxFormat : public ::testing::Test {
 protected:
  // Runs the program unattended on the machine as `setUp` leaves it.
  int Run(const std::function<void(FakeMachine&, CallLog&)>& setUp = {}) {
    if (setUp) setUp(m, calls);
    const int status = scene_.Format(false);
    Record([&](Scene& traced) {
      if (setUp) setUp(traced.m, traced.calls);
      traced.Format(true);
    });
    return status;
  }

  int List() {
    const int status = scene_.List(false);
    Record([](Scene& traced) { traced.List(true); });
    return status;
  }

  std::vector<std::string> Received() const { return scene_.Received(); }

  Scene scene_;
  FakeMachine& m = scene_.m;
  CallLog& calls = scene_.calls;
  std::ostringstream& out = scene_.out;
  std::ostringstream& err = scene_.err;

 private:
  // The record of the run for the wire snapshot, when one is asked for: `again` repeats the
  // run with tracing on, on a machine of its own, for the trace lines among the error lines.
  void Record(const std::function<void(Scene&)>& again) const {
    const char* dir = std::getenv("LLF_LINUX_SNAPSHOT");
    if (dir == nullptr || *dir == '\0') return;
    Scene traced;
    again(traced);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scene_.WriteRecord(fs::path(dir) / test->test_suite_name() / test->name(), traced);
  }
};

// --list --json on Linux: the drive with where it is on this system (its USB port and its two
// nodes), as the schema says; looking changes nothing.
TEST_F(LinuxFormat, ListsTheDriveForAScriptWithItsPlaceOnTheSystem) {
  EXPECT_EQ(List(), kExitOk);
  EXPECT_TRUE(test::MatchesJsonSchema(out.str()));
  const nlohmann::json list = nlohmann::json::parse(out.str());
  ASSERT_EQ(list["drives"].size(), 1u) << out.str();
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
  EXPECT_EQ(Run(GetParam().setUp), kExitFailed);
  EXPECT_NE(out.str().find(GetParam().message), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("info block"), std::string::npos) << out.str();
  std::string line = GetParam().line;
  line.replace(line.find("{sdb}"), 5, m.Dev("sdb"));
  EXPECT_EQ(err.str(), "llformat: " + line + "\n");

  const std::vector<std::string> received = Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "READ_INFO") > 0, GetParam().discovered);
  for (const std::string& command : received) EXPECT_FALSE(Changing(command)) << command;
}

INSTANTIATE_TEST_SUITE_P(
    Linux, LinuxFormatRefused,
    ::testing::Values(
        RefusalCase{
            "BusyMount",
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

// A command the kernel refuses is reported with the errno it gave: the preformat's error line
// says 5 (EIO), not another system's number for it. Not part of the wire snapshot, whose runs
// are compared with records made before Linux said its own errors.
TEST_F(LinuxFormat, ARefusedCommandIsReportedWithItsErrno) {
  calls.ioctl = [serve = calls.ioctl](int fd, unsigned long request, void* arg) {
    const auto* io = static_cast<const sg_io_hdr_t*>(arg);
    if (request == SG_IO && io->cmd_len > 1 && io->cmdp[0] == 0x06 && io->cmdp[1] == 0x35) {
      errno = EIO;  // PREFORMAT
      return -1;
    }
    return serve(fd, request, arg);
  };
  EXPECT_EQ(scene_.Format(false), kExitFailed);
  EXPECT_NE(err.str().find("Error code: 5\n"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("Error code: 1117"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace llf
