#pragma once
// Builders of every command the program sends to a drive: standard SCSI commands, the vendor
// commands of the controller firmware, and the forms built by the device object layer.
// They only build; the back ends carry the result unchanged.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/scsi_command.h"

namespace llf {

// --- standard commands
ScsiCommand Inquiry();
ScsiCommand RequestSense();
ScsiCommand ReadCapacity10();
// READ(10) / WRITE(10); the reader form is the card reader's FF 03 / FF 05. Only the low
// 8 bits of n reach the command block; the data length is n x 512.
ScsiCommand ReadSectors(uint32_t lba, uint32_t n, bool readerForm);
ScsiCommand WriteSectors(uint32_t lba, uint32_t n, bool readerForm);
ScsiCommand StartStopUnit(bool loej, bool start);
ScsiCommand TestUnitReady(std::chrono::seconds timeLimit);
// SYNCHRONIZE CACHE(10) of the whole medium: what the drive holds in its cache goes to flash.
ScsiCommand SynchronizeCache();

// --- vendor commands (pass-through, ASPI and driver back ends)
// READ_INFO: no selector, "RD" or "INFO" (copied with its zero terminator from byte 2).
ScsiCommand ReadInfo(std::optional<std::string_view> selector);
// What a READ_INFO read: the controller record, or the RD/INFO block a selector names (the
// first 512 bytes of its kInfoReplySize-byte reply).
using InfoBlock = std::array<uint8_t, 512>;
inline constexpr size_t kInfoReplySize = 528;
// READ_INFO, card reader form (no selector).
ScsiCommand ReadInfoReader();
// READ_PAGE / WRITE_PAGE: orderFlag set puts the page big-endian in bytes 7-8, clear
// little-endian.
ScsiCommand ReadPage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode,
                       bool orderFlag);
ScsiCommand WritePage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode,
                        bool orderFlag);
ScsiCommand WriteInfo();
// WRITE_INFO with fields: a field left 0 is omitted together with its tag.
ScsiCommand WriteInfoFields(uint16_t a, uint16_t f);
ScsiCommand ReadFlashId();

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
ScsiCommand Preformat(const PreformatFields& fields);

ScsiCommand StatusPoll(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e);
// Wait form: byte 4 is 08 in the ASPI and driver forms (wideForm), 00 on pass-through.
ScsiCommand StatusPollWait(bool wideForm);
// Write_Pass: the guard goes into bytes 3-4 when the flag is clear.
ScsiCommand WritePass(uint8_t k, bool flag);
ScsiCommand AreaRefresh();
ScsiCommand AreaSelect(uint8_t v);
ScsiCommand ModeSwitch();

// --- device object forms
ScsiCommand ReadInfoObject(std::optional<std::array<uint8_t, 4>> selector);
ScsiCommand ReadAreaTable();
ScsiCommand WriteAreaTable();
ScsiCommand WriteAreaBlock(uint16_t w);
ScsiCommand ReadSecureStatus(uint8_t k);
ScsiCommand SecureSetup(uint8_t k, bool flag);
ScsiCommand SecureLogin(uint8_t k);

}  // namespace llf
