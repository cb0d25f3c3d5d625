#include "platform/win32/win32_platform.h"

#include "platform/win32/windows_api.h"
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/win32/native_pass_through.h"
#include "platform/win32/std_streams.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace llf {
namespace {

constexpr const char* kMountedDevicesKey = "SYSTEM\\MountedDevices";

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

class Win32Platform : public Platform {
 public:
  Win32Platform(Ui& ui, const Win32Options& options) : ui_(ui), options_(options) {}

  SystemFamily Family() const override { return SystemFamily::Windows; }

  uint32_t VersionWord() const override {
    const DWORD version = GetVersion();
    Note("GetVersion: " + Hex(version));
    return version;
  }

  ModuleHandle LoadModule(std::string_view name) override {
    const std::string n(name);
    HMODULE module = LoadLibraryA(n.c_str());
    Note("LoadLibrary " + n + ": " + (module != nullptr ? "loaded" : "error " + std::to_string(GetLastError())));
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

  uint32_t LogicalDriveMask() override {
    const DWORD mask = GetLogicalDrives();
    Note("GetLogicalDrives: " + Hex(mask));
    return mask;
  }

  bool MountedDevicesReadable() override {
    win32::UniqueKey key;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, KEY_READ, key.out());
    Note(std::string("RegOpenKeyEx MountedDevices: ") + (rc == ERROR_SUCCESS ? "open" : "error " + std::to_string(rc)));
    return rc == ERROR_SUCCESS;
  }

  std::optional<std::vector<uint8_t>> MountedDevice(const std::string& valueName,
                                                    size_t maxBytes) override {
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
    if (rc != ERROR_SUCCESS) {
      Note("RegQueryValueEx " + valueName + ": error " + std::to_string(rc));
      return std::nullopt;
    }
    value.resize(size);
    Note("RegQueryValueEx " + valueName + ": " + std::to_string(size) + " bytes");
    return value;
  }

  uint32_t DriveType(const std::string& root) override {
    const UINT type = GetDriveTypeA(root.c_str());
    Note("GetDriveType " + root + ": " + std::to_string(type));
    return type;
  }

  Handle OpenVolume(const std::string& deviceName, uint32_t access, uint32_t share,
                    uint32_t disposition, uint32_t flagsAndAttributes) override {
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
    if (code == sys::kIoctlScsiPassThrough || code == sys::kIoctlScsiPassThroughDirect) {
      result = win32::CarryPassThrough(h, code, block, inLength, outLength, direct);
    } else if (inLength > block.size() || outLength > block.size()) {
      result = ControlResult{false, ERROR_INVALID_PARAMETER, 0};
    } else {
      DWORD returned = 0;
      void* buffer = block.empty() ? nullptr : block.data();
      result.ok = ::DeviceIoControl(h, code, inLength != 0 ? buffer : nullptr, inLength,
                                    outLength != 0 ? buffer : nullptr, outLength, &returned,
                                    nullptr) != 0;
      if (!result.ok) result.error = GetLastError();
      result.bytesReturned = returned;
    }
    if (!result.ok) {
      Note("DeviceIoControl " + Hex(code) + ": error " + std::to_string(result.error));
    }
    return result;
  }

  void Sleep(uint32_t ms) override { ::Sleep(ms); }

  // GetTickCount wraps after 49.7 days; the interface's milliseconds do not.
  uint64_t TickCountMs() override {
    std::lock_guard lock(tickMutex_);
    const DWORD now = GetTickCount();
    if (now < lastTick_) tickHigh_ += uint64_t{1} << 32;
    lastTick_ = now;
    return tickHigh_ + now;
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
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      list.push_back(ProcessEntry{entry.th32ProcessID, win32::Narrow(entry.szExeFile)});
    }
    return list;
  }

  bool TerminateProcess(uint32_t pid) override {
    win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    const bool ok = process && ::TerminateProcess(process.get(), 0) != 0;
    Note("TerminateProcess " + std::to_string(pid) + ": " + (ok ? "ended" : "error " + std::to_string(GetLastError())));
    return ok;
  }

  Ui& ui() override { return ui_; }

  void StdErr(const std::string& text) override { win32::WriteStdErr(text); }
  void StdOut(const std::string& text) override { win32::WriteStdOut(text); }

  void DebugOutput(const std::string& text) override {
    OutputDebugStringW(win32::Widen(text).c_str());
    if (options_.trace) win32::WriteStdErr(text + (text.ends_with('\n') ? "" : "\n"));
  }

  void TraceOut(const std::string& text) override {
    if (!options_.trace) return;
    win32::WriteStdErr(text + (text.ends_with('\n') ? "" : "\n"));
  }

 private:
  // The platform's own calls, for tracing only.
  void Note(const std::string& line) const {
    if (options_.trace) win32::WriteStdErr("win32: " + line + "\n");
  }

  Ui& ui_;
  Win32Options options_;
  std::mutex tickMutex_;
  DWORD lastTick_ = 0;
  uint64_t tickHigh_ = 0;
};

}  // namespace

std::unique_ptr<Platform> MakeWin32Platform(Ui& ui, const Win32Options& options) {
  return std::make_unique<Win32Platform>(ui, options);
}

}  // namespace llf
