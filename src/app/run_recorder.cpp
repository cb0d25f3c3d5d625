#include "app/run_recorder.h"

#include <algorithm>
#include <chrono>
#include <ostream>

#include <nlohmann/json.hpp>

#include "app/format_phases.h"
#include "common/terminal_text.h"
#include "common/text_format.h"

namespace llf {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& j) {
  // Texts from a drive or the system may hold any byte: never let one stop an event.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "2026-12-15T23:15:02.123Z", or with `compact` "20261215T231502Z".
std::string UtcTime(std::chrono::system_clock::time_point at, bool compact) {
  using namespace std::chrono;
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{floor<milliseconds>(at - day)};
  const int y = static_cast<int>(date.year());
  const unsigned mo = static_cast<unsigned>(date.month());
  const unsigned d = static_cast<unsigned>(date.day());
  const auto h = static_cast<unsigned>(time.hours().count());
  const auto mi = static_cast<unsigned>(time.minutes().count());
  const auto s = static_cast<unsigned>(time.seconds().count());
  if (compact) return Format("%04d%02u%02uT%02u%02u%02uZ", y, mo, d, h, mi, s);
  return Format("%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", y, mo, d, h, mi, s,
                static_cast<unsigned>(time.subseconds().count()));
}

// The drive's part of the log's name: its serial number, else its address; only letters,
// digits, '.', '_' and '-', whatever the drive reports.
std::string NameOf(const DriveFacts& facts) {
  std::string name = SerialText(facts.entry);
  if (name == "-") {
    const DeviceEntry& e = facts.entry;
    switch (facts.transportMode) {
      case kModeAspi:
        name = Format("aspi-%u-%u", e.primaryHaId, e.primaryTargetId);
        break;
      case kModeDriver:
        name = Format("unit-%u-%u", e.driverUnit, e.driverLun);
        break;
      default:
        name = e.primaryLetter != 0 ? std::string(1, e.primaryLetter) : "drive";
        break;
    }
  }
  for (char& c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  if (name.front() == '.') name.front() = '_';
  return name;
}

std::string SystemText(Platform& platform, bool emulated) {
  return platform.SystemDescription() + (emulated ? " (emulated)" : "");
}

// The text of a catalogue message as one log line: its line ends shown as " / ".
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string line;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') line += " / ";
    else line += c;
  }
  return line;
}

const char* VerdictName(VerifyVerdict verdict) {
  switch (verdict) {
    case VerifyVerdict::Good:
      return "good";
    case VerifyVerdict::DriveNotFound:
      return "drive_not_found";
    case VerifyVerdict::PointsOverwritten:
      return "points_overwritten";
    case VerifyVerdict::StructureUnreadable:
      return "structure_unreadable";
    case VerifyVerdict::StructureChanged:
      return "structure_changed";
    case VerifyVerdict::PointsChanged:
      return "points_changed";
    case VerifyVerdict::PointsUnreadable:
      return "points_unreadable";
  }
  return "unknown";
}

const char* VolumeKindName(ReportedVolumeKind kind) {
  switch (kind) {
    case ReportedVolumeKind::Primary:
      return "primary";
    case ReportedVolumeKind::Second:
      return "second";
    case ReportedVolumeKind::Secure:
      return "secure";
  }
  return "unknown";
}

