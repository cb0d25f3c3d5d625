#pragma once
// The command log: one JSON line per command that reaches a virtual drive, one per
// volume-control request on a drive's volume, and one per drive event (a re-plug). Kept in
// memory when a test asks for the lines and, when the world names a file, written there
// through a buffer of whole lines: flushed when it fills, when the program waits for the
// user, on Flush() and at the end, so the file never ends in half a line.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emu/scsi.h"

namespace llf::emu {

struct CommandLogEntry {
  uint64_t tMs = 0;
  int drive = 0;
  std::string_view volume;       // "primary" | "secondary"
  std::string_view path;         // "passthrough" | "volume" | "aspi" | "driver"
  std::string_view extra{};      // the path's own members, e.g. "\"ha\": 0, \"target\": 1"
  std::string_view command;      // the command kind's name
  std::span<const uint8_t> cdb;  // the declared length's bytes
  Direction direction = Direction::None;
  uint32_t length = 0;  // the host's data length
  uint32_t timeoutS = 0;
  int status = 0;          // -1 when the command never reached its status phase
  std::string_view fault;  // "not_carried" | "no_answer" | "unplug", or empty
};

std::string FormatCommandLine(const CommandLogEntry& e);
std::string FormatControlLine(uint64_t tMs, int drive, std::string_view volume,
                              std::string_view control, bool ok);
// Something that happened to a drive outside any command, e.g. "replug".
std::string FormatEventLine(uint64_t tMs, int drive, std::string_view event);
// Lowercase hex, two digits a byte, separated by blanks.
std::string HexBytes(std::span<const uint8_t> bytes);

class CommandLog {
 public:
  CommandLog() = default;
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;
  // Opens (or creates) the file without touching what it holds: another run may be writing
  // it. False with `error` set when it cannot be made.
  bool OpenFile(const std::string& path, std::string& error);
  // This run holds the drive: the file starts afresh (one run, one log) with the lines so far,
  // and takes every line from now on. Until then nothing is written to it.
  void TakeFile();
  // Whether Lines() keeps every line (the default); without, a run's log costs no memory.
  void KeepLines(bool keep);
  void Append(std::string line);
  // Writes the buffered lines to the file now and hands them to the system: the file then
  // holds every line so far, and a process killed right after loses none of it.
  void Flush();
  std::vector<std::string> Lines() const;

  static constexpr size_t kBufferBytes = size_t{64} * 1024;

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  void FlushLocked();

  mutable std::mutex mu_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool fileTaken_ = false;
  std::string buffer_;  // whole lines not yet in the file
  bool keepLines_ = true;
  std::vector<std::string> lines_;
};

}  // namespace llf::emu
