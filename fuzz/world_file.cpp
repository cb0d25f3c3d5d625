// The world file parser on any text: a world, or one error line that is safe to print (no
// control byte from the file may reach the terminal), never a crash or a hang.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "emu/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  llf::emu::WorldConfig world;
  std::string error;
  const bool ok = llf::emu::ParseWorld(text, "/nonexistent", "w.json", world, error);
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (!ok && (error.empty() || std::any_of(error.begin(), error.end(), control))) std::abort();
  return 0;
}
