#pragma once
// Where a new volume's serial number comes from: the clock's seconds seed the C run-time
// generator, and its draws give the serial's bytes (the volume builder's rule). In the
// program these are the platform's; tests give their own.
#include <cstdint>

namespace llf {

class SerialSource {
 public:
  virtual ~SerialSource() = default;
  virtual int64_t TimeSeconds() = 0;
  virtual void SeedRandom(uint32_t seed) = 0;
  // The generator's next value after the seed, 0..32767.
  virtual int Random() = 0;
};

}  // namespace llf
