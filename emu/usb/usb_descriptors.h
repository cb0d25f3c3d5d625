#pragma once
// The descriptors the stick presents: a high-speed mass-storage device (SCSI transparent
// command set, bulk-only transport) with one bulk-in and one bulk-out endpoint. The device
// descriptor is the one the controller keeps at the start of its info block (vendor FFF0, the
// controller code as product, the serial as string 3).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace llf::emu::usb {

inline constexpr uint8_t kBulkInEndpoint = 0x81;
inline constexpr uint8_t kBulkOutEndpoint = 0x02;
inline constexpr uint16_t kBulkMaxPacket = 512;
inline constexpr uint16_t kControlMaxPacket = 64;
inline constexpr uint8_t kClassMassStorage = 0x08;
inline constexpr uint8_t kSubclassScsi = 0x06;
inline constexpr uint8_t kProtocolBulkOnly = 0x50;

struct DeviceDescriptor {
  std::vector<uint8_t> bytes;  // 18 bytes
  uint16_t VendorId() const { return static_cast<uint16_t>(bytes[8] | (bytes[9] << 8)); }
  uint16_t ProductId() const { return static_cast<uint16_t>(bytes[10] | (bytes[11] << 8)); }
  uint16_t DeviceRelease() const { return static_cast<uint16_t>(bytes[12] | (bytes[13] << 8)); }
};

// The first 18 bytes of the info block when they form a device descriptor a host can use
// (length 18, type 1, control packets of 8-64 bytes, one configuration); otherwise one built
// from `vendor`, `product` and `release`, so that a world with odd info bytes still enumerates.
DeviceDescriptor DeviceDescriptorOf(std::span<const uint8_t> infoBlock, uint16_t product,
                                    uint16_t release);

// Configuration 1: one interface (mass storage, SCSI, bulk-only) with endpoints 81 and 02.
std::vector<uint8_t> ConfigurationDescriptor();

// String descriptor `index` (0: the language list, 1: maker, 2: product, 3: `serial`), or
// nothing for an index the device does not have.
std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, const std::string& serial);

}  // namespace llf::emu::usb
