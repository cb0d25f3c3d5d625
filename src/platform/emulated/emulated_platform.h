#pragma once
// The emulated machine: a Platform built from a world file (system version, ASPI layer, drive
// letters and their MountedDevices names, virtual drives, processes, a virtual clock). It
// records what the program asked of it so tests can assert it.
#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/whole_milliseconds.h"
#include "emu/clock.h"
#include "emu/command_log.h"
#include "emu/virtual_drive.h"
#include "emu/world.h"
#include "platform/windows/windows_platform.h"
#include "platform/ui_wrapper.h"

namespace llf {

struct EmulatedOptions {
  bool trace = false;  // trace and debugger lines also go to standard error
  // --drive X: the machine shows the program only the drive with the letter X (primary or
  // secondary volume; "E" or "E:", either case), on every transport: the other drives'
  // letters, ASPI targets and driver units answer as if nothing were there. With no such
  // drive it shows none.
  std::optional<std::string> drive;
  // Keep what tests inspect (the command log's lines, sleeps, opens, control calls, output
  // lines); off for a plain run, whose memory then stays flat however long it runs.
  bool keepRecords = true;
  std::ostream* errorStream = nullptr;  // standard error when null
};

// One DeviceControl call as the program made it.
struct ControlCallRecord {
  Handle handle = kInvalidHandle;
  char letter = 0;
  uint32_t code = 0;
  uint32_t inLength = 0;
  uint32_t outLength = 0;
  bool ok = false;
  uint32_t error = 0;
};

// One OpenVolume call.
struct OpenCallRecord {
  std::string deviceName;
  uint32_t access = 0;
  uint32_t share = 0;
  uint32_t disposition = 0;
  uint32_t flags = 0;
  Handle handle = kInvalidHandle;
};

class EmulatedPlatform;

// A thread of the emulated ASPI layer: runs completions (post routines, event signals) one
// after another, so they reach the program from a thread other than its own, as the real
// layer's do. RunAll returns once every job handed to it has run.
class LayerThread {
 public:
  LayerThread() = default;
  ~LayerThread();
  LayerThread(const LayerThread&) = delete;
  LayerThread& operator=(const LayerThread&) = delete;
  void RunAll(std::vector<std::function<void()>> jobs);
  void Stop();

 private:
  void Loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  uint64_t handed_ = 0;
  uint64_t finished_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// The user interface as the emulated machine shows it: the outside one, except that a message
// box shown while a drive waits for a re-plug stands for the user pulling the drive out and
// plugging it in again before answering (the program asks for exactly that in one).
class ReplugUi : public UiWrapper {
 public:
  ReplugUi(Ui& outer, EmulatedPlatform& machine) : UiWrapper(&outer), machine_(machine) {}
  void ShowMessage(const MessageBoxRequest& request) override;
  // Before the user is asked anything, the command log holds every command so far.
  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
  void ConsoleWaitKey() override;

 private:
  EmulatedPlatform& machine_;
};

class EmulatedPlatform : public WindowsPlatform {
 public:
  static std::unique_ptr<EmulatedPlatform> Build(emu::WorldConfig world, Ui& ui,
                                                 const EmulatedOptions& options,
                                                 std::string& error);
  ~EmulatedPlatform() override;

  uint32_t VersionWord() const override { return world_.versionWord; }
  ModuleHandle LoadModule(std::string_view name) override;
  bool HasExport(ModuleHandle module, std::string_view name) override;
  void FreeModule(ModuleHandle module) override;
  uint32_t GetASPI32SupportInfo(ModuleHandle module) override;
  uint32_t SendASPI32Command(ModuleHandle module, std::shared_ptr<AspiRequest> request) override;
  uintptr_t CreateEventObject(bool manualReset, bool initialState) override;
  void ResetEventObject(uintptr_t event) override;
  bool WaitEventObject(uintptr_t event, uint32_t timeoutMs) override;
  void CloseEventObject(uintptr_t event) override;

