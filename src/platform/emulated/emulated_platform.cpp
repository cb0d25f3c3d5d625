/*
 * Answers Windows calls about drives, volumes, processes and modules from in-memory state built
 * out of a world description. Build constructs the machine and runs SetUp, which creates the
 * virtual drives and fills a table of 26 letters that later lookups go through. OpenVolume turns a
 * present letter or a driver name into an entry in the handle map, and DeviceControl uses that
 * entry to route a request to the driver, to VolumeControl or to a SCSI pass-through. The letter
 * table, handles, processes and records are shared between threads under mu_, while
 * LogicalDriveMask, OpenVolume and DeviceControl, among others, join the virtual clock before
 * taking that lock.
 */
#include "platform/emulated/emulated_platform.h"

#include "common/run_lock.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "common/terminal_text.h"
#include "platform/emulated/mounted_devices.h"
#include "platform/emulated/pass_through_adapter.h"
#include "platform/file_claim.h"
#include "platform/windows/system_codes.h"

namespace llf {
namespace {

constexpr uint32_t kErrorInvalidFunction = 1;
// A fixed token rather than a real load address. LoadModule hands it out and HasExport accepts no
// other value.
constexpr ModuleHandle kAspiModule = 0x10000000;
constexpr uint32_t kFirstPid = 0x100;

// The sizes are compared first because std::equal is given no end for the second range and would
// read past a shorter b.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // toupper is undefined for negative values, which a plain char above 0x7F can be, hence
           // the casts.
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The letter in a name of the form <prefix>X<suffix>, or 0.
char LetterIn(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The exact length test comes first so that the substr calls below cannot start past the end and
  // throw. For the prefix "\\.\" and suffix ":", the name "\\.\e:" has 4 + 1 + 1 = 6 characters
  // and yields 'E'.
  if (name.size() != prefix.size() + 1 + suffix.size()) return 0;
  if (!EqualNoCase(name.substr(0, prefix.size()), prefix)) return 0;
  if (!EqualNoCase(name.substr(prefix.size() + 1), suffix)) return 0;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[prefix.size()])));
  return c >= 'A' && c <= 'Z' ? c : '\0';
}

// Gives the word under which a control code is logged. An empty result means the code is not
// supported, and VolumeControl refuses the call on that basis.
std::string_view ControlName(uint32_t code, std::span<const uint8_t> block) {
  switch (code) {
    case sys::kFsctlLockVolume:
      return "lock";
    case sys::kFsctlUnlockVolume:
      return "unlock";
    case sys::kFsctlDismountVolume:
      return "dismount";
    case sys::kIoctlStorageEjectMedia:
      return "eject";
    case sys::kIoctlStorageMediaRemoval:
      // The first input byte decides between the two names. An empty block reads as
      // "allow_removal", but VolumeControl then fails that request, so the line is logged as
      // unsuccessful.
      return !block.empty() && block[0] != 0 ? "prevent_removal" : "allow_removal";
    default:
      return {};
  }
}

}  // namespace

// clock_ is built from world_, not from the moved-from parameter, so world_ must stay declared
// before clock_ in the class. replugUi_ only stores the reference to this object, which is not
// fully constructed yet.
EmulatedPlatform::EmulatedPlatform(emu::WorldConfig world, Ui& ui, const EmulatedOptions& options)
    : world_(std::move(world)),
      replugUi_(ui, *this),
      options_(options),
      clock_(world_.clock, world_.startTime) {}

// The re-plug comes first so that the drive already has its new layout when the box is answered.
// mu_ is released again before the box opens, so other threads can go on using the machine while
// it is shown.
void ReplugUi::ShowMessage(const MessageBoxRequest& request) {
  machine_.CompletePendingReplugs();
  machine_.FlushCommandLog();
  target()->ShowMessage(request);
}

// Unlike ShowMessage, a dialog does not stand for a re-plug, so pending layouts stay pending here.
int ReplugUi::RunModal(const DialogTemplate& dialog, DialogHandler& handler) {
  machine_.FlushCommandLog();
  return target()->RunModal(dialog, handler);
}

void ReplugUi::ConsoleWaitKey() {
  machine_.FlushCommandLog();
  target()->ConsoleWaitKey();
}

void EmulatedPlatform::CompletePendingReplugs() {
  std::lock_guard lock(mu_);
  // A drive that is unplugged at this moment is passed over and can be picked up by a later call.
  for (auto& drive : drives_)
    if (drive->state().replugPending && !drive->unplugged()) drive->Replug();
}

