#include "qemu_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "support/image_checks.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace llf::test {

namespace {

// Owns the socket. Connect has to succeed before Command is used, since Command writes to `fd_`
// unchecked.
class Monitor {
 public:
  ~Monitor() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connect(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    // The size check above leaves room for the terminating zero that the + 1 copies.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      // A refused connection leaves no socket behind, so the caller can simply call Connect again.
      fd_ = -1;
      return false;
    }
    // Takes the greeting and the first prompt off the stream. Left there, that prompt would end
    // the first Command before its own output arrived.
    ReadUntilPrompt(std::chrono::seconds(5));
    return true;
  }
  // Sends one command and returns what the monitor printed up to its next prompt.
  std::string Command(const std::string& cmd) {
    const std::string line = cmd + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return ReadUntilPrompt(std::chrono::seconds(5));
  }

 private:
  // Returns whatever has arrived when the prompt shows up, the limit passes or the connection
  // closes, so the text can be partial or empty.
  std::string ReadUntilPrompt(std::chrono::milliseconds limit) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    // The search covers all text so far, so a prompt split over two reads is still found.
    while (out.find("(qemu) ") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[8192];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int fd_ = -1;
};

// xp /4000xb 0xb8000 prints "00000000000b8000: 0x42 0x07 ..."; characters are every other
// byte, 80 to a row.
std::string ScreenText(const std::string& dump) {
  std::vector<int> bytes;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(": ");
    // Dump lines have both a colon and an address with b8 in it. An echo of the command has the
    // address but no colon, and is dropped.
    if (colon == std::string::npos || line.find("b8", 0) == std::string::npos) continue;
    std::istringstream vals(line.substr(colon + 2));
    std::string tok;
    while (vals >> tok) {
      if (tok.rfind("0x", 0) == 0) bytes.push_back(static_cast<int>(std::stoul(tok, nullptr, 16)));
    }
  }
  std::string screen, row;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const int c = bytes[i];
    // Unprintable bytes become blanks rather than vanish, which keeps the columns and the count of
    // 80 right.
    row += (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
    if (row.size() == 80) {
      // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is erased
      // and then left out.
      row.erase(row.find_last_not_of(' ') + 1);
      if (!row.empty()) screen += row + "\n";
      row.clear();
    }
  }
  return screen;
}

}  // namespace

BootResult BootAndWatch(const std::string& image, bool floppy, const std::string& expect,
                        std::chrono::milliseconds timeout) {
  BootResult result;
  const std::string qemu = FindTool("qemu-system-i386");
  if (qemu.empty()) {
    result.error = "qemu-system-i386 is not installed";
    return result;
  }
  TempDir dir;
  const std::string sock = (dir / "monitor.sock").string();
  std::vector<std::string> args = {qemu,       "-display",
                                   "none",     "-no-reboot",
                                   "-nic",     "none",
                                   "-m",       "16",
                                   "-monitor", "unix:" + sock + ",server,nowait"};
  if (floppy) {
    args.insert(args.end(), {"-drive", "format=raw,if=floppy,file=" + image, "-boot", "a"});
  } else {
    args.insert(args.end(), {"-drive", "format=raw,file=" + image});
  }
  ChildOptions options;
  options.streams = {StreamFromFile(0, "/dev/null", O_RDONLY),
                     StreamFromFile(1, "/dev/null", O_WRONLY)};
  pid_t pid = 0;
  const int rc = SpawnChild(qemu, std::move(args), options, pid);
  if (rc != 0) {
    result.error = std::string("cannot start qemu: ") + std::strerror(rc);
    return result;
  }
  result.started = true;

  Monitor monitor;
  const auto end = std::chrono::steady_clock::now() + timeout;
  bool connected = false;
  while (!connected && std::chrono::steady_clock::now() < end) {
    connected = monitor.Connect(sock);
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!connected) {
    result.error = "no monitor connection";
  } else {
    while (std::chrono::steady_clock::now() < end) {
      result.screen = ScreenText(monitor.Command("xp /4000xb 0xb8000"));
      if (result.screen.find(expect) != std::string::npos) {
        result.found = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    monitor.Command("quit");
  }
  // Stop our own qemu if it did not end on "quit".
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return result;
}

}  // namespace llf::test
