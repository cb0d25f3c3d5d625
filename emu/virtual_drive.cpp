/*
 * Builds a simulated drive from its configuration and carries SCSI commands to the handlers in the
 * command table. Create makes the volumes first, since the layout and flash geometry come from the
 * primary volume's record, then lays a kept state file over the result. Execute counts a command
 * before matching it against the configured faults, runs it, saves the controller state if it may
 * have changed, and only then records sense, logs and raises a signal. Kept and Restore mirror
 * each other, so a field added to one needs its counterpart in the other.
 */
#include "emu/virtual_drive.h"

#include "emu/command_table.h"
#include "emu/own_signal.h"

namespace llf::emu {
namespace {

// The result is a bit that Run tests against an entry's answerers mask. The three flash drive
// identities share the default, so what sets Ffap1234 apart is handled in Run.
uint8_t AnswererOf(Identity id) {
  switch (id) {
    case Identity::Reader:
      return kAnsweredByReader;
    case Identity::Other:
      return kAnsweredByOther;
    default:
      return kAnsweredByFlashDrives;
  }
}

enum class Area { Primary, Secondary, Secure };

// The capacity an area has after a PREFORMAT (the world's).
uint64_t CapacityOf(const DriveConfig& config, Area area) {
  switch (area) {
    case Area::Primary:
      return config.capacity;
    case Area::Secondary:
      return config.secondaryCapacity;
    case Area::Secure:
      // Zero means as large as the primary volume: with capacity 1000000 and secureCapacity 0 the
      // secure area also gets 1000000 sectors.
      return config.secureCapacity ? config.secureCapacity : config.capacity;
  }
  return 0;
}

std::unique_ptr<Volume> MakeVolume(const DriveConfig& config, Area area, std::string& error) {
  auto v = std::make_unique<Volume>();
  v->capacity = CapacityOf(config, area);
  // Only the primary volume can start with a different size. It lasts until EraseVolumes sets the
  // capacity from CapacityOf again.
  if (area == Area::Primary && config.capacityBefore) v->capacity = *config.capacityBefore;
  v->record = BuildControllerRecord(config, area == Area::Secondary);
  const auto& image = area == Area::Secondary ? config.secondaryImage
                      : area == Area::Secure  ? config.secureImage
                                              : config.image;
  if (image.empty()) {
    v->store = std::make_unique<MemorySectorStore>();
  } else {
    v->store = FileSectorStore::Open(image.string(), v->capacity, error);
    if (!v->store) {
      const char* key = area == Area::Secondary ? "/secondary_image: "
                        : area == Area::Secure  ? "/secure_image: "
                                                : "/image: ";
      // The store's message gets the place in the world file in front, so the user sees which
      // image key is at fault.
      error = config.pointer + key + error;
      return nullptr;
    }
  }
  return v;
}

}  // namespace

std::string_view VolumeName(VolumeId v) { return v == VolumeId::Primary ? "primary" : "secondary"; }

std::unique_ptr<VirtualDrive> VirtualDrive::Create(const DriveConfig& config, int index,
                                                   Clock& clock, CommandLog& log,
                                                   std::string& error) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<VirtualDrive> d(new VirtualDrive(config, index, clock, log));
  d->volumes_[0] = MakeVolume(config, Area::Primary, error);
  if (!d->volumes_[0]) return nullptr;
  if (config.secondaryLetter != 0) {
    d->volumes_[1] = MakeVolume(config, Area::Secondary, error);
    if (!d->volumes_[1]) return nullptr;
  }
  // CurrentLayout reads byte 390 of the primary volume's record, so the primary volume must exist
  // before this test. Without it the answer would be the configured layout instead.
  if (d->CurrentLayout() == 8) {
    d->secure_ = MakeVolume(config, Area::Secure, error);
    if (!d->secure_) return nullptr;
    // The secure area reports the same controller record as the primary volume, whose address it
    // takes over once it is open.
    d->secure_->record = d->volumes_[0]->record;
  }
  ControllerState& st = d->state_;
  st.rd = BuildRdRecord(config);
  st.info = BuildInfoBlock(config);
  st.areaTable = BuildAreaTable(config);
  st.secureStatus = config.secureStatus;
  st.flashId = config.flashId;
  st.statusPoll = config.statusPoll;
  if (!config.securePassword.empty()) st.password = SecretDigest::Of(config.securePassword);
  const ControllerRecord& record = d->volumes_[0]->record;
  const auto sectors = FlashSectorsPerBlock(record[172], record[396]);
  // An unknown block size matters only if info blocks are to be placed. Without any, the drive
  // still starts, with one sector per block as the fallback below.
  if (!sectors && !config.flash.infoBlocks.empty()) {
    error = config.pointer + "/flash/info_block: record byte 172 is not a flash device id "
                             "whose block size is known";
    return nullptr;
  }
  st.flash.emplace(config.flash, sectors.value_or(1), std::span<const uint8_t>(st.info));
  d->signalAction_ = SignalOwnProcess;
  // From here on the drive is complete as the world describes it; a state file can only replace
  // parts of that.
  if (config.state.empty()) return d;
  KeptDrive kept;
  std::string why;
  switch (ReadDriveStateFile(config.state, kept, why)) {
    case StateRead::Read: {
      std::string unfit;
      if (d->Restore(kept, unfit)) return d;
      why = '"';
      why += config.state.string();
      why += "\" ";
      why += unfit;
      break;
    }
    case StateRead::Missing:
      // A drive fresh from the world: its state file is made now, so that a folder the
      // drive cannot write to is found before any command.
      if (d->SaveState(why)) return d;
      break;
    case StateRead::Failed:
      break;
  }
  error = config.pointer + "/state: " + why;
  return nullptr;
}

