#include "platform/platform.h"

#include <exception>
#include <iostream>
#include <random>
#include <system_error>

namespace llf {

// A system without the Windows-shaped calls: nothing loads, no volume opens, no control call
// succeeds.
ModuleHandle Platform::LoadModule(std::string_view) { return 0; }
bool Platform::HasExport(ModuleHandle, std::string_view) { return false; }
void Platform::FreeModule(ModuleHandle) {}
Handle Platform::OpenVolume(const std::string&, uint32_t, uint32_t, uint32_t, uint32_t) {
  return kInvalidHandle;
}
void Platform::CloseVolume(Handle) {}
ControlResult Platform::DeviceControl(Handle, uint32_t, std::span<uint8_t>, uint32_t, uint32_t,
                                      std::span<uint8_t>) {
  return {false, sys::kErrorInvalidFunction, 0};
}

// A system without an ASPI layer or events: nothing loads, nothing is sent.
uint32_t Platform::GetASPI32SupportInfo(ModuleHandle) { return 0; }
uint32_t Platform::SendASPI32Command(ModuleHandle, std::shared_ptr<AspiRequest>) {
  return 0xE0;  // invalid request
}
uintptr_t Platform::CreateEventObject(bool, bool) { return 0; }
void Platform::ResetEventObject(uintptr_t) {}
bool Platform::WaitEventObject(uintptr_t, uint32_t) { return false; }
void Platform::CloseEventObject(uintptr_t) {}

std::optional<std::thread> Platform::StartThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

uint64_t Platform::UnguessableValue() {
  try {
    std::random_device source;
    return (uint64_t{source()} << 32) ^ source();
  } catch (const std::exception&) {
    // No random source: the clock still makes each run's value its own.
    return static_cast<uint64_t>(TimeSeconds()) * 0x9E3779B97F4A7C15ull ^ TickCountMs();
  }
}

void Platform::StdOut(const std::string& text) { std::cout << text << std::flush; }

ClaimOutcome Platform::ClaimDrive(const DriveToClaim& /*drive*/) {
  ClaimOutcome outcome;
  outcome.claim = std::make_unique<DriveClaim>();
  return outcome;
}

}  // namespace llf
