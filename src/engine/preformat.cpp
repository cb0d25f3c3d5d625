#include "engine/preformat.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "common/bytes.h"
#include "common/text_format.h"
#include "common/controller_record.h"
#include "discovery/confirmed_drive.h"
#include "discovery/controller_traits.h"
#include "discovery/device_table.h"
#include "discovery/probe_device.h"
#include "engine/bad_blocks.h"
#include "engine/capacity.h"
#include "engine/info_block.h"
#include "engine/preformat_phase.h"
#include "engine/rebuild_stretch.h"
#include "engine/volume_setup.h"
#include "transport/pass_through/device_object.h"
#include "transport/dispatch/dispatch.h"
#include "transport/pass_through/pass_through.h"
#include "transport/transport.h"

namespace llf {
namespace {

using Block512 = std::array<uint8_t, 512>;

// "Read X": READ_INFO with a selector into a block; a read that failed leaves it zero.
void ReadInto(Context& ctx, const char* selector, Block512& out) {
  out = ReadInfo(ctx, selector).value_or(Block512{});
}

// The drive must not be busy with its secure volume: status 0xA1/0xA2 needs the wait form.
// False: the status could not be read, or the drive stayed busy.
[[nodiscard]] bool SecureVolumeIdle(Context& ctx) {
  const PollReply poll = CurrentTransport(ctx).PollStatus(ctx);
  if (!poll.good) return false;
  const uint8_t status = poll.bytes[0];
  if (status != 0xA1 && status != 0xA2) return true;
  return CurrentTransport(ctx).PollWait(ctx).good;
}

bool StampSwitchesType(std::span<const uint8_t> record) {
  if (!rec::HasFirmwareStamp(record)) return false;
  const uint8_t m = record[rec::kStampMajor];
  const uint8_t n = record[rec::kStampMinor];
  const uint8_t k = record[rec::kStampKind];
  return ((m > 1 || (m == 1 && n > 0)) && k == 4) || ((m > 1 || (m == 1 && n > 6)) && k == 9);
}

// Waits for controllers that finish their preformat in the background.
void FinalWait(Context& ctx, const std::array<uint64_t, kDeviceTableSize>& capacities) {
  uint64_t largest = capacities[0];
  size_t index = 0;
  for (size_t i = 1; i < ctx.discovery.deviceCount && i < capacities.size(); ++i) {
    if (capacities[i] > largest) {
      largest = capacities[i];
      index = i;
    }
  }
  // READ CAPACITY(10) reaches 2^32 sectors at most: w stays below 2^32 / 1000.
  const uint32_t w = static_cast<uint32_t>(((largest / 2048) + 127) / 128 * 45);
  ctx.EnterPhase(FormatPhase::FinalWait, std::chrono::seconds{w});
  ctx.Trace(Format("Preformat: waittime=%d", static_cast<int>(w)));
  ctx.platform.Sleep(std::chrono::seconds{w});
  SelectDevice(ctx, index);
  // Only the wait matters: the result was decided before it.
  (void)PtTestUnitReady(ctx, std::chrono::seconds{w});
  ctx.Trace("Preformat: Preformat :End WinNT Wait\r\n");
}

// What the stretch after the preformat may take at most: the write-backs and the volumes are
// metadata only (tables, boot records, FATs and root areas), minutes even on a slow drive.
constexpr std::chrono::seconds kAfterPreformatAtMost{600};

// The pause after the re-plug prompt is answered, for the drive to come back.
constexpr std::chrono::milliseconds kReplugPause{2000};

class Engine {
 public:
  Engine(Context& ctx, uint8_t formatType, bool onePlane, FormatRecord& record)
      : ctx_(ctx), formatType_(formatType), onePlane_(onePlane), out_(record) {}

  [[nodiscard]] EngineOutcome Run() {
    ctx_.passThrough.changeRefused = false;
    ctx_.engine.driveBeyondMbrLimit = false;
    EngineOutcome result = Steps();
    // A refused change means the drive is not what the format meant to leave, whatever the
    // later steps returned; their own failure texts would name the wrong cause.
    if (ctx_.passThrough.changeRefused) result = Named(EngineResult::kDriveInUse);
    device_.reset();
    if (finalWait_ && CurrentTransport(ctx_).WaitsForBackgroundPreformat() &&
        traits_.WaitsInBackground()) {
      FinalWait(ctx_, capacities_);
    }
    // Early refusals return without the closing line; only a run that reached the restart
    // (or the jump to the final wait) reports how it finished.
    if (finalWait_) {
      ctx_.Trace(Format("Preformat :Finish PreFormat Result=%d\r\n", ResultNumber(result)));
    }
    return result;
  }

