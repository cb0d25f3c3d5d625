#pragma once
// --list: the drives discovery finds, read-only.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/app_settings.h"
#include "app/drive_facts.h"
#include "transport/context.h"

namespace llf {

// Runs the platform check, the device probe and a controller identification of every drive
// found, prints the table (with --json one JSON document) and returns the exit status. Sends nothing beyond discovery,
// identification and READ CAPACITY. With --drive, a drive that is not there is a refusal.
int ListDevices(Context& ctx, const AppSettings& settings, std::ostream& out);

// The table of the drives in the device table as --list prints it (header and one row per
// entry); reads each drive's record and capacity, then selects entry 0 again.
void PrintDeviceTable(Context& ctx, std::ostream& out, Language language, bool details = false);

// One line naming a drive, in the user's language: its letters (pass-through), ASPI adapter
// and target, or driver unit and logical unit, with serial, controller and capacity (READ
// CAPACITY of its primary volume).
// `capacitySectors`, when given, receives the capacity read (none when it could not be).
std::string DriveSummary(Context& ctx, const DeviceEntry& entry, uint16_t controllerCode,
                         Language language, std::optional<uint64_t>* capacitySectors = nullptr);

// A drive's volumes as the table and the confirmation name them: letters ("E +F"), ASPI
// "adapter/target" or the driver's "unit/logical unit"; DriveNameText picks the one the
// transport addresses the drive by.
std::string LettersText(const DeviceEntry& e);
std::string AspiText(const DeviceEntry& e);
std::string DriverUnitText(const DeviceEntry& e);
std::string DriveNameText(int transportMode, const DeviceEntry& e);

}  // namespace llf
