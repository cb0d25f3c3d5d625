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

}  // namespace llf
