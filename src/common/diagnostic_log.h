#pragma once
// Where developer-only diagnostic lines go. In the program they take the trace's way: to
// whoever watches the run, and to the platform's trace channel.
#include <string>

namespace llf {

class DiagnosticLog {
 public:
  virtual ~DiagnosticLog() = default;
  // One line, its line end included; the text is passed on as given.
  virtual void Diagnostic(const std::string& line) = 0;
};

}  // namespace llf