std::unique_ptr<EmulatedPlatform> EmulatedPlatform::Build(emu::WorldConfig world, Ui& ui,
                                                          const EmulatedOptions& options,
                                                          std::string& error) {
  // The constructor is private, so std::make_unique cannot reach it and the object is created with
  // new.
  std::unique_ptr<EmulatedPlatform> p(new EmulatedPlatform(std::move(world), ui, options));
  std::string fault;
  if (!p->SetUp(fault)) {
    // The source name is read through p because the world parameter has already been moved from.
    error = TerminalSafe(p->world_.source + ": " + fault);  // names from the world file
    return nullptr;
  }
  return p;
}

// The order matters: the drives claim their letters first, the letter entries then override single
// settings, and the drive option is resolved last because it looks up the finished table. A false
// return leaves the reason in error, and Build discards the half-built machine.
bool EmulatedPlatform::SetUp(std::string& error) {
  log_.KeepLines(options_.keepRecords);
  clock_.KeepRecords(options_.keepRecords);
  if (!world_.log.empty() && !log_.OpenFile(world_.log.string(), error)) {
    error = "/log: " + error;
    return false;
  }
  for (size_t i = 0; i < world_.drives.size(); ++i) {
    const emu::DriveConfig& config = world_.drives[i];
    auto drive = emu::VirtualDrive::Create(config, static_cast<int>(i), clock_, log_, error);
    if (!drive) return false;
    for (auto [letter, volume] : {std::pair{config.letter, emu::VolumeId::Primary},
                                  {config.secondaryLetter, emu::VolumeId::Secondary}}) {
      if (letter == 0) continue;
      // The table is indexed by distance from 'A', so 'E' uses entry 4. The configured letter has
      // to be an upper-case A to Z.
      LetterState& l = letters_[static_cast<size_t>(letter - 'A')];
      l.declared = true;
      // The raw pointer stays valid after the unique_ptr moves into drives_, since only the owner
      // moves and not the drive itself.
      l.drive = drive.get();
      l.volume = volume;
      l.driveType = sys::kDriveRemovable;
      l.mountValue = emulated::Utf16Le(emulated::DefaultDevicePath(config, volume));
    }
    drives_.push_back(std::move(drive));
  }
  // An entry for a letter that a drive already holds keeps the drive and volume and changes only
  // the settings given here.
  for (const emu::LetterConfig& config : world_.letters) {
    LetterState& l = letters_[static_cast<size_t>(config.letter - 'A')];
    if (!l.declared) {  // a volume of some other disk
      l.declared = true;
      l.driveType = sys::kDriveFixed;
      l.mountValue = emulated::DiskSignatureValue(config.letter);
    }
    if (config.driveType) l.driveType = *config.driveType;
    if (config.path) l.mountValue = emulated::Utf16Le(*config.path);
    // Applied after the path, so noPath wins when an entry has both.
    if (config.noPath) l.mountValue.reset();
    l.openFailuresLeft = config.openFailures;
    l.lockFailuresLeft = config.lockFailures;
  }
  // Both "e" and "E:" select entry 4. A malformed value becomes '\0', for which LetterOf returns
  // null. In that case, or when the letter belongs to some other disk, onlyDrive_ stays null and
  // the machine shows no drives at all.
  if (options_.drive) {
    const std::string& x = *options_.drive;
    const char c = x.size() == 1 || (x.size() == 2 && x[1] == ':')
                       ? static_cast<char>(std::toupper(static_cast<unsigned char>(x[0])))
                       : '\0';
    const LetterState* l = LetterOf(c);
    if (l != nullptr) onlyDrive_ = l->drive;
  }
  // Process ids are handed out in list order in steps of 4: 0x100, 0x104, 0x108.
  uint32_t pid = kFirstPid;
  for (const std::string& name : world_.processes) {
    processes_.push_back({pid, name});
    pid += 4;
  }
  return true;
}

bool EmulatedPlatform::Shown(const LetterState& l) const {
  // The null test is needed because letters of other disks have a null drive too. Without it they
  // would match a null onlyDrive_ and appear when the option names no drive.
  return !options_.drive || (onlyDrive_ != nullptr && l.drive == onlyDrive_);
}

bool EmulatedPlatform::DriveShown(const emu::VirtualDrive& drive) const {
  return !options_.drive || onlyDrive_ == &drive;
}

