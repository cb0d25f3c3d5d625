#pragma once
// Where the volume builder writes its sectors. In the program it is the dispatch layer's
// sector transfers over the current transport; a disk image file and test recorders stand in
// for it elsewhere.
#include <cstdint>

namespace llf {

class SectorWriter {
 public:
  virtual ~SectorWriter() = default;
  // Writes count 512-byte sectors from `data` at lba. device: drive letter (pass-through),
  // host adapter (ASPI) or driver unit (driver); unit: the driver's logical unit. Returns 0
  // on success, the transport's code otherwise.
  virtual int WriteSectors(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count,
                           const uint8_t* data) = 0;
};

}  // namespace llf
