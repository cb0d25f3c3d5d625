#include "app/format_app.h"

#include <algorithm>
#include <sstream>

#include "app/device_listing.h"
#include "app/drive_facts.h"
#include "app/format_dialog.h"
#include "app/messages.h"
#include "common/controller_record.h"
#include "discovery/confirmed_drive.h"
#include "discovery/controller_identification.h"
#include "discovery/platform_probe.h"
#include "discovery/probe_device.h"

namespace llf {

bool IsVersionSwitch(const std::vector<std::string>& args) {
  if (args.size() != 1) return false;
  const std::string& arg = args[0];
  // Comparing only n characters accepts "-v" and "-version", but also a lone "-" (n is 1) and an
  // empty argument (n is 0, which compares equal).
  const size_t n = std::min<size_t>(arg.size(), 2);
  return arg.compare(0, n, std::string("-v"), 0, n) == 0;
}

namespace {

// On ASPI the volume set-up builds the second volume only away from adapter 0, and layouts 4,
// 7 and 13 build nothing else: a drive whose second volume is on adapter 0 would be
// preformatted and left without volumes. `record` is the drive's, as identification read it.
bool SecondVolumeUnreachable(const Context& ctx, std::span<const uint8_t> record) {
  const Layout layout = LayoutOf(record);
  return ctx.transportChoice.mode == kModeAspi && ctx.discovery.deviceCount != 0 &&
         ctx.discovery.deviceTable[0].secondaryHaId == 0 &&
         (layout == Layout::Floppy || layout == Layout::TwoVolumes || layout == Layout::SecondOnly);
}

// Drives of the table whose controller start-up would accept, as discovery read it.
size_t SupportedDriveCount(const Context& ctx) {
  size_t n = 0;
  for (uint32_t i = 0; i < ctx.discovery.deviceCount; ++i) {
    if (IsSupportedController(ctx.discovery.deviceTable[i].controllerCode)) ++n;
  }
  return n;
}

}  // namespace

FormatApp::FormatApp(Context& ctx, const AppSettings& settings, std::string versionText,
                     RunRecorder* recorder)
    : ctx_(ctx), settings_(settings), versionText_(std::move(versionText)), recorder_(recorder) {}

int FormatApp::ShowVersion() {
  std::string text = versionText_;
  std::replace(text.begin(), text.end(), '\n', '.');
  Ui& ui = ctx_.platform.ui();
  if (ui.AllocConsole()) {
    ui.ConsoleWrite(text);
    ui.ConsoleWaitKey();
  } else {
    ui.ShowMessage(MessageBoxRequest{text, settings_.appTitle, Icon::Exclamation, false, {}});
  }
  return kExitOk;
}

void FormatApp::RefuseUnnamedDrive(Language lang) {
  const std::string refusal = LoadFrameworkText(lang, kMsgYesNeedsDrive);
  if (recorder_ != nullptr) recorder_->NoteRefusal(kMsgYesNeedsDrive, refusal);
  std::ostringstream table;
  table << "llformat: " << refusal << "\n";
  PrintDeviceTable(ctx_, table, lang);
  ctx_.platform.StdErr(table.str());
}

void FormatApp::ShowClaimRefusal(const ClaimOutcome& claim, Language lang) {
  const int id = claim.otherProcess.empty() ? kMsgDriveClaimFailed : kMsgDriveClaimedByOther;
  std::string text = LoadFrameworkText(lang, id);
  const size_t at = text.find("%s");
  if (at != std::string::npos) {
    text.replace(at, 2, claim.otherProcess.empty() ? claim.error : claim.otherProcess);
  }
  ShowTextMessage(ctx_, lang, id, text, kMsgCaptionError, Icon::Error, false);
}

int FormatApp::Run(const std::vector<std::string>& args) {
  if (IsVersionSwitch(args)) return ShowVersion();

  const Language lang = settings_.language;
  ctx_.transportChoice.startupMode = ProbePlatform(ctx_, ProbeForm::Startup);
  if (ctx_.transportChoice.startupMode == kModeUnsupported) {
    ShowCatalogueMessage(ctx_, lang, kMsgUnsupportedSystem, kMsgCaptionError, Icon::Error, false);
    return kExitFailed;
  }
  if (ProbeDevice(ctx_) != kProbeFound) {
    ShowTextMessage(ctx_, lang, kMsgNotFound,
                    "USB Flash Drive" + LoadFrameworkText(lang, kMsgNotFound), kMsgCaptionError,
                    Icon::Error, false);
    return kExitFailed;
  }
  if (settings_.unattended && !settings_.drive && SupportedDriveCount(ctx_) > 1) {
    RefuseUnnamedDrive(lang);
    return kExitUsage;
  }
  const DeviceEntry checked = ctx_.discovery.deviceTable[0];
  const IdentifiedController identified = ReadControllerIdentity(ctx_);
  const uint16_t code = identified.code;
  if (!IsSupportedController(code)) {
    ShowCatalogueMessage(ctx_, lang, kMsgUnsupportedIc, kMsgCaptionError, Icon::Error, false);
    return kExitFailed;
  }
  const std::span<const uint8_t> record = identified.record;
  if (SecondVolumeUnreachable(ctx_, record)) {
    const std::string refusal = FillIn(LoadFrameworkText(lang, kMsgSecondVolumeOnAdapterZero),
                                       {std::to_string(record[rec::kLayout])});
    if (recorder_ != nullptr) recorder_->NoteRefusal(kMsgSecondVolumeOnAdapterZero, refusal);
    ctx_.platform.StdErr("llformat: " + refusal + "\n");
    return kExitFailed;
  }
  // From here on every probe must find this drive, or nothing is sent to any drive.
  ctx_.discovery.confirmedDrive = IdentityOfSelectedDrive(ctx_, checked, code);
  if (recorder_ != nullptr) recorder_->SetDrive(FactsOfIdentified(ctx_, checked, identified));
  // One format of a drive at a time: the claim is held until the program ends, so a second
  // run wanting this drive stops here, with nothing sent beyond discovery.
  const ClaimOutcome claim =
      ctx_.platform.ClaimDrive(DriveToClaim{checked.primaryLetter, SerialText(checked)});
  if (!claim.claim) {
    ShowClaimRefusal(claim, lang);
    return kExitFailed;
  }
  ctx_.discovery.driveClaim = claim.claim.get();
  FormatDialog dialog(ctx_, settings_, recorder_);
  dialog.RunModal();
  ctx_.discovery.driveClaim = nullptr;
  return dialog.ExitStatus();
}

}  // namespace llf