// Shown covers only the drive option; this also asks whether the volume is there at the moment. A
// declared letter with no virtual drive behind it passes that last test.
bool EmulatedPlatform::Present(const LetterState& l) const {
  return l.declared && Shown(l) && !(l.drive && !l.drive->VolumeShown(l.volume));
}

// Takes upper-case letters only, so the 0 that LetterIn returns for a bad name becomes nullptr
// here. The pointer leads into shared state, so callers hold mu_ while they use it, except SetUp,
// which runs before the object is handed out.
EmulatedPlatform::LetterState* EmulatedPlatform::LetterOf(char c) {
  if (c < 'A' || c > 'Z') return nullptr;
  return &letters_[static_cast<size_t>(c - 'A')];
}

// --- system

ModuleHandle EmulatedPlatform::LoadModule(std::string_view name) {
  clock_.TakePart();
  std::lock_guard lock(mu_);
  if (!world_.aspi || !(EqualNoCase(name, "WNASPI32") || EqualNoCase(name, "WNASPI32.DLL")))
    return 0;
  // Counts successful loads only. Each of them gets the same handle.
  ++moduleLoads_;
  return kAspiModule;
}

bool EmulatedPlatform::HasExport(ModuleHandle module, std::string_view name) {
  // Export names must match exactly, case included, although LoadModule ignores case in the module
  // name.
  if (module != kAspiModule) return false;
  return std::find(world_.aspiExports.begin(), world_.aspiExports.end(), name) !=
         world_.aspiExports.end();
}

// Nothing is allocated per load, so there is nothing to release, and the load count is not
// lowered.
void EmulatedPlatform::FreeModule(ModuleHandle) {}

// --- drives and volumes
//
// Every thread that asks about drives or works them takes part in the virtual clock from
// then on: it holds time back while it runs, so the window thread's polling cannot race
// ahead of the worker before the worker first sleeps.

ClaimOutcome EmulatedPlatform::ClaimDrive(const DriveToClaim& wanted) {
  // Looks for the drive by letter, then by serial number, and finally takes the only drive if
  // there is just one. When none is found, or the drive has no image file, no lock is taken and
  // the claim still succeeds.
  ClaimOutcome outcome;
  const emu::VirtualDrive* drive = nullptr;
  {
    // mu_ covers only the letter lookup, so it is not held during the file locking below.
    std::lock_guard lock(mu_);
    const LetterState* l = LetterOf(wanted.letter);
    if (l != nullptr) drive = l->drive;
  }
  // The legacy transports address a drive without its letter: its serial number tells it.
  for (size_t i = 0; drive == nullptr && i < drives_.size(); ++i) {
    if (drives_[i]->config().serial == wanted.serial) drive = drives_[i].get();
  }
  if (drive == nullptr && drives_.size() == 1) drive = drives_[0].get();
  // What a drive keeps between runs lives in its image files; a drive kept in memory alone
  // is this run's own.
  std::filesystem::path key;
  if (drive != nullptr) {
    const emu::DriveConfig& c = drive->config();
    for (const std::filesystem::path* p : {&c.image, &c.secondaryImage, &c.secureImage}) {
      // The first non-empty path wins, in the order primary, secondary, secure image. Each run
      // must choose the same one, or two runs on the same drive would lock different files.
      if (key.empty()) key = *p;
    }
  }
  std::unique_ptr<RunLock> held;
  if (!key.empty()) {
    std::string detail;
    // An image "disk.img" is locked through "disk.img.lock". Both failing outcomes return with no
    // claim set, and the caller tells them apart by whether otherProcess or error is filled.
    switch (RunLock::Take(key.string() + ".lock", held, detail)) {
      case RunLock::Outcome::Held:
        break;
      case RunLock::Outcome::HeldByOther:
        outcome.otherProcess = detail;
        return outcome;
      case RunLock::Outcome::Failed:
        outcome.error = TerminalSafe(detail);
        return outcome;
    }
  }
  // Reached only once the lock question is settled, so a run that was refused the drive leaves the
  // log file alone.
  log_.TakeFile();
  // The records a format may have to finish from live beside the image, as its lock does; a
  // drive kept in memory alone keeps them for this run only.
  std::filesystem::path records;
  if (!key.empty()) records = key.string() + ".records";
  // The claim takes over the lock, which is null for a drive without an image; the records path is
  // empty in that case too.
  outcome.claim = std::make_unique<FileClaim>(std::move(held), std::move(records));
  return outcome;
}

