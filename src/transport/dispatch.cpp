#include "transport/dispatch.h"

#include <array>

#include "common/bytes.h"
#include "transport/pass_through.h"

namespace llf {
namespace {

constexpr int kWriteInfoRetries = 5;
constexpr uint32_t kWriteInfoRetrySleepMs = 50;
constexpr int kCapacityAttempts = 150;
constexpr uint32_t kCapacitySleepMs = 100;

// Commands addressed to a letter reach the pass-through back end as a char.
char Letter(uint32_t device) { return static_cast<char>(device); }

uint32_t WaitCapacityPassThrough(Context& ctx, char letter) {
  uint32_t last = 0;
  int attempts = 0;
  std::array<uint8_t, 18> reply{};
  while (last == 0 && attempts < kCapacityAttempts) {
    reply.fill(0);
    if (NT_read_capacity(ctx, letter, std::span<uint8_t>(reply).first(8)) == 0) {
      last = Be32(reply, 0);
    }
    ++attempts;
    // Clears whatever the drive holds pending, even after a good answer.
    NT_RequestSense(ctx, letter, reply);
    ctx.platform.Sleep(kCapacitySleepMs);
  }
  return last;
}

}  // namespace

// In every function below, modes 1 and 2 fall to the default branch until the private-driver
// and ASPI back ends exist: nothing is sent.

int ReadInfo(Context& ctx, std::optional<std::string_view> selector) {
  switch (ctx.transportMode) {
    case kModePassThrough:
      return NT_ReadInfo(ctx, selector);
    default:
      return 1;
  }
}

int transferSectors(Context& ctx, uint32_t device, uint32_t /*unit*/, uint32_t lba,
                    uint32_t count, uint8_t* buffer, int direction) {
  switch (ctx.transportMode) {
    case kModePassThrough: {
      const std::span<uint8_t> data(buffer, size_t{count} * 512);
      return direction == kDirRead ? NT_ReadSectors(ctx, Letter(device), lba, count, data)
                                   : NT_WriteSectors(ctx, Letter(device), lba, count, data);
    }
    default:
      return 1;
  }
}

int ReadPage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
             uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) {
  switch (ctx.transportMode) {
    case kModePassThrough:
      return NT_ReadPage(ctx, letter, chip, block, page, mode, orderFlag, buf528);
    default:
      return 1;
  }
}

int WritePage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
              uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) {
  switch (ctx.transportMode) {
    case kModePassThrough:
      return NT_WritePage(ctx, letter, chip, block, page, mode, orderFlag, buf528);
    default:
      return 1;
  }
}

int WriteInfo(Context& ctx, char letter, std::span<uint8_t> buf512) {
  for (int retries = 0;; ++retries) {
    int result = 1;
    switch (ctx.transportMode) {
      case kModePassThrough:
        result = NT_WriteInfo(ctx, letter, buf512);
        break;
      default:
        break;
    }
    if (result == 0 || retries >= kWriteInfoRetries) return result;
    ctx.platform.Sleep(kWriteInfoRetrySleepMs);
  }
}

int ReadFlashId(Context& ctx, char letter, std::span<uint8_t> buf512) {
  switch (ctx.transportMode) {
    case kModePassThrough:
      // The card reader does not know the command.
      if (ctx.readerDialect == 1) return 1;
      return NT_ReadFlashId(ctx, letter, buf512);
    default:
      return 1;
  }
}

int WriteInfoFields(Context& ctx, char letter, uint16_t a, uint16_t f,
                    std::span<uint8_t> buf512) {
  switch (ctx.transportMode) {
    case kModePassThrough:
      return NT_WriteInfoFields(ctx, letter, a, f, buf512);
    case kModeDriver:
      // Only a driver that takes command packets can carry the fields.
      return ctx.driverCdbMode ? 1 : kNotCarriable;
    case kModeAspi:
      return 1;
    default:
      return kNotCarriable;
  }
}

uint32_t WaitCapacity(Context& ctx, uint32_t device, uint32_t /*unit*/) {
  switch (ctx.transportMode) {
    case kModePassThrough:
      return WaitCapacityPassThrough(ctx, Letter(device));
    default:
      return 0;
  }
}

}  // namespace llf
