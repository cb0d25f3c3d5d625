#include "support/live_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace llf::test {

LiveChild::LiveChild(const std::vector<std::string>& args, const std::string& workDir,
                     const LiveChildOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (options.closeStdOut) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  if (options.closeStdErr) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // The child starts with default signal actions and nothing blocked, whatever the test
  // runner's are.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = {LLF_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::string locale = "LC_ALL=C";
  char* envp[] = {locale.data(), nullptr};
  if (posix_spawn(&pid_, LLF_EXE, &actions, &attr, cargs.data(), envp) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  if (options.stdOutReaderGone) {
    close(outFd_);
    outFd_ = -1;
  }
}

LiveChild::~LiveChild() {
  if (pid_ > 0 && !finished_) {
    kill(pid_, SIGKILL);
    Finish();
  }
  for (int fd : {in_, outFd_, errFd_}) {
    if (fd >= 0) close(fd);
  }
}

// Reads what is ready on either output, waiting up to `wait`; false when both have ended.
bool LiveChild::Pump(std::chrono::milliseconds wait) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  const int n = poll(fds, 2, static_cast<int>(wait.count()));
  if (n <= 0) return true;
  int* owners[2] = {&outFd_, &errFd_};
  std::string* buffers[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char chunk[4096];
    const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      buffers[i]->append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

bool LiveChild::WaitFor(int& fd, std::string& buffer, const std::string& text,
                        std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (buffer.find(text) == std::string::npos) {
    if (fd < 0 || std::chrono::steady_clock::now() > until) return false;
    Pump(std::chrono::milliseconds(100));
  }
  return true;
}

bool LiveChild::WaitForOut(const std::string& text, std::chrono::seconds limit) {
  return WaitFor(outFd_, out_, text, limit);
}

bool LiveChild::WaitForErr(const std::string& text, std::chrono::seconds limit) {
  return WaitFor(errFd_, err_, text, limit);
}

bool LiveChild::WaitForEnd(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (outFd_ >= 0 || errFd_ >= 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    Pump(std::chrono::milliseconds(100));
  }
  return true;
}

void LiveChild::Write(const std::string& text) {
  if (in_ < 0) return;
  [[maybe_unused]] const ssize_t n = write(in_, text.data(), text.size());
}

void LiveChild::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void LiveChild::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

void LiveChild::Finish() {
  if (finished_ || pid_ <= 0) return;
  CloseInput();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < until) {
    Pump(std::chrono::milliseconds(100));
  }
  int wstatus = 0;
  if (outFd_ >= 0 || errFd_ >= 0) kill(pid_, SIGKILL);  // it never ended: do not hang
  if (waitpid(pid_, &wstatus, 0) == pid_) {
    if (WIFEXITED(wstatus)) status_ = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) signal_ = WTERMSIG(wstatus);
  }
  finished_ = true;
}

}  // namespace llf::test
