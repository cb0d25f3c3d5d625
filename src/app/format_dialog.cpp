/*
 * Asks for the go-ahead to format one drive, runs the format and shows how it ended. RunModal
 * hands this object to the platform's user interface as handler: OnInit fills the prompt and
 * OnCommand reacts to the buttons. Format looks for the confirmed drive again, waits for the
 * worker to end and passes its outcome and record to ShowResult, which builds the message and the
 * report. The exit status starts as failed and is set after a worker run, so it is meaningful once
 * RunModal has returned.
 */
#include "app/format_dialog.h"

#include <chrono>

#include "app/device_listing.h"
#include "app/drive_report.h"
#include "app/format_worker.h"
#include "app/messages.h"
#include "common/terminal_text.h"
#include "discovery/confirmed_drive.h"
#include "discovery/probe_device.h"
#include "engine/preformat.h"

namespace llf {

IconOrigin CentredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  // The + 1 rounds an odd gap up: client 101 and icon 32 give (69 + 1) / 2 = 35, while client 100
  // gives 69 / 2 = 34.
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

DialogTemplate FormatDialogTemplate() {
  DialogTemplate t;
  t.id = kDialogFormat;
  t.title = "Low Level Format";
  t.controls = {{kCommandOk, "Format", true},
                {kCommandCancel, "Cancel", true},
                {kControlPrompt, "Do you want to continue?", false}};
  return t;
}

FormatDialog::FormatDialog(Context& ctx, const AppSettings& settings, RunRecorder* recorder)
    : ctx_(ctx), settings_(settings), recorder_(recorder) {}

void FormatDialog::RunModal() { ctx_.platform.ui().RunModal(FormatDialogTemplate(), *this); }

void FormatDialog::OnInit(DialogWindow& window) {
  std::string text = LoadFrameworkText(settings_.language, kMsgConfirm);
  // Say which drive will be destroyed, as --list shows it.
  if (ctx_.discovery.confirmedDrive) {
    text += '\n';
    // Filled by DriveSummary through the pointer and handed to the recorder as it is, so an unset
    // value is passed on as unset.
    std::optional<uint64_t> capacity;
    text +=
        DriveSummary(ctx_, ctx_.discovery.confirmedDrive->entry,
                     ctx_.discovery.confirmedDrive->controllerCode, settings_.language, &capacity);
    if (recorder_ != nullptr) recorder_->SetCapacity(capacity);
  }
  window.SetControlText(kControlPrompt, text);
}

void FormatDialog::OnCommand(DialogWindow& window, int commandId) {
  if (commandId == kCommandOk) {
    FormatCommand(window);
  } else if (commandId == kCommandCancel) {
    // exitStatus_ is left alone here, so cancelling ends with its initial value, kExitFailed.
    window.EndDialog(kCommandCancel);
  }
}

void FormatDialog::FormatCommand(DialogWindow& window) {
  // Time has passed at the prompt since start-up's probe, so the drive must be found again before
  // the worker starts.
  if (ProbeConfirmedDevice(ctx_) != kProbeFound) {
    // The same words as start-up's: message 1 alone would read " not found!".
    ShowTextMessage(ctx_, settings_.language, kMsgNotFound,
                    "USB Flash Drive" + LoadFrameworkText(settings_.language, kMsgNotFound),
                    kMsgCaptionError, Icon::Error, true);
    return;  // the dialog stays open
  }
  // The worker takes the type from the low byte and the one-plane flag from the next: 0 * 256 + 7
  // = 7 means type 7 with the flag off.
  const int32_t workWord = onePlane_ * 256 + formatType_;
  if (recorder_ != nullptr) recorder_->BeginFormat();
  const std::chrono::milliseconds started = ctx_.platform.MonotonicTime();
  FormatRecord record;
  const EngineOutcome outcome = RunFormatWorker(ctx_, workWord, &record);
  if (recorder_ != nullptr) recorder_->SetEngineResult(outcome);
  // The time is taken before ShowResult runs, so how long the user leaves the message open does
  // not count. The worker's pause before returning does.
  ShowResult(outcome, record, ctx_.platform.MonotonicTime() - started);
  exitStatus_ = outcome.Ok() ? kExitOk : kExitFailed;
  window.EndDialog(kCommandOk);
}

void FormatDialog::ShowResult(const EngineOutcome& outcome, const FormatRecord& record,
                              std::chrono::milliseconds elapsed) {
  const Language lang = settings_.language;
  int text = kMsgFormatFailed;
  int caption = kMsgCaptionError;
  Icon icon = Icon::Error;
  // Every result without a row of its own, a failing command's code among them, is shown as
  // "Format FAILED!!!".
  switch (ShownResult(outcome)) {
    case EngineResult::kOk:
      ctx_.platform.DebugOutput("ThreadFun : IsPreformatSucc OK\n");
      text = kMsgFormatOk;
      caption = kMsgCaptionInformation;
      icon = Icon::Information;
      break;
    case EngineResult::kUnsupportedMode:
      text = kMsgUnsupportedMode;
      break;
    case EngineResult::kNotSupported:
      text = kMsgDeviceNotSupported;
      break;
    // These three results share one text, shown as information and not as an error, but the exit
    // status is still a failure.
    case EngineResult::kRecordCorrupted:
    case EngineResult::kWriteInfoFailed:
    case EngineResult::kInfoSearchFailed:
      text = kMsgInfoBlockCorrupted;
      caption = kMsgCaptionInformation;
      icon = Icon::Information;
      break;
    default:
      break;
  }
  std::string message = LoadMessage(lang, text);
  // A partition table reaches 2 TiB at most: a larger drive keeps the rest unused.
  if (outcome.Ok() && ctx_.engine.driveBeyondMbrLimit) {
    message += '\n';
    message += LoadMessage(lang, kMsgBeyond2TiBUnused);
  }
  // Tests the raw result, not the shown one. The worker sets it only after storing a verification
  // that was not good, so record.verification is filled here.
  if (outcome.result == EngineResult::kVerificationFailed) {
    message += '\n';
    message += VerificationFailureLine(record.verification, lang);
  }
  // The report names the drive the format was for: the confirmed one.
  const DeviceEntry drive = ctx_.discovery.confirmedDrive ? ctx_.discovery.confirmedDrive->entry
                                                          : ctx_.discovery.deviceTable[0];
  const DriveReport driveReport = ReportOfFormat(ctx_, drive, record, elapsed);
  if (recorder_ != nullptr) recorder_->SetReport(driveReport);
  std::string report;
  for (const std::string& line : ReportLines(driveReport, lang)) report += line + "\n";
  // The result ends with where the format's log is, for the user to keep or send.
  if (const std::optional<std::string> log = recorder_ ? recorder_->LogPath() : std::nullopt) {
    message += '\n';
    message += FillIn(LoadFrameworkText(lang, kMsgLogAt), {TerminalSafe(*log)});
  }
  // The id still names the base text although lines were added to the message; the report travels
  // separately from both.
  ShowTextMessage(ctx_, lang, text, message, caption, icon, true, report);
}

}  // namespace llf
