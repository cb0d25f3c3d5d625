#pragma once
// The process-wide data of one run, held in one object owned by the application and passed
// by reference, so that several emulated machines can run side by side in one process.
// It sits in the transport layer, the lowest one that knows every type it holds: it owns the
// current transport, and every transport call takes it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostic_log.h"
#include "platform/interrupt_deferral.h"
#include "platform/platform.h"
#include "transport/run_observer.h"

namespace llf {

class Transport;

// One physical drive found by discovery.
struct DeviceEntry {
  std::array<uint8_t, 26> serialDescriptor{};
  uint32_t driverUnit = 0;
  uint32_t driverLun = 0;
  uint32_t driverMultiUnit = 0;
  uint8_t primaryHaId = 0;
  uint8_t primaryTargetId = 0;
  uint8_t secondaryHaId = 0;
  uint8_t secondaryTargetId = 0;
  char primaryLetter = 0;
  char secondaryLetter = 0;
  // The controller code of the record discovery read (family * 256 + model, or a fixed code
  // of the variant byte), so a later probe can tell the drive without sending more.
  uint16_t controllerCode = 0;
};

// The drive start-up identified and the user confirmed: its entry (serial descriptor and
// address) and the controller code identification read. Every later probe must find it.
struct DriveIdentity {
  DeviceEntry entry;
  uint16_t controllerCode = 0;
};

inline constexpr size_t kDeviceTableSize = 26;
inline constexpr size_t kTraceTextSize = 512;

// Transport modes.
inline constexpr int kModeUnsupported = 0;
inline constexpr int kModeDriver = 1;
inline constexpr int kModeAspi = 2;
inline constexpr int kModePassThrough = 3;

// The secure volume's password (6 ASCII characters), PIN (4) and tag (4 bytes): settings of
// the engine, never traced, logged or shown.
struct SecureSettings {
  std::string password;
  std::string pin;
  std::array<uint8_t, 4> tag{};
};

// Verification after the format: the structures read back and `points` sectors across the
// data areas written, read back and restored. Each point's sector is kept while it holds the
// pattern, so the count is bounded (32 MiB at most).
inline constexpr uint32_t kDefaultVerifyPoints = 576;
inline constexpr uint32_t kMinVerifyPoints = 2;
inline constexpr uint32_t kMaxVerifyPoints = 65536;
struct VerifySettings {
  bool enabled = true;
  uint32_t points = kDefaultVerifyPoints;
};

// What the platform probe chose, and the transport that carries it: written by the probe
// (and start-up, which keeps the mode it found), read by every transport call through
// ActiveTransport (see transport/transport.h), which makes the transport on first use.
struct TransportChoice {
  int mode = kModeUnsupported;
  std::unique_ptr<Transport> transport;
  int startupMode = kModeUnsupported;
};

// The drives discovery found and the one it addresses now: written by discovery and
// start-up, read by the transports to address their commands.
struct DiscoveryState {
  std::array<DeviceEntry, kDeviceTableSize> deviceTable{};
  uint32_t deviceCount = 0;
  char currentLetter = 0;
  char alternateLetter = 0;
  uint8_t currentHaId = 0;
  uint8_t currentTargetId = 0;
  uint32_t driverUnit = 0;
  uint32_t driverLun = 0;
  uint32_t driverMultiUnit = 0;
  uint8_t readerDialect = 1;
  bool driverCdbMode = false;
  // Set by start-up once its checks have passed; unset, probes take entry 0 as it comes.
  std::optional<DriveIdentity> confirmedDrive;
  // The claim start-up holds on the confirmed drive while the format runs (it keeps the
  // drive's records until they are written back); null when the run holds none.
  DriveClaim* driveClaim = nullptr;
};

// The pass-through back end's own state: written by it; the engine reads and clears
// changeRefused around a run so that a refusal is reported as the drive being in use.
struct PassThroughState {
  // The kept volume handle.
  Handle keptHandle = kInvalidHandle;
  // The platform refused a command that changes the drive because it could not take the
  // drive from the system (in use, or no right to hold it); the command never reached it.
  bool changeRefused = false;
  // The system's error that last refused one (kind kInUse); the preformat request gives its
  // code as its result.
  OsError refusal;
};

// The engine's settings and results: secure and verify are set by the application before
// the run; the rest is written by the engine and read by the application's dialog (and the
// area flag by the pass-through secure-volume commands).
struct EngineState {
  // A volume was built on a drive that reports 2 TiB or more (READ CAPACITY's last LBA
  // 0xFFFFFFFF): it covers the first 2 TiB, and the user is told the rest is not used.
  bool driveBeyondMbrLimit = false;
  // The drive takes the area-table and secure-volume commands.
  bool areaCommands = false;
  SecureSettings secure;
  VerifySettings verify;
  // The format's progress in percent, written by the worker thread, read by the dialog.
  std::atomic<int32_t> progressValue{0};
};

// The texts the engine shows, in the user's language: set by the application shell, read
// by the engine.
struct AppTexts {
  // The engine's one user prompt (re-plug the drive), and the program's title for its caption.
  std::string replugPrompt;
  int replugPromptId = 0;  // its catalogue id
  std::string appTitle = "llformat";
  // The line that says requests to stop are held back while the drive is rebuilt.
  std::string rebuildNotice;
};

struct Context final : DiagnosticLog {
  explicit Context(Platform& p);
  ~Context() override;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Platform& platform;

  TransportChoice transportChoice;
  DiscoveryState discovery;
  PassThroughState passThrough;
  EngineState engine;
  AppTexts texts;

  // Requests to stop held back while the drive is rebuilt (none in a test that runs the
  // program in its own process); set by the application shell.
  InterruptDeferral* interrupts = nullptr;

  // Trace lines replace one another in the trace text; with tracing on they also reach the
  // platform's trace channel. Diagnostic lines (developer-only) take the same way.
  void Trace(const std::string& line);
  void Diagnostic(const std::string& line) override;
  const std::string& TraceText() const { return traceText_; }

  // Whoever watches the run (JSON events, the format's log); null when nobody does. It is
  // called from the worker thread as well and must take care of that itself.
  RunObserver* observer = nullptr;
  void EnterPhase(FormatPhase phase, std::optional<std::chrono::milliseconds> bound = std::nullopt);
  void NoteCommand(const CommandNote& note);
  // Standard output belongs to the JSON events when --json is given: the few plain lines
  // the engine writes there go to standard error instead.
  bool standardOutputTaken = false;
  void PlainOutput(const std::string& text);
  // The names of the volumes the pass-through back end has open, so a command's note can
  // say where it went.
  void NoteVolumeOpened(Handle handle, const std::string& name);
  void NoteVolumeClosed(Handle handle);
  std::string VolumeName(Handle handle) const;

 private:
  std::string traceText_;
  std::vector<std::pair<Handle, std::string>> volumeNames_;
};

}  // namespace llf
