#pragma once
// A format's log file as the native system makes it: created for this run alone, written
// line by line. The system decides how it is made safely (no link followed, the user's
// own rights); the application shell decides what goes in.
#include <memory>
#include <string>
#include <string_view>

namespace llf {

class LogFile {
 public:
  virtual ~LogFile() = default;
  // False once a write has failed; nothing more is written then.
  virtual bool Write(std::string_view text) = 0;
};

struct LogFileOutcome {
  std::unique_ptr<LogFile> file;  // null: `error` says why
  std::string path;               // the file's path as made (or as tried)
  std::string error;
};

// The name of the n-th try at a log's file name (from 1): a name already taken, even by a
// link planted there, gets the next number ("x.log", "x-2.log", "x-3.log", ...).
inline std::string NumberedLogName(const std::string& name, int n) {
  if (n == 1) return name;
  const size_t dot = name.rfind(".log");
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return stem + "-" + std::to_string(n) + ".log";
}

}  // namespace llf
