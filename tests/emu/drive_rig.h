/*
 * Sends SCSI commands to a VirtualDrive that runs in virtual time. A test adjusts the config from
 * BasicDrive, builds a DriveRig from it, makes command blocks with Cdb or Read10 and passes them
 * to In, Out or NoData, which wrap them in a ScsiRequest for Execute. The drive works on the rig's
 * clock and log, so a test can read elapsed time and log lines right after a command. A failed
 * creation is reported but leaves drive null.
 */
#pragma once
// A virtual drive with its own clock and log, and a one-line way to send it a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/vendor_values.h"
#include "emu/virtual_drive.h"

namespace llf::emu::test {

inline DriveConfig BasicDrive() {
  DriveConfig d;
  d.letter = 'E';
  d.serial = "AB0123456789";
  d.capacity = 1000;
  d.pointer = "/drives/0";
  return d;
}

// A 12-byte command block from its leading bytes.
inline std::vector<uint8_t> Cdb(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> c(12, 0);
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), c.size()), c.begin());
  return c;
}

// Op 2A turns the same layout into a WRITE(10). LBA and count go in high byte first: LBA 100 with
// count 1 gives 28 00 00 00 00 64 00 00 01.
inline std::vector<uint8_t> Read10(uint32_t lba, uint16_t count, uint8_t op = 0x28) {
  return Cdb({op, static_cast<uint8_t>(op == 0xFF ? 0x03 : 0x00), static_cast<uint8_t>(lba >> 24),
              static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
              static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(count >> 8),
              static_cast<uint8_t>(count)});
}

struct Reply {
  ScsiResult result;
  std::vector<uint8_t> data;
};

class DriveRig {
 public:
  explicit DriveRig(const DriveConfig& config) : clock(ClockMode::Virtual, 0) {
    std::string error;
    drive = VirtualDrive::Create(config, 0, clock, log, error);
    EXPECT_TRUE(drive) << error;
  }

  // Data-in (or no data when length is 0).
  Reply In(const std::vector<uint8_t>& cdb, size_t length, VolumeId v = VolumeId::Primary,
           uint32_t timeoutS = 2) {
    Reply r;
    // The CC fill makes bytes the drive left unwritten differ from zeros it returned.
    r.data.assign(length, 0xCC);
    ScsiRequest q{cdb, length ? Direction::In : Direction::None, r.data, timeoutS};
    r.result = drive->Execute(v, q);
    return r;
  }
  // A command without data, with the direction code its form gives (In, Out or None).
  ScsiResult NoData(const std::vector<uint8_t>& cdb, Direction dir,
                    VolumeId v = VolumeId::Primary) {
    ScsiRequest q{cdb, dir, {}, 10};
    return drive->Execute(v, q);
  }
  ScsiResult Out(const std::vector<uint8_t>& cdb, std::vector<uint8_t> data,
                 VolumeId v = VolumeId::Primary) {
    ScsiRequest q{cdb, Direction::Out, data, 2};
    return drive->Execute(v, q);
  }
  Sense TakeSense(VolumeId v = VolumeId::Primary) {
    const Reply r = In(Cdb({0x03, 0, 0, 0, 18}), 18, v);
    EXPECT_EQ(r.result.status, kStatusGood);
    // Fixed-format sense: the key is the low half of byte 2, followed by ASC in byte 12 and ASCQ
    // in byte 13.
    return Sense{static_cast<uint8_t>(r.data[2] & 0x0F), r.data[12], r.data[13]};
  }

  // Members are destroyed in reverse order, so drive must stay below the clock and log it was
  // created with.
  Clock clock;
  CommandLog log;
  std::unique_ptr<VirtualDrive> drive;
};

inline const std::vector<uint8_t> kInquiry = Cdb({0x12, 0, 0, 0, 0x2C});
inline const std::vector<uint8_t> kReadInfo = Cdb({0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x80});
inline const std::vector<uint8_t> kReaderReadInfo =
    Cdb({0xFF, 0x03, 0x04, vendor::kReaderGuard[0], vendor::kReaderGuard[1], 0x30, 0, 0, 0x01});
inline const std::vector<uint8_t> kModeSwitch = Cdb({0x06, 0x1D, 0, 0, 0x41, 0x57});
inline const std::vector<uint8_t> kReadCapacity = Cdb({0x25});
inline const std::vector<uint8_t> kTestUnitReady = Cdb({0x00});

}  // namespace llf::emu::test
