/*
 * Carries out platform requests with Win32 and C run-time calls and, when tracing is on, reports
 * many of the outcomes on standard error. Requests that name a drive letter pass the drive filter
 * first, so the drive mask, mounted device values, drive types and volume opens agree on what is
 * visible. Control codes take one of three routes: SCSI pass-through, the private driver's
 * packets, or a plain DeviceIoControl on the caller's block. ASPI results are collected after a
 * successful event wait, so a command's sender depends on that wait. A drive claim is a separate
 * object whose lifetime holds the mutex.
 */
#include "platform/win32/win32_platform.h"

#include "platform/win32/windows_api.h"
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "common/bytes.h"
#include "common/whole_milliseconds.h"
#include "platform/win32/aspi_layer.h"
#include "platform/win32/drive_choice.h"
#include "platform/win32/native_pass_through.h"
#include "platform/win32/std_streams.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/windows/driver_packet.h"
#include "platform/windows/windows_platform.h"

namespace llf {
namespace {

constexpr const char* kMountedDevicesKey = "SYSTEM\\MountedDevices";

std::string Hex(uint64_t v) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 is enough for any
  // 64-bit value.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// A drive held by this run: a named mutex owned by the window thread for the whole run, and
// beside it a small shared section with the holder's process id for a second run to name.
class MutexClaim : public DriveClaim {
 public:
  MutexClaim(win32::UniqueHandle mutex, win32::UniqueHandle holder)
      : mutex_(std::move(mutex)), holder_(std::move(holder)) {}
  // Only the thread that owns a mutex can release it, so the claim must be destroyed on the thread
  // that called ClaimDrive. The body runs before the members close their handles, so the mutex
  // handle is still open here.
  ~MutexClaim() override { ReleaseMutex(mutex_.get()); }

 private:
  win32::UniqueHandle mutex_;
  // The section lives only while a handle to it is open, so keeping this one lets a second run
  // read the process id. It may be empty, since the claim stands without it.
  win32::UniqueHandle holder_;
};

// Object names keep letters and digits of the serial number; anything else becomes '_'.
std::wstring ClaimName(const DriveToClaim& drive, const wchar_t* what) {
  // Serial "AB-12" with letter E gives "Global\llformat-drive-AB_12-E", and the holder's section
  // adds "-holder" to that. The Global prefix makes the name shared by all sessions. Replacing
  // other characters matters above all for the backslash, which an object name may not contain
  // after its prefix.
  std::wstring name = L"Global\\llformat-drive-";
  for (const char c : drive.serial) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    name.push_back(keep ? static_cast<wchar_t>(c) : L'_');
  }
  name.push_back(L'-');
  name.push_back(static_cast<wchar_t>(drive.letter != 0 ? drive.letter : '_'));
  return name + what;
}

class Win32Platform : public WindowsPlatform {
 public:
  Win32Platform(Ui& ui, const Win32Options& options)
      : ui_(ui), options_(options), choice_(options.drive, win32::QueryUsbSerial) {}

  uint32_t VersionWord() const override {
    const DWORD version = GetVersion();
    Note("GetVersion: " + Hex(version));
    return version;
  }

  ModuleHandle LoadModule(std::string_view name) override {
    // A string_view need not end in a terminator, which the system call requires, hence the copy.
    const std::string n(name);
    HMODULE module = LoadLibraryA(n.c_str());
    Note("LoadLibrary " + n + ": " +
         (module != nullptr ? "loaded" : "error " + std::to_string(GetLastError())));
    return reinterpret_cast<ModuleHandle>(module);
  }

  bool HasExport(ModuleHandle module, std::string_view name) override {
    const std::string n(name);
    const bool found =
        module != 0 && GetProcAddress(reinterpret_cast<HMODULE>(module), n.c_str()) != nullptr;
    Note("GetProcAddress " + n + ": " + (found ? "found" : "missing"));
    return found;
  }

  void FreeModule(ModuleHandle module) override {
    if (module != 0) FreeLibrary(reinterpret_cast<HMODULE>(module));
  }

  uint32_t GetASPI32SupportInfo(ModuleHandle module) override {
    const uint32_t info = win32::AspiLayer::SupportInfo(reinterpret_cast<HMODULE>(module));
    Note("GetASPI32SupportInfo: " + Hex(info));
    return info;
  }

  uint32_t SendASPI32Command(ModuleHandle module, std::shared_ptr<AspiRequest> request) override {
    // The request goes to the layer even when it is null; the check below only protects the trace
    // line, which reads the block.
    const uint32_t status = aspi_.Send(reinterpret_cast<HMODULE>(module), request);
    if (request) {
      const auto& b = request->block;
      Note("SendASPI32Command command " + std::to_string(b[0]) + " ha " + std::to_string(b[2]) +
           " target " + std::to_string(b[8]) + ": " + Hex(status));
    }
    return status;
  }

