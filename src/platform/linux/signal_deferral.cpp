#include "platform/linux/signal_deferral.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace llf {
namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The signal's own action, as if it had never been caught: the process ends by it.
[[noreturn]] void StopBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  // Only reached when the signal's default action does not end the process.
  _exit(InterruptedExitStatus(signal));
}

}  // namespace

SignalDeferral::SignalDeferral() {
  std::signal(SIGPIPE, SIG_IGN);
  // A signal the shell set to be ignored (a background job's SIGINT) stays ignored.
  sigset_t taken;
  sigemptyset(&taken);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&taken, s);
    }
  }
  if (pthread_sigmask(SIG_BLOCK, &taken, nullptr) != 0) return;
  // Not blocking: the watching thread and TakeRequestsAlreadySent may both read it.
  signals_.Reset(signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_.Reset(eventfd(0, EFD_CLOEXEC));
  if (!signals_ || !wake_) {
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    return;
  }
  thread_ = std::thread([this] { Watch(); });
}

SignalDeferral::~SignalDeferral() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void SignalDeferral::Watch() {
  for (;;) {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::lock_guard lock(taking_);
    signalfd_siginfo info{};
    if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (!HoldBack(signal)) StopBy(signal);
  }
}

void SignalDeferral::TakeRequestsAlreadySent() {
  if (!TakesSignals()) return;
  std::lock_guard lock(taking_);
  signalfd_siginfo info{};
  while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int signal = static_cast<int>(info.ssi_signo);
    if (!HoldBack(signal)) StopBy(signal);
  }
}

void SignalDeferral::ShowNotice(const std::string& line) {
  // A live progress line on the terminal has no line end yet.
  const std::string prefix = isatty(STDERR_FILENO) != 0 ? "\n" : "";
  WriteAll(STDERR_FILENO, prefix + "llformat: " + line + "\n");
}

bool MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one that is closed.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return false;
    if (opened != fd) {
      ::close(opened);
      return false;
    }
  }
  return true;
}

}  // namespace llf
