#pragma once
// Runs one benchmark child process and measures its wall time and peak memory, so each
// measured run is a process of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace bench {

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peakKib = 0;
};

// Peak memory comes from /usr/bin/time when it is there: a spawned child's own ru_maxrss
// starts from this process's size, which would hide the difference we want to see. The
// child's standard output (and, when asked, its standard error) go to /dev/null.
inline ChildRun RunChild(std::vector<std::string> args, const std::string& peakFile,
                         bool quietErrors = false) {
  ChildRun run;
  const bool timed = ::access("/usr/bin/time", X_OK) == 0;
  if (timed) args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
  llf::test::ChildOptions options;
  options.searchPath = true;
  options.streams.push_back(llf::test::StreamFromFile(1, "/dev/null", O_WRONLY));
  if (quietErrors) options.streams.push_back(llf::test::StreamFromFile(2, "/dev/null", O_WRONLY));
  const std::string program = args[0];
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (llf::test::SpawnChild(program, std::move(args), options, pid) != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKib = usage.ru_maxrss;
  if (timed) {
    if (FILE* f = std::fopen(peakFile.c_str(), "r")) {
      if (std::fscanf(f, "%ld", &run.peakKib) != 1) run.peakKib = usage.ru_maxrss;
      std::fclose(f);
    }
    std::filesystem::remove(peakFile);
  }
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace bench
