#include "transport/context.h"

#include "transport/transport.h"

namespace llf {

Context::Context(Platform& p) : platform(p) {}

Context::~Context() {
  transportChoice.transport.reset();
  if (passThrough.keptHandle != kInvalidHandle) platform.CloseDrive(passThrough.keptHandle);
}

void Context::Trace(const std::string& line) {
  // The trace text is a fixed 512-byte area: keep at most 511 characters of the line.
  traceText_ = line.substr(0, kTraceTextSize - 1);
  // The watcher first: it may then know the platform's echo of the line for what it is.
  if (observer != nullptr) observer->OnTrace(line);
  platform.TraceOut(line);
}

void Context::Diagnostic(const std::string& line) {
  if (observer != nullptr) observer->OnTrace(line);
  platform.TraceOut(line);
}

void Context::EnterPhase(FormatPhase phase, std::optional<std::chrono::milliseconds> bound) {
  if (observer != nullptr) observer->OnPhase(phase, bound);
}

void Context::NoteCommand(const CommandNote& note) {
  if (observer != nullptr) observer->OnCommand(note);
}

void Context::PlainOutput(const std::string& text) {
  if (standardOutputTaken) {
    platform.StdErr(text);
  } else {
    platform.StdOut(text);
  }
}

void Context::NoteVolumeOpened(Handle handle, const std::string& name) {
  NoteVolumeClosed(handle);
  volumeNames_.emplace_back(handle, name);
}

void Context::NoteVolumeClosed(Handle handle) {
  std::erase_if(volumeNames_, [handle](const auto& v) { return v.first == handle; });
}

std::string Context::VolumeName(Handle handle) const {
  for (const auto& [h, name] : volumeNames_) {
    if (h == handle) return name;
  }
  return "?";
}

}  // namespace llf
