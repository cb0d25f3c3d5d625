#pragma once
// A platform that hands every call to another one. Derive from it to change a few calls of a
// platform and keep the rest: a test that makes one call of a machine fail, a decorator that
// records what passes through it.
//
// Requires: the target is not null and outlives the wrapper.
// Guarantees: each member, including those Platform gives a default for (the transport
// offered, the adapter and driver paths, EndVolumeHelpers, VolumesRewritten, RestartSettle,
// ClaimDrive, PassedOverDrives, NativeAddressOf, SleepPolling, StartThread, UnguessableValue,
// StdOut), calls the target's
// same member with the same arguments and returns its result as it is; ui() is the target's
// interface. The wrapper keeps no state and takes no lock, so it is as thread-safe as its
// target. Calls the target makes to itself stay in the target: its SleepPolling sleeps with
// its own Sleep, so a wrapper that overrides Sleep overrides SleepPolling too if it is to see
// the polls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace llf {

class PlatformWrapper : public Platform {
 public:
  // A pointer, not a reference, so that a wrapper can be assigned and copied like its fields.
  explicit PlatformWrapper(Platform* target) : target_(target) {}

  Platform* target() const { return target_; }

  // --- system
  TransportOffer OfferedTransport(ProbeForm form) override {
    return target_->OfferedTransport(form);
  }
  std::string SystemDescription() const override { return target_->SystemDescription(); }
  AdapterAccess* Adapters() override { return target_->Adapters(); }
  UnitAccess* Units() override { return target_->Units(); }

  // --- drive access
  uint32_t DriveLetters() override { return target_->DriveLetters(); }
  bool CanTellDevices() override { return target_->CanTellDevices(); }
  bool IsRemovableDevice(char letter) override { return target_->IsRemovableDevice(letter); }
  bool IsRemovableDrive(char letter) override { return target_->IsRemovableDrive(letter); }
  Handle OpenDrive(char letter, OpenPurpose purpose) override {
    return target_->OpenDrive(letter, purpose);
  }
  OsError LastOpenError() override { return target_->LastOpenError(); }
  void CloseDrive(Handle handle) override { target_->CloseDrive(handle); }
  ScsiOutcome Execute(Handle handle, const ScsiCommand& command, std::span<uint8_t> data,
                      DataPath path) override {
    return target_->Execute(handle, command, data, path);
  }
  OsError Control(Handle handle, VolumeControl control) override {
    return target_->Control(handle, control);
  }

  // --- volumes
  void VolumesRewritten(char letter) override { target_->VolumesRewritten(letter); }
  std::chrono::milliseconds RestartSettle() const override { return target_->RestartSettle(); }
  ClaimOutcome ClaimDrive(const DriveToClaim& drive) override { return target_->ClaimDrive(drive); }
  std::vector<PassedOverDrive> PassedOverDrives() override { return target_->PassedOverDrives(); }
  NativeDriveAddress NativeAddressOf(char letter) override {
    return target_->NativeAddressOf(letter);
  }

  // --- time
  void Sleep(std::chrono::milliseconds duration) override { target_->Sleep(duration); }
  void SleepPolling(std::chrono::milliseconds step) override { target_->SleepPolling(step); }
  std::chrono::milliseconds MonotonicTime() override { return target_->MonotonicTime(); }
  int64_t TimeSeconds() override { return target_->TimeSeconds(); }

  // --- threads
  std::optional<std::thread> StartThread(std::function<void()> body) override {
    return target_->StartThread(std::move(body));
  }

  // --- pseudo-random generator and the unguessable value
  void SeedRandom(uint32_t seed) override { target_->SeedRandom(seed); }
  int Random() override { return target_->Random(); }
  uint64_t UnguessableValue() override { return target_->UnguessableValue(); }

  // --- processes
  void EndVolumeHelpers() override { target_->EndVolumeHelpers(); }

  // --- output channels
  Ui& ui() override { return target_->ui(); }
  void StdErr(const std::string& text) override { target_->StdErr(text); }
  void StdOut(const std::string& text) override { target_->StdOut(text); }
  void DebugOutput(const std::string& text) override { target_->DebugOutput(text); }
  void TraceOut(const std::string& text) override { target_->TraceOut(text); }

 private:
  Platform* target_;
};

}  // namespace llf
