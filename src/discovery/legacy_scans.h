#pragma once
// Discovery on the ASPI transport (adapters and targets) and the private driver (its units).
#include "transport/context.h"

namespace llf {

class AspiTransport;
class DriverTransport;

// Every adapter the layer reports, targets 0-7, logical unit 0: drives with the maker's
// signature (no other identity) whose firmware passes, grouped by serial descriptor.
void ScanAspiTargets(Context& ctx, AspiTransport& aspi);

// Every unit the driver counts, each accepted unit an entry of its own (no grouping). A
// driver that answers only the older count request yields no drive.
void ScanDriverUnits(Context& ctx, DriverTransport& driver);

}  // namespace llf