// Takes a snapshot of what outlives a run. Sector data, volatile caches, pending sense, command
// counts and the unplugged flag are left out, so a new run starts counting faults from 1 again.
KeptDrive VirtualDrive::Kept() const {
  KeptDrive k;
  k.serial = config_.serial;
  auto area = [](const Volume* v) -> std::optional<KeptArea> {
    if (v == nullptr) return std::nullopt;
    return KeptArea{v->capacity, v->stopped, v->record};
  };
  k.primary = area(volumes_[0].get());
  k.secondary = area(volumes_[1].get());
  k.secure = area(secure_.get());
  k.rd = state_.rd;
  k.info = state_.info;
  k.areaTable = state_.areaTable;
  k.secureStatus = state_.secureStatus;
  if (state_.flash) k.flashPages = state_.flash->written();
  k.replugPending = state_.replugPending;
  k.secureOpen = state_.secureOpen;
  k.modeSwitched = state_.modeSwitched;
  k.password = state_.password;
  k.pin = state_.pin;
  return k;
}

// Does all its checks before the first assignment, so a refused state leaves the drive untouched.
// The error text is a sentence fragment because Create puts the quoted file name in front of it.
bool VirtualDrive::Restore(const KeptDrive& k, std::string& error) {
  if (k.serial != config_.serial) {
    error = "belongs to the drive with serial " + k.serial + ", not " + config_.serial +
            " (remove it to start this drive from the world)";
    return false;
  }
  Volume* volumes[] = {volumes_[0].get(), volumes_[1].get(), secure_.get()};
  const std::optional<KeptArea>* areas[] = {&k.primary, &k.secondary, &k.secure};
  const char* names[] = {"a primary volume", "a secondary volume", "a secure area"};
  for (size_t i = 0; i < 3; ++i) {
    // The volumes come from the world and are not created here, so the file must hold the same
    // set. If the drive has a secondary volume and the file has none, the message says it was left
    // by a drive without one.
    if ((volumes[i] != nullptr) != areas[i]->has_value()) {
      error = std::string("was left by a drive ") + (volumes[i] ? "without " : "with ") + names[i] +
              " (remove it to start this drive from the world)";
      return false;
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    if (volumes[i] == nullptr) continue;
    volumes[i]->capacity = (*areas[i])->capacity;
    volumes[i]->stopped = (*areas[i])->stopped;
    volumes[i]->record = (*areas[i])->record;
  }
  state_.rd = k.rd;
  state_.info = k.info;
  state_.areaTable = k.areaTable;
  state_.secureStatus = k.secureStatus;
  // Kept pages are written over the flash built from the world, so Create must have set up
  // state_.flash before it calls Restore.
  for (const auto& [at, page] : k.flashPages) state_.flash->Write(at, page);
  state_.replugPending = k.replugPending;
  state_.secureOpen = k.secureOpen;
  state_.modeSwitched = k.modeSwitched;
  state_.password = k.password;
  state_.pin = k.pin;
  return true;
}

bool VirtualDrive::SaveState(std::string& error) {
  // A drive with no state file counts as saved, so its commands cannot fail for this reason.
  if (config_.state.empty()) return true;
  if (WriteDriveStateFile(config_.state, Kept(), error)) return true;
  error = config_.pointer + "/state: " + error;
  return false;
}

bool VirtualDrive::VolumeShown(VolumeId v) const {
  if (unplugged_ || !HasVolume(v)) return false;
  const uint8_t l = CurrentLayout();
  // With layout 4 and a re-plug pending, the secondary volume is hidden while the primary still
  // answers. Replug clears the flag and it shows again.
  return !(v == VolumeId::Secondary && state_.replugPending && (l == 4 || l == 7));
}

bool VirtualDrive::EraseVolumes() {
  bool ok = true;
  const Area areas[] = {Area::Primary, Area::Secondary, Area::Secure};
  Volume* volumes[] = {volumes_[0].get(), volumes_[1].get(), secure_.get()};
  for (size_t i = 0; i < 3; ++i) {
    if (volumes[i] == nullptr) continue;
    volumes[i]->capacity = CapacityOf(config_, areas[i]);
    // Erase stands before ok in the condition so that a failure on one volume does not keep the
    // later ones from being emptied.
    ok = volumes[i]->store->Erase(volumes[i]->capacity) && ok;
  }
  DropCaches();
  return ok;
}

// The cached sectors are discarded without being written to the store, which is how a lost
// volatile cache is simulated.
void VirtualDrive::DropCaches() {
  for (Volume* v : {volumes_[0].get(), volumes_[1].get(), secure_.get()}) {
    if (v != nullptr) v->cache.clear();
  }
}

// The flags are reset before SaveState so that the file describes the drive after the re-plug.
// unplugged_ is not touched, so a drive removed by an Unplug fault stays away.
void VirtualDrive::Replug() {
  DropCaches();
  state_.replugPending = false;
  state_.secureOpen = false;
  state_.modeSwitched = false;
  for (Volume* v : {volumes_[0].get(), volumes_[1].get(), secure_.get()}) {
    if (v == nullptr) continue;
    v->stopped = false;
    v->pendingSense.reset();
  }
  ++state_.receipts.replugs;
  // A state file that cannot be written now is reported by the next command that changes
  // the drive: a re-plug answers nobody.
  std::string unused;
  (void)SaveState(unused);
  log_.Append(FormatEventLine(clock_.NowMs(), index_, "replug"));
}

// Relies on Execute having already raised the count. With nth = 3, two commands of that kind pass
// and the third matches; the fourth runs normally again. If two faults fit, the first in the
// configuration wins.
const FaultConfig* VirtualDrive::MatchFault(CommandKind kind) {
  const uint32_t n = counts_[kind];
  for (const FaultConfig& f : config_.faults)
    if (f.command == kind && f.nth == n) return &f;
  return nullptr;
}

ScsiResult VirtualDrive::Execute(VolumeId v, const ScsiRequest& request) {
  // A hidden volume's command returns before it is counted or logged, so it cannot use up a
  // fault's turn. The check also guarantees that volume(v) below has something to refer to.
  if (!VolumeShown(v)) {
    ScsiResult result;
    result.outcome = Outcome::Unplugged;
    return result;
  }
  const uint64_t t = clock_.NowMs();
  const DecodedCommand command = DecodeCommand(request.cdb);
  ++counts_[command.kind];
  // Behind an accepted password the primary volume's address shows the secure area.
  Volume& vol = v == VolumeId::Primary && state_.secureOpen && secure_ ? *secure_ : volume(v);
  bool changesState = false;
  FaultedRun run;
  if (const FaultConfig* f = MatchFault(command.kind)) {
    run = RunWithFault(*f, vol, command, request, changesState);
  } else {
    run.result = Run(vol, command, request, changesState);
  }
  ScsiResult& result = run.result;
  std::string unsaved;
  // The save is tried whenever the command may have changed state, but a failure replaces only a
  // good answer. An error or a lost answer already set by the command or its fault is kept.
  if (changesState && !SaveState(unsaved) && result.outcome == Outcome::Done &&
      result.status == kStatusGood) {
    // The controller could not put its change into flash: the host hears of a write error.
    result.status = kStatusCheckCondition;
    result.sense = kSenseWriteError;
    result.transferred = 0;
  }
  // Comes after the save so that a write error raised there is also what the next REQUEST SENSE
  // finds.
  if (result.outcome == Outcome::Done && result.status == kStatusCheckCondition)
    vol.pendingSense = result.sense;
  Log(v, command.kind, request, t, result, run.fault);
  if (run.signal != 0 && signalAction_) {
    // The command is complete and its state written; the log line must be too before the
    // process may end.
    log_.Flush();
    signalAction_(run.signal);
  }
  return result;
}

// Only Late and Signal pass the command to Run. The other faults leave changesState false and the
// medium untouched, as if the handler had never seen the command.
VirtualDrive::FaultedRun VirtualDrive::RunWithFault(const FaultConfig& f, Volume& vol,
                                                    DecodedCommand command,
                                                    const ScsiRequest& request,
                                                    bool& changesState) {
  FaultedRun run;
  switch (f.type) {
    case FaultType::Status:
      // No fault name is set here, so the log shows just the configured status.
      run.result.status = f.status;
      run.result.sense = f.sense;
      break;
    case FaultType::NotCarried:
      run.result.outcome = Outcome::NotCarried;
      run.result.error = f.error;
      run.fault = "not_carried";
      break;
    case FaultType::NoAnswer:
      // The host gives up only when the command's time limit has passed; a host whose
      // timer is its own (USB) sees the silence as it happens.
      if (request.timed) clock_.Advance(uint64_t{request.timeoutS} * 1000);
      run.result.outcome = Outcome::NoAnswer;
      run.fault = "no_answer";
      break;
    case FaultType::Unplug:
      // Later commands are turned away by VolumeShown, while this one still goes on to be logged.
      unplugged_ = true;
      run.result.outcome = Outcome::Unplugged;
      run.fault = "unplug";
      break;
    case FaultType::Late:
      run.result = Run(vol, command, request, changesState);
      // The delay is only noted in the result; the clock is not advanced here.
      run.result.lateMs = f.lateMs;
      run.fault = "late";
      break;
    case FaultType::Signal:
      run.result = Run(vol, command, request, changesState);
      run.signal = f.signal;
      run.fault = "signal";
      break;
  }
  return run;
}

// The first entry that fits kind, form and identity handles the command. If none does, the host
// gets an invalid opcode error, just as for a command the drive does not know.
ScsiResult VirtualDrive::Run(Volume& vol, DecodedCommand command, const ScsiRequest& request,
                             bool& changesState) {
  ScsiResult result;
  CommandCall call{*this, vol, request, result};
  const uint8_t who = AnswererOf(identity());
  for (const CommandEntry& e : CommandTable()) {
    if (e.kind != command.kind || e.form != command.form || !(e.answerers & who)) continue;
    // This firmware keeps its vendor commands closed until the host has switched its mode.
    if (identity() == Identity::Ffap1234 && e.answerers == kAnsweredByFlashDrives &&
        command.kind != CommandKind::MODE_SWITCH && !state_.modeSwitched)
      break;
    e.handler(call);
    // Taken from the table whatever the handler's outcome, so a command it refused may still lead
    // to a save.
    changesState = e.changesState;
    return result;
  }
  call.Fail(kSenseInvalidOpcode);
  return result;
}

// The volume logged is the one addressed, even when the secure area answered in its place. The
// time is when the command arrived, before any clock advance.
void VirtualDrive::Log(VolumeId v, CommandKind kind, const ScsiRequest& request, uint64_t tMs,
                       const ScsiResult& result, std::string_view fault) {
  CommandLogEntry e;
  e.tMs = tMs;
  e.drive = index_;
  e.volume = VolumeName(v);
  e.path = request.path;
  e.extra = request.logFields;
  e.command = CommandKindName(kind);
  // A caller may supply a separate CDB for the log; otherwise the executed one is shown.
  e.cdb = request.logCdb.empty() ? request.cdb : request.logCdb;
  e.direction = request.direction;
  e.length = static_cast<uint32_t>(request.data.size());
  e.timeoutS = request.timeoutS;
  // -1 marks a command that brought back no SCSI status, such as one ended by an unplug.
  e.status = result.outcome == Outcome::Done ? result.status : -1;
  e.fault = fault;
  log_.Append(FormatCommandLine(e));
}

}  // namespace llf::emu
