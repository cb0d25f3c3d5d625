#pragma once
// A sector transfer that records every call (and, when asked, the written bytes) and can
// fail chosen calls: the write sequence of a build is asserted from it.
#include <cstdint>
#include <functional>
#include <vector>

#include "transport/sector_transfer.h"

namespace llf::test {

struct TransferCall {
  uint32_t device, unit, lba, count;
  Direction direction;
  std::vector<uint8_t> data;  // empty unless keepData
  bool operator==(const TransferCall& o) const = default;
};

class RecordingTransfer : public SectorTransfer {
 public:
  explicit RecordingTransfer(bool keepData = true) : keepData_(keepData) {}
  int Transfer(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count, uint8_t* buffer,
               Direction direction) override {
    TransferCall c{device, unit, lba, count, direction, {}};
    if (keepData_ && direction == Direction::Out) c.data.assign(buffer, buffer + count * 512ull);
    calls.push_back(std::move(c));
    return failOn ? failOn(calls.back(), calls.size() - 1) : 0;
  }
  // (call, index) -> result; 0 lets it succeed.
  std::function<int(const TransferCall&, size_t)> failOn;
  std::vector<TransferCall> calls;

 private:
  bool keepData_;
};

}  // namespace llf::test
