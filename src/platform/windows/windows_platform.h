#pragma once
// The Windows layer: a platform whose drives are volumes reached by letter, with CreateFile,
// DeviceIoControl and the MountedDevices registry values. Both the real win32 platform and the
// emulated Windows machine sit on it. It answers the core's neutral drive calls in Windows
// terms, byte-exact: the pass-through blocks, the CreateFile flags of each purpose and the
// control codes are made here, from the Windows-shaped calls its subclasses implement.
//
// The Windows-shaped calls are public so that tests of a machine can call them, but the core
// never sees this header.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace llf {

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exeName;
};

class WindowsPlatform : public Platform {
 public:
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
  uint32_t VersionWord() const override = 0;
  ModuleHandle LoadModule(std::string_view name) override = 0;
  bool HasExport(ModuleHandle module, std::string_view name) override = 0;
  void FreeModule(ModuleHandle module) override = 0;

  // --- ASPI layer entry points and events; a machine without the layer keeps these.
  uint32_t GetASPI32SupportInfo(ModuleHandle module) override;
  uint32_t SendASPI32Command(ModuleHandle module, std::shared_ptr<AspiRequest> request) override;
  uintptr_t CreateEventObject(bool manualReset, bool initialState) override;
  void ResetEventObject(uintptr_t event) override;
  bool WaitEventObject(uintptr_t event, uint32_t timeoutMs) override;
  void CloseEventObject(uintptr_t event) override;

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
  // CreateFile of a device name such as "\\.\E:" (see Platform).
  Handle OpenVolume(const std::string& deviceName, uint32_t access, uint32_t share,
                    uint32_t disposition, uint32_t flagsAndAttributes) override = 0;
  void CloseVolume(Handle handle) override = 0;
  // The system error of the last OpenVolume that failed (GetLastError after CreateFile); 0
  // when the machine cannot tell. Commands run on one thread at a time, so "last" is theirs.
  virtual uint32_t LastOpenVolumeError() { return 0; }
  ControlResult DeviceControl(Handle handle, uint32_t code, std::span<uint8_t> block,
                              uint32_t inLength, uint32_t outLength,
                              std::span<uint8_t> direct) override = 0;

  // --- processes (Toolhelp and TerminateProcess)
  // Every "Rundll32.exe" (its name in any case), 10 ms after each.
  void EndVolumeHelpers() override;
  virtual std::vector<ProcessEntry> ListProcesses() = 0;
  virtual bool TerminateProcess(uint32_t pid) = 0;

 private:
  ScsiOutcome SendStaged(Handle handle, const ScsiCommand& command, std::span<uint8_t> data);
  ScsiOutcome SendInPlace(Handle handle, const ScsiCommand& command, std::span<uint8_t> data,
                          uint32_t inLength);
  Handle OpenForSectorAccess(const std::string& deviceName);
};

}  // namespace llf
