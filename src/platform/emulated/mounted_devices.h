#pragma once
// The MountedDevices values of the emulated machine: UTF-16LE device paths for our drives'
// volumes, binary disk ids for the letters of other disks.
#include <cstdint>
#include <string>
#include <vector>

#include "emu/virtual_drive.h"
#include "emu/world.h"

namespace llf::emulated {

// UTF-8 text to UTF-16LE bytes, without a terminator (as the values are stored).
std::vector<uint8_t> Utf16Le(const std::string& text);

// The path a USB disk volume of this drive is mounted under, e.g.
// "_??_USBSTOR#Disk&Ven_LLFEMU&Prod_Flash_Drive&Rev_1.00#EMU000000001&0#{...}".
std::string DefaultDevicePath(const emu::DriveConfig& drive, emu::VolumeId volume);

// A fixed disk's value: its 4-byte disk signature and the 8-byte partition offset.
std::vector<uint8_t> DiskSignatureValue(char letter);

}  // namespace llf::emulated
