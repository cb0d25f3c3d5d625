/*
 * Collects, per sysfs instance, what the scan and the SCSI answers showed about a disk, and
 * derives from it at most one reason for leaving the disk out. The event methods record facts;
 * Reason ranks them for both the sink line and the list. Nothing here locks: the platform class
 * calls in with its mutex held, and the sink runs inside those calls, so it must not take that
 * mutex again.
 */
#include "platform/linux/drive_reports.h"

#include <algorithm>

#include "common/text_format.h"
#include "platform/linux/command_effect.h"

namespace llf {
namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kCheckCondition = 2;
constexpr size_t kIdentityEnd = 36;  // vendor 8-15, product 16-31, revision 32-35

std::string Printable(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) text.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Descriptor format (72h and up) has the key in byte 1 and ASC/ASCQ in 2-3, fixed format in 2 and
// 12-13. Fixed sense with key 5 and 20h, 00h there gives "sense key 5h, ASC 20h/00h"; cut below 14
// bytes, it gives the key alone.
std::string SenseText(std::span<const uint8_t> sense) {
  if (sense.size() < 3) return "no sense data";
  const bool descriptor = (sense[0] & 0x7F) >= 0x72;
  const uint8_t key = descriptor ? sense[1] & 0x0F : sense[2] & 0x0F;
  const size_t ascAt = descriptor ? 2 : 12;
  if (sense.size() < ascAt + 2) return Format("sense key %Xh", key);
  return Format("sense key %Xh, ASC %02Xh/%02Xh", key, sense[ascAt], sense[ascAt + 1]);
}

}  // namespace

DriveReports::Seen& DriveReports::Entry(const UsbDisk& disk) {
  Seen& seen = seen_[disk.instance];
  // Refreshed on each event, since a later line must show the disk's current sdX name.
  seen.disk = disk;
  return seen;
}

void DriveReports::PassedOver(const UsbDisk& disk, const std::string& reason) {
  Seen& seen = Entry(disk);
  seen.passedOver = reason;
  Tell(seen);
}

void DriveReports::Offered(const UsbDisk& disk) {
  // A disk that is no longer a system disk or in use is offered again.
  const auto it = seen_.find(disk.instance);
  if (it != seen_.end()) it->second.passedOver.reset();
}

void DriveReports::NoAccess(const UsbDisk& disk, const std::string& fix) {
  Seen& seen = Entry(disk);
  seen.noAccess = fix;
  Tell(seen);
}

void DriveReports::Answered(const UsbDisk& disk, std::span<const uint8_t> cdb, uint8_t status,
                            std::span<const uint8_t> sense, std::span<const uint8_t> data) {
  if (cdb.empty()) return;
  Seen& seen = Entry(disk);
  // The size check keeps the subspans below in range. Nothing is told yet, because a vendor
  // command may still follow; Closed does that.
  if (cdb[0] == kInquiry && status == 0 && data.size() >= kIdentityEnd) {
    seen.inquiry = Printable(data.subspan(8, 8)) + " " + Printable(data.subspan(16, 16)) + " " +
                   Printable(data.subspan(32, 4));
  } else if (IsVendorOpcode(cdb[0])) {
    seen.vendorTried = true;
    // One success outweighs refusals before and after it, so a single unsupported command does not
    // disqualify a drive.
    if (status == 0) {
      seen.vendorAnswered = true;
      seen.vendorRefused.reset();
    } else if (status == kCheckCondition && !seen.vendorAnswered) {
      seen.vendorRefused = Format("vendor command %02Xh %02Xh refused (%s)", cdb[0],
                                  cdb.size() > 1 ? cdb[1] : 0, SenseText(sense).c_str());
      Tell(seen);
    }
  }
}

void DriveReports::Closed(const UsbDisk& disk) {
  const auto it = seen_.find(disk.instance);
  if (it != seen_.end()) Tell(it->second);
}

// The order is the precedence: the scan's verdict hides missing access, which hides what the
// commands showed.
std::optional<DriveReports::Why> DriveReports::Reason(const Seen& seen) {
  if (seen.passedOver) {
    // The scan passes a disk over as a system disk or as one in use, and says which first.
    const bool system = seen.passedOver->rfind("system disk", 0) == 0;
    return Why{system ? "system_disk" : "in_use", *seen.passedOver};
  }
  if (seen.noAccess) return Why{"no_access", "no access: " + *seen.noAccess};
  if (seen.vendorAnswered) return std::nullopt;
  if (seen.vendorRefused) return Why{"refused", *seen.vendorRefused};
  if (seen.inquiry && !seen.vendorTried) {
    return Why{"not_family", "not of the family (INQUIRY: " + *seen.inquiry + ")"};
  }
  return std::nullopt;
}

void DriveReports::Tell(Seen& seen) {
  const auto reason = Reason(seen);
  // Repeated scans stay silent while the text is unchanged; a different text is told.
  if (!reason || reason->text == seen.told) return;
  seen.told = reason->text;
  sink_("linux: /dev/" + seen.disk.name + " passed over: " + reason->text);
}

std::vector<PassedOverDrive> DriveReports::List() const {
  std::vector<PassedOverDrive> list;
  for (const auto& [instance, seen] : seen_) {
    const auto reason = Reason(seen);
    if (!reason) continue;
    const std::string description = seen.disk.Description();
    const std::string node = "/dev/" + seen.disk.name;
    list.push_back({node + (description.empty() ? "" : " (" + description + ")"), reason->text,
                    reason->code, node});
  }
  // The map runs by instance, so sort by the shown text; "/dev/sdaa" comes before "/dev/sdb".
  std::sort(list.begin(), list.end(),
            [](const PassedOverDrive& a, const PassedOverDrive& b) { return a.device < b.device; });
  return list;
}

}  // namespace llf
