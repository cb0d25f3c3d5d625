#pragma once
// The private driver transport (Windows 95/98): the controller maker's own driver, opened
// once and driven unit by unit (an older driver only counts its units). The calls are
// synchronous; every command gives 0 when the driver carried it and 1 otherwise. The driver
// stays open while the transport lives.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/scsi_command.h"
#include "transport/transport.h"

namespace llf {

class DriverTransport final : public Transport {
 public:
  [[nodiscard]] int Mode() const override { return kModeDriver; }
  DriverTransport* AsDriver() override { return this; }

  // Discovery. Opens the driver if it is not open; false when the system has none that opens.
  [[nodiscard]] bool Open(Context& ctx);
  // The number of units: the newer count request (sets ctx.discovery.driverCdbMode), else the older
  // one (clears it). 0 when neither answers.
  [[nodiscard]] uint32_t CountUnits(Context& ctx);
  // INQUIRY to a unit, logical unit 0.
  [[nodiscard]] int Inquiry(Context& ctx, uint32_t unit, std::span<uint8_t, 44> reply);
  // READ_INFO without selector to a unit: its record, or nothing when the read failed.
  [[nodiscard]] std::optional<InfoBlock> ReadRecord(Context& ctx, uint32_t unit);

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

 private:
  // The volume set-up in this transport's own numbers.
  [[nodiscard]] int BuildVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                                 VolumeWriter& writer);
  // One command to a unit: the driver may write up to `outLength` bytes of `data` back.
  [[nodiscard]] int Command(Context& ctx, uint32_t unit, uint32_t lun, const ScsiCommand& cmd,
                            std::span<uint8_t> data, uint32_t outLength);
  [[nodiscard]] int WritePass(Context& ctx, std::span<const uint8_t, 512> block);
  [[nodiscard]] int AreaRefresh(Context& ctx);
  [[nodiscard]] std::optional<InfoBlock> ReadBlock(Context& ctx, uint32_t unit,
                                                   std::optional<std::string_view> selector);
  [[nodiscard]] PollReply Poll(Context& ctx, const ScsiCommand& cmd);

  std::unique_ptr<DriverUnits> units_;
};

}  // namespace llf
