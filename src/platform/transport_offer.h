#pragma once
// Which way to the drives a system offers the core: the answer to the platform probe.
#include <cstdint>

namespace llf {

// The two forms the probe is asked in. The start-up form reports a host adapter layer that
// cannot be used as no transport at all; the device-probe form says why it cannot. A system
// may keep what it learnt for each form apart, and answers each form again from that.
enum class ProbeForm : uint8_t { Startup = 0, DeviceProbe = 1 };

enum class TransportOffer : uint8_t {
  kNone,                 // nothing this program can use
  kDriverUnits,          // the controller maker's driver (Platform::Units)
  kAdapters,             // a host adapter layer (Platform::Adapters)
  kPassThrough,          // SCSI commands on the drive itself (DriveAccess)
  kAdapterLayerAbsent,   // device-probe form: the host adapter layer cannot be loaded
  kAdapterLayerPartial,  // device-probe form: the layer lacks one of its entry points
};

}  // namespace llf
