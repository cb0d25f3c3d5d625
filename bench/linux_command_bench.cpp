// What the Linux platform adds to one command, against a fake machine (sysfs, /dev and /proc
// trees in a scratch folder, as the platform tests use) whose drive answers SG_IO at once:
// a command as the pass-through back end sends it without a kept handle (the drive letter
// opened and closed around it) against the same command on a kept handle, for a read
// (READ CAPACITY) and a change (WRITE(10) under the disk's hold). Time per command from a
// loop in this process; system calls per command from strace -c, when it is installed, as
// the difference between two runs of the loop with different lengths.
//   linux_command_bench
//   linux_command_bench --loop read|write platform|kept COUNT   (one measured loop)
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/linux_platform.h"
#include "platform/linux_fake_machine.h"
#include "support/fake_platform.h"
#include "transport/context.h"
#include "transport/pass_through/pass_through.h"

namespace {

using llf::test::CallLog;
using llf::test::FakeMachine;

// The machine: sdb, a USB stick with sg2 and one partition, nothing mounted from it.
struct Rig {
  FakeMachine m;
  CallLog calls;
  std::ostringstream err;
  llf::test::FakeUi ui;
  std::unique_ptr<llf::Platform> platform;
  std::unique_ptr<llf::Context> ctx;

  Rig() {
    m.AddDisk({"sdb", true, "8:16", "sg2", "AB0123456789", {{"sdb1", "8:17"}}});
    calls.ioctl = [](int, unsigned long request, void* arg) {
      if (request == SG_IO) {
        auto& io = *static_cast<sg_io_hdr_t*>(arg);
        io.status = 0;
        io.resid = 0;
        io.sb_len_wr = 0;
      }
      return 0;
    };
    platform = llf::MakeLinuxPlatform(ui, calls.Options(m, err));
    ctx = std::make_unique<llf::Context>(*platform);
    ctx->transportChoice.mode = llf::kModePassThrough;
    ctx->discovery.currentLetter = 'B';
    platform->DriveLetters();  // discovery
  }
};

// One command as the pass-through back end sends it: a read or a one-sector write.
bool Command(llf::Context& ctx, bool write) {
  if (!write) {
    std::array<uint8_t, 8> reply{};
    return llf::PtReadCapacity(ctx, 'B', reply) == 0;
  }
  std::array<uint8_t, 512> sector{};
  return llf::PtWriteSectors(ctx, 'B', 0, 1, sector) == 0;
}

// Runs `count` commands; the kept form opens the handle first (and, for changes, takes the
// hold with a lock and a dismount, as the volume set-up does). Nanoseconds per command.
double Loop(Rig& rig, bool write, bool kept, long count) {
  llf::Context& ctx = *rig.ctx;
  if (kept) {
    llf::OpenKept(ctx, 'B');
    // A hold that is not had shows in the commands: the loop stops at the first that fails.
    if (write) {
      (void)llf::Lock(ctx, ctx.passThrough.keptHandle);
      (void)llf::Dismount(ctx, ctx.passThrough.keptHandle);
    }
  }
  Command(ctx, write);  // a first command takes what the loop must not count (the hold)
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    if (!Command(ctx, write)) {
      std::fprintf(stderr, "command %ld failed\n", i);
      return -1;
    }
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (kept) {
    if (write) (void)llf::Unlock(ctx, ctx.passThrough.keptHandle);  // closed next in any case
    llf::CloseKept(ctx);
  }
  return ns / static_cast<double>(count);
}

// System calls of the whole process running `count` commands (strace -f -c), or -1.
long CountSyscalls(const std::string& self, const char* kind, const char* form, long count) {
  const std::string out = std::filesystem::temp_directory_path() /
                          ("linux_command_bench_" + std::to_string(::getpid()) + ".strace");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    const std::string n = std::to_string(count);
    ::execlp("strace", "strace", "-f", "-c", "-o", out.c_str(), self.c_str(), "--loop", kind, form,
             n.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  // The summary's last line: "100.00 <seconds> <usecs/call> <calls> [errors] total".
  std::ifstream in(out);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find("total") != std::string::npos) last = line;
  }
  std::filesystem::remove(out);
  std::istringstream fields(last);
  double percent = 0, seconds = 0;
  long usecs = 0, calls = -1;
  fields >> percent >> seconds;
  if (!(fields >> calls)) return -1;
  // With a usecs/call column the count is the fourth field.
  std::string next;
  if (fields >> next && next != "total") {
    usecs = calls;
    calls = std::stol(next);
  }
  (void)usecs;
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--loop") == 0) {
    Rig rig;
    const double ns = Loop(rig, std::strcmp(argv[2], "write") == 0,
                           std::strcmp(argv[3], "kept") == 0, std::atol(argv[4]));
    return ns < 0 ? 1 : 0;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  constexpr long kCount = 20000;
  bool allMet = true;
  for (const char* kind : {"read", "write"}) {
    const bool write = std::strcmp(kind, "write") == 0;
    double platformNs = 0, keptNs = 0;
    {
      Rig rig;
      Loop(rig, write, false, kCount / 10);  // warm-up
      platformNs = Loop(rig, write, false, kCount);
      keptNs = Loop(rig, write, true, kCount);
    }
    const long shortRun = CountSyscalls(self, kind, "platform", 1000);
    const long longRun = CountSyscalls(self, kind, "platform", 3000);
    const double perCommand =
        shortRun < 0 || longRun < 0 ? -1 : static_cast<double>(longRun - shortRun) / 2000.0;
    const double ratio = platformNs / keptNs;
    const bool met =
        platformNs > 0 && keptNs > 0 && ratio <= 2.0 && perCommand >= 0 && perCommand <= 10.0;
    allMet = allMet && met;
    std::printf("%s command: through the platform %.2f us, on a kept handle %.2f us, ratio "
                "%.2fx; system calls per command through the platform %s (goal: at most 2x "
                "and 10): %s\n",
                write ? "a changing (WRITE(10))" : "a reading (READ CAPACITY)", platformNs / 1000.0,
                keptNs / 1000.0, ratio,
                perCommand < 0 ? "not counted (strace missing)"
                               : std::to_string(perCommand).substr(0, 5).c_str(),
                met ? "met" : "NOT met");
  }
  return allMet ? 0 : 1;
}
