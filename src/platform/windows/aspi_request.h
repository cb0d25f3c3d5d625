#pragma once
// What a Windows machine's ASPI layer is handed: the request block byte-faithful
// (aspi_block.h), and beside it what its 32-bit pointer fields cannot hold. The layer keeps its
// share of the request until it has completed it, so a request the sender stopped waiting for
// stays valid (block, buffer, event) until then.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace llf {

// A loaded module (the ASPI layer). 0 means none.
using ModuleHandle = std::uintptr_t;

struct AspiRequest {
  std::array<uint8_t, 80> block{};  // execute-command block, or host adapter inquiry (60)
  std::vector<uint8_t> data;        // the buffer the block's pointer field names
  // Completion by post routine: called on a thread of the layer once the status is set.
  std::function<void(AspiRequest&)> post;
  // Completion by event: the layer signals it once the status is set.
  uintptr_t event = 0;
  // Whatever else must live as long as the request (e.g. the event's owner).
  std::shared_ptr<void> keepAlive;
};

}  // namespace llf
