#pragma once
// Starts a child process for the tests and the benchmarks (the program under test, the image
// checkers, QEMU): its standard streams from files or from our descriptors, an optional
// working directory and environment. Waiting is the caller's: some want the exit status,
// the benchmarks the child's resource use.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern char** environ;

namespace llf::test {

// One standard stream of the child: a file opened for it, or a descriptor of ours.
struct ChildStream {
  int target = 0;
  std::string path;  // opened with `flags` (and mode 0600 when created) unless fd is set
  int flags = O_RDONLY;
  int fd = -1;  // duplicated onto target when set
};

inline ChildStream StreamFromFile(int target, std::string path, int flags) {
  return ChildStream{target, std::move(path), flags, -1};
}
inline ChildStream StreamFromFd(int target, int fd) { return ChildStream{target, {}, 0, fd}; }

struct ChildOptions {
  std::vector<ChildStream> streams;
  std::string workDir;  // empty: ours
  char* const* envp = environ;
  bool searchPath = false;  // find `program` in PATH
};

// Starts `program` with `argv` (argv[0] included). Returns 0 with the child's pid, or
// posix_spawn's error number.
inline int SpawnChild(const std::string& program, std::vector<std::string> argv,
                      const ChildOptions& options, pid_t& pid) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const ChildStream& s : options.streams) {
    if (s.fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, s.fd, s.target);
    } else {
      posix_spawn_file_actions_addopen(&actions, s.target, s.path.c_str(), s.flags, 0600);
    }
  }
  if (!options.workDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  }
  const int rc =
      options.searchPath
          ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), options.envp)
          : posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), options.envp);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace llf::test