uint32_t EmulatedPlatform::LogicalDriveMask() {
  clock_.TakePart();
  std::lock_guard lock(mu_);
  // Bit 0 stands for A, so a machine showing only E returns 1 << 4 = 0x10.
  uint32_t mask = 0;
  for (size_t i = 0; i < letters_.size(); ++i)
    if (Present(letters_[i])) mask |= 1u << i;
  return mask;
}

bool EmulatedPlatform::MountedDevicesReadable() { return world_.mountedDevices; }

std::optional<std::vector<uint8_t>> EmulatedPlatform::MountedDevice(const std::string& valueName,
                                                                    size_t maxBytes) {
  clock_.TakePart();
  std::lock_guard lock(mu_);
  if (!world_.mountedDevices) return std::nullopt;
  // A value name of any other form gives letter 0 and ends as "no value". A value longer than
  // maxBytes is withheld whole, not cut short.
  LetterState* l = LetterOf(LetterIn(valueName, "\\DosDevices\\", ":"));
  // The key keeps the values of volumes that are gone; only undeclared letters have none.
  if (!l || !l->declared || !Shown(*l) || !l->mountValue || l->mountValue->size() > maxBytes)
    return std::nullopt;
  return l->mountValue;
}

uint32_t EmulatedPlatform::DriveType(const std::string& root) {
  clock_.TakePart();
  std::lock_guard lock(mu_);
  // "E:\" matches the first form. "E:" fails it on length and matches the second.
  char c = LetterIn(root, "", ":\\");
  if (c == 0) c = LetterIn(root, "", ":");
  LetterState* l = LetterOf(c);
  if (!l || !Present(*l)) return sys::kDriveNoRootDir;
  return l->driveType;
}

Handle EmulatedPlatform::OpenVolume(const std::string& deviceName, uint32_t access, uint32_t share,
                                    uint32_t disposition, uint32_t flagsAndAttributes) {
  clock_.TakePart();
  std::lock_guard lock(mu_);
  // The record starts with an invalid handle, so the failing paths below only have to set
  // lastOpenError_. A successful open leaves that error as it was.
  OpenCallRecord record{deviceName, access, share, disposition, flagsAndAttributes, kInvalidHandle};
  if (DriverNameOpens(deviceName) && disposition == sys::kOpenExisting) {
    record.handle = nextHandle_;
    // Handles start at 0x40 and go up by 4; closing one does not make its number available again.
    nextHandle_ += 4;
    handles_[record.handle] = OpenHandle{0, access, true};
    if (options_.keepRecords) openCalls_.push_back(record);
    return record.handle;
  }
  const char c = LetterIn(deviceName, "\\\\.\\", ":");
  LetterState* l = LetterOf(c);
  if (l && Present(*l) && disposition == sys::kOpenExisting) {
    // With a count of 2, the first two opens fail as busy and the third succeeds.
    if (l->openFailuresLeft > 0) {
      --l->openFailuresLeft;
      lastOpenError_ = sys::kErrorSharingViolation;  // a volume still busy
    } else {
      record.handle = nextHandle_;
      nextHandle_ += 4;
      // The access rights are not judged here. They are kept with the handle because DeviceControl
      // checks them for pass-through requests.
      handles_[record.handle] = OpenHandle{c, access};
    }
  } else {
    // Also the answer for a name of the wrong form or any disposition other than opening an
    // existing volume.
    lastOpenError_ = sys::kErrorFileNotFound;
  }
  if (options_.keepRecords) openCalls_.push_back(record);
  return record.handle;
}

uint32_t EmulatedPlatform::LastOpenVolumeError() {
  std::lock_guard lock(mu_);
  return lastOpenError_;
}

void EmulatedPlatform::CloseVolume(Handle handle) {
  std::lock_guard lock(mu_);
  // Erasing an unknown or already closed handle does nothing.
  handles_.erase(handle);
}

