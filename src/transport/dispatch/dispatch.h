#pragma once
// The dispatch layer: one function per command that several callers need, carried by the
// context's transport (transport.h) and passing its result through unchanged. On a system
// without a transport nothing is sent and the result is a failure numbered 1 (WriteInfoFields:
// not carriable).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/sector_writer.h"
#include "transport/context.h"
#include "transport/transport.h"

namespace llf {

// The transport of ctx.transportChoice.mode: the held one, or a new one when the mode changed since.
Transport& CurrentTransport(Context& ctx);

// READ_INFO: its block, or nothing when the read failed.
[[nodiscard]] std::optional<InfoBlock> ReadInfo(Context& ctx,
                                                std::optional<std::string_view> selector);
[[nodiscard]] inline std::optional<InfoBlock> ReadInfo(Context& ctx, const char* selector) {
  return selector ? ReadInfo(ctx, std::optional<std::string_view>(selector))
                  : ReadInfo(ctx, std::optional<std::string_view>());
}

// Reads (Direction::In) or writes (Direction::Out) count 512-byte sectors. device: the drive
// letter on pass-through, the host adapter on ASPI, the driver unit on the private driver
// (unit: its logical unit).
[[nodiscard]] CommandResult TransferSectors(Context& ctx, uint32_t device, uint32_t unit,
                                            uint32_t lba, uint32_t count, uint8_t* buffer,
                                            Direction direction);

[[nodiscard]] CommandResult ReadPage(Context& ctx, char letter, uint8_t chip, uint16_t block,
                                     uint16_t page, uint8_t mode, bool orderFlag,
                                     std::span<uint8_t> buf528);
[[nodiscard]] CommandResult WritePage(Context& ctx, char letter, uint8_t chip, uint16_t block,
                                      uint16_t page, uint8_t mode, bool orderFlag,
                                      std::span<uint8_t> buf528);
// WRITE_INFO, retried: at most 6 sends with 50 ms between them; the last result counts.
[[nodiscard]] CommandResult WriteInfo(Context& ctx, char letter, std::span<uint8_t> buf512);
// READ_FLASH_ID; the card reader (mode 3 in the reader dialect) gets a failure numbered 1 and
// nothing is sent.
[[nodiscard]] CommandResult ReadFlashId(Context& ctx, char letter, std::span<uint8_t> buf512);
// WRITE_INFO with fields; not carriable where the transport cannot carry it.
[[nodiscard]] CommandResult WriteInfoFields(Context& ctx, char letter, uint16_t a, uint16_t f,
                                            std::span<uint8_t> buf512);
// READ CAPACITY(10) until the drive reports a non-zero last LBA, at most 150 rounds.
// device/unit as for TransferSectors. Returns the last LBA, or 0 (never fails otherwise).
[[nodiscard]] uint32_t WaitCapacity(Context& ctx, uint32_t device, uint32_t unit = 0);

// SYNCHRONIZE CACHE of the volume at device/unit (as for TransferSectors).
[[nodiscard]] CommandResult SynchronizeCache(Context& ctx, uint32_t device, uint32_t unit);

// TransferSectors' writes over a bound context, for the volume builder.
class DispatchSectorWriter final : public SectorWriter {
 public:
  explicit DispatchSectorWriter(Context& ctx) : ctx_(ctx) {}
  [[nodiscard]] int WriteSectors(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count,
                                 const uint8_t* data) override {
    // The transports take one buffer for both ways; a write only reads it.
    // The volume builder keeps the transport's number for the volume set-up to hand on.
    return TransferSectors(ctx_, device, unit, lba, count, const_cast<uint8_t*>(data),
                           Direction::Out)
        .Code();
  }

 private:
  Context& ctx_;
};

}  // namespace llf
