#pragma once
// The SCSI pass-through transport on a volume handle (the NT family): the NT_* commands of
// pass_through.h behind the Transport interface.
#include "transport/transport.h"

namespace llf {

class PassThroughTransport final : public Transport {
 public:
  int Mode() const override { return kModePassThrough; }
  std::optional<InfoBlock> ReadInfo(Context& ctx,
                                    std::optional<std::string_view> selector) override;
  int TransferSectors(Context& ctx, SectorAddress at, uint32_t lba, uint32_t count,
                      uint8_t* buffer, Direction direction) override;
  int ReadPage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
               uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) override;
  int WritePage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
                uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) override;
  int WriteInfo(Context& ctx, char letter, std::span<uint8_t> buf512) override;
  int ReadFlashId(Context& ctx, char letter, std::span<uint8_t> buf512) override;
  int WriteInfoFields(Context& ctx, char letter, uint16_t a, uint16_t f,
                      std::span<uint8_t> buf512) override;
  uint32_t WaitCapacity(Context& ctx, SectorAddress at) override;
  int ReadLastLba(Context& ctx, const DeviceEntry& entry, uint32_t& lastLba) override;
  SectorAddress PrimaryAddress(const Context& ctx, const DeviceEntry& entry) const override;
  SectorAddress SecondaryAddress(const DeviceEntry& entry) const override;
  int StartStop(Context& ctx) override;
  int SynchronizeCache(Context& ctx, SectorAddress at) override;
  PollReply PollStatus(Context& ctx) override;
  PollReply PollWait(Context& ctx) override;
  int PreformatPhase(Context& ctx, const PreformatCall& call) override;
  int SetUpVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                   VolumeWriter& writer) override;
  bool WaitsForBackgroundPreformat() const override { return true; }
};

}  // namespace llf
