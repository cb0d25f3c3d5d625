#pragma once
// The sector read/write operation the volume builder writes through. In the program it is the
// dispatch layer's transferSectors over the current transport; a file-backed image and test
// recorders implement it too.
#include <cstdint>

#include "transport/direction.h"

namespace llf {

class SectorTransfer {
 public:
  virtual ~SectorTransfer() = default;
  // device: drive letter (pass-through), host adapter (ASPI) or driver unit (driver);
  // unit: the driver's logical unit. Returns 0 on success, the transport's code otherwise.
  virtual int Transfer(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count,
                       uint8_t* buffer, Direction direction) = 0;
};

}  // namespace llf
