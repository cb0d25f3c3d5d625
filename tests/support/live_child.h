#pragma once
// The real program as a process the test talks to while it runs: its standard input and
// outputs are pipes, so a test can wait for a prompt, send a signal or start a second run at
// that very moment, answer, and collect the exit. Every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace llf::test {

struct LiveChildOptions {
  bool closeStdErr = false;  // start it with descriptor 2 closed
  bool closeStdOut = false;  // start it with descriptor 1 closed
  // Descriptor 1 a pipe whose reader has gone at once, as `| head` that has ended: every
  // write to it fails, and raises SIGPIPE unless that is ignored.
  bool stdOutReaderGone = false;
};

class LiveChild {
 public:
  // Starts LLF_EXE with `args` (LC_ALL=C, working directory `workDir` when not empty).
  LiveChild(const std::vector<std::string>& args, const std::string& workDir = {},
            const LiveChildOptions& options = {});
  ~LiveChild();
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Reads standard output (or error) until `text` has appeared; false after `limit`.
  bool WaitForOut(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
  bool WaitForErr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
  void Write(const std::string& text);
  void CloseInput();
  void Signal(int signal);
  // Reads both outputs until they end (the process has gone) with the input left open; false
  // after `limit`.
  bool WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(60));
  // Closes the input, reads both outputs to their end and waits for the exit.
  void Finish();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // After Finish: the exit code, or -1 when it ended by a signal (then signal() says which).
  int status() const { return status_; }
  int endSignal() const { return signal_; }

 private:
  bool WaitFor(int& fd, std::string& buffer, const std::string& text, std::chrono::seconds limit);
  bool Pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int in_ = -1, outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  int status_ = -1;
  int signal_ = 0;
  bool finished_ = false;
};

}  // namespace llf::test
