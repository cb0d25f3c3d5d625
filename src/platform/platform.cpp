#include "platform/platform.h"

#include <iostream>

namespace llf {

// A system without an ASPI layer or events: nothing loads, nothing is sent.
uint32_t Platform::GetASPI32SupportInfo(ModuleHandle) { return 0; }
uint32_t Platform::SendASPI32Command(ModuleHandle, std::shared_ptr<AspiRequest>) {
  return 0xE0;  // invalid request
}
uintptr_t Platform::CreateEventObject(bool, bool) { return 0; }
void Platform::ResetEventObject(uintptr_t) {}
bool Platform::WaitEventObject(uintptr_t, uint32_t) { return false; }
void Platform::CloseEventObject(uintptr_t) {}

void Platform::StdOut(const std::string& text) { std::cout << text << std::flush; }

}  // namespace llf
