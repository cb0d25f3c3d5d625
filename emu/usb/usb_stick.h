#pragma once
// One virtual drive as a USB flash drive on QEMU's usb-redir channel. The protocol is
// libusbredirparser's; we are its "usb host" side, the side a real device sits on. Control
// requests are answered from our descriptors, bulk transfers go through the bulk-only
// transport to the same VirtualDrive the emulated platform uses.
//
// Time is real here: the guest's kernel runs its own timers. What the drive spends inside a
// command (a PREFORMAT's seconds) is waited out before the answer, divided by `timeScale`.
// Re-plugs are USB disconnects and connects the guest sees: after a PREFORMAT that leaves its
// layout to the next plug-in, once the host has been quiet for `replugIdle` (the user pulls
// the drive while the program waits for them); and when the unit is restarted (START STOP
// UNIT with Start and LoEj set), once its status has been read.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "emu/usb/bulk_only.h"
#include "emu/virtual_drive.h"

struct usbredirparser;

namespace llf::emu::usb {

struct StickOptions {
  uint32_t timeScale = 10;
  std::chrono::milliseconds replugIdle{1000};
  std::chrono::milliseconds replugAway{300};  // how long the drive stays out
};

// What the stick saw, for the benchmark.
struct StickStats {
  uint64_t driveWaitMs = 0;       // the drive's own time inside commands, unscaled
  uint64_t scaledWaitMs = 0;      // what was waited for it in real time
  uint64_t bulkOutBytes = 0;      // every byte the host sent on the bulk-out pipe
  uint64_t sectorWriteBytes = 0;  // data of sector writes that reached the drive
  uint64_t commands = 0;
  uint32_t connects = 0;
  uint32_t disconnects = 0;
  struct Write {
    uint8_t lun;
    uint32_t lba;
    uint16_t count;
  };
  std::vector<Write> writes;  // every sector write that reached the drive, in order
};

class UsbStick {
 public:
  UsbStick(VirtualDrive& drive, CommandLog& log, const StickOptions& options);
  ~UsbStick();
  UsbStick(const UsbStick&) = delete;
  UsbStick& operator=(const UsbStick&) = delete;

  // Serves the connected socket `fd` until the peer closes it. False with `error` set on a
  // transport failure.
  bool Serve(int fd, std::string& error);

  const StickStats& stats() const { return stats_; }

  // libusbredirparser callbacks (public for the C trampolines only).
  int Read(uint8_t* data, int count);
  int Write(uint8_t* data, int count);
  void OnHello();
  void OnReset();
  void OnSetConfiguration(uint64_t id, uint8_t configuration);
  void OnGetConfiguration(uint64_t id);
  void OnSetAltSetting(uint64_t id, uint8_t interface, uint8_t alt);
  void OnGetAltSetting(uint64_t id, uint8_t interface);
  void OnCancel(uint64_t id);
  void OnControl(uint64_t id, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                 uint16_t length);
  void OnBulk(uint64_t id, uint8_t endpoint, uint32_t length, const uint8_t* data, int dataLength);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct PendingIn {
    uint64_t id;
    uint32_t length;
  };
  enum class Plug { Connected, Disconnected, Gone };

  ScsiResult Execute(uint8_t lun, const ScsiRequest& request);
  // One turn of Serve: timers, pending answers, then what the socket has.
  bool ServeOnce(std::string& error);
  void Connect();
  void Disconnect();
  void Pump();
  void Timers(TimePoint now);
  int TimeoutMs(TimePoint now) const;
  void ReplyControl(uint64_t id, uint8_t requestType, uint8_t request, uint16_t value,
                    uint16_t index, uint8_t status, const std::vector<uint8_t>& data);
  void ReplyBulk(uint64_t id, uint8_t endpoint, uint8_t status, const std::vector<uint8_t>& data,
                 uint32_t length);
  void Event(std::string_view name);

  VirtualDrive& drive_;
  CommandLog& log_;
  const StickOptions options_;
  BulkOnlyTarget bot_;
  usbredirparser* parser_ = nullptr;
  int fd_ = -1;
  bool peerClosed_ = false;
  bool helloSeen_ = false;
  Plug plug_ = Plug::Disconnected;
  std::deque<PendingIn> pendingIn_;
  TimePoint readyAt_{};  // no answer before this: the drive is still at work
  TimePoint lastTraffic_{};
  bool replugArmed_ = false;   // a PREFORMAT left the layout to the next plug-in
  bool restartArmed_ = false;  // a unit restart waits for its status to be read
  std::optional<TimePoint> disconnectAt_;
  std::optional<TimePoint> connectAt_;
  bool replugOnConnect_ = false;
  StickStats stats_;
};

}  // namespace llf::emu::usb
