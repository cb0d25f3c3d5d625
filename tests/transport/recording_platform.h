#pragma once
// A Windows machine that records every volume open/close and device control call the Windows
// layer makes for the transport's drive calls, and answers pass-through requests from a
// script, the way a drive behind the system's pass-through call would: status byte and
// fixed-format sense written back into the block, reply data into the data area (buffered
// form) or the caller's buffer (direct form).
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/windows/pass_through_block.h"
#include "support/fake_platform.h"

namespace llf::test {

struct OpenCall {
  std::string name;
  uint32_t access, share, disposition, flags;
};

struct ControlCall {
  Handle handle;
  uint32_t code;
  std::vector<uint8_t> block;  // as handed over, before the reply
  uint32_t inLength, outLength;
  std::vector<uint8_t> direct;  // the caller's buffer as handed over (direct form)

  bool IsPassThrough() const {
    return code == sys::kIoctlScsiPassThrough || code == sys::kIoctlScsiPassThroughDirect;
  }
  uint8_t CdbLength() const { return block[ptb::kCdbLength]; }
  std::vector<uint8_t> Cdb() const {
    return {block.begin() + ptb::kCdb, block.begin() + ptb::kCdb + 16};
  }
  uint8_t Op() const { return block[ptb::kCdb]; }
  uint32_t DataLength() const { return Le32(block, ptb::kDataTransferLength); }
};

// What the scripted drive answers to one pass-through request.
struct DriveReply {
  bool carried = true;
  uint32_t error = 0;
  uint8_t status = 0;
  uint8_t senseKey = 0;
  std::vector<uint8_t> data;  // reply bytes of an in-command
};

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    char part[4];
    std::snprintf(part, sizeof part, "%s%02x", out.empty() ? "" : " ", b);
    out += part;
  }
  return out;
}

class RecordingPlatform : public FakePlatform {
 public:
  // Letters not listed are removable.
  std::map<char, uint32_t> driveTypes;
  // The next failOpens opens fail, and so does every open this predicate picks.
  int failOpens = 0;
  std::function<bool(const OpenCall&)> openFails = [](const OpenCall&) { return false; };
  // What LastOpenVolumeError reports.
  uint32_t openError = 0;
  // Volume-control codes that fail (kept failing on every attempt).
  std::vector<uint32_t> failingControls;
  std::function<DriveReply(const ControlCall&)> drive = [](const ControlCall&) {
    return DriveReply{};
  };

  std::vector<std::string> driveTypeQueries;
  std::vector<OpenCall> opens;
  std::vector<Handle> closes;
  std::vector<ControlCall> calls;

  uint32_t DriveType(const std::string& root) override {
    driveTypeQueries.push_back(root);
    auto it = driveTypes.find(root.empty() ? '\0' : root[0]);
    return it == driveTypes.end() ? sys::kDriveRemovable : it->second;
  }

  Handle OpenVolume(const std::string& name, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t flags) override {
    opens.push_back({name, access, share, disposition, flags});
    if (failOpens > 0) {
      --failOpens;
      return kInvalidHandle;
    }
    if (openFails(opens.back())) return kInvalidHandle;
    return nextHandle_++;
  }

  void CloseVolume(Handle handle) override { closes.push_back(handle); }
  uint32_t LastOpenVolumeError() override { return openError; }

  ControlResult DeviceControl(Handle handle, uint32_t code, std::span<uint8_t> block,
                              uint32_t inLength, uint32_t outLength,
                              std::span<uint8_t> direct) override {
    calls.push_back({handle,
                     code,
                     {block.begin(), block.end()},
                     inLength,
                     outLength,
                     {direct.begin(), direct.end()}});
    const ControlCall& call = calls.back();
    if (!call.IsPassThrough()) {
      const bool fails =
          std::find(failingControls.begin(), failingControls.end(), code) != failingControls.end();
      return {!fails, fails ? sys::kErrorAccessDenied : 0u, 0};
    }
    const DriveReply reply = drive(call);
    if (!reply.carried) return {false, reply.error, 0};
    block[ptb::kScsiStatus] = reply.status;
    if (reply.status == 2) {
      block[ptb::kSenseOffset] = 0x70;
      block[ptb::kSenseOffset + 2] = reply.senseKey;
    }
    if (call.block[ptb::kDataIn] != ptb::kDataInDir) return {true, 0, 0};
    std::span<uint8_t> target = code == sys::kIoctlScsiPassThroughDirect
                                    ? direct
                                    : block.subspan(std::min(block.size(), ptb::kDataOffset));
    const size_t n = std::min({reply.data.size(), target.size(), size_t{call.DataLength()}});
    std::copy_n(reply.data.begin(), n, target.begin());
    return {true, 0, 0};
  }

  // Pass-through calls only, in order.
  std::vector<ControlCall> ScsiCalls() const {
    std::vector<ControlCall> out;
    for (const ControlCall& c : calls) {
      if (c.IsPassThrough()) out.push_back(c);
    }
    return out;
  }

 private:
  Handle nextHandle_ = 100;
};

}  // namespace llf::test