  uint32_t LogicalDriveMask() override;
  bool MountedDevicesReadable() override;
  std::optional<std::vector<uint8_t>> MountedDevice(const std::string& valueName,
                                                    size_t maxBytes) override;
  uint32_t DriveType(const std::string& root) override;
  Handle OpenVolume(const std::string& deviceName, uint32_t access, uint32_t share,
                    uint32_t disposition, uint32_t flagsAndAttributes) override;
  void CloseVolume(Handle handle) override;
  uint32_t LastOpenVolumeError() override;
  ControlResult DeviceControl(Handle handle, uint32_t code, std::span<uint8_t> block,
                              uint32_t inLength, uint32_t outLength,
                              std::span<uint8_t> direct) override;

  // ASPI completions that fall due while a thread sleeps reach the program when it wakes.
  void Sleep(std::chrono::milliseconds duration) override {
    clock_.Sleep(WholeMilliseconds(duration));
    DeliverAspi();
  }
  void SleepPolling(std::chrono::milliseconds step) override {
    clock_.Poll(WholeMilliseconds(step));
    DeliverAspi();
  }
  std::chrono::milliseconds MonotonicTime() override {
    return std::chrono::milliseconds{clock_.NowMs()};
  }
  int64_t TimeSeconds() override { return clock_.WallSeconds(); }
  std::optional<std::thread> StartThread(std::function<void()> body) override {
    return clock_.StartThread(std::move(body));
  }

  void SeedRandom(uint32_t seed) override;
  int Random() override;
  uint64_t UnguessableValue() override;

  std::vector<ProcessEntry> ListProcesses() override;
  bool TerminateProcess(uint32_t pid) override;

  Ui& ui() override { return replugUi_; }
  void StdErr(const std::string& text) override;
  void DebugOutput(const std::string& text) override;
  void TraceOut(const std::string& text) override;

  // The drive's lock file beside its image ("<image>.lock"): a second run on the same image
  // finds it held. The command log file is written only by the run that holds a drive.
  ClaimOutcome ClaimDrive(const DriveToClaim& drive) override;

  // Re-plugs every drive whose PREFORMAT left a new volume layout pending.
  void CompletePendingReplugs();
  // Writes the buffered command log to its file now: the file then holds every command the
  // drives have received so far.
  void FlushCommandLog() { log_.Flush(); }
  std::ostream& ErrorStream() const;
  // The world's command log file; empty when the world keeps its log in memory only.
  std::filesystem::path CommandLogPath() const { return world_.log; }

  // --- for tests
  const emu::WorldConfig& world() const { return world_; }
  size_t DriveCount() const { return drives_.size(); }
  emu::VirtualDrive& Drive(size_t index) { return *drives_.at(index); }
  emu::Clock& clock() { return clock_; }
  std::vector<std::string> LogLines() const { return log_.Lines(); }
  std::vector<uint32_t> Sleeps() const { return clock_.Sleeps(); }
  std::vector<ControlCallRecord> ControlCalls() const;
  std::vector<OpenCallRecord> OpenCalls() const;
  size_t OpenHandleCount() const;
  int ModuleLoads() const;
  std::vector<std::string> TerminatedProcesses() const;
  std::vector<std::string> StdErrLines() const;
  std::vector<std::string> DebugLines() const;
  std::vector<std::string> TraceLines() const;
  // ASPI requests the layer has taken and not completed yet, and those it has completed.
  size_t AspiPending() const;
  uint32_t AspiCompleted() const;
  size_t OpenEventCount() const;

 private:
  struct LetterState {
    bool declared = false;
    emu::VirtualDrive* drive = nullptr;  // null: a volume that is not one of our drives
    emu::VolumeId volume = emu::VolumeId::Primary;
    uint32_t driveType = 0;
    std::optional<std::vector<uint8_t>> mountValue;
    uint32_t openFailuresLeft = 0;
    int32_t lockFailuresLeft = 0;  // -1: every lock fails
  };
  struct OpenHandle {
    char letter = 0;
    uint32_t access = 0;
    bool driver = false;  // the private driver, not a volume
  };
  struct PendingAspi {
    std::shared_ptr<AspiRequest> request;
    uint64_t dueMs = 0;
    uint64_t seq = 0;
    bool never = false;  // the layer never completes it
    uint8_t status = 0;
    uint8_t targetStatus = 0;
    std::array<uint8_t, 14> sense{};
  };
  struct EventState {
    bool manualReset = true;
    bool signalled = false;
  };
  struct UnitVolume {
    emu::VirtualDrive* drive = nullptr;
    emu::VolumeId volume = emu::VolumeId::Primary;
  };

