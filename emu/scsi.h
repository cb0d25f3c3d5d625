#pragma once
// What travels between a transport adapter and a virtual drive: a command block with its data
// phase in, a status with sense data (or a transport-level failure) out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace llf::emu {

enum class Direction : uint8_t { Out = 0, In = 1, None = 2 };

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr uint8_t kStatusBusy = 0x08;

inline constexpr uint8_t kSenseNoSense = 0x0;
inline constexpr uint8_t kSenseNotReady = 0x2;
inline constexpr uint8_t kSenseMediumError = 0x3;
inline constexpr uint8_t kSenseHardwareError = 0x4;
inline constexpr uint8_t kSenseIllegalRequest = 0x5;
inline constexpr uint8_t kSenseUnitAttention = 0x6;
inline constexpr uint8_t kSenseDataProtect = 0x7;

struct Sense {
  uint8_t key = kSenseNoSense;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool operator==(const Sense&) const = default;
};

// Additional sense codes the drive reports.
inline constexpr Sense kSenseInvalidOpcode{kSenseIllegalRequest, 0x20, 0x00};
inline constexpr Sense kSenseLbaOutOfRange{kSenseIllegalRequest, 0x21, 0x00};
inline constexpr Sense kSenseInvalidField{kSenseIllegalRequest, 0x24, 0x00};
inline constexpr Sense kSenseInvalidParameterList{kSenseIllegalRequest, 0x26, 0x00};
inline constexpr Sense kSenseNotReadyStopped{kSenseNotReady, 0x04, 0x02};
inline constexpr Sense kSenseMediumNotPresent{kSenseNotReady, 0x3A, 0x00};
inline constexpr Sense kSenseAccessNotAuthorized{kSenseDataProtect, 0x74, 0x71};
inline constexpr Sense kSenseWriteError{kSenseMediumError, 0x0C, 0x00};
inline constexpr Sense kSenseReadError{kSenseMediumError, 0x11, 0x00};

inline constexpr size_t kFixedSenseLength = 18;

// Fixed-format sense data: response code 70h, key in byte 2, ASC/ASCQ in bytes 12/13.
inline std::array<uint8_t, kFixedSenseLength> FixedSense(const Sense& s) {
  std::array<uint8_t, kFixedSenseLength> b{};
  b[0] = 0x70;
  b[2] = static_cast<uint8_t>(s.key & 0x0F);
  b[7] = kFixedSenseLength - 8;
  b[12] = s.asc;
  b[13] = s.ascq;
  return b;
}

// One command as a transport hands it over. `cdb` holds only the declared length's bytes;
// `data` is the host buffer of the data phase (filled for In, read for Out).
struct ScsiRequest {
  std::span<const uint8_t> cdb;
  Direction direction = Direction::None;
  std::span<uint8_t> data;
  uint32_t timeoutS = 0;
  std::string_view path = "passthrough";  // how it arrived, for the command log
  std::span<const uint8_t> logCdb{};      // the bytes as carried, when more than the drive sees
  std::string_view logFields{};           // the path's own fields for the log line (JSON members)
  // False when no time limit travels with the command (a USB host keeps its own timer; ASPI
  // and the private driver carry none): the drive then always finishes, and a no-answer
  // fault never answers.
  bool timed = true;
};

// Done: the drive answered with `status`. The other outcomes never reach the status phase:
// the host's call fails (NotCarried), times out (NoAnswer) or finds no device (Unplugged).
enum class Outcome { Done, NotCarried, NoAnswer, Unplugged };

struct ScsiResult {
  Outcome outcome = Outcome::Done;
  uint8_t status = kStatusGood;
  Sense sense{};             // meaningful with kStatusCheckCondition
  uint32_t transferred = 0;  // bytes of the data phase actually moved
  uint32_t error = 0;        // NotCarried: the error code the world asked for (0 = default)
  uint32_t lateMs = 0;       // a Late fault: how much later than usual the host hears of it
};

}  // namespace llf::emu
