#include "transport/driver/driver_transport.h"

#include <algorithm>
#include <chrono>

#include "common/bytes.h"
#include "common/text_format.h"
#include "transport/command_set.h"
#include "transport/volume_steps.h"

namespace llf {
namespace {

constexpr int kCapacityAttempts = 150;
constexpr std::chrono::milliseconds kCapacityPause{330};
constexpr std::chrono::milliseconds kPreformatPoll{200};
constexpr int kPreformatPolls = 100;
constexpr std::chrono::milliseconds kSecureSettle{4200};

}  // namespace

bool DriverTransport::Open(Context& ctx) {
  if (units_) return true;
  UnitAccess* access = ctx.platform.Units();
  if (access != nullptr) units_ = access->OpenDriver();
  return units_ != nullptr;
}

uint32_t DriverTransport::CountUnits(Context& ctx) {
  if (!units_) return 0;
  const UnitCount count = units_->CountUnits();
  ctx.discovery.driverCdbMode = count.takesCommands;
  return count.units;
}

int DriverTransport::Command(Context& ctx, uint32_t unit, uint32_t lun, const ScsiCommand& cmd,
                             std::span<uint8_t> data, uint32_t outLength) {
  // Every command needs a driver that takes them.
  const bool carried =
      units_ && ctx.discovery.driverCdbMode && units_->Execute(unit, lun, cmd, data, outLength);
  const int r = carried ? 0 : 1;
  ctx.NoteCommand(
      CommandNote{cmd.name, Format("%u/%u", unit, lun), r == 0 ? "ok" : "failed", r == 0});
  return r;
}

int DriverTransport::Inquiry(Context& ctx, uint32_t unit, std::span<uint8_t, 44> reply) {
  return Command(ctx, unit, 0, llf::Inquiry(), reply, 44);
}

std::optional<InfoBlock> DriverTransport::ReadBlock(Context& ctx, uint32_t unit,
                                                    std::optional<std::string_view> selector) {
  ScsiCommand cmd = llf::ReadInfo(selector);
  cmd.cdb[8] = 0;  // the driver form carries no 80h in byte 8
  std::array<uint8_t, kInfoReplySize> reply{};
  if (Command(ctx, unit, 0, cmd, reply, kInfoReplySize) != 0) return std::nullopt;
  InfoBlock block{};
  std::copy_n(reply.begin(), block.size(), block.begin());
  return block;
}

std::optional<InfoBlock> DriverTransport::ReadRecord(Context& ctx, uint32_t unit) {
  return ReadBlock(ctx, unit, std::nullopt);
}

std::optional<InfoBlock> DriverTransport::ReadInfo(Context& ctx,
                                                   std::optional<std::string_view> selector) {
  return ReadBlock(ctx, ctx.discovery.driverUnit, selector);
}

CommandResult DriverTransport::TransferSectors(Context& ctx, SectorAddress at, uint32_t lba,
                                               uint32_t count, uint8_t* buffer,
                                               Direction direction) {
  // The driver form carries the whole 16-bit count in bytes 7 and 8.
  const bool read = direction == Direction::In;
  ScsiCommand cmd = read ? ReadSectors(lba, count, false) : WriteSectors(lba, count, false);
  cmd.cdb[7] = static_cast<uint8_t>(count >> 8);
  cmd.cdb[8] = static_cast<uint8_t>(count);
  cmd.dataLength = count * 512;
  const std::span<uint8_t> data(buffer, cmd.dataLength);
  const int r = Command(ctx, at.device, at.unit, cmd, data, cmd.dataLength);
  if (r == 0 || read) return CommandResult::FromCode(r);
  // One retry of a failed write, once REQUEST SENSE has cleared the drive's condition.
  std::array<uint8_t, 18> sense{};
  if (Command(ctx, at.device, at.unit, RequestSense(), sense, 18) != 0)
    return CommandResult::FromCode(1);
  return CommandResult::FromCode(Command(ctx, at.device, at.unit, cmd, data, cmd.dataLength));
}

CommandResult DriverTransport::ReadPage(Context& ctx, char, uint8_t chip, uint16_t block,
                                        uint16_t page, uint8_t mode, bool orderFlag,
                                        std::span<uint8_t> buf528) {
  return CommandResult::FromCode(Command(ctx, ctx.discovery.driverUnit, 0,
                                         llf::ReadPage(chip, block, page, mode, orderFlag), buf528,
                                         512));
}

CommandResult DriverTransport::WritePage(Context& ctx, char, uint8_t chip, uint16_t block,
                                         uint16_t page, uint8_t mode, bool orderFlag,
                                         std::span<uint8_t> buf528) {
  return CommandResult::FromCode(Command(ctx, ctx.discovery.driverUnit, 0,
                                         llf::WritePage(chip, block, page, mode, orderFlag), buf528,
                                         512));
}

CommandResult DriverTransport::WriteInfo(Context& ctx, char, std::span<uint8_t> buf512) {
  return CommandResult::FromCode(
      Command(ctx, ctx.discovery.driverUnit, 0, llf::WriteInfo(), buf512, 512));
}

CommandResult DriverTransport::ReadFlashId(Context& ctx, char, std::span<uint8_t> buf512) {
  return CommandResult::FromCode(Command(ctx, ctx.discovery.driverUnit, ctx.discovery.driverLun,
                                         llf::ReadFlashId(), buf512, 512));
}

CommandResult DriverTransport::WriteInfoFields(Context& ctx, char, uint16_t a, uint16_t f,
                                               std::span<uint8_t> buf512) {
  // Only a driver that takes command packets can carry the fields.
  if (!ctx.discovery.driverCdbMode) return CommandResult::NotCarriable();
  return CommandResult::FromCode(
      Command(ctx, ctx.discovery.driverUnit, 0, llf::WriteInfoFields(a, f), buf512, 512));
}

uint32_t DriverTransport::WaitCapacity(Context& ctx, SectorAddress at) {
  uint32_t last = 0;
  int attempts = 0;
  std::array<uint8_t, 18> reply{};
  while (last == 0 && attempts < kCapacityAttempts) {
    reply.fill(0);
    if (Command(ctx, at.device, at.unit, ReadCapacity10(), std::span<uint8_t>(reply).first(8), 8) ==
        0) {
      last = Be32(reply, 0);
    } else {
      // Clears the drive's condition for the next attempt; the attempt itself decides.
      (void)Command(ctx, at.device, at.unit, RequestSense(), reply, 18);
    }
    ++attempts;
    ctx.platform.Sleep(kCapacityPause);
  }
  return last;
}

LastLbaReply DriverTransport::ReadLastLba(Context& ctx, const DeviceEntry& entry) {
  std::array<uint8_t, 8> reply{};
  if (Command(ctx, entry.driverUnit, entry.driverLun, ReadCapacity10(), reply, 8) != 0)
    return {CommandResult::FromCode(1)};
  return {CommandResult::Done(), Be32(reply, 0)};
}

SectorAddress DriverTransport::SecondaryAddress(const DeviceEntry& entry) const {
  return SectorAddress{entry.driverUnit, entry.driverMultiUnit};
}

SectorAddress DriverTransport::PrimaryAddress(const Context&, const DeviceEntry& entry) const {
  return SectorAddress{entry.driverUnit, entry.driverLun};
}

CommandResult DriverTransport::StartStop(Context& ctx) {
  return CommandResult::FromCode(Command(ctx, ctx.discovery.driverUnit, ctx.discovery.driverLun,
                                         StartStopUnit(true, true), {}, 0));
}

CommandResult DriverTransport::SynchronizeCache(Context& ctx, SectorAddress at) {
  return CommandResult::FromCode(Command(ctx, at.device, at.unit, llf::SynchronizeCache(), {}, 0));
}

// The driver writes the reply into the buffer itself: bytes 0-1 as it left them, zero when
// it wrote nothing.
PollReply DriverTransport::Poll(Context& ctx, const ScsiCommand& cmd) {
  std::array<uint8_t, 8> reply{};
  const int r = Command(ctx, ctx.discovery.driverUnit, 0, cmd, reply, 8);
  return {r == 0, {reply[0], reply[1]}};
}

PollReply DriverTransport::PollStatus(Context& ctx) { return Poll(ctx, StatusPoll(0, 0, 0, 0, 0)); }

PollReply DriverTransport::PollWait(Context& ctx) { return Poll(ctx, StatusPollWait(true)); }

int DriverTransport::WritePass(Context& ctx, std::span<const uint8_t, 512> block) {
  // The packet names a buffer the driver may write back into; the block only goes out.
  std::array<uint8_t, 512> data{};
  std::copy(block.begin(), block.end(), data.begin());
  return Command(ctx, ctx.discovery.driverUnit, ctx.discovery.driverLun, llf::WritePass(1, true),
                 data, 512);
}

int DriverTransport::AreaRefresh(Context& ctx) {
  // No data travels, but the packet names a buffer, as the driver has always been given.
  std::array<uint8_t, kInfoReplySize> unused{};
  return Command(ctx, ctx.discovery.driverUnit, 0, llf::AreaRefresh(), unused, 0);
}

CommandResult DriverTransport::PreformatPhase(Context& ctx, const PreformatRequest& request) {
  PreformatRequest sent = request;
  for (;;) {
    ctx.platform.StdErr("Please wait, preformatting.....\t");
    // No data travels, but the packet names a buffer, as the driver has always been given.
    std::array<uint8_t, kInfoReplySize> unused{};
    const int result = Command(ctx, ctx.discovery.driverUnit, 0, Preformat(sent), unused, 0);
    // The controller answers READ_INFO until it starts its work: poll while it does (20 s).
    int polls = 0;
    while (ReadInfo(ctx, std::nullopt) && polls < kPreformatPolls) {
      ctx.platform.Sleep(kPreformatPoll);
      ++polls;
    }
    if (result != 0 || sent.onePlane) return CommandResult::FromCode(result);
    // A two-plane preformat that went through is followed by a one-plane one.
    ctx.Trace(Format("Preformat result: %d, set to one plane\r\n", result));
    sent.onePlane = true;
  }
}

CommandResult DriverTransport::SetUpVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                                            VolumeWriter& writer) {
  return VolumeSetUpResult(BuildVolumes(ctx, entry, layout, writer));
}

