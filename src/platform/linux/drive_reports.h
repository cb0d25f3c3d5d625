#pragma once
// Why a USB disk is not among the drives: passed over before anything was sent to it (system
// disk, in use), or seen to answer unlike a drive of the family (no access, not of the family,
// vendor command refused). Each reason is handed to a sink once when it first arises.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/usb_disks.h"
#include "platform/platform.h"

namespace llf {

class DriveReports {
 public:
  using Sink = std::function<void(const std::string& line)>;
  explicit DriveReports(Sink sink) : sink_(std::move(sink)) {}

  void PassedOver(const UsbDisk& disk, const std::string& reason);
  void Offered(const UsbDisk& disk);
  void NoAccess(const UsbDisk& disk, const std::string& fix);
  // One carried command: its CDB, SCSI status, sense bytes and, for INQUIRY, the data read.
  void Answered(const UsbDisk& disk, std::span<const uint8_t> cdb, uint8_t status,
                std::span<const uint8_t> sense, std::span<const uint8_t> data);
  // The disk's handle is closed: an INQUIRY answer without any vendor command after it means
  // discovery did not take the disk for one of ours.
  void Closed(const UsbDisk& disk);

  std::vector<PassedOverDrive> List() const;

 private:
  struct Seen {
    UsbDisk disk;
    std::optional<std::string> passedOver;  // at the scan
    std::optional<std::string> noAccess;
    std::optional<std::string> inquiry;  // identity the disk answered with
    bool vendorTried = false;
    bool vendorAnswered = false;
    std::optional<std::string> vendorRefused;
    std::string told;  // the last reason handed to the sink
  };

  Seen& Entry(const UsbDisk& disk);
  struct Why {
    std::string code;  // as PassedOverDrive::code
    std::string text;
  };
  static std::optional<Why> Reason(const Seen& seen);
  void Tell(Seen& seen);

  Sink sink_;
  std::map<std::string, Seen> seen_;  // by the disk's sysfs instance
};

}  // namespace llf