 private:
  // A step's result: nothing while the sequence goes on, how it ended when it stops.
  using Stop = std::optional<EngineOutcome>;
  static EngineOutcome Named(EngineResult result) { return {result, std::nullopt}; }

  [[nodiscard]] EngineOutcome Steps();
  [[nodiscard]] bool ReadRecord();
  [[nodiscard]] Stop Refusal();
  void ReadStampAndTrust();
  [[nodiscard]] Stop FirstInfoPass();
  [[nodiscard]] Stop ReadCapacity();
  void SecondInfoPass();
  void RecoverAndKeepInfo();
  void PlanMarking();
  void ReadSectorZero();
  [[nodiscard]] Stop SaveAreas();
  [[nodiscard]] Stop Preformat();
  [[nodiscard]] EngineOutcome AfterPreformat();
  [[nodiscard]] Stop WriteBackInfo();
  [[nodiscard]] Stop RestoreAreas();
  [[nodiscard]] Stop Replug();
  std::span<uint8_t> InfoSpan() { return std::span<uint8_t>(info_).first(512); }
  // READ_INFO "INFO" into the first 512 bytes of `info`, the rest zero; all zero when the read
  // fails.
  void ReadInfoBlockInto(std::array<uint8_t, kInfoBlockSize>& info);

  Context& ctx_;
  uint8_t formatType_;
  bool onePlane_;
  FormatRecord& out_;
  InfoBlock record_{};
  std::array<uint8_t, kInfoBlockSize> info_{};
  Block512 rd_{};
  Block512 flashId_{};
  std::array<uint8_t, 65> areaTable_{};
  std::array<uint8_t, 16> secureStatus_{};
  std::array<uint64_t, kDeviceTableSize> capacities_{};
  std::unique_ptr<DeviceObject> device_;
  Layout layout_ = Layout::None;
  uint16_t code_ = 0;
  ControllerTraits traits_{};
  uint16_t revision_ = 0;
  bool typeSwitch_ = false;
  bool rebuildInfo_ = false;
  bool infoMissing_ = false;
  bool infoRecovered_ = false;  // info_ is the block an earlier run cut short had read
  bool finalWait_ = false;      // reached the restart, or jumped to the final wait
  uint16_t blockCount_ = 0;
};

EngineOutcome Engine::Steps() {
  ctx_.EnterPhase(FormatPhase::ReadRecords);
  if (!ReadRecord()) return Named(EngineResult::kRecordUnreadable);
  if (const Stop refused = Refusal()) return *refused;
  ctx_.engine.progressValue.store(11, std::memory_order_release);
  ReadStampAndTrust();
  if (const Stop failed = FirstInfoPass()) return *failed;
  if (traits_.listed && layout_ == Layout::Secure && !ctx_.engine.areaCommands &&
      !SecureVolumeIdle(ctx_)) {
    return Named(EngineResult::kSecureCheckFailed);
  }
  ctx_.EnterPhase(FormatPhase::Capacity);
  if (const Stop failed = ReadCapacity()) return *failed;
  SecondInfoPass();
  RecoverAndKeepInfo();
  PlanMarking();
  ReadSectorZero();
  if (const Stop failed = SaveAreas()) return *failed;
  // The preformat's own time limit bounds it; the private driver may send it twice.
  const uint32_t limit = PreformatTimeLimit(code_, revision_);
  const uint32_t preformatAtMost = limit * (ctx_.transportChoice.mode == kModeDriver ? 2 : 1);
  RebuildStretch stretch(ctx_, std::chrono::seconds(preformatAtMost) + kAfterPreformatAtMost);
  ctx_.EnterPhase(FormatPhase::Preformat, std::chrono::seconds{preformatAtMost});
  if (const Stop refused = Preformat()) return *refused;
  stretch.Narrow(kAfterPreformatAtMost);
  return AfterPreformat();
}

// The engine's own copy of the controller information record: the controller code is taken
// straight from it, without the substitutions discovery applies. False when it cannot be
// read: nothing is decided then.
bool Engine::ReadRecord() {
  ctx_.Trace(Format("Preformat: deviceNo=%d, format type: 0x%x, one plane: %s\r\n",
                    static_cast<int>(ctx_.discovery.deviceCount), formatType_,
                    onePlane_ ? "Yes" : "No"));
  SelectDevice(ctx_, 0);
  const std::optional<InfoBlock> record = ReadInfo(ctx_, nullptr);
  if (!record) return false;
  record_ = *record;
  layout_ = LayoutOf(record_);
  code_ = static_cast<uint16_t>((record_[rec::kFamily] << 8) | record_[rec::kModel]);
  out_.record = record_;
  out_.recordRead = true;
  out_.controllerCode = code_;
  traits_ = TraitsOf(code_);
  revision_ = Le16(record_, rec::kRevision);
  return true;
}

// Modes, records and controllers the engine does not handle. A record without a valid
// layout or serial number still gets the final wait.
Engine::Stop Engine::Refusal() {
  if (LayoutRefused(layout_)) return Named(EngineResult::kUnsupportedMode);

  const bool validIndex = record_[rec::kSerialNumberIndex] == 3;
  const int serialChars = validIndex ? (record_[rec::kSerialDescriptor] - 2) / 2 : 0;
  if (layout_ == Layout::None || serialChars < 12 || !validIndex) {
    finalWait_ = true;
    return Named(EngineResult::kRecordCorrupted);
  }

  if (traits_.refused) return Named(EngineResult::kNotSupported);
  const uint8_t areaMode = record_[rec::kAreaMode];
  if (traits_.refusedAsAreaVariant && (record_[rec::kVariantFlags] & 0xF0) == 0xF0 &&
      (areaMode == 3 || areaMode == 6)) {
    return Named(EngineResult::kNotSupported);
  }
  if (areaMode == 3) ctx_.engine.areaCommands = true;
  if (ctx_.engine.areaCommands && !traits_.takesAreaCommands)
    return Named(EngineResult::kNotSupported);
  return std::nullopt;
}

// A stamped firmware switches the format type; a controller whose own copy of its data may
// be stale is rebuilt from its flash.
void Engine::ReadStampAndTrust() {
  if (StampSwitchesType(record_)) {
    typeSwitch_ = true;
    formatType_ = 0x12;
  }
  if (traits_.infoWrittenTwice && revision_ == 0x0201) {
    // An RD block that cannot be read shows no 0xA5 mark either.
    const std::optional<InfoBlock> rd = ReadInfo(ctx_, "RD");
    if (!rd || (*rd)[0] != 0xA5) rebuildInfo_ = true;
  }
}

// An untrusted controller must show its block in the flash; its own copy is read only after
// the capacity, below.
Engine::Stop Engine::FirstInfoPass() {
  if (rebuildInfo_) {
    const std::optional<FlashLayout> geometry =
        FlashGeometry(record_[rec::kFlashDeviceId], record_[rec::kFlashConfig]);
    if (!geometry || FindInfoBlock(ctx_, ctx_.discovery.currentLetter, *geometry, info_) != 0) {
      ctx_.platform.StdErr("Look for info block failed\n");
      return Named(EngineResult::kInfoSearchFailed);
    }
  } else {
    ReadInfoBlockInto(info_);
  }
  return std::nullopt;
}

void Engine::ReadInfoBlockInto(std::array<uint8_t, kInfoBlockSize>& info) {
  info.fill(0);
  if (const std::optional<InfoBlock> block = ReadInfo(ctx_, "INFO")) {
    std::copy(block->begin(), block->end(), info.begin());
  }
}

Engine::Stop Engine::ReadCapacity() {
  // A failed read leaves the record zeroed, which the capacity reads as lacking its marker.
  ReadInto(ctx_, "RD", rd_);
  uint64_t capacity = 0;
  if (!ComputeCapacity(ctx_, code_, record_, rd_, capacity)) {
    return Named(EngineResult::kCapacityNoMarker);
  }
  capacities_[0] = capacity;
  out_.capacity = capacity;
  ctx_.Trace(Format("Preformat: Read Cap=%llu", static_cast<unsigned long long>(capacity)));
  return std::nullopt;
}

// Nothing has written the controller's block since the first read, so a second read that
// comes back without a valid block has failed: keep the valid block read before (the
// controller's, or for an untrusted controller the one found in its flash) rather than write
// a zeroed one back over the controller's.
void Engine::SecondInfoPass() {
  const std::array<uint8_t, kInfoBlockSize> firstInfo = info_;
  ReadInfoBlockInto(info_);
  if (info_[16] != 3 && firstInfo[16] == 3) info_ = firstInfo;
  if (info_[16] != 3) {
    std::fill_n(info_.begin(), 512, uint8_t{0});
    infoMissing_ = true;
  }
}

// The preformat phase writes a patched copy of the info block before the erase and the
// engine writes the block as read back after it, so a format cut short in between leaves the
// patched form on the drive, and the block as it was nowhere but in the records the run kept
// for the drive. The next run takes the kept block when, and only when, the drive holds
// exactly its patched form; then, before its own first change, it keeps the block it will
// write back. Without a claim (or a place to keep records) the format runs as designed.
void Engine::RecoverAndKeepInfo() {
  DriveClaim* claim = ctx_.discovery.driveClaim;
  if (claim == nullptr) return;
  const std::span<uint8_t> info = InfoSpan();
  if (const std::optional<std::vector<uint8_t>> kept = claim->KeptRecords(info.size());
      kept && kept->size() == info.size() && (*kept)[16] == 3 &&
      !std::equal(kept->begin(), kept->end(), info.begin())) {
    std::array<uint8_t, kInfoBlockSize> patched{};
    std::copy(kept->begin(), kept->end(), patched.begin());
    PatchInfoBlock(code_, std::span<uint8_t>(patched).first(info.size()));
    if (std::equal(info.begin(), info.end(), patched.begin())) {
      std::copy(kept->begin(), kept->end(), info.begin());
      infoRecovered_ = true;
      ctx_.Diagnostic("Preformat: the info block as it was before an interrupted format\n");
    }
  }
  if (!claim->KeepRecords(info)) {
    ctx_.Diagnostic("Preformat: the info block could not be kept aside\n");
  }
}

// A drive that needs its bad blocks marked and has lost its info block is preformatted with a
// reduced block count, and its spares are assigned afterwards.
void Engine::PlanMarking() {
  // A failed read leaves the record zeroed, which never asks for the bad-block walk.
  ReadInto(ctx_, "RD", rd_);
  flashId_.fill(0);
  // Not examined: a flash id that cannot be read stays zero, which no marking rule matches.
  (void)ReadFlashId(ctx_, ctx_.discovery.currentLetter, flashId_);
  const bool needsMarking = NeedsBadBlockMarking(record_, rd_, flashId_);
  blockCount_ = needsMarking && infoMissing_ ? 984 : 0;
  if (traits_.infoWrittenTwice) blockCount_ = 0;
}

// The drive gets a read of the volume's first sector just before PREFORMAT, as every
// controller has always been sent: the read stays so the sequence the firmware sees does not
// change. Its data is not needed, since the preformat rewrites the volume, and its result
// neither: a drive that cannot read shows it in the commands that follow.
void Engine::ReadSectorZero() {
  const SectorAddress at =
      CurrentTransport(ctx_).PrimaryAddress(ctx_, ctx_.discovery.deviceTable[0]);
  Block512 sector{};
  (void)TransferSectors(ctx_, at.device, at.unit, 0, 1, sector.data(), Direction::In);
}

// The area table and secure status must survive the preformat: they are read now and
// written back after it.
Engine::Stop Engine::SaveAreas() {
  device_ = std::make_unique<DeviceObject>(ctx_);
  // Not examined: without a letter to bind (the legacy transports) every command the object
  // sends fails, and the steps that use it see that.
  (void)device_->BindVolume(ctx_.discovery.currentLetter, kNoHandle);
  areaTable_.fill(0);
  secureStatus_.fill(0);
  if (!ctx_.engine.areaCommands) return std::nullopt;
  // The reply is not used: it opens the device object's exchange, and the two reads that
  // follow, which the write-back needs, are checked.
  (void)device_->ReadInformation();
  const std::optional<std::array<uint8_t, kAreaTableSize>> table = device_->ReadAreaTable();
  if (!table) return Named(EngineResult::kWriteInfoFailed);
  areaTable_ = *table;
  const std::optional<std::array<uint8_t, 16>> status = device_->ReadSecureStatus(0);
  if (!status) return Named(EngineResult::kSecureStatusFailed);
  secureStatus_ = *status;
  return std::nullopt;
}

// A failing preformat does not stop the sequence: the saved info block and area table must
// still go back and the volumes be built, and the closing restart gives the result. Only a
// drive the platform would not let go of ends it here.
Engine::Stop Engine::Preformat() {
  PreformatRequest request = PreformatRequestFor(code_, revision_);
  request.formatType = formatType_;
  request.blockCount = blockCount_;
  request.onePlane = onePlane_;
  if (infoRecovered_) request.infoAsBefore = InfoSpan();
  request.infoAsRead = InfoSpan();
  // Kept for the report only: the sequence goes on whatever the phase gave.
  out_.preformatResult = RunPreformatPhase(ctx_, request);
  out_.preformatSent = true;
  // The phase's first change was refused: the drive is in use and nothing has reached it.
  if (ctx_.passThrough.changeRefused) return Named(EngineResult::kDriveInUse);
  return std::nullopt;
}

EngineOutcome Engine::AfterPreformat() {
  // The firmware takes its new type at this restart; the closing restart's result is the
  // one that counts.
  if (typeSwitch_) (void)CurrentTransport(ctx_).StartStop(ctx_);
  // Spares are assigned only after a preformat with the reduced block count: with a count of
  // 0 the walk would reach every block and mark nearly the whole flash bad. The walk runs
  // only on a flash it recognised (NeedsBadBlockMarking), so it has no failure of its own.
  if (NeedsBadBlockMarking(record_, rd_, flashId_) && blockCount_ != 0 && blockCount_ < 992) {
    ctx_.EnterPhase(FormatPhase::BadBlocks);
    (void)MarkBadBlocks(ctx_, record_, rd_, flashId_, blockCount_, &out_.marking);
    out_.markingRan = true;
  }
  std::optional<CommandResult> volumes;  // the volume set-up's result, when it ran
  ctx_.EnterPhase(FormatPhase::RestoreRecords);
  if (const Stop failed = WriteBackInfo()) return *failed;
  if (traits_.infoWrittenTwice && !typeSwitch_) {
    ctx_.EnterPhase(FormatPhase::Volumes);
    volumes = SetUpVolumes(ctx_, 0, layout_, &out_.volumes, record_);
  }
  if (traits_.writesBack && !typeSwitch_) {
    if (!WriteInfo(ctx_, ctx_.discovery.currentLetter, InfoSpan()).Ok()) {
      ctx_.platform.StdErr("Write info block fail...\n");
      return Named(EngineResult::kWriteInfoFailed);
    }
    if (const Stop failed = RestoreAreas()) return *failed;
    if (const Stop failed = Replug()) return *failed;
    ctx_.EnterPhase(FormatPhase::Volumes);
    volumes = SetUpVolumes(ctx_, 0, layout_, &out_.volumes, record_);
  }
  ctx_.EnterPhase(FormatPhase::Restart);
  EngineOutcome result = EngineOutcome::OfCommand(CurrentTransport(ctx_).StartStop(ctx_));
  out_.restarted = true;
  finalWait_ = true;
  // Everything read before the preformat has been written back.
  if (ctx_.discovery.driveClaim != nullptr) ctx_.discovery.driveClaim->ForgetRecords();
  // A unit that restarts cleanly does not make up for volumes that were never written.
  if (result.Ok() && volumes) result = EngineOutcome::OfCommand(*volumes);
  return result;
}

// The write-backs that come before the volumes: the controllers that take their block twice
// get the first copy here, and the field form goes to those that take it.
Engine::Stop Engine::WriteBackInfo() {
  if (traits_.infoWrittenTwice && !WriteInfo(ctx_, ctx_.discovery.currentLetter, InfoSpan()).Ok()) {
    return Named(EngineResult::kWriteInfoFailed);
  }
  if (traits_.writesInfoFields) {
    // A copy: the transport may write its reply into the buffer it is given.
    Block512 fields{};
    std::copy_n(info_.begin(), fields.size(), fields.begin());
    const uint16_t a = Le16(rd_, 2);
    const auto f = static_cast<uint16_t>(rd_[1] * 256);
    // Not examined: the plain write-back that follows sends the same block and is checked;
    // after a type switch no controller gets its block back, so this one is no worse off.
    (void)WriteInfoFields(ctx_, ctx_.discovery.currentLetter, a, f, fields);
  }
  if (traits_.infoWrittenTwice && !typeSwitch_) {
    // With the format types the dialog uses, the high nibble test always holds.
    if ((formatType_ & 0xF0) == 0 || revision_ == 0x0001 || revision_ == 0x0101 || rebuildInfo_) {
      if (!WriteInfo(ctx_, ctx_.discovery.currentLetter, InfoSpan()).Ok()) {
        ctx_.platform.StdErr("Write info block fail...\n");
        return Named(EngineResult::kWriteInfoFailed);
      }
    }
  }
  return std::nullopt;
}

// The area table saved before the preformat goes back; a secure volume also gets its setup
// and its area block with the tag and PIN.
Engine::Stop Engine::RestoreAreas() {
  if (!ctx_.engine.areaCommands) return std::nullopt;
  const int r = device_->WriteAreaTable(areaTable_);
  if (r != 0) return EngineOutcome::OfCommand(CommandResult::FromCode(r));
  if (layout_ != Layout::Secure) return std::nullopt;
  std::array<uint8_t, 512> setup{};
  std::copy_n(secureStatus_.begin() + 4, 4, setup.begin());
  std::copy(ctx_.engine.secure.pin.begin(), ctx_.engine.secure.pin.end(), setup.begin() + 4);
  const int s = device_->SecureSetup(0, setup.data(), 20, false);
  if (s != 0) return EngineOutcome::OfCommand(CommandResult::FromCode(s));
  std::array<uint8_t, 512> block{};
  std::copy(ctx_.engine.secure.tag.begin(), ctx_.engine.secure.tag.end(), block.begin());
  std::copy(ctx_.engine.secure.pin.begin(), ctx_.engine.secure.pin.end(), block.begin() + 4);
  // Kept for the report only: the secure volume itself is opened and checked by the volume
  // set-up that follows; this block only carries the tag and the PIN.
  out_.areaBlockResult = device_->WriteAreaBlock(5, block.data());
  out_.areaBlockSent = true;
  return std::nullopt;
}

// A layout whose volumes change shows them only after the drive is plugged in again.
Engine::Stop Engine::Replug() {
  if (!LayoutNeedsReplug(layout_)) return std::nullopt;
  ctx_.EnterPhase(FormatPhase::Replug);
  if (ctx_.observer != nullptr) {
    ctx_.observer->OnMessage(ctx_.texts.replugPromptId, ctx_.texts.appTitle,
                             ctx_.texts.replugPrompt);
  }
  ctx_.platform.ui().ShowMessage(
      MessageBoxRequest{ctx_.texts.replugPrompt, ctx_.texts.appTitle, Icon::Exclamation, true, {}});
  // The pause after the answer is the only part of the wait that is known.
  ctx_.EnterPhase(FormatPhase::Replug, kReplugPause);
  ctx_.platform.Sleep(kReplugPause);
  if (ProbeConfirmedDevice(ctx_) != kProbeFound && ctx_.discovery.confirmedDrive) {
    ctx_.Diagnostic("Preformat: the drive is not found after the re-plug\n");
    return Named(EngineResult::kDriveNotFound);
  }
  // A failed read keeps the record read at the start.
  if (const std::optional<InfoBlock> record = ReadInfo(ctx_, nullptr)) record_ = *record;
  return std::nullopt;
}

}  // namespace

EngineOutcome PreFormat(Context& ctx, uint8_t formatType, bool onePlane, FormatRecord* record) {
  FormatRecord ignored;
  return Engine(ctx, formatType, onePlane, record != nullptr ? *record : ignored).Run();
}

}  // namespace llf
