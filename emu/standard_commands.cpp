// The standard SCSI commands every drive answers.
#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "emu/command_table.h"

namespace llf::emu {
namespace {

bool Ready(CommandCall& c) {
  // After a PREFORMAT that changed the volume layout the medium is gone until a re-plug.
  if (c.drive.state().replugPending) {
    c.Fail(kSenseMediumNotPresent);
    return false;
  }
  if (!c.volume.stopped) return true;
  c.Fail(kSenseNotReadyStopped);
  return false;
}

// READ(10)/WRITE(10) and the reader's forms share one layout: LBA in bytes 2-5, count 7-8.
bool SectorRange(CommandCall& c, uint64_t& lba, uint32_t& count) {
  lba = (uint64_t{c.Cdb(2)} << 24) | (uint64_t{c.Cdb(3)} << 16) | (uint64_t{c.Cdb(4)} << 8) |
        c.Cdb(5);
  count = static_cast<uint32_t>((c.Cdb(7) << 8) | c.Cdb(8));
  if (lba + count > c.volume.capacity) {
    c.Fail(kSenseLbaOutOfRange);
    return false;
  }
  return true;
}

// The primary volume's medium as its world describes it; other volumes are plain.
bool PlainMedium(CommandCall& c) {
  const DriveConfig& d = c.drive.config();
  const bool primary =
      c.drive.HasVolume(VolumeId::Primary) && &c.drive.volume(VolumeId::Primary) == &c.volume;
  return !primary || (!d.realSectors && !d.volatileCache && d.unreadableSectors.empty() &&
                      d.changedSectors.empty());
}

// Sector by sector through the medium's rules: a sector the world lists as unreadable fails
// the whole command before anything moves; a counterfeit flash stores sector x at x mod its
// real size; a volatile cache takes the writes; a changed sector reads back with the lowest
// bit of its first byte flipped.
bool MoveThroughMedium(CommandCall& c, uint64_t lba, uint32_t count, std::span<uint8_t> data,
                       bool in, Sense& failure) {
  const DriveConfig& d = c.drive.config();
  if (in) {
    for (uint32_t i = 0; i < count; ++i) {
      if (d.unreadableSectors.count(lba + i) != 0) {
        failure = kSenseReadError;
        return false;
      }
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = d.realSectors ? (lba + i) % *d.realSectors : lba + i;
    const auto sector = data.subspan(size_t{i} * kSectorSize, kSectorSize);
    if (in) {
      const auto held = c.volume.cache.find(at);
      if (held != c.volume.cache.end()) {
        std::copy(held->second.begin(), held->second.end(), sector.begin());
      } else if (!c.volume.store->Read(at, sector)) {
        failure = kSenseReadError;
        return false;
      }
      if (d.changedSectors.count(lba + i) != 0) sector[0] ^= 0x01;
    } else if (d.volatileCache) {
      std::copy(sector.begin(), sector.end(), c.volume.cache[at].begin());
    } else if (!c.volume.store->Write(at, sector)) {
      failure = kSenseWriteError;
      return false;
    }
  }
  return true;
}

void MoveSectors(CommandCall& c, Direction dir) {
  uint64_t lba = 0;
  uint32_t count = 0;
  if (!Ready(c) || !SectorRange(c, lba, count)) return;
  const size_t bytes = size_t{count} * kSectorSize;
  if (!c.NeedData(dir, bytes)) return;
  const auto data = c.request.data.first(bytes);
  const bool in = dir == Direction::In;
  if (!PlainMedium(c)) {
    Sense failure{};
    if (!MoveThroughMedium(c, lba, count, data, in, failure)) {
      c.Fail(failure);
      return;
    }
    c.result.transferred = static_cast<uint32_t>(bytes);
    return;
  }
  if (!(in ? c.volume.store->Read(lba, data) : c.volume.store->Write(lba, data))) {
    c.Fail(in ? kSenseReadError : kSenseWriteError);
    return;
  }
  c.result.transferred = static_cast<uint32_t>(bytes);
}

}  // namespace

// All twelve bytes zero, sent as an out-transfer of no data.
void TestUnitReady(CommandCall& c) {
  if (!c.NoData(Direction::Out) || !c.Zero(1, 11)) return;
  Ready(c);
}

void RequestSense(CommandCall& c) {
  const auto sense = FixedSense(c.volume.pendingSense.value_or(Sense{}));
  c.volume.pendingSense.reset();
  c.ReplyIn(sense, c.Cdb(4));
}

void Inquiry(CommandCall& c) {
  if (c.Cdb(1) & 0x01) {  // vital product data pages: none here
    c.Fail(kSenseInvalidField);
    return;
  }
  const auto data = BuildInquiryData(c.drive.identity());
  c.ReplyIn(data, static_cast<size_t>((c.Cdb(3) << 8) | c.Cdb(4)));
}

// 1B 00 00 00 P: only LoEj and Start in byte 4, no power condition.
void StartStopUnit(CommandCall& c) {
  const uint8_t p = c.Cdb(4);
  if (!c.NoData(Direction::None) || !c.Zero(1, 3) || !c.Field((p & 0xFC) == 0) || !c.Zero(5, 11))
    return;
  c.drive.RecordStartStop(p);
  c.volume.stopped = (p & 0x01) == 0;
  // The unit restarts: a volatile cache loses what it held.
  c.drive.DropCaches();
}

// SYNCHRONIZE CACHE(10): what the volume's cache holds goes to the medium.
void SynchronizeCache(CommandCall& c) {
  if (!c.NoData(Direction::None) || !Ready(c)) return;
  for (const auto& [lba, sector] : c.volume.cache) {
    if (!c.volume.store->Write(lba, sector)) {
      c.Fail(kSenseWriteError);
      return;
    }
  }
  c.volume.cache.clear();
}

void ReadCapacity10(CommandCall& c) {
  if (!Ready(c)) return;
  std::array<uint8_t, 8> reply{};
  // A volume of 2^32 sectors or more says 0xFFFFFFFF: the last LBA does not fit.
  PutBe32(reply, 0, static_cast<uint32_t>(std::min<uint64_t>(c.volume.capacity - 1, 0xFFFFFFFF)));
  PutBe32(reply, 4, kSectorSize);
  c.ReplyIn(reply, reply.size());
}

void ReadSectors(CommandCall& c) { MoveSectors(c, Direction::In); }

void WriteSectors(CommandCall& c) { MoveSectors(c, Direction::Out); }

}  // namespace llf::emu
