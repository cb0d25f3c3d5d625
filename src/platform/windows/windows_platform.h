#pragma once
// The Windows layer: a platform whose drives are volumes reached by letter, with CreateFile,
// DeviceIoControl and the MountedDevices registry values. Both the real win32 platform and the
// emulated Windows machine sit on it. It answers the core's neutral drive calls in Windows
// terms, byte-exact: the pass-through blocks, the CreateFile flags of each purpose and the
// control codes are made here, from the Windows-shaped calls its subclasses implement.
//
// The Windows-shaped calls are public so that tests of a machine can call them, but the core
// never sees this header.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/aspi_request.h"
#include "platform/windows/system_codes.h"

namespace llf {

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exeName;
};

// Outcome of a device control call: the call's success flag and, when it failed, the error
// code read at once (GetLastError).
struct ControlResult {
  bool ok = false;
  uint32_t error = 0;
  uint32_t bytesReturned = 0;
};

// The adapter and driver paths are the machine's ASPI layer and the controller maker's
// private driver, reached with the calls below (aspi_adapters.cpp, driver_units.cpp).
class WindowsPlatform : public Platform, public AdapterAccess, public UnitAccess {
 public:
  // --- what the system offers, by its version word (system_offer.cpp)
  TransportOffer OfferedTransport(ProbeForm form) override;
  std::string SystemDescription() const override;
  AdapterAccess* Adapters() override { return this; }
  UnitAccess* Units() override { return this; }

  // --- the neutral drive calls, in Windows terms
  uint32_t DriveLetters() override;
  bool CanTellDevices() override;
  bool IsRemovableDevice(char letter) override;
  bool IsRemovableDrive(char letter) override;
  Handle OpenDrive(char letter, OpenPurpose purpose) override;
  OsError LastOpenError() override;
  void CloseDrive(Handle handle) override;
  ScsiOutcome Execute(Handle handle, const ScsiCommand& command, std::span<uint8_t> data,
                      DataPath path) override;
  OsError Control(Handle handle, VolumeControl control) override;

  // --- system: the GetVersion word and LoadLibrary/GetProcAddress
  // Packed version word (GetVersion form).
  virtual uint32_t VersionWord() const = 0;
  virtual ModuleHandle LoadModule(std::string_view name) = 0;
  virtual bool HasExport(ModuleHandle module, std::string_view name) = 0;
  virtual void FreeModule(ModuleHandle module) = 0;

  // --- ASPI layer entry points of a loaded module; a machine without the layer keeps these.
  // Support info: bits 0-7 the number of host adapters, bits 8-15 the status.
  // SendASPI32Command returns the request's status at once (0 pending: it completes later by
  // post routine or event).
  virtual uint32_t GetASPI32SupportInfo(ModuleHandle module);
  virtual uint32_t SendASPI32Command(ModuleHandle module, std::shared_ptr<AspiRequest> request);
  // --- events (manual or automatic reset). 0 means none.
  virtual uintptr_t CreateEventObject(bool manualReset, bool initialState);
  virtual void ResetEventObject(uintptr_t event);
  // True when the event was signalled within timeoutMs.
  virtual bool WaitEventObject(uintptr_t event, uint32_t timeoutMs);
  virtual void CloseEventObject(uintptr_t event);

  // --- drives and volumes
  // Bit mask of existing drive letters, bit 0 = A (GetLogicalDrives).
  virtual uint32_t LogicalDriveMask() = 0;
  // The MountedDevices key: false when it cannot be opened.
  virtual bool MountedDevicesReadable() = 0;
  // Raw value bytes (UTF-16LE device path) of a value such as "\DosDevices\E:", at most
  // maxBytes; nullopt when the value cannot be read.
  virtual std::optional<std::vector<uint8_t>> MountedDevice(const std::string& valueName,
                                                            size_t maxBytes) = 0;
  // GetDriveType of a root such as "E:\"; sys::kDriveRemovable etc.
  virtual uint32_t DriveType(const std::string& root) = 0;
  // CreateFile of a device name such as "\\.\E:" (the private driver's too).
  virtual Handle OpenVolume(const std::string& deviceName, uint32_t access, uint32_t share,
                            uint32_t disposition, uint32_t flagsAndAttributes) = 0;
  virtual void CloseVolume(Handle handle) = 0;
  // The system error of the last OpenVolume that failed (GetLastError after CreateFile); 0
  // when the machine cannot tell. Commands run on one thread at a time, so "last" is theirs.
  virtual uint32_t LastOpenVolumeError() { return 0; }
  // DeviceIoControl. `block` is the in/out buffer (may be empty); inLength/outLength are the
  // lengths given to the call. `direct` is the caller's data buffer that the DataBuffer field
  // of a direct pass-through block refers to; for the private driver's codes (0x41, 0x42) it
  // is the call's output buffer, `block` the input packet (empty for every other call).
  virtual ControlResult DeviceControl(Handle handle, uint32_t code, std::span<uint8_t> block,
                                      uint32_t inLength, uint32_t outLength,
                                      std::span<uint8_t> direct) = 0;

  // --- processes (Toolhelp and TerminateProcess)
  // Every "Rundll32.exe" (its name in any case), 10 ms after each.
  void EndVolumeHelpers() override;
  virtual std::vector<ProcessEntry> ListProcesses() = 0;
  virtual bool TerminateProcess(uint32_t pid) = 0;

 private:
  // --- the adapter path on the ASPI layer (aspi_adapters.cpp)
  uint32_t AdapterCount() override;
  std::shared_ptr<AdapterRequest> Submit(AdapterAddress to, const ScsiCommand& command,
                                         Direction told, Completion completion,
                                         std::span<const uint8_t> dataOut) override;
  bool AdapterInquiry(uint8_t adapter) override;
  // Loads the ASPI module for a probe of `form`, unless that form already found both entry
  // points.
  TransportOffer ProbeAspiLayer(ProbeForm form);
  // --- the driver path (driver_units.cpp)
  std::unique_ptr<DriverUnits> OpenDriver() override;

  // The ASPI module's entry points as each probe form found them. Requests go to the module
  // the device-probe form loaded; the start-up form keeps none.
  struct AspiEntries {
    ModuleHandle module = 0;
    bool supportInfo = false;
    bool sendCommand = false;
  };
  std::array<AspiEntries, 2> aspiEntries_{};

  ScsiOutcome SendStaged(Handle handle, const ScsiCommand& command, std::span<uint8_t> data);
  ScsiOutcome SendInPlace(Handle handle, const ScsiCommand& command, std::span<uint8_t> data,
                          uint32_t inLength);
  Handle OpenForSectorAccess(const std::string& deviceName);
};

}  // namespace llf
