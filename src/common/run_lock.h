#pragma once
// A lock file held by one process at a time, for as long as its owner lives; the system gives
// it back when the process ends, however it ends (no stale lock after a crash). The holder's
// process id is written into the file, so that a run that finds it held can name it. Shared by
// the Linux platform (a drive's lock) and the emulator (a world image's lock).
#include <memory>
#include <string>

namespace llf {

class RunLock {
 public:
  enum class Outcome { Held, HeldByOther, Failed };

  // Takes the lock of `path`, creating the file when needed (a link is not followed). Held:
  // `lock` is set. HeldByOther: `detail` names the holder ("process 1234"). Failed: `detail`
  // says why.
  static Outcome Take(const std::string& path, std::unique_ptr<RunLock>& lock, std::string& detail);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace llf
