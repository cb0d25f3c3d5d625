#include "transport/dispatch/dispatch.h"

#include <chrono>

#include "transport/transport.h"

namespace llf {
namespace {

constexpr int kWriteInfoRetries = 5;
constexpr std::chrono::milliseconds kWriteInfoRetryPause{50};

}  // namespace

std::optional<InfoBlock> ReadInfo(Context& ctx, std::optional<std::string_view> selector) {
  return CurrentTransport(ctx).ReadInfo(ctx, selector);
}

CommandResult TransferSectors(Context& ctx, uint32_t device, uint32_t unit, uint32_t lba,
                              uint32_t count, uint8_t* buffer, Direction direction) {
  return CurrentTransport(ctx).TransferSectors(ctx, SectorAddress{device, unit}, lba, count, buffer,
                                               direction);
}

CommandResult ReadPage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
                       uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) {
  return CurrentTransport(ctx).ReadPage(ctx, letter, chip, block, page, mode, orderFlag, buf528);
}

CommandResult WritePage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
                        uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) {
  return CurrentTransport(ctx).WritePage(ctx, letter, chip, block, page, mode, orderFlag, buf528);
}

CommandResult WriteInfo(Context& ctx, char letter, std::span<uint8_t> buf512) {
  for (int retries = 0;; ++retries) {
    const CommandResult result = CurrentTransport(ctx).WriteInfo(ctx, letter, buf512);
    if (result.Ok() || retries >= kWriteInfoRetries) return result;
    ctx.platform.Sleep(kWriteInfoRetryPause);
  }
}

CommandResult ReadFlashId(Context& ctx, char letter, std::span<uint8_t> buf512) {
  return CurrentTransport(ctx).ReadFlashId(ctx, letter, buf512);
}

CommandResult WriteInfoFields(Context& ctx, char letter, uint16_t a, uint16_t f,
                              std::span<uint8_t> buf512) {
  return CurrentTransport(ctx).WriteInfoFields(ctx, letter, a, f, buf512);
}

CommandResult SynchronizeCache(Context& ctx, uint32_t device, uint32_t unit) {
  return CurrentTransport(ctx).SynchronizeCache(ctx, SectorAddress{device, unit});
}

uint32_t WaitCapacity(Context& ctx, uint32_t device, uint32_t unit) {
  return CurrentTransport(ctx).WaitCapacity(ctx, SectorAddress{device, unit});
}

}  // namespace llf
