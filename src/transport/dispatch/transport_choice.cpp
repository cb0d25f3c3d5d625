// The one place where a transport mode becomes a transport.
#include <memory>

#include "transport/aspi/aspi_transport.h"
#include "transport/driver/driver_transport.h"
#include "transport/pass_through/pass_through_transport.h"
#include "transport/transport.h"
#include "transport/volume_steps.h"

namespace llf {
namespace {

// No transport on this system (or its ASPI layer could not be loaded): nothing is sent and
// every command fails with 1; WRITE_INFO with fields cannot be carried at all.
class NoTransport final : public Transport {
 public:
  explicit NoTransport(int mode) : mode_(mode) {}
  int Mode() const override { return mode_; }
  std::optional<InfoBlock> ReadInfo(Context&, std::optional<std::string_view>) override {
    return std::nullopt;
  }
  CommandResult TransferSectors(Context&, SectorAddress, uint32_t, uint32_t, uint8_t*,
                                Direction) override {
    return CommandResult::FromCode(1);
  }
  CommandResult ReadPage(Context&, char, uint8_t, uint16_t, uint16_t, uint8_t, bool,
                         std::span<uint8_t>) override {
    return CommandResult::FromCode(1);
  }
  CommandResult WritePage(Context&, char, uint8_t, uint16_t, uint16_t, uint8_t, bool,
                          std::span<uint8_t>) override {
    return CommandResult::FromCode(1);
  }
  CommandResult WriteInfo(Context&, char, std::span<uint8_t>) override {
    return CommandResult::FromCode(1);
  }
  CommandResult ReadFlashId(Context&, char, std::span<uint8_t>) override {
    return CommandResult::FromCode(1);
  }
  CommandResult WriteInfoFields(Context&, char, uint16_t, uint16_t, std::span<uint8_t>) override {
    return CommandResult::NotCarriable();
  }
  uint32_t WaitCapacity(Context&, SectorAddress) override { return 0; }
  LastLbaReply ReadLastLba(Context&, const DeviceEntry&) override {
    return {CommandResult::NotCarriable()};
  }
  SectorAddress PrimaryAddress(const Context&, const DeviceEntry&) const override { return {}; }
  SectorAddress SecondaryAddress(const DeviceEntry&) const override { return {}; }
  CommandResult StartStop(Context&) override { return CommandResult::FromCode(1); }
  CommandResult SynchronizeCache(Context&, SectorAddress) override {
    return CommandResult::FromCode(1);
  }
  PollReply PollStatus(Context&) override { return {}; }
  PollReply PollWait(Context&) override { return {}; }
  CommandResult PreformatPhase(Context&, const PreformatRequest&) override {
    return CommandResult::FromCode(1);
  }
  CommandResult SetUpVolumes(Context&, const DeviceEntry&, Layout, VolumeWriter&) override {
    return CommandResult::NoVolumeBuilt();
  }

 private:
  int mode_;
};

std::unique_ptr<Transport> MakeTransport(int mode) {
  switch (mode) {
    case kModePassThrough:
      return std::make_unique<PassThroughTransport>();
    case kModeAspi:
      return std::make_unique<AspiTransport>();
    case kModeDriver:
      return std::make_unique<DriverTransport>();
    default:
      return std::make_unique<NoTransport>(mode);
  }
}

}  // namespace

Transport& CurrentTransport(Context& ctx) {
  if (!ctx.transportChoice.transport ||
      ctx.transportChoice.transport->Mode() != ctx.transportChoice.mode) {
    ctx.transportChoice.transport = MakeTransport(ctx.transportChoice.mode);
  }
  return *ctx.transportChoice.transport;
}

}  // namespace llf
