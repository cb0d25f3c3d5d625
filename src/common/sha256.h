#pragma once
// SHA-256, whole or as a stream: the emulator keeps its secrets' digests with it, and the
// format compares what it wrote with what the drive gives back by it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace llf {

using Sha256Digest = std::array<uint8_t, 32>;

// The hash as a stream: a caller can keep a state and go on from it (HMAC's keyed states).
class Sha256Stream {
 public:
  void Update(std::span<const uint8_t> data);
  Sha256Digest Finish();

 private:
  void Compress();

  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> block_{};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

Sha256Digest Sha256(std::span<const uint8_t> data);

}  // namespace llf
