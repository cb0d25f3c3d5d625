// The world file parser on any text: a world or an error, never a crash or a hang.
#include <cstdlib>
#include <string>

#include "emu/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  llf::emu::WorldConfig world;
  std::string error;
  const bool ok = llf::emu::ParseWorld(text, "/nonexistent", "w.json", world, error);
  if (!ok && error.empty()) std::abort();
  return 0;
}