int DriverTransport::BuildVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                                  VolumeWriter& writer) {
  // Every volume the layout calls for must be built: one whose capacity cannot be read fails
  // the set-up, whatever another volume gives.
  int result = kNoVolumeBuilt;
  const SectorAddress primary{entry.driverUnit, entry.driverLun};
  // The layouts with a second volume build the primary one on pass-through only.
  const bool primaryWanted = layout != Layout::Floppy && layout != Layout::TwoVolumes &&
                             layout != Layout::Secure && layout != Layout::SecondOnly;
  if (primaryWanted) {
    const uint32_t last = WaitCapacity(ctx, primary);
    if (last != 0) {
      const uint64_t c = SectorsThrough(last);
      ctx.Trace(Format("Preformat: Read Cap=%llu", static_cast<unsigned long long>(c)));
      result = writer.BuildFat(primary, c);
    }
  }
  if (layout == Layout::Single || layout == Layout::None) return result;
  if (layout == Layout::Secure) {
    ctx.discovery.driverUnit = entry.driverUnit;
    if (WritePass(ctx, PasswordBlock(ctx, 16)) != 0) return kSecureFailed;
    if (AreaRefresh(ctx) != 0) return kSecureFailed;
    ctx.platform.Sleep(kSecureSettle);
    const uint32_t last = WaitCapacity(ctx, primary);
    if (last != 0) result = writer.BuildFat(primary, SectorsThrough(last));
    ctx.discovery.driverUnit = entry.driverUnit;
    if (WritePass(ctx, PasswordBlock(ctx, 0)) != 0) return kSecureFailed;
    ctx.platform.Sleep(kSecureSettle);
    return result;
  }
  if (primaryWanted && result != 0) return result;
  // Layouts 4, 7 and 13 always have a second volume; others only when the drive shows one.
  if (entry.driverMultiUnit == 0) return primaryWanted ? result : kNoVolumeBuilt;
  const SectorAddress secondary{entry.driverUnit, entry.driverMultiUnit};
  const uint32_t last = WaitCapacity(ctx, secondary);
  if (last == 0) return kNoVolumeBuilt;
  return layout == Layout::Floppy ? writer.WriteFloppy(secondary, SectorsThrough(last))
                                  : writer.BuildFat(secondary, SectorsThrough(last));
}

}  // namespace llf