  uintptr_t CreateEventObject(bool manualReset, bool initialState) override {
    // A failed creation gives 0, which the reset, wait and close methods treat as no event.
    return reinterpret_cast<uintptr_t>(CreateEventW(nullptr, manualReset, initialState, nullptr));
  }
  void ResetEventObject(uintptr_t event) override {
    if (event != 0) ResetEvent(reinterpret_cast<HANDLE>(event));
  }
  bool WaitEventObject(uintptr_t event, uint32_t timeoutMs) override {
    if (event == 0) return false;
    // A timeout and a failed wait both come back as false; the caller cannot tell them apart.
    const bool signalled =
        WaitForSingleObject(reinterpret_cast<HANDLE>(event), timeoutMs) == WAIT_OBJECT_0;
    // The layer's results reach the core's block before the core reads them.
    if (signalled) aspi_.CollectSignalled();
    return signalled;
  }
  void CloseEventObject(uintptr_t event) override {
    if (event != 0) CloseHandle(reinterpret_cast<HANDLE>(event));
  }

  uint32_t LogicalDriveMask() override {
    const DWORD mask = GetLogicalDrives();
    Note("GetLogicalDrives: " + Hex(mask));
    // Without a chosen drive the system's mask passes through unchanged.
    if (!choice_.active()) return mask;
    const uint32_t shown = choice_.Filter(mask);
    Note("--drive " + *options_.drive + ": letters " + Hex(shown));
    return shown;
  }

  bool MountedDevicesReadable() override {
    win32::UniqueKey key;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, KEY_READ, key.out());
    Note(std::string("RegOpenKeyEx MountedDevices: ") +
         (rc == ERROR_SUCCESS ? "open" : "error " + std::to_string(rc)));
    return rc == ERROR_SUCCESS;
  }

