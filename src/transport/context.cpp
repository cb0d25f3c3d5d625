#include "transport/context.h"

#include "transport/transport.h"

namespace llf {

Context::Context(Platform& p) : platform(p) {}

Context::~Context() {
  transport.reset();
  if (keptHandle != kInvalidHandle) platform.CloseVolume(keptHandle);
}

void Context::Trace(const std::string& line) {
  // The trace text is a fixed 512-byte area: keep at most 511 characters of the line.
  traceText_ = line.substr(0, kTraceTextSize - 1);
  platform.TraceOut(line);
}

void Context::Diagnostic(const std::string& line) { platform.TraceOut(line); }

}  // namespace llf
