#pragma once
// The one boundary between the portable core and an operating system. Everything the core
// needs from a system (its drives and the SCSI commands sent to them, the transport it offers,
// the adapter and driver paths, time, threads, the user interface) goes through here.
// Implementations: platform/linux (real drives), and on the Windows layer (platform/windows)
// platform/win32 and platform/emulated (virtual machine from a world file).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/serial_source.h"
#include "platform/adapter_access.h"
#include "platform/drive_access.h"
#include "platform/transport_offer.h"
#include "platform/unit_access.h"

namespace llf {

// ---------------------------------------------------------------------------------------
// User interface primitives. app/ holds the dialogs' logic; the platform renders them.

enum class Icon { Error, Information, Exclamation };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  Icon icon = Icon::Error;
  bool owned = false;  // owned by the main dialog (false during start-up checks)
  // Lines shown before the message (the drive's report after a format); empty for none.
  std::string report;
};

// Template of a dialog as far as the core needs it: title, and its static text controls
// (id and initial text) and buttons (id and label).
struct DialogControl {
  int id = 0;
  std::string text;
  bool button = false;
};
struct DialogTemplate {
  int id = 0;
  std::string title;
  std::vector<DialogControl> controls;
  bool hasCloseBox = true;
};

// What a running modal dialog lets its handler do.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual void SetControlText(int controlId, const std::string& text) = 0;
  virtual void EndDialog(int result) = 0;
  // Arm a timer of this window; may be called from another thread (the worker).
  virtual void SetTimer(int timerId, std::chrono::milliseconds period) = 0;
  virtual void KillTimer(int timerId) = 0;
};

// Handlers of a modal dialog. Commands: 1 = OK/Format (Enter), 2 = Cancel (Escape, close box).
class DialogHandler {
 public:
  virtual ~DialogHandler() = default;
  virtual void OnInit(DialogWindow& window) = 0;
  virtual void OnCommand(DialogWindow& window, int commandId) = 0;
  virtual void OnTimer(DialogWindow& /*window*/, int /*timerId*/) {}
};

inline constexpr int kCommandOk = 1;
inline constexpr int kCommandCancel = 2;

class Ui {
 public:
  virtual ~Ui() = default;
  virtual void ShowMessage(const MessageBoxRequest& request) = 0;
  // Runs the dialog modally until a handler ends it; returns the end result.
  virtual int RunModal(const DialogTemplate& dialog, DialogHandler& handler) = 0;
  // Hands every waiting window message of the calling thread to its window.
  virtual void PumpMessages() = 0;
  // Console for the version switch: AllocConsole-like. False when no console can be had.
  virtual bool AllocConsole() = 0;
  virtual void ConsoleWrite(const std::string& text) = 0;
  virtual void ConsoleWaitKey() = 0;
  // The format has entered a phase (its text in the user's language), with what it takes at
  // most where that is known. A window that shows no phases ignores it.
  virtual void ShowPhase(const std::string& /*text*/,
                         std::optional<std::chrono::milliseconds> /*left*/) {}
};

class Platform;

// A user interface whose waits can follow a platform's clock (an emulated machine's virtual
// one), so that a window's timer runs in the same time as the work it watches.
class ClockedUi : public Ui {
 public:
  virtual void SetClock(Platform& platform) = 0;
  // Where the platform should write its diagnostic lines so they fit what this interface
  // draws; null for the process's standard error as it is.
  virtual std::ostream* DiagnosticStream() { return nullptr; }
};

// A drive the platform saw but does not offer, and why ("system disk: ...", "no access: ...").
struct PassedOverDrive {
  std::string device;  // "/dev/sdc (KDR Flash Disk, serial AB01)"
  std::string reason;
  // The reason as a word a script may rely on: "no_access", "system_disk", "in_use",
  // "not_family" or "refused".
  std::string code;
  std::string node;  // "/dev/sdc"
};

// Where a drive letter's disk is on a system that names its disks itself (Linux); empty
// elsewhere.
struct NativeDriveAddress {
  std::string usbPort;      // "2-1.4"
  std::string blockDevice;  // "/dev/sdb"
  std::string sgDevice;     // "/dev/sg2", empty without one
};

// ---------------------------------------------------------------------------------------
// One format of a drive at a time.

// Held by the run that formats a drive, for the whole run; destroying it lets the drive go
// (and so does the process ending, however it ends).
class DriveClaim {
 public:
  virtual ~DriveClaim() = default;

