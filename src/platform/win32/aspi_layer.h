#pragma once
// The system's ASPI layer (a loaded module with GetASPI32SupportInfo and SendASPI32Command)
// carrying the request blocks the Windows layer builds in the 32-bit layout (aspi_block.h);
// the system's layer gets the same fields in its own block, whose buffer, post routine and
// event fields hold real pointers (wider in a 64-bit build). What the layer writes back
// (status, adapter and target status, sense, the adapter inquiry's fields) returns to the
// request's block before its post routine runs, or before the wait on its event returns. A
// request stays valid until the layer has completed it, however long that takes.
#include "platform/win32/windows_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/windows/aspi_request.h"

namespace llf::win32 {

class AspiLayer {
 public:
  AspiLayer();
  ~AspiLayer();
  AspiLayer(const AspiLayer&) = delete;
  AspiLayer& operator=(const AspiLayer&) = delete;

  // GetASPI32SupportInfo of the module; 0 when it has no such entry point.
  static uint32_t SupportInfo(HMODULE module);
  // SendASPI32Command of the module with the request's block; its return value (the
  // request's status), or 0xE0 (invalid request) when the module has no such entry point or
  // the block is not one the layer knows.
  uint32_t Send(HMODULE module, const std::shared_ptr<AspiRequest>& request);
  // Every request completed by event that the layer has signalled hands its results to the
  // core's block and is let go (after a wait on its event, and before each new request, so
  // one whose wait ran out is let go once the layer is done with it).
  void CollectSignalled();
  // Requests the layer has taken and not completed yet.
  size_t Pending() const;

  struct Registry;

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace llf::win32
