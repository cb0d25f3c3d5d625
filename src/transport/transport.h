#pragma once
// The transport: how commands reach the drive on this system. Chosen once per device probe
// from the platform probe's result and held by the context; the dispatch layer and the
// engine call through it. Three real implementations (pass-through, ASPI, private driver)
// and one for an unsupported system, which sends nothing.
//
// Every command answers with a CommandResult; the number it carries for a failure is the back
// end's own (see pass_through.h, aspi_transport.h, driver_transport.h).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/controller_record.h"
#include "transport/command_result.h"
#include "transport/command_set.h"
#include "transport/context.h"
#include "platform/scsi_command.h"

namespace llf {

// Where a run of sectors goes: the drive letter (pass-through), the host adapter with the
// target (ASPI) or the driver unit with its logical unit (private driver).
struct SectorAddress {
  uint32_t device = 0;
  uint32_t unit = 0;
};

// The sector count of a volume whose last LBA READ CAPACITY gave: 2^32 for a last LBA of
// 0xFFFFFFFF, which 32 bits cannot hold.
inline constexpr uint64_t SectorsThrough(uint32_t lastLba) { return uint64_t{lastLba} + 1; }

// The volume builder, as the volume set-up needs it. The engine supplies it, so the
// transport does not depend on the FAT layer.
class VolumeWriter {
 public:
  virtual ~VolumeWriter() = default;
  // An empty FAT volume of `sectors` sectors at the address.
  [[nodiscard]] virtual int BuildFat(SectorAddress at, uint64_t sectors) = 0;
  // The 1.44 MB floppy image at the address, on a volume of `sectors` sectors; refused
  // (kBuildTooSmall) on a volume smaller than the image.
  [[nodiscard]] virtual int WriteFloppy(SectorAddress at, uint64_t sectors) = 0;
};

// STATUS_POLL's answer: whether it was good (the wait form: carried) and reply bytes 0-1. A
// poll that was not carried has no reply: its bytes are kNoPollReply.
inline constexpr std::array<uint8_t, 2> kNoPollReply{};
struct PollReply {
  bool good = false;
  std::array<uint8_t, 2> bytes = kNoPollReply;
};

class AspiTransport;
class DriverTransport;

class Transport {
 public:
  virtual ~Transport() = default;
  // The transport mode this implementation serves (1 driver, 2 ASPI, 3 pass-through,
  // anything else unsupported).
  [[nodiscard]] virtual int Mode() const = 0;

  // --- the dispatch layer's commands (one send each; WriteInfo's retry is the caller's)
  // READ_INFO: its block when the transport carried it, nothing otherwise.
  [[nodiscard]] virtual std::optional<InfoBlock> ReadInfo(
      Context& ctx, std::optional<std::string_view> selector) = 0;
  [[nodiscard]] virtual CommandResult TransferSectors(Context& ctx, SectorAddress at, uint32_t lba,
                                                      uint32_t count, uint8_t* buffer,
                                                      Direction direction) = 0;
  [[nodiscard]] virtual CommandResult ReadPage(Context& ctx, char letter, uint8_t chip,
                                               uint16_t block, uint16_t page, uint8_t mode,
                                               bool orderFlag, std::span<uint8_t> buf528) = 0;
  [[nodiscard]] virtual CommandResult WritePage(Context& ctx, char letter, uint8_t chip,
                                                uint16_t block, uint16_t page, uint8_t mode,
                                                bool orderFlag, std::span<uint8_t> buf528) = 0;
  [[nodiscard]] virtual CommandResult WriteInfo(Context& ctx, char letter,
                                                std::span<uint8_t> buf512) = 0;
  [[nodiscard]] virtual CommandResult ReadFlashId(Context& ctx, char letter,
                                                  std::span<uint8_t> buf512) = 0;
  [[nodiscard]] virtual CommandResult WriteInfoFields(Context& ctx, char letter, uint16_t a,
                                                      uint16_t f, std::span<uint8_t> buf512) = 0;
  // READ CAPACITY until a non-zero last LBA, with this transport's sleeps and counting.
  [[nodiscard]] virtual uint32_t WaitCapacity(Context& ctx, SectorAddress at) = 0;
  // One READ CAPACITY of an entry's primary volume (the device listing): done with the last
  // LBA; not carriable when the entry has no address for it.
  [[nodiscard]] virtual LastLbaReply ReadLastLba(Context& ctx, const DeviceEntry& entry) = 0;

  // --- the engine's steps that each transport carries its own way
  // Where the primary volume of an entry is addressed.
  [[nodiscard]] virtual SectorAddress PrimaryAddress(const Context& ctx,
                                                     const DeviceEntry& entry) const = 0;
  // Where its second volume is addressed (all zero when it shows none).
  [[nodiscard]] virtual SectorAddress SecondaryAddress(const DeviceEntry& entry) const = 0;
  // START STOP UNIT with LoEj and Start set, to the current device.
  [[nodiscard]] virtual CommandResult StartStop(Context& ctx) = 0;
  // SYNCHRONIZE CACHE of the volume at the address; done when the drive took it.
  [[nodiscard]] virtual CommandResult SynchronizeCache(Context& ctx, SectorAddress at) = 0;
  // STATUS_POLL with all parameters 0, and its wait form.
  [[nodiscard]] virtual PollReply PollStatus(Context& ctx) = 0;
  [[nodiscard]] virtual PollReply PollWait(Context& ctx) = 0;
  [[nodiscard]] virtual CommandResult PreformatPhase(Context& ctx,
                                                     const PreformatRequest& request) = 0;
  [[nodiscard]] virtual CommandResult SetUpVolumes(Context& ctx, const DeviceEntry& entry,
                                                   Layout layout, VolumeWriter& writer) = 0;
  // Whether older controllers get the timed wait for their background preformat at the end.
  [[nodiscard]] virtual bool WaitsForBackgroundPreformat() const { return false; }

  // Discovery scans its transport's own way; these give it the transport it needs.
  virtual AspiTransport* AsAspi() { return nullptr; }
  virtual DriverTransport* AsDriver() { return nullptr; }
};

}  // namespace llf