template <typename T>
Json Known(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// A structure's name in the verification object.
const char* PartKey(StructurePart part) {
  switch (part) {
    case StructurePart::PartitionTable:
      return "partition_table";
    case StructurePart::BootRecord:
      return "boot_records";
    case StructurePart::Fat:
      return "fats";
    case StructurePart::Root:
      return "root";
    case StructurePart::FloppyBoot:
      return "floppy_boot";
  }
  return "unknown";
}

Json VerificationJson(const std::optional<VerifyOutcome>& outcome) {
  if (!outcome) return nullptr;  // not verified (--no-verify, or the format failed before)
  const VerifyOutcome& v = *outcome;
  Json j = {
      {"verdict", VerdictName(v.verdict)}, {"points", v.points},   {"good", v.good},
      {"overwritten", v.overwritten},      {"changed", v.changed}, {"unreadable", v.unreadable}};
  Json notAsWritten = Json::array();
  for (const StructurePart part : kStructureParts) {
    j[PartKey(part)] = v.parts[part];
    if (v.notAsWritten[part]) notAsWritten.push_back(PartKey(part));
  }
  j["not_as_written"] = notAsWritten;
  j["commands"] = v.commands;
  j["bytes_read"] = v.bytesRead;
  j["bytes_written"] = v.bytesWritten;
  if (v.verdict == VerifyVerdict::PointsOverwritten) {
    j["holds_sectors"] = v.holdsSectors;
    j["reports_sectors"] = v.reportsSectors;
  }
  return j;
}

// The drive's report with named fields (unknown values are null), and its lines as the
// user reads them.
Json FormatReportJson(const std::optional<DriveReport>& report, Language language) {
  if (!report) return nullptr;  // the format ended before there was one
  const DriveReport& r = *report;
  Json badBlocks;
  if (r.badBlocks) {
    badBlocks = {{"found", r.badBlocks->foundBad},
                 {"newly_marked", r.badBlocks->newlyMarked},
                 {"spares", r.badBlocks->spares}};
  }
  Json volumes = Json::array();
  for (const ReportedVolume& v : r.volumes) {
    volumes.push_back({{"kind", VolumeKindName(v.kind)},
                       {"fat", v.fatType},
                       {"sectors", v.sectors},
                       {"first_sector", v.firstSector}});
  }
  return {{"drive", r.drive},
          {"serial", Known(r.serial)},
          {"controller", r.controllerCode ? Json(Format("0x%04X", *r.controllerCode)) : Json()},
          {"firmware", Known(r.firmware)},
          {"flash_sectors", Known(r.flashSectors)},
          {"bad_blocks", badBlocks},
          {"preformat_unconfirmed", Known(r.preformatUnconfirmed)},
          {"area_block_unconfirmed", Known(r.areaBlockUnconfirmed)},
          {"volumes", volumes},
          {"verification", VerificationJson(r.verification)},
          {"elapsed_ms", static_cast<uint64_t>(r.elapsed.count())},
          {"lines", ReportLines(r, language)}};
}

}  // namespace

RunRecorder::RunRecorder(Language language, std::ostream* events, LogFileMaker maker)
    : language_(language), events_(events), maker_(std::move(maker)) {}

void RunRecorder::SetLogPlan(LogPlan plan) {
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
  logging_ = plan_.kind != LogPlan::Kind::None;
  if (!logging_) backlog_.clear();
}

void RunRecorder::NoteError(const std::string& text) {
  std::lock_guard lock(mutex_);
  message_ = text;
}

RunRecorder::~RunRecorder() = default;

uint64_t RunRecorder::NowMs() const {
  if (platform_ == nullptr) return 0;
  return static_cast<uint64_t>((platform_->MonotonicTime() - start_).count());
}

void RunRecorder::Attach(Platform& platform, const std::string& versionText, bool emulated) {
  std::lock_guard lock(mutex_);
  platform_ = &platform;
  start_ = platform.MonotonicTime();
  std::string version = versionText;
  std::replace(version.begin(), version.end(), '\n', ' ');
  Log("llformat " + version);
  Log("system: " + SystemText(platform, emulated));
}

void RunRecorder::SetDrive(const DriveFacts& facts) {
  std::lock_guard lock(mutex_);
  drive_ = facts;
}

void RunRecorder::SetCapacity(std::optional<uint64_t> sectors) {
  std::lock_guard lock(mutex_);
  if (drive_) drive_->capacitySectors = sectors;
}

void RunRecorder::BeginFormat() {
  std::string warning;
  {
    std::lock_guard lock(mutex_);
    if (!drive_ || platform_ == nullptr) return;
    const std::string drive =
        DriveJson(*drive_, platform_->NativeAddressOf(drive_->entry.primaryLetter));
    Event(R"({"event":"start","t_ms":)" + std::to_string(NowMs()) + R"(,"drive":)" + drive + "}");
    Log("drive: " + drive);
    if (logging_) {
      const std::string name =
          NameOf(*drive_) + "-" + UtcTime(std::chrono::system_clock::now(), true) + ".log";
      LogFileOutcome made = plan_.path.empty()
                                ? LogFileOutcome{nullptr, name, "no folder for it is known"}
                                : maker_(plan_, name);
      if (made.file) {
        file_ = std::move(made.file);
        logPath_ = made.path;
        for (const std::string& line : backlog_) {
          if (!file_->Write(line)) break;
        }
        backlog_.clear();
      } else {
        logging_ = false;
        backlog_.clear();
        // The path may be the user's or a world's: escaped, as every echoed value is.
        warning = FillIn(LoadFrameworkText(language_, kMsgLogNotWritten),
                         {TerminalSafe(made.path), made.error});
      }
    }
  }
  if (!warning.empty()) Warn(warning);
}

std::optional<std::string> RunRecorder::LogPath() const {
  std::lock_guard lock(mutex_);
  if (!file_) return std::nullopt;
  return logPath_;
}

void RunRecorder::SetEngineResult(const EngineOutcome& outcome) {
  std::lock_guard lock(mutex_);
  engineResult_ = outcome;
}

