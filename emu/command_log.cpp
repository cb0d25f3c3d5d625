#include "emu/command_log.h"

#include "emu/file_io.h"

#include <cerrno>
#include <cstring>

namespace llf::emu {
namespace {

std::string_view DirectionName(Direction d) {
  switch (d) {
    case Direction::In:
      return "in";
    case Direction::Out:
      return "out";
    case Direction::None:
      break;
  }
  return "none";
}

// Every text we log is one of our own names, so quoting is all the escaping needed.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    // High digit first, so 2Ah becomes "2a".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string FormatCommandLine(const CommandLogEntry& e) {
  std::string s = "{\"t_ms\": " + std::to_string(e.tMs);
  s += ", \"drive\": " + std::to_string(e.drive);
  s += ", \"volume\": " + Quoted(e.volume);
  s += ", \"path\": " + Quoted(e.path);
  // Inserted as it stands, unquoted, so it must already be valid JSON members with no comma at
  // either end.
  if (!e.extra.empty()) s += ", " + std::string(e.extra);
  s += ", \"command\": " + Quoted(e.command);
  s += ", \"cdb\": " + Quoted(HexBytes(e.cdb));
  // Counts the bytes, not the text: a ten-byte block is 29 characters of hex but has length 10.
  s += ", \"cdb_length\": " + std::to_string(e.cdb.size());
  s += ", \"dir\": " + Quoted(DirectionName(e.direction));
  s += ", \"length\": " + std::to_string(e.length);
  s += ", \"timeout_s\": " + std::to_string(e.timeoutS);
  s += ", \"status\": " + std::to_string(e.status);
  // The key is left out when there was no fault.
  if (!e.fault.empty()) s += ", \"fault\": " + Quoted(e.fault);
  s += "}";
  return s;
}

std::string FormatControlLine(uint64_t tMs, int drive, std::string_view volume,
                              std::string_view control, bool ok) {
  std::string s = "{\"t_ms\": " + std::to_string(tMs);
  s += ", \"drive\": " + std::to_string(drive);
  s += ", \"volume\": " + Quoted(volume);
  s += ", \"control\": " + Quoted(control);
  s += ", \"ok\": ";
  s += ok ? "true" : "false";
  s += "}";
  return s;
}

std::string FormatEventLine(uint64_t tMs, int drive, std::string_view event) {
  return "{\"t_ms\": " + std::to_string(tMs) + ", \"drive\": " + std::to_string(drive) +
         ", \"event\": " + Quoted(event) + "}";
}

bool CommandLog::OpenFile(const std::string& path, std::string& error) {
  // Appending: nothing of a running format's log is cut while this run only looks.
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    error = "cannot create \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  std::lock_guard lock(mu_);
  FlushLocked();  // a previous file's lines stay in that file
  file_.reset(f);
  fileTaken_ = false;
  buffer_.reserve(kBufferBytes);
  return true;
}

CommandLog::~CommandLog() { Flush(); }

void CommandLog::KeepLines(bool keep) {
  std::lock_guard lock(mu_);
  keepLines_ = keep;
  if (!keep) std::vector<std::string>().swap(lines_);
}

void CommandLog::TakeFile() {
  std::lock_guard lock(mu_);
  if (!file_ || fileTaken_) return;
  fileTaken_ = true;
  // The file starts afresh with the lines so far, which waited in the buffer.
#ifdef _WIN32
  const int fd = _fileno(file_.get());
#else
  const int fd = fileno(file_.get());
#endif
  if (!fileio::SetSize(fd, 0)) return;
  FlushLocked();
}

void CommandLog::Append(std::string line) {
  std::lock_guard lock(mu_);
  if (file_) {
    // Out before the line that would overfill the buffer, so the file only grows by whole
    // lines. Until this run takes the file, the lines wait in the buffer.
    if (fileTaken_ && buffer_.size() + line.size() + 1 > kBufferBytes) FlushLocked();
    buffer_ += line;
    buffer_ += '\n';
  }
  if (keepLines_) lines_.push_back(std::move(line));
}

void CommandLog::Flush() {
  std::lock_guard lock(mu_);
  FlushLocked();
}

void CommandLog::FlushLocked() {
  if (!file_ || !fileTaken_ || buffer_.empty()) return;
  std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get());
  std::fflush(file_.get());
  buffer_.clear();
}

std::vector<std::string> CommandLog::Lines() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can walk it while other threads append.
  return lines_;
}

}  // namespace llf::emu
