#pragma once
// Builders of every command the program sends to a drive: standard SCSI commands, the vendor
// commands of the controller firmware, and the forms built by the device object layer.
// They only build; the back ends carry the result unchanged.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
ScsiCommand ReadPage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode, bool orderFlag);
ScsiCommand WritePage(uint8_t chip, uint16_t block, uint16_t page, uint8_t mode, bool orderFlag);
ScsiCommand WriteInfo();
// WRITE_INFO with fields: a field left 0 is omitted together with its tag.
ScsiCommand WriteInfoFields(uint16_t a, uint16_t f);
ScsiCommand ReadFlashId();

// What a preformat asks for: made by the engine, handed through the transport to the back end
// that carries it, and built into PREFORMAT from there. The pass-through back end takes the
// first spare count and the signature choice from the drive's records instead.
struct PreformatRequest {
  uint16_t controllerCode = 0;
  uint8_t formatType = 7;
  bool signatureFlag = false;
  bool useAltSignature = false;  // byte 398 of the controller information record is 'T'
  uint16_t blockCount = 0;
  uint16_t spare1 = 0;
  uint16_t spare2 = 0;
  bool onePlane = false;
  // The pass-through request's limit; it bounds the other transports' waits.
  std::chrono::seconds timeLimit{0};
  // The per-controller patch of the info block (pass-through writes a patched copy first).
  void (*patchInfoBlock)(uint16_t controllerCode, std::span<uint8_t> block) = nullptr;
  // The info block to patch in place of the one read (512 bytes), when the drive still holds
  // the patched form an earlier run cut short left; empty: the block read.
  std::span<const uint8_t> infoAsBefore{};
  // The info block the engine read earlier in the run (512 bytes): it stands in for the
  // phase's own read when that fails. Empty: a zero block does.
  std::span<const uint8_t> infoAsRead{};
};
ScsiCommand Preformat(const PreformatRequest& request);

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
