#pragma once
// What the volume builder writes through and draws on, for its tests: a sector writer that
// records every call (and, when asked, the written bytes) and can fail chosen calls, a log
// that keeps its lines, and (from the shared helpers) a serial source with a settable clock.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/diagnostic_log.h"
#include "common/sector_writer.h"
#include "support/fake_serials.h"

namespace llf::test {

struct WriteCall {
  uint32_t device, unit, lba, count;
  std::vector<uint8_t> data;  // empty unless keepData
  bool operator==(const WriteCall& o) const = default;
};

class RecordingWriter : public SectorWriter {
 public:
  explicit RecordingWriter(bool keepData = true) : keepData_(keepData) {}
  int WriteSectors(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count,
                   const uint8_t* data) override {
    WriteCall c{device, unit, lba, count, {}};
    if (keepData_) c.data.assign(data, data + count * 512ull);
    calls.push_back(std::move(c));
    return failOn ? failOn(calls.back(), calls.size() - 1) : 0;
  }
  // (call, index) -> result; 0 lets it succeed.
  std::function<int(const WriteCall&, size_t)> failOn;
  std::vector<WriteCall> calls;

 private:
  bool keepData_;
};

class RecordingLog : public DiagnosticLog {
 public:
  void Diagnostic(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

}  // namespace llf::test