  std::optional<std::vector<uint8_t>> MountedDevice(const std::string& valueName,
                                                    size_t maxBytes) override {
    // While a drive is chosen, a value name that holds no drive letter is hidden too, because
    // Shown answers false for letter 0.
    if (!Shown(LetterAfter(valueName, "\\DosDevices\\"))) return std::nullopt;
    win32::UniqueKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, KEY_READ, key.out()) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<uint8_t> value(maxBytes);
    DWORD size = static_cast<DWORD>(value.size());
    DWORD type = 0;
    const LONG rc =
        RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type, value.data(), &size);
    // A value longer than maxBytes ends here as well, with ERROR_MORE_DATA, so the caller never
    // gets a truncated value.
    if (rc != ERROR_SUCCESS) {
      Note("RegQueryValueEx " + valueName + ": error " + std::to_string(rc));
      return std::nullopt;
    }
    // The call has set size to the bytes really stored, so the buffer shrinks from maxBytes to the
    // value's own length.
    value.resize(size);
    Note("RegQueryValueEx " + valueName + ": " + std::to_string(size) + " bytes");
    return value;
  }

  uint32_t DriveType(const std::string& root) override {
    // A hidden letter gets the answer the system gives for a root that does not exist.
    if (!Shown(LetterAfter(root, ""))) return DRIVE_NO_ROOT_DIR;
    const UINT type = GetDriveTypeA(root.c_str());
    Note("GetDriveType " + root + ": " + std::to_string(type));
    return type;
  }

  Handle OpenVolume(const std::string& deviceName, uint32_t access, uint32_t share,
                    uint32_t disposition, uint32_t flagsAndAttributes) override {
    // Volumes by letter only; the private driver's names are not drives.
    if (const char letter = LetterAfter(deviceName, "\\\\.\\"); letter != 0 && !Shown(letter)) {
      Note("CreateFile " + deviceName + ": not the drive chosen");
      // Set after the trace line, whose own system calls could replace the error; a caller that
      // reads it sees a missing device.
      SetLastError(ERROR_FILE_NOT_FOUND);
      return kInvalidHandle;
    }
    HANDLE h = CreateFileA(deviceName.c_str(), access, share, nullptr, disposition,
                           flagsAndAttributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Note("CreateFile " + deviceName + ": error " + std::to_string(GetLastError()));
      return kInvalidHandle;
    }
    Note("CreateFile " + deviceName + ": open");
    return reinterpret_cast<Handle>(h);
  }

  void CloseVolume(Handle handle) override {
    if (handle != kInvalidHandle) CloseHandle(reinterpret_cast<HANDLE>(handle));
  }

  ControlResult DeviceControl(Handle handle, uint32_t code, std::span<uint8_t> block,
                              uint32_t inLength, uint32_t outLength,
                              std::span<uint8_t> direct) override {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    ControlResult result;
    // These codes have their own carriers, which also take the separate data buffer; the plain
    // route below ignores it.
    if (code == sys::kIoctlScsiPassThrough || code == sys::kIoctlScsiPassThroughDirect) {
      result = win32::CarryPassThrough(h, code, block, inLength, outLength, direct);
    } else if (code == drv::kCodeCommand || code == drv::kCodeCount) {
      result = CarryDriverPacket(h, code, block, inLength, outLength, direct);
    } else if (inLength > block.size() || outLength > block.size()) {
      result = ControlResult{false, ERROR_INVALID_PARAMETER, 0};
    } else {
      DWORD returned = 0;
      void* buffer = block.empty() ? nullptr : block.data();
      result.ok =
          ::DeviceIoControl(h, code, inLength != 0 ? buffer : nullptr, inLength,
                            outLength != 0 ? buffer : nullptr, outLength, &returned, nullptr) != 0;
      // Read straight after the call, before the trace line below can make system calls that
      // change it.
      if (!result.ok) result.error = GetLastError();
      result.bytesReturned = returned;
    }
    if (!result.ok) {
      Note("DeviceIoControl " + Hex(code) + ": error " + std::to_string(result.error));
    }
    return result;
  }

  void Sleep(std::chrono::milliseconds duration) override { ::Sleep(WholeMilliseconds(duration)); }

  // GetTickCount wraps after 49.7 days; the interface's milliseconds do not.
  std::chrono::milliseconds MonotonicTime() override {
    // Reading the tick and comparing it must be one step: if two threads stored their ticks out of
    // order, the smaller one would look like a wrap and add 49.7 days.
    std::lock_guard lock(tickMutex_);
    const DWORD now = GetTickCount();
    // With lastTick_ at 0xFFFFFFF0 and now at 0x10, the high part grows by 2^32 and the result is
    // 0x100000010, 32 ms later. One wrap is noticed per call, so calls must come more often than
    // the counter wraps.
    if (now < lastTick_) tickHigh_ += uint64_t{1} << 32;
    lastTick_ = now;
    return std::chrono::milliseconds{tickHigh_ + now};
  }

  int64_t TimeSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  void SeedRandom(uint32_t seed) override { std::srand(seed); }
  int Random() override { return std::rand(); }

  std::vector<ProcessEntry> ListProcesses() override {
    std::vector<ProcessEntry> list;
    win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
      Note("CreateToolhelp32Snapshot: error " + std::to_string(GetLastError()));
      return list;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      list.push_back(ProcessEntry{entry.th32ProcessID, win32::Narrow(entry.szExeFile)});
    }
    return list;
  }

  bool TerminateProcess(uint32_t pid) override {
    win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    // Success means the system accepted the request; the process may still be winding down when
    // this returns.
    const bool ok = process && ::TerminateProcess(process.get(), 0) != 0;
    Note("TerminateProcess " + std::to_string(pid) + ": " +
         (ok ? "ended" : "error " + std::to_string(GetLastError())));
    return ok;
  }

  ClaimOutcome ClaimDrive(const DriveToClaim& drive) override {
    ClaimOutcome outcome;
    // Created without initial ownership, because the call also succeeds when the mutex already
    // exists. The wait with a zero timeout then decides who holds the drive, without blocking.
    win32::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, ClaimName(drive, L"").c_str()));
    if (!mutex) {
      outcome.error = "CreateMutex: error " + std::to_string(GetLastError());
      return outcome;
    }
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    const std::wstring holderName = ClaimName(drive, L"-holder");
    if (waited == WAIT_TIMEOUT) {
      // The fallback text stays when the holder's section cannot be opened or mapped, for instance
      // because the holder has taken the mutex but not yet created the section.
      outcome.otherProcess = "another process";
      win32::UniqueHandle held(OpenFileMappingW(FILE_MAP_READ, FALSE, holderName.c_str()));
      if (held) {
        if (const void* view = MapViewOfFile(held.get(), FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
          outcome.otherProcess = "process " + std::to_string(*static_cast<const DWORD*>(view));
          UnmapViewOfFile(view);
        }
      }
      return outcome;
    }
    // An abandoned mutex means its last owner ended without releasing it; the wait has still given
    // it to this thread, so it counts as claimed.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      outcome.error = "WaitForSingleObject: error " + std::to_string(GetLastError());
      return outcome;
    }
    // INVALID_HANDLE_VALUE asks for a section backed by the paging file instead of a file on disk.
    // Failing to create or map it does not undo the claim; a second run is then only told of
    // another process.
    win32::UniqueHandle holder(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  sizeof(DWORD), holderName.c_str()));
    if (holder) {
      if (void* view = MapViewOfFile(holder.get(), FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
        *static_cast<DWORD*>(view) = GetCurrentProcessId();
        UnmapViewOfFile(view);
      }
    }
    Note("drive claimed: " + win32::Narrow(ClaimName(drive, L"")));
    // Moving both handles into the claim keeps them open after this function returns. On the
    // earlier returns they close here.
    outcome.claim = std::make_unique<MutexClaim>(std::move(mutex), std::move(holder));
    return outcome;
  }

  Ui& ui() override { return ui_; }

  void StdErr(const std::string& text) override { win32::WriteStdErr(text); }
  void StdOut(const std::string& text) override { win32::WriteStdOut(text); }

  void DebugOutput(const std::string& text) override {
    // The debugger gets the text whether or not tracing is on; standard error gets it only with
    // tracing, ended by exactly one added line break if it has none.
    OutputDebugStringW(win32::Widen(text).c_str());
    if (options_.trace) win32::WriteStdErr(text + (text.ends_with('\n') ? "" : "\n"));
  }

  void TraceOut(const std::string& text) override {
    if (!options_.trace) return;
    win32::WriteStdErr(text + (text.ends_with('\n') ? "" : "\n"));
  }

 private:
  // The private driver's packet in, its reply (or the command's data) in the call's output
  // buffer. A 32-bit build puts that buffer's address in the packet's pointer field, as the
  // driver reads it; a 64-bit system has no such driver, and the field keeps its marker.
  static ControlResult CarryDriverPacket(HANDLE h, uint32_t code, std::span<uint8_t> block,
                                         uint32_t inLength, uint32_t outLength,
                                         std::span<uint8_t> out) {
    if (inLength > block.size() || outLength > out.size())
      return ControlResult{false, ERROR_INVALID_PARAMETER, 0};
    // The pointer is written into a copy, so the caller's block keeps its marker and can be sent
    // again.
    std::vector<uint8_t> packet(block.begin(), block.begin() + inLength);
    if constexpr (sizeof(void*) == 4) {
      const size_t at = code == drv::kCodeCommand ? drv::kDataPointer : drv::kCountReplyPointer;
      // The field is replaced only when it lies wholly inside the packet and still holds the
      // marker; any other value goes to the driver as it is.
      if (at + 4 <= packet.size() && Le32(packet, at) == drv::kPointerTag)
        PutLe32(packet, at, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out.data())));
    }
    ControlResult result;
    DWORD returned = 0;
    result.ok = ::DeviceIoControl(h, code, packet.empty() ? nullptr : packet.data(), inLength,
                                  outLength != 0 ? out.data() : nullptr, outLength, &returned,
                                  nullptr) != 0;
    if (!result.ok) result.error = GetLastError();
    result.bytesReturned = returned;
    return result;
  }

  // The drive letter that text names after prefix ("\\DosDevices\\E:", "E:\\", "\\\\.\\E:"),
  // or 0.
  static char LetterAfter(const std::string& text, const std::string& prefix) {
    // At least two characters must follow the prefix, the letter and a colon. For "\\.\E:" the
    // prefix takes 4 characters, so the letter is at index 4 and the colon at 5; a driver name
    // without a colon there gives 0.
    if (text.size() < prefix.size() + 2 || text.compare(0, prefix.size(), prefix) != 0 ||
        text[prefix.size() + 1] != ':') {
      return 0;
    }
    return win32::ChosenLetter(text.substr(prefix.size(), 1));
  }

  // Letter 0 means the text named no drive, which is visible only while no drive is chosen.
  // OpenVolume tests for 0 itself, so that device names without a letter still open.
  bool Shown(char letter) { return letter == 0 ? !choice_.active() : choice_.Offers(letter); }

  // The platform's own calls, for tracing only.
  void Note(const std::string& line) const {
    if (options_.trace) win32::WriteStdErr("win32: " + line + "\n");
  }

  Ui& ui_;
  Win32Options options_;
  win32::DriveChoice choice_;
  win32::AspiLayer aspi_;
  // Guards lastTick_ and tickHigh_, which must change together.
  std::mutex tickMutex_;
  DWORD lastTick_ = 0;
  uint64_t tickHigh_ = 0;
};

}  // namespace

// The platform keeps a reference to ui, which must outlive it, but its own copy of the options.
std::unique_ptr<WindowsPlatform> MakeWin32Platform(Ui& ui, const Win32Options& options) {
  return std::make_unique<Win32Platform>(ui, options);
}

}  // namespace llf
