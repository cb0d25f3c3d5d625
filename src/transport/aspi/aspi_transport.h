#pragma once
// The ASPI transport (Windows ME): every command as an execute-command request to the host
// adapter and target of the current device, completed by post routine on a thread of the
// ASPI layer (the sender polls) or by an event (the sender waits). Every command gives 0 on
// success and 1 on failure.
//
// Each request has its own completion state, kept with the request itself: a request whose
// wait ran out stays in the layer's keeping (block, buffer, event) until the layer completes
// it, and its late completion touches neither the caller's buffer nor a later request.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/scsi_command.h"
#include "transport/transport.h"

namespace llf {

// Bounds on the waits that have none of their own: a layer that never completes a request
// must not hold the program forever. Generous beside what a controller needs; the preformat's
// bound is the pass-through request's time limit.
inline constexpr std::chrono::milliseconds kAspiCommandBound{30'000};
inline constexpr std::chrono::milliseconds kAspiFieldsBound{60'000};

class AspiTransport final : public Transport {
 public:
  [[nodiscard]] int Mode() const override { return kModeAspi; }
  AspiTransport* AsAspi() override { return this; }

  // Discovery: INQUIRY (6-byte form) to an adapter and target; 0 and the 44 bytes when the
  // request completed with SS_COMP.
  [[nodiscard]] int Inquiry(Context& ctx, uint8_t ha, uint8_t target, std::span<uint8_t, 44> reply);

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

  [[nodiscard]] int WritePass(Context& ctx, std::span<const uint8_t, 512> block);
  [[nodiscard]] int AreaRefresh(Context& ctx);

 private:
  // The volume set-up in this transport's own numbers.
  [[nodiscard]] int BuildVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                                 VolumeWriter& writer);
  [[nodiscard]] bool Announce(Context& ctx, std::span<const uint8_t, 512> block);
};

}  // namespace llf
