/*
 * Collects what is known of one drive into DriveFacts and writes it out as JSON. Facts come by two
 * ways: ReadDriveFacts selects a table entry and sends commands to it, while FactsOfIdentified
 * works from a record that was already read. Both fill in a missing serial descriptor from the
 * record and hand the record to TakeRecord; the first way also adds the capacity through
 * ReadCapacityInto. DriveJson then gives facts that were not obtained as null.
 */
#include "app/drive_facts.h"

#include <algorithm>
#include <span>

#include <nlohmann/json.hpp>

#include "common/controller_record.h"
#include "common/text_format.h"
#include "discovery/controller_identification.h"
#include "discovery/device_table.h"
#include "transport/dispatch/dispatch.h"
#include "transport/transport.h"

namespace llf {

// The three numbers are printed with or without the marker, which just puts "CAFE " in front. The
// record has to be long enough to hold the stamp offsets.
std::string StampText(std::span<const uint8_t> record) {
  const bool marker = rec::HasFirmwareStamp(record);
  return Format("%s%u.%u/%u", marker ? "CAFE " : "", record[rec::kStampMajor],
                record[rec::kStampMinor], record[rec::kStampKind]);
}

namespace {

// What a record that names the drive says of it.
void TakeRecord(DriveFacts& facts, std::span<const uint8_t> record, uint16_t code) {
  // These fields are set together, so a drive has controller, layout and firmware or none of the
  // three.
  facts.controller = code;
  facts.supported = IsSupportedController(code);
  facts.layout = record[rec::kLayout];
  facts.firmware = StampText(record);
}

nlohmann::ordered_json AddressJson(const DriveFacts& facts, const NativeDriveAddress& native) {
  const DeviceEntry& e = facts.entry;
  nlohmann::ordered_json address;
  switch (facts.transportMode) {
    case kModeAspi:
      address = {{"transport", "aspi"}, {"adapter", e.primaryHaId}, {"target", e.primaryTargetId}};
      // A secondary volume counts on this transport only away from adapter 0.
      if (e.secondaryHaId != 0) {
        address["second"] = {{"adapter", e.secondaryHaId}, {"target", e.secondaryTargetId}};
      }
      break;
    case kModeDriver:
      address = {{"transport", "driver"}, {"unit", e.driverUnit}, {"lun", e.driverLun}};
      if (e.driverMultiUnit != 0) address["second_lun"] = e.driverMultiUnit;
      break;
    default:
      address = {{"transport", "pass_through"}};
      // An empty block device means there is no native address to give, and the three keys are
      // left out. Otherwise sg_device is present, as null when it has no name.
      if (!native.blockDevice.empty()) {
        address["usb_port"] = native.usbPort;
        address["block_device"] = native.blockDevice;
        address["sg_device"] = native.sgDevice.empty() ? nlohmann::ordered_json()
                                                       : nlohmann::ordered_json(native.sgDevice);
      }
      break;
  }
  return address;
}

}  // namespace

std::string SerialText(const DeviceEntry& e) {
  // Laid out as a USB string descriptor: a length byte, a type byte, then UTF-16LE characters, of
  // which the low byte is taken. A length of 10 gives the four characters at 2, 4, 6 and 8; a
  // length of 0 or 2 gives "-". The loop's second bound covers a length byte larger than the
  // array.
  const size_t length = e.serialDescriptor[0];
  std::string serial;
  for (size_t i = 2; i + 1 < length && i < e.serialDescriptor.size(); i += 2) {
    const char c = static_cast<char>(e.serialDescriptor[i]);
    serial.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return serial.empty() ? "-" : serial;
}

void ReadCapacityInto(Context& ctx, DriveFacts& facts) {
  const LastLbaReply reply = CurrentTransport(ctx).ReadLastLba(ctx, facts.entry);
  const CommandStatus status = reply.result.Status();
  // Clears a count left from an earlier read, so that it cannot stand beside a failed one.
  facts.capacitySectors.reset();
  // An entry the transport cannot measure is not a failed read.
  facts.capacityFailed = status != CommandStatus::kDone && status != CommandStatus::kNotCarriable;
  if (status == CommandStatus::kDone) facts.capacitySectors = SectorsThrough(reply.lastLba);
}

DriveFacts ReadDriveFacts(Context& ctx, uint32_t index) {
  DriveFacts facts;
  // A copy: the serial filled in below stays in the facts and does not reach the device table.
  facts.entry = ctx.discovery.deviceTable[index];
  facts.transportMode = ctx.transportChoice.mode;
  // ReadInfo is given no entry, so the drive has to be selected before it. The selection is left
  // on this index; moving it back is up to the caller.
  SelectDevice(ctx, index);
  DeviceEntry& entry = facts.entry;
  // The driver scan records no serial descriptor: its unit's record names the drive.
  const bool serialKnown = std::any_of(entry.serialDescriptor.begin(), entry.serialDescriptor.end(),
                                       [](uint8_t b) { return b != 0; });
  // A carried READ_INFO counts as read even when the drive refused it, so only a record
  // that names this drive's serial descriptor is taken.
  const std::optional<InfoBlock> read = ReadInfo(ctx, nullptr);
  // With no serial from the scan the record supplies it, and the comparison below then holds by
  // construction. With one known, a record bearing another serial is dropped: controller, layout
  // and firmware stay empty and `supported` stays false.
  if (read && !serialKnown) {
    std::copy_n(read->begin() + rec::kSerialDescriptor, entry.serialDescriptor.size(),
                entry.serialDescriptor.begin());
  }
  if (read && std::equal(entry.serialDescriptor.begin(), entry.serialDescriptor.end(),
                         read->begin() + rec::kSerialDescriptor)) {
    TakeRecord(facts, *read, ControllerCodeOf(*read));
  }
  ReadCapacityInto(ctx, facts);
  return facts;
}

DriveFacts FactsOfIdentified(const Context& ctx, const DeviceEntry& entry,
                             const IdentifiedController& identified) {
  DriveFacts facts;
  facts.entry = entry;
  facts.transportMode = ctx.transportChoice.mode;
  const std::span<const uint8_t> record = identified.record;
  // The driver scan records no serial descriptor: the record identification read names it.
  DeviceEntry& e = facts.entry;
  if (std::all_of(e.serialDescriptor.begin(), e.serialDescriptor.end(),
                  [](uint8_t b) { return b == 0; })) {
    std::copy_n(record.begin() + rec::kSerialDescriptor, e.serialDescriptor.size(),
                e.serialDescriptor.begin());
  }
  // Taken without comparing serials, so the caller has to pass the record of this same drive. The
  // capacity stays empty until ReadCapacityInto is called.
  TakeRecord(facts, record, identified.code);
  return facts;
}

std::string DriveJson(const DriveFacts& facts, const NativeDriveAddress& native) {
  const DeviceEntry& e = facts.entry;
  nlohmann::ordered_json letters = nlohmann::ordered_json::array();
  // On ASPI and the driver a drive is addressed by numbers, so the array stays empty and "address"
  // carries them.
  if (facts.transportMode == kModePassThrough || facts.transportMode == kModeUnsupported) {
    if (e.primaryLetter != 0) letters.push_back(std::string(1, e.primaryLetter));
    if (e.secondaryLetter != 0) letters.push_back(std::string(1, e.secondaryLetter));
  }
  const std::string serial = SerialText(e);
  // Unknown values become null but keep their key, so the top-level keys are the same for each
  // drive. The "-" of SerialText is meant for people and turns to null too.
  nlohmann::ordered_json drive = {
      {"letters", letters},
      {"serial", serial == "-" ? nlohmann::ordered_json() : nlohmann::ordered_json(serial)},
      {"controller", facts.controller ? nlohmann::ordered_json(Format("0x%04X", *facts.controller))
                                      : nlohmann::ordered_json()},
      {"supported", facts.supported},
      {"layout", facts.layout ? nlohmann::ordered_json(*facts.layout) : nlohmann::ordered_json()},
      {"firmware",
       facts.firmware ? nlohmann::ordered_json(*facts.firmware) : nlohmann::ordered_json()},
      {"capacity_sectors", facts.capacitySectors ? nlohmann::ordered_json(*facts.capacitySectors)
                                                 : nlohmann::ordered_json()},
      {"capacity_bytes", facts.capacitySectors
                             ? nlohmann::ordered_json(*facts.capacitySectors * 512)
                             : nlohmann::ordered_json()},
      {"address", AddressJson(facts, native)},
  };
  // Texts from a drive or the system may hold any byte: never let one stop the document.
  return drive.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace llf
