#pragma once
// The SCSI pass-through transport on a volume handle (the NT family): the NT_* commands of
// pass_through.h behind the Transport interface.
#include "transport/transport.h"

namespace llf {

class PassThroughTransport final : public Transport {
 public:
  [[nodiscard]] int Mode() const override { return kModePassThrough; }
  [[nodiscard]] std::optional<InfoBlock> ReadInfo(
      Context& ctx, std::optional<std::string_view> selector) override;
  [[nodiscard]] CommandResult TransferSectors(Context& ctx, SectorAddress at, uint32_t lba,
                                              uint32_t count, uint8_t* buffer,
                                              Direction direction) override;
  [[nodiscard]] CommandResult ReadPage(Context& ctx, char letter, uint8_t chip, uint16_t block,
                                       uint16_t page, uint8_t mode, bool orderFlag,
                                       std::span<uint8_t> buf528) override;
  [[nodiscard]] CommandResult WritePage(Context& ctx, char letter, uint8_t chip, uint16_t block,
                                        uint16_t page, uint8_t mode, bool orderFlag,
                                        std::span<uint8_t> buf528) override;
  [[nodiscard]] CommandResult WriteInfo(Context& ctx, char letter,
                                        std::span<uint8_t> buf512) override;
  [[nodiscard]] CommandResult ReadFlashId(Context& ctx, char letter,
                                          std::span<uint8_t> buf512) override;
  [[nodiscard]] CommandResult WriteInfoFields(Context& ctx, char letter, uint16_t a, uint16_t f,
                                              std::span<uint8_t> buf512) override;
  [[nodiscard]] uint32_t WaitCapacity(Context& ctx, SectorAddress at) override;
  [[nodiscard]] LastLbaReply ReadLastLba(Context& ctx, const DeviceEntry& entry) override;
  [[nodiscard]] SectorAddress PrimaryAddress(const Context& ctx,
                                             const DeviceEntry& entry) const override;
  [[nodiscard]] SectorAddress SecondaryAddress(const DeviceEntry& entry) const override;
  [[nodiscard]] CommandResult StartStop(Context& ctx) override;
  [[nodiscard]] CommandResult SynchronizeCache(Context& ctx, SectorAddress at) override;
  [[nodiscard]] PollReply PollStatus(Context& ctx) override;
  [[nodiscard]] PollReply PollWait(Context& ctx) override;
  [[nodiscard]] CommandResult PreformatPhase(Context& ctx,
                                             const PreformatRequest& request) override;
  [[nodiscard]] CommandResult SetUpVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                                           VolumeWriter& writer) override;
  [[nodiscard]] bool WaitsForBackgroundPreformat() const override { return true; }
};

}  // namespace llf
