#include "transport/pass_through/pass_through_transport.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/bytes.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

constexpr int kCapacityAttempts = 150;
constexpr std::chrono::milliseconds kCapacityPause{100};

// Commands addressed to a letter reach the pass-through back end as a char.
char Letter(uint32_t device) { return static_cast<char>(device); }

}  // namespace

std::optional<InfoBlock> PassThroughTransport::ReadInfo(Context& ctx,
                                                        std::optional<std::string_view> selector) {
  return ReadInfoBlock(ctx, selector);
}

CommandResult PassThroughTransport::TransferSectors(Context& ctx, SectorAddress at, uint32_t lba,
                                                    uint32_t count, uint8_t* buffer,
                                                    Direction direction) {
  const std::span<uint8_t> data(buffer, size_t{count} * 512);
  return CommandResult::FromCode(direction == Direction::In
                                     ? PtReadSectors(ctx, Letter(at.device), lba, count, data)
                                     : PtWriteSectors(ctx, Letter(at.device), lba, count, data));
}

CommandResult PassThroughTransport::ReadPage(Context& ctx, char letter, uint8_t chip,
                                             uint16_t block, uint16_t page, uint8_t mode,
                                             bool orderFlag, std::span<uint8_t> buf528) {
  return CommandResult::FromCode(
      PtReadPage(ctx, letter, chip, block, page, mode, orderFlag, buf528));
}

CommandResult PassThroughTransport::WritePage(Context& ctx, char letter, uint8_t chip,
                                              uint16_t block, uint16_t page, uint8_t mode,
                                              bool orderFlag, std::span<uint8_t> buf528) {
  return CommandResult::FromCode(
      PtWritePage(ctx, letter, chip, block, page, mode, orderFlag, buf528));
}

CommandResult PassThroughTransport::WriteInfo(Context& ctx, char letter,
                                              std::span<uint8_t> buf512) {
  return CommandResult::FromCode(PtWriteInfo(ctx, letter, buf512));
}

CommandResult PassThroughTransport::ReadFlashId(Context& ctx, char letter,
                                                std::span<uint8_t> buf512) {
  // The card reader does not know the command.
  if (ctx.discovery.readerDialect == 1) return CommandResult::FromCode(1);
  return CommandResult::FromCode(PtReadFlashId(ctx, letter, buf512));
}

CommandResult PassThroughTransport::WriteInfoFields(Context& ctx, char letter, uint16_t a,
                                                    uint16_t f, std::span<uint8_t> buf512) {
  return CommandResult::FromCode(PtWriteInfoFields(ctx, letter, a, f, buf512));
}

uint32_t PassThroughTransport::WaitCapacity(Context& ctx, SectorAddress at) {
  const char letter = Letter(at.device);
  uint32_t last = 0;
  int attempts = 0;
  std::array<uint8_t, 18> reply{};
  while (last == 0 && attempts < kCapacityAttempts) {
    reply.fill(0);
    if (PtReadCapacity(ctx, letter, std::span<uint8_t>(reply).first(8)) == 0) {
      last = Be32(reply, 0);
    }
    ++attempts;
    // Clears whatever the drive holds pending, even after a good answer.
    (void)PtRequestSense(ctx, letter, reply);
    ctx.platform.Sleep(kCapacityPause);
  }
  return last;
}

LastLbaReply PassThroughTransport::ReadLastLba(Context& ctx, const DeviceEntry& entry) {
  if (entry.primaryLetter == 0) return {CommandResult::NotCarriable()};
  std::array<uint8_t, 8> reply{};
  if (PtReadCapacity(ctx, entry.primaryLetter, reply) != 0) return {CommandResult::FromCode(1)};
  return {CommandResult::Done(), Be32(reply, 0)};
}

SectorAddress PassThroughTransport::SecondaryAddress(const DeviceEntry& entry) const {
  return SectorAddress{static_cast<uint8_t>(entry.secondaryLetter), 0};
}

SectorAddress PassThroughTransport::PrimaryAddress(const Context& ctx,
                                                   const DeviceEntry& /*entry*/) const {
  return SectorAddress{static_cast<uint8_t>(ctx.discovery.currentLetter), 0};
}

CommandResult PassThroughTransport::StartStop(Context& ctx) {
  return CommandResult::FromCode(PtStartStopUnit(ctx, ctx.discovery.currentLetter, true, true));
}

CommandResult PassThroughTransport::SynchronizeCache(Context& ctx, SectorAddress at) {
  return CommandResult::FromCode(PtFlushCache(ctx, Letter(at.device)));
}

PollReply PassThroughTransport::PollStatus(Context& ctx) { return llf::PollStatus(ctx); }
PollReply PassThroughTransport::PollWait(Context& ctx) { return llf::PollWait(ctx); }

CommandResult PassThroughTransport::PreformatPhase(Context& ctx, const PreformatRequest& request) {
  // The controller gets a patched copy of its info block just before the preformat, written
  // once the volume is locked: a lock refused leaves the drive as it was.
  // When the info block cannot be read now, the one the engine read earlier in the run takes
  // its place (nothing has written the drive's block since).
  InfoBlock block{};
  if (const std::optional<InfoBlock> info = ReadInfoBlock(ctx, "INFO")) {
    block = *info;
  } else if (request.infoAsRead.size() == block.size()) {
    std::copy(request.infoAsRead.begin(), request.infoAsRead.end(), block.begin());
  }
  if (request.infoAsBefore.size() == 512) {
    std::copy(request.infoAsBefore.begin(), request.infoAsBefore.end(), block.begin());
  }
  if (request.patchInfoBlock) request.patchInfoBlock(request.controllerCode, block);

  return CommandResult::FromCode(PtPreformat(ctx, request, block));
}

}  // namespace llf
