#pragma once
// Builders of every command the program sends to a drive: standard SCSI commands, the vendor
// commands of the controller firmware, and the forms built by the device object layer.
// They only build; the back ends carry the result unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "transport/vendor_command.h"

namespace llf {

// --- standard commands
VendorCommand Inquiry();
VendorCommand RequestSense();
VendorCommand ReadCapacity10();
// READ(10) / WRITE(10); the reader form is the card reader's FF 03 / FF 05. Only the low
// 8 bits of n reach the command block; the data length is n x 512.
VendorCommand ReadSectors(uint32_t lba, uint32_t n, bool readerForm);
VendorCommand WriteSectors(uint32_t lba, uint32_t n, bool readerForm);
VendorCommand StartStopUnit(bool loej, bool start);
VendorCommand TestUnitReady(uint32_t timeoutSeconds);
// SYNCHRONIZE CACHE(10) of the whole medium: what the drive holds in its cache goes to flash.
VendorCommand SynchronizeCache();

// --- vendor commands (pass-through, ASPI and driver back ends)
// READ_INFO: no selector, "RD" or "INFO" (copied with its zero terminator from byte 2).
VendorCommand ReadInfo(std::optional<std::string_view> selector);
// READ_INFO, card reader form (no selector).
VendorCommand ReadInfoReader();
// READ_PAGE / WRITE_PAGE: orderFlag set puts the page big-endian in bytes 7-8, clear
// little-endian.
VendorCommand ReadPage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode,
                       bool orderFlag);
VendorCommand WritePage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode,
                        bool orderFlag);
VendorCommand WriteInfo();
// WRITE_INFO with fields: a field left 0 is omitted together with its tag.
VendorCommand WriteInfoFields(uint16_t a, uint16_t f);
VendorCommand ReadFlashId();

struct PreformatFields {
  uint8_t type = 0;
  bool signatureFlag = false;
  bool useAltSignature = false;  // byte 398 of the controller information record is 'T'
  uint16_t blockCount = 0;
  uint16_t spare1 = 0;
  uint16_t spare2 = 0;
  bool onePlane = false;
  uint32_t timeoutSeconds = 0;
};
VendorCommand Preformat(const PreformatFields& fields);

VendorCommand StatusPoll(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e);
// Wait form: byte 4 is 08 in the ASPI and driver forms (wideForm), 00 on pass-through.
VendorCommand StatusPollWait(bool wideForm);
// Write_Pass: the guard goes into bytes 3-4 when the flag is clear.
VendorCommand WritePass(uint8_t k, bool flag);
VendorCommand AreaRefresh();
VendorCommand AreaSelect(uint8_t v);
VendorCommand ModeSwitch();

// --- device object forms
VendorCommand ReadInfoObject(std::optional<std::array<uint8_t, 4>> selector);
VendorCommand ReadAreaTable();
VendorCommand WriteAreaTable();
VendorCommand WriteAreaBlock(uint16_t w);
VendorCommand ReadSecureStatus(uint8_t k);
VendorCommand SecureSetup(uint8_t k, bool flag);
VendorCommand SecureLogin(uint8_t k);

}  // namespace llf