void RunRecorder::SetReport(const DriveReport& report) {
  std::lock_guard lock(mutex_);
  report_ = report;
  for (const std::string& line : ReportLines(report, language_)) Log("report: " + line);
}

void RunRecorder::NoteRefusal(int id, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    message_ = text;
    Event(Dump({{"event", "message"},
                {"t_ms", NowMs()},
                {"id", id},
                {"caption", LoadMessage(language_, kMsgCaptionError)},
                {"text", text}}));
    Log("refused: " + OneLine(text));
  }
  WarnOfFailedWrite();
}

void RunRecorder::Finish(int exitStatus, bool succeeded) {
  {
    std::lock_guard lock(mutex_);
    const Json log = file_ ? Json(logPath_) : Json();
    Json engineNumber;  // null: no format ran
    std::string engineText = "none";
    if (engineResult_) {
      const int32_t number = ResultNumber(*engineResult_);
      engineNumber = number;
      engineText = std::to_string(number);
    }
    Event(Dump({{"event", "result"},
                {"t_ms", NowMs()},
                {"success", succeeded},
                {"engine_result", engineNumber},
                {"message", message_ ? Json(*message_) : Json()},
                {"exit", exitStatus},
                {"log", log},
                {"report", FormatReportJson(report_, language_)}}));
    Log(Format("result: exit status %d, engine result %s", exitStatus, engineText.c_str()));
    file_.reset();
  }
  WarnOfFailedWrite();
}

void RunRecorder::OnPhase(FormatPhase phase, std::optional<std::chrono::milliseconds> bound) {
  const PhaseRow& row = PhaseRowOf(phase);
  const std::optional<std::chrono::milliseconds> left =
      TimeLeft(row, bound, std::chrono::milliseconds::zero());
  Ui* ui = nullptr;
  {
    std::lock_guard lock(mutex_);
    phase_ = phase;
    Event(Dump({{"event", "phase"},
                {"t_ms", NowMs()},
                {"phase", row.name},
                {"left_ms", left ? Json(static_cast<uint64_t>(left->count())) : Json()}}));
    Log(std::string("phase: ") + row.name +
        (left ? " (at most " + MinutesAndSeconds(static_cast<uint64_t>(left->count())) + ")"
              : std::string()));
    if (platform_ != nullptr) ui = &platform_->ui();
  }
  // Outside the lock: the terminal may write a diagnostic line through us meanwhile.
  if (ui != nullptr) ui->ShowPhase(LoadMessage(language_, row.textId), left);
  WarnOfFailedWrite();
}

void RunRecorder::OnCommand(const CommandNote& note) {
  {
    std::lock_guard lock(mutex_);
    Log("command " + note.name + " " + note.address + ": " + note.outcome);
  }
  WarnOfFailedWrite();
}

void RunRecorder::OnTrace(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    lastTrace_ = OneLine(line);
    Log("trace: " + lastTrace_);
  }
  WarnOfFailedWrite();
}

void RunRecorder::OnMessage(int id, const std::string& caption, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    message_ = text;
    Event(Dump({{"event", "message"},
                {"t_ms", NowMs()},
                {"id", id},
                {"caption", caption},
                {"text", text}}));
    Log("message: " + OneLine(caption + ": " + text));
  }
  WarnOfFailedWrite();
}

void RunRecorder::Event(const std::string& json) {
  if (events_ == nullptr) return;
  *events_ << json << '\n' << std::flush;
}

void RunRecorder::Log(const std::string& text) {
  if (!logging_) return;
  const std::string line = UtcTime(std::chrono::system_clock::now(), false) + " " + text + "\n";
  if (!file_) {
    backlog_.push_back(line);
    return;
  }
  if (!file_->Write(line)) {
    // One warning (once the lock is let go), then the run goes on without its log.
    logging_ = false;
    file_.reset();
    writeFailed_ = true;
  }
}

void RunRecorder::WarnOfFailedWrite() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (!writeFailed_) return;
    writeFailed_ = false;
    path = logPath_;
  }
  Warn(FillIn(LoadFrameworkText(language_, kMsgLogNotWritten),
              {TerminalSafe(path), "write failed"}));
}

void RunRecorder::OnErrorLine(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    const bool echo = !lastTrace_.empty() && OneLine(line) == lastTrace_;
    lastTrace_.clear();
    if (!echo) Log("stderr: " + line);
  }
  WarnOfFailedWrite();
}

void RunRecorder::Warn(const std::string& text) {
  if (platform_ != nullptr) platform_->StdErr("llformat: " + text + "\n");
}

}  // namespace llf
