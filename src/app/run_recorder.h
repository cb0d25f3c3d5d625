#pragma once
// Everything a run tells besides its windows: the JSON events of --yes --json (start,
// phase, message, result, one line each), the format's log and the phase on the terminal's
// progress line. Called from the window thread and the worker alike.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/drive_facts.h"
#include "app/drive_report.h"
#include "app/message_catalogue.h"
#include "platform/log_file.h"
#include "platform/platform.h"
#include "engine/engine_result.h"
#include "transport/run_observer.h"

namespace llf {

// Where a format's log goes: nowhere (--no-log, --list), the file the user named (--log
// FILE), or a new file in a folder (the user's state folder, or beside an emulated world's
// command log).
struct LogPlan {
  enum class Kind { None, File, Folder };
  Kind kind = Kind::None;
  std::filesystem::path path;
};

// Makes the log file for a plan (the native system's safe forms; tests may give their own).
using LogFileMaker = std::function<LogFileOutcome(const LogPlan& plan, const std::string& name)>;

class RunRecorder final : public RunObserver {
 public:
  // `events`: where the JSON events go (standard output with --yes --json), null for none.
  RunRecorder(Language language, std::ostream* events, LogFileMaker maker);
  ~RunRecorder() override;
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // The machine the run is on: its clock counts the events' time from now, its standard
  // error takes the warnings, its user interface shows the phases.
  void Attach(Platform& platform, const std::string& versionText, bool emulated);
  // Where the format's log will go; none until this is said.
  void SetLogPlan(LogPlan plan);
  // An error of the run itself (a bad world file, a secure setting) as the result's message.
  void NoteError(const std::string& text);

  // The drive start-up confirmed, as identification read it, and its capacity as the
  // confirmation read it.
  void SetDrive(const DriveFacts& facts);
  void SetCapacity(std::optional<uint64_t> sectors);

  // The format begins: the start event goes out and the log file is made (a log that
  // cannot be made is one warning line on standard error, never a failure).
  void BeginFormat();
  // The log's path, once it is being written.
  std::optional<std::string> LogPath() const;

  void SetEngineResult(const EngineOutcome& outcome);
  // The drive's report that ends the format; the result event carries it.
  void SetReport(const DriveReport& report);
  // A refusal that is no message box (a line on standard error) counts as the run's message.
  void NoteRefusal(int id, const std::string& text);
  // The run's end: the result event and the log's last line. `succeeded` is the run's own
  // verdict, which a stop request held back until the end leaves as it was while the exit
  // status says the run was interrupted.
  void Finish(int exitStatus, bool succeeded);

  // A line the platform wrote for standard error.
  void OnErrorLine(const std::string& line);

  // RunObserver
  void OnPhase(FormatPhase phase, std::optional<std::chrono::milliseconds> bound) override;
  void OnCommand(const CommandNote& note) override;
  void OnTrace(const std::string& line) override;
  void OnMessage(int id, const std::string& caption, const std::string& text) override;

 private:
  uint64_t NowMs() const;
  void Event(const std::string& json);  // called with mutex_ held
  void Log(const std::string& text);    // called with mutex_ held
  void Warn(const std::string& text);   // called without mutex_
  void WarnOfFailedWrite();             // called without mutex_: the warning Log() left

  const Language language_;
  std::ostream* const events_;
  LogPlan plan_;
  const LogFileMaker maker_;
  Platform* platform_ = nullptr;
  std::chrono::milliseconds start_{};

  mutable std::mutex mutex_;
  std::optional<DriveFacts> drive_;
  // Lines made before the file exists (start-up's commands and traces) wait here.
  std::vector<std::string> backlog_;
  bool logging_ = false;  // false: no log for this run, or it failed
  std::unique_ptr<LogFile> file_;
  std::string logPath_;
  std::optional<EngineOutcome> engineResult_;
  std::optional<DriveReport> report_;
  std::optional<std::string> message_;
  std::optional<FormatPhase> phase_;
  // The last trace line logged: with --trace the platform echoes it to standard error, and
  // that echo is not logged again.
  std::string lastTrace_;
  bool writeFailed_ = false;  // the log's write failed; its one warning is still to come
};

}  // namespace llf