  EmulatedPlatform(emu::WorldConfig world, Ui& ui, const EmulatedOptions& options);
  bool SetUp(std::string& error);
  bool Present(const LetterState& l) const;
  // False for a letter that --drive hides.
  bool Shown(const LetterState& l) const;
  // False for a drive that --drive hides: none of its letters, ASPI targets or driver units
  // answers.
  bool DriveShown(const emu::VirtualDrive& drive) const;
  LetterState* LetterOf(char c);
  ControlResult VolumeControl(LetterState& l, uint32_t code, std::span<uint8_t> block,
                              uint32_t inLength);
  ControlResult DriverControl(uint32_t code, std::span<uint8_t> block, uint32_t inLength,
                              uint32_t outLength, std::span<uint8_t> direct);
  // The older interface's count request (code 0x41), and one command packet to its unit.
  ControlResult DriverCountOnly(std::span<uint8_t> block, uint32_t inLength, uint32_t outLength,
                                std::span<uint8_t> direct);
  ControlResult DriverExecute(uint32_t code, std::span<uint8_t> block, uint32_t outLength,
                              std::span<uint8_t> direct);
  void NoteUnitCount(uint32_t code, uint32_t function, bool ok, uint32_t count);
  bool DriverNameOpens(std::string_view name) const;
  uint32_t DriverUnitCount() const;
  std::optional<UnitVolume> DriverUnit(uint32_t unit, uint32_t lun);
  std::optional<UnitVolume> AspiTarget(uint8_t ha, uint8_t target);
  uint32_t HaInquiry(AspiRequest& request);
  // Hands every ASPI completion now due to the layer's thread and returns once they ran.
  void DeliverAspi();
  void SignalEvent(uintptr_t event);

  emu::WorldConfig world_;
  ReplugUi replugUi_;
  EmulatedOptions options_;
  emu::Clock clock_;
  emu::CommandLog log_;
  std::vector<std::unique_ptr<emu::VirtualDrive>> drives_;
  // With --drive: the one drive shown, or null when the value names none.
  const emu::VirtualDrive* onlyDrive_ = nullptr;

  mutable std::mutex mu_;
  std::array<LetterState, 26> letters_{};
  std::map<Handle, OpenHandle> handles_;
  Handle nextHandle_ = 0x40;
  uint32_t lastOpenError_ = 0;
  std::vector<ControlCallRecord> controlCalls_;
  std::vector<OpenCallRecord> openCalls_;
  int moduleLoads_ = 0;
  std::vector<ProcessEntry> processes_;
  std::vector<std::string> terminated_;
  uint32_t randomState_ = 1;
  std::vector<std::string> stderrLines_, debugLines_, traceLines_;

  // ASPI layer: requests taken and not yet completed (under mu_), and its thread.
  std::vector<PendingAspi> aspiPending_;
  uint64_t aspiSeq_ = 0;
  uint32_t aspiCompleted_ = 0;
  std::mutex deliverMu_;  // one delivery at a time, whichever thread woke
  LayerThread layerThread_;
  // Events, under their own lock: the layer's thread signals and closes them.
  mutable std::mutex eventMu_;
  std::map<uintptr_t, EventState> events_;
  uintptr_t nextEvent_ = 0x800;
};

// Builds the machine of a world file; nullptr and one line in `error` (file, place, fault)
// when the file cannot be read or is not a valid world.
std::unique_ptr<EmulatedPlatform> LoadEmulatedPlatform(const std::string& worldPath, Ui& ui,
                                                       const EmulatedOptions& options,
                                                       std::string& error);
// The same from JSON text; relative paths are taken from `baseDir`.
std::unique_ptr<EmulatedPlatform> MakeEmulatedPlatform(const std::string& worldJson,
                                                       const std::filesystem::path& baseDir, Ui& ui,
                                                       const EmulatedOptions& options,
                                                       std::string& error,
                                                       const std::string& sourceName = "world");

}  // namespace llf