ControlResult EmulatedPlatform::DeviceControl(Handle handle, uint32_t code,
                                              std::span<uint8_t> block, uint32_t inLength,
                                              uint32_t outLength, std::span<uint8_t> direct) {
  clock_.TakePart();
  std::lock_guard lock(mu_);
  // The letter stays 0 in the record for an unknown handle and for a driver handle, since neither
  // refers to a volume.
  ControlCallRecord record{handle, 0, code, inLength, outLength, false, 0};
  ControlResult result;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    result.error = sys::kErrorInvalidHandle;
  } else if (it->second.driver) {
    result = DriverControl(code, block, inLength, outLength, direct);
  } else {
    record.letter = it->second.letter;
    // LetterOf cannot return null here: OpenVolume stores a letter only after the same lookup has
    // found it.
    LetterState& l = *LetterOf(it->second.letter);
    const bool passThrough =
        code == sys::kIoctlScsiPassThrough || code == sys::kIoctlScsiPassThroughDirect;
    // A handle can outlive its volume. It stays in the map, and requests on it get this error for
    // as long as the volume is not shown.
    if (l.drive && !l.drive->VolumeShown(l.volume)) {
      result.error = sys::kErrorDeviceNotConnected;
    } else if (!passThrough) {
      result = VolumeControl(l, code, block, inLength);
    } else if (!l.drive) {
      result.error = kErrorInvalidFunction;  // another disk: no SCSI target of ours behind it
    } else if ((it->second.access & (sys::kGenericRead | sys::kGenericWrite)) !=
               (sys::kGenericRead | sys::kGenericWrite)) {
      result.error = sys::kErrorAccessDenied;  // pass-through needs read and write access
    } else {
      // mu_ is still held here, so requests made through this method reach the drives one at a
      // time.
      result =
          emulated::CarryPassThrough(*l.drive, l.volume, code, block, inLength, outLength, direct);
    }
  }
  // Each path above ends here, so refused calls are recorded along with the successful ones.
  record.ok = result.ok;
  record.error = result.error;
  if (options_.keepRecords) controlCalls_.push_back(record);
  return result;
}

ControlResult EmulatedPlatform::VolumeControl(LetterState& l, uint32_t code,
                                              std::span<uint8_t> block, uint32_t inLength) {
  ControlResult result;
  // The block is cut to the declared input length, so bytes the caller did not pass as input
  // cannot influence the name.
  const std::string_view name =
      ControlName(code, block.first(std::min<size_t>(inLength, block.size())));
  if (name.empty()) {
    // An unsupported code returns before the log step and leaves no line there.
    result.error = kErrorInvalidFunction;
    return result;
  }
  result.ok = true;
  if (code == sys::kIoctlStorageMediaRemoval && (inLength < 1 || block.empty())) {
    result.ok = false;
    result.error = sys::kErrorInvalidParameter;
  } else if (code == sys::kFsctlLockVolume && l.lockFailuresLeft != 0) {
    // A positive count runs down, so 2 refuses two locks and lets the third through. A negative
    // count is never changed and refuses every lock.
    if (l.lockFailuresLeft > 0) --l.lockFailuresLeft;
    result.ok = false;
    result.error = sys::kErrorAccessDenied;
  }
  // Failed controls are logged as well, with their result. Volumes of other disks have no drive
  // index and are left out.
  if (l.drive)
    log_.Append(emu::FormatControlLine(clock_.NowMs(), l.drive->index(), emu::VolumeName(l.volume),
                                       name, result.ok));
  return result;
}

// --- random: the classic C run-time recurrence, so serials are reproducible

void EmulatedPlatform::SeedRandom(uint32_t seed) {
  std::lock_guard lock(mu_);
  randomState_ = seed;
}

int EmulatedPlatform::Random() {
  std::lock_guard lock(mu_);
  // The unsigned arithmetic wraps at 32 bits, which the recurrence relies on. Bits 16 to 30 form
  // the result, 0 to 32767: from state 1 the next state is 2745024, which gives 41.
  randomState_ = randomState_ * 214013u + 2531011u;
  return static_cast<int>((randomState_ >> 16) & 0x7FFF);
}