  // The drive's records as read before a format's first change, kept beside the claim (in
  // the user's own state, not on the drive) until the format has written them back: a format
  // cut short leaves them for the next run. False when they cannot be kept (nowhere to keep
  // them on this platform, or the file cannot be written).
  virtual bool KeepRecords(std::span<const uint8_t> /*bytes*/) { return false; }
  // What an earlier run kept for this drive, if anything; at most `maxBytes`.
  virtual std::optional<std::vector<uint8_t>> KeptRecords(size_t /*maxBytes*/) {
    return std::nullopt;
  }
  // The format has written the records back: nothing is kept any more.
  virtual void ForgetRecords() {}
};

// What identifies the drive to claim, as discovery found it: its letter (0 on a transport
// without letters) and its serial number as --list prints it.
struct DriveToClaim {
  char letter = 0;
  std::string serial;
};

struct ClaimOutcome {
  std::unique_ptr<DriveClaim> claim;  // set when this run holds the drive
  std::string otherProcess;           // set when another run holds it: "process 1234"
  std::string error;                  // set when it cannot be claimed for another reason
};

// ---------------------------------------------------------------------------------------

// The volume builder draws its serial numbers from the platform's clock and generator; the
// core reaches drives through the neutral DriveAccess calls.
class Platform : public SerialSource, public DriveAccess {
 public:
  ~Platform() override = default;

  // --- system
  // The way to the drives this system offers for a probe of the given form. Sends nothing to
  // a drive; may load what the answer needs (and keep it for the next probe of that form).
  [[nodiscard]] virtual TransportOffer OfferedTransport(ProbeForm /*form*/) {
    return TransportOffer::kPassThrough;
  }
  // The system in one line for the run's record ("Linux").
  virtual std::string SystemDescription() const = 0;
  // The host adapter path and the driver path; null on a system that has neither.
  virtual AdapterAccess* Adapters() { return nullptr; }
  virtual UnitAccess* Units() { return nullptr; }

  // --- volumes
  // After the volumes are written: have the system take up the new partition table.
  virtual void VolumesRewritten(char /*letter*/) {}
  // How long a USB drive takes, after its unit restarts (START STOP UNIT with LoEj and Start),
  // to leave the system before it shows up again as a new disk; 0 where the system keeps the
  // drive as it was (an emulated machine).
  virtual std::chrono::milliseconds RestartSettle() const { return {}; }
  // Claims the drive for this run: a second run that wants the same drive (keyed by what
  // identifies it on the system, not by a letter that may move) finds it held and learns by
  // whom. The default, for machines that live in this process alone, always succeeds.
  virtual ClaimOutcome ClaimDrive(const DriveToClaim& drive);
  // Drives seen so far that are not offered or did not answer as drives of the family, with
  // the reason; empty where the system has nothing to tell.
  virtual std::vector<PassedOverDrive> PassedOverDrives() { return {}; }
  // The system's own address of a letter's disk, as discovery last read it (nothing sent).
  virtual NativeDriveAddress NativeAddressOf(char /*letter*/) { return {}; }

  // --- time
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // The sleep of a thread that only watches others (the progress window's poll): at least
  // `step`, and on a clock that knows nothing can change meanwhile, until the next step at
  // which something can.
  virtual void SleepPolling(std::chrono::milliseconds step) { Sleep(step); }
  // The time since an arbitrary start (the system's or the machine's), never running
  // backwards.
  virtual std::chrono::milliseconds MonotonicTime() = 0;
  int64_t TimeSeconds() override = 0;

  // --- threads
  // Starts `body` on a new thread; nullopt when the system gives none. Every thread of the
  // program starts here, so that an emulated machine's clock knows it from before it runs.
  virtual std::optional<std::thread> StartThread(std::function<void()> body);

  // --- C run-time pseudo-random generator (volume serial numbers)
  void SeedRandom(uint32_t seed) override = 0;
  int Random() override = 0;
  // A value nobody can guess (verification's pattern): the system's own random source. An
  // emulated machine draws it from its clock, so that a run repeats.
  virtual uint64_t UnguessableValue();

  // --- processes
  // Ends the system's own helper processes that would hold a volume just written (none on a
  // system without them).
  virtual void EndVolumeHelpers() {}

  // --- output channels
  virtual Ui& ui() = 0;
  // Standard error stream of the program (a few fixed lines go there).
  virtual void StdErr(const std::string& text) = 0;
  // Standard output stream (two fixed lines of the bad-block marking go there).
  virtual void StdOut(const std::string& text);
  // Debugger output channel.
  virtual void DebugOutput(const std::string& text) = 0;
  // Trace and diagnostic lines as they are formatted (shown only when tracing is on).
  virtual void TraceOut(const std::string& text) = 0;
};

}  // namespace llf
