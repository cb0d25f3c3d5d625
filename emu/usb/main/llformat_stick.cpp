// llformat-stick: serves one drive of a world file as a USB flash drive on a QEMU usb-redir
// channel. It listens on a Unix socket, takes one connection (QEMU's chardev), and ends when
// that connection closes. See docs/emulator.md, "The drive as a USB stick".
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "emu/usb/usb_stick.h"
#include "emu/world.h"

namespace {

using llf::UniqueFd;

// main passes this text to fputs by its data pointer alone, which works because the view covers a
// whole string literal with its closing NUL.
constexpr std::string_view kUsage =
    "usage: llformat-stick --world FILE --socket PATH [--drive N] [--log FILE]\n"
    "                      [--time-scale N] [--replug-idle-ms N] [--stats FILE]\n"
    "Serves drive N (default 0) of the world FILE as a USB mass-storage device over QEMU's\n"
    "usb-redir protocol on the Unix socket PATH (QEMU connects: -chardev socket,path=PATH).\n"
    "  --log FILE          the command log (default: the world's \"log\")\n"
    "  --time-scale N      the drive's own waits take 1/N of their time (default 10)\n"
    "  --replug-idle-ms N  a pending re-plug happens after N ms without traffic (default 1000)\n"
    "  --stats FILE        at the end, write the drive's waits and the bytes moved as JSON\n";

// An empty string means the option was not given: ParseArgs insists on world and socket, while
// main takes an empty log as the world's own and empty stats as none wanted.
struct Args {
  std::string world;
  std::string socket;
  std::string log;
  std::string stats;
  uint32_t drive = 0;
  llf::emu::usb::StickOptions options;
};

// The number must fill the whole text: "10" is taken, while "10ms" stops at the m and is refused,
// as are an empty text, a minus sign and a value beyond 32 bits. A refusal may still have changed
// `out` ("10ms" leaves 10), so ParseArgs passes a scratch variable.
bool ParseNumber(std::string_view text, uint32_t& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "llformat-stick: %s\n", message.c_str());
  return 2;
}

// 0 on success, else the exit status.
int ParseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view opt = argv[i];
    if (opt == "--help") {
      std::fputs(kUsage.data(), stdout);
      // Negative, so that main stops at once but exits with status 0.
      return -1;
    }
    // Past this point an option needs a value, so the last word on the line cannot be an option,
    // not even an unknown one.
    if (i + 1 >= argc)
      return Fail("missing value for " + std::string(opt) + "\n" + std::string(kUsage));
    const std::string value = argv[++i];
    uint32_t n = 0;
    if (opt == "--world") {
      a.world = value;
    } else if (opt == "--socket") {
      a.socket = value;
    } else if (opt == "--log") {
      a.log = value;
    } else if (opt == "--stats") {
      a.stats = value;
    } else if (opt == "--drive" && ParseNumber(value, n)) {
      a.drive = n;
    } else if (opt == "--time-scale" && ParseNumber(value, n) && n > 0) {
      a.options.timeScale = n;
    } else if (opt == "--replug-idle-ms" && ParseNumber(value, n)) {
      a.options.replugIdle = std::chrono::milliseconds(n);
    } else {
      // A number that does not parse, or a time scale of 0, fails the condition of its own branch
      // and ends up here too.
      return Fail("bad option or value: " + std::string(opt) + " " + value + "\n" +
                  std::string(kUsage));
    }
  }
  if (a.world.empty() || a.socket.empty())
    return Fail("--world and --socket are required\n" + std::string(kUsage));
  return 0;
}

UniqueFd Listen(const std::string& path, std::string& error) {
  sockaddr_un addr{};
  // The path must leave room for its closing NUL: with Linux's 108-byte sun_path, 107 characters
  // are the longest that fit.
  if (path.size() >= sizeof(addr.sun_path)) {
    error = path + ": socket path too long";
    return UniqueFd();
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::unlink(path.c_str());
  // bind creates the socket file and refuses a path that exists, hence the unlink before it: a
  // file left by an earlier run would block this one.
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    error = path + ": " + std::strerror(errno);
    return UniqueFd();
  }
  return fd;
}

bool WriteStats(const std::string& path, const llf::emu::usb::StickStats& s, uint32_t scale) {
  std::ofstream out(path);
  out << "{\"drive_wait_ms\": " << s.driveWaitMs << ", \"scaled_wait_ms\": " << s.scaledWaitMs
      << ", \"time_scale\": " << scale << ", \"bulk_out_bytes\": " << s.bulkOutBytes
      << ", \"sector_write_bytes\": " << s.sectorWriteBytes << ", \"commands\": " << s.commands
      << ", \"connects\": " << s.connects << ", \"disconnects\": " << s.disconnects
      << ", \"writes\": [";
  for (size_t i = 0; i < s.writes.size(); ++i) {
    const auto& w = s.writes[i];
    // Without the int, the 8-bit unit number would come out as a character instead of digits.
    out << (i ? ", " : "") << "[" << int{w.lun} << ", " << w.lba << ", " << w.count << "]";
  }
  out << "]}\n";
  // A file that could not be opened shows here too, since writes to a failed stream do nothing and
  // leave it failed.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (const int r = ParseArgs(argc, argv, args); r != 0) return r < 0 ? 0 : r;

  llf::emu::WorldConfig world;
  std::string error;
  if (!llf::emu::LoadWorldFile(args.world, world, error)) return Fail(error);
  if (args.drive >= world.drives.size()) {
    return Fail(args.world + ": there is no drive " + std::to_string(args.drive));
  }
  llf::emu::CommandLog log;
  const std::string logPath = !args.log.empty() ? args.log : world.log.string();
  if (!logPath.empty() && !log.OpenFile(logPath, error)) return Fail(error);
  log.TakeFile();  // the stick is its drive's one process
  // The guest's kernel keeps real time, so the drive does too (its waits scaled, below).
  llf::emu::Clock clock(llf::emu::ClockMode::Real, world.startTime);
  auto drive = llf::emu::VirtualDrive::Create(world.drives[args.drive],
                                              static_cast<int>(args.drive), clock, log, error);
  if (!drive) return Fail(args.world + ": " + error);

  // The socket appears only after the world, the log and the drive have loaded, so a bad setup
  // ends before QEMU has anything to connect to.
  UniqueFd listener = Listen(args.socket, error);
  if (!listener) return Fail(error);
  // Non-blocking, because UsbStick::Read and Write take EAGAIN as nothing to do now and leave the
  // waiting to poll; a blocking socket could hold up the stick's timers.
  UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!conn) return Fail(std::string("accept: ") + std::strerror(errno));
  listener.Reset();
  ::unlink(args.socket.c_str());

  llf::emu::usb::UsbStick stick(*drive, log, args.options);
  const bool served = stick.Serve(conn.get(), error);
  // The stats are written before the result of Serve is looked at, so a session that broke off
  // still leaves its figures.
  if (!args.stats.empty() && !WriteStats(args.stats, stick.stats(), args.options.timeScale)) {
    return Fail(args.stats + ": cannot write");
  }
  if (!served) return Fail(error);
  return 0;
}
