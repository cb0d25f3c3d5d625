#pragma once
// What --list knows of a drive, gathered once so the table, the JSON document, the format's
// start event and its log all say the same.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discovery/controller_identification.h"
#include "transport/context.h"

namespace llf {

struct DriveFacts {
  DeviceEntry entry;
  int transportMode = kModeUnsupported;
  std::optional<uint16_t> controller;  // from a record that names this drive
  bool supported = false;
  std::optional<uint8_t> layout;
  std::optional<std::string> firmware;  // the stamp, "CAFE 1.6/9" or "1.0/4"
  // READ CAPACITY of the primary volume: none when it cannot be carried, or failed.
  std::optional<uint64_t> capacitySectors;
  bool capacityFailed = false;  // carried and failed ("?"), not merely impossible ("-")
};

// The drive's serial number as the table shows it ("-" without one).
std::string SerialText(const DeviceEntry& e);
// The firmware stamp of a controller information record: "CAFE 1.6/9" or "1.0/4".
std::string StampText(std::span<const uint8_t> record);

// Reads the record and the capacity of device table entry `index` (selecting it).
DriveFacts ReadDriveFacts(Context& ctx, uint32_t index);

// A drive's capacity (READ CAPACITY of its primary volume) into `facts`.
void ReadCapacityInto(Context& ctx, DriveFacts& facts);

// The facts of the confirmed drive from the record identification read, without sending
// anything.
DriveFacts FactsOfIdentified(const Context& ctx, const DeviceEntry& entry,
                             const IdentifiedController& identified);

// The drive as one JSON object (a line of text, no line end) as --list --json and the start
// event give it. Every text from the drive is escaped.
std::string DriveJson(const DriveFacts& facts, const NativeDriveAddress& native);

}  // namespace llf