// The machine's wall clock mixed (splitmix64): the same run gives the same value.
uint64_t EmulatedPlatform::UnguessableValue() {
  // Does not touch randomState_, so calling it leaves the sequence that Random produces unchanged.
  uint64_t z = static_cast<uint64_t>(clock_.WallSeconds()) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// --- processes

std::vector<ProcessEntry> EmulatedPlatform::ListProcesses() {
  std::lock_guard lock(mu_);
  // Returns a copy, so a list already handed out does not change when a process is terminated
  // later.
  return processes_;
}

bool EmulatedPlatform::TerminateProcess(uint32_t pid) {
  std::lock_guard lock(mu_);
  const auto it = std::find_if(processes_.begin(), processes_.end(),
                               [pid](const ProcessEntry& p) { return p.pid == pid; });
  if (it == processes_.end()) return false;
  // The name must be saved before the erase, which invalidates the iterator.
  terminated_.push_back(it->exeName);
  processes_.erase(it);
  return true;
}

// --- output

namespace {
// Output lines reach the terminal ended, in one write, so that a line of the worker never
// interleaves with the window thread's output.
std::string EndedLine(const std::string& text) {
  // The empty test comes first because back() on an empty string is undefined; an empty text
  // becomes a bare line feed.
  return text.empty() || text.back() != '\n' ? text + "\n" : text;
}
}  // namespace

std::ostream& EmulatedPlatform::ErrorStream() const {
  return options_.errorStream != nullptr ? *options_.errorStream : std::cerr;
}

void EmulatedPlatform::StdErr(const std::string& text) {
  {
    // The lock covers only the record and is released before the write, so a slow terminal does
    // not hold up other calls. The text is kept as given, without the added line feed.
    std::lock_guard lock(mu_);
    if (options_.keepRecords) stderrLines_.push_back(text);
  }
  // End the line on the terminal even when the program's text has no line feed of its own.
  ErrorStream() << EndedLine(text) << std::flush;
}

void EmulatedPlatform::DebugOutput(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    // Kept whether or not tracing is on; the trace option decides only what reaches the error
    // stream.
    if (options_.keepRecords) debugLines_.push_back(text);
  }
  if (options_.trace) ErrorStream() << EndedLine(text) << std::flush;
}

void EmulatedPlatform::TraceOut(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    // Trace lines have their own list, so their order relative to debug lines is not preserved.
    if (options_.keepRecords) traceLines_.push_back(text);
  }
  if (options_.trace) ErrorStream() << EndedLine(text) << std::flush;
}

// --- for tests

std::vector<ControlCallRecord> EmulatedPlatform::ControlCalls() const {
  // Like the accessors below, this copies under the lock, so a test can read the result while
  // other threads add records. The list stays empty when keepRecords is off.
  std::lock_guard lock(mu_);
  return controlCalls_;
}
std::vector<OpenCallRecord> EmulatedPlatform::OpenCalls() const {
  std::lock_guard lock(mu_);
  return openCalls_;
}
size_t EmulatedPlatform::OpenHandleCount() const {
  std::lock_guard lock(mu_);
  // Counts driver handles as well as volume handles.
  return handles_.size();
}
int EmulatedPlatform::ModuleLoads() const {
  std::lock_guard lock(mu_);
  return moduleLoads_;
}
std::vector<std::string> EmulatedPlatform::TerminatedProcesses() const {
  std::lock_guard lock(mu_);
  return terminated_;
}
std::vector<std::string> EmulatedPlatform::StdErrLines() const {
  std::lock_guard lock(mu_);
  return stderrLines_;
}
std::vector<std::string> EmulatedPlatform::DebugLines() const {
  std::lock_guard lock(mu_);
  return debugLines_;
}
std::vector<std::string> EmulatedPlatform::TraceLines() const {
  std::lock_guard lock(mu_);
  return traceLines_;
}

// --- factories

std::unique_ptr<EmulatedPlatform> LoadEmulatedPlatform(const std::string& worldPath, Ui& ui,
                                                       const EmulatedOptions& options,
                                                       std::string& error) {
  emu::WorldConfig world;
  // A world that does not load returns before any machine exists, with the loader's message passed
  // on unchanged. Faults found later, in Build, get the world's source name in front.
  if (!emu::LoadWorldFile(worldPath, world, error)) return nullptr;
  return EmulatedPlatform::Build(std::move(world), ui, options, error);
}

std::unique_ptr<EmulatedPlatform> MakeEmulatedPlatform(const std::string& worldJson,
                                                       const std::filesystem::path& baseDir, Ui& ui,
                                                       const EmulatedOptions& options,
                                                       std::string& error,
                                                       const std::string& sourceName) {
  emu::WorldConfig world;
  // Text has no location of its own, so the caller provides the base directory and source name.
  // From here on the path is the same as for a file.
  if (!emu::ParseWorld(worldJson, baseDir, sourceName, world, error)) return nullptr;
  return EmulatedPlatform::Build(std::move(world), ui, options, error);
}

}  // namespace llf
