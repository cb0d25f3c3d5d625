#pragma once
// The SCSI pass-through back end: each command goes to the drive through the platform's
// Execute on a drive the platform opened for the core, staged through the system's own buffer
// or in place in the caller's.
//
// Results come in the scales the callers expect, which differ per command: 0/1 flags, raw
// status bytes, negated status or sense-key bytes, and positive system error codes when the
// request was not carried (1 when the system gave none). Each function below says which.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/scsi_command.h"
#include "transport/context.h"
#include "transport/transport.h"

namespace llf {

// --- the drive's handle

// The kept handle when one is held; otherwise the letter's drive if the system counts it as
// removable, opened with up to 201 attempts 10 ms apart. kInvalidHandle when there is none;
// then `openError`, when given, gets the system's error for the last attempt (none when no
// attempt was made).
[[nodiscard]] Handle PtOpen(Context& ctx, char letter, OsError* openError = nullptr);
// Closes the handle unless a kept handle is held (then every command shares that one).
void PtClose(Context& ctx, Handle handle);
// Opens the letter's drive and keeps it for every following command until CloseKept.
Handle OpenKept(Context& ctx, char letter);
void CloseKept(Context& ctx);

// One command's drive: opened on construction (with an optional second letter tried when
// the first cannot be opened), closed by PtClose on every way out.
class PtVolume {
 public:
  PtVolume(Context& ctx, char letter, char alternate = 0, OsError* openError = nullptr);
  ~PtVolume();
  PtVolume(const PtVolume&) = delete;
  PtVolume& operator=(const PtVolume&) = delete;
  explicit operator bool() const { return handle_ != kInvalidHandle; }
  [[nodiscard]] Handle get() const { return handle_; }

 private:
  Context& ctx_;
  Handle handle_;
};

// The number a result gives for a failed call: the system's own code, or 1 where it gave none,
// so that a failure never reads as 0 (success).
inline int FailureCode(const OsError& error) {
  return error.code != 0 ? static_cast<int>(error.code) : 1;
}

// A system error that says the system keeps the drive (kind kInUse) is remembered in the
// context: the format must not go on as if the drive had answered.
void NoteRefusal(Context& ctx, const OsError& error);

// --- volume control on an open handle. These return whether the system did it.

// Up to 20 attempts, 500 ms after each failed one.
[[nodiscard]] bool Lock(Context& ctx, Handle handle);
[[nodiscard]] bool Dismount(Context& ctx, Handle handle);
[[nodiscard]] bool AllowRemoval(Context& ctx, Handle handle);
[[nodiscard]] bool Eject(Context& ctx, Handle handle);
[[nodiscard]] bool Unlock(Context& ctx, Handle handle);

// --- the carrier, usable on any open handle (discovery sends on handles it opened itself)

// Sends one command and writes its line in the format's log; a command the system refused
// because it keeps the drive is remembered in the context (changeRefused, refusal). One that
// breaks the path's limits is refused unsent and leaves no line.
ScsiOutcome SendCommand(Context& ctx, Handle handle, const ScsiCommand& cmd,
                        std::span<uint8_t> data, DataPath path);

// --- commands

// 0 on status 0, else 1.
[[nodiscard]] int PtRequestSense(Context& ctx, char letter, std::span<uint8_t> buf18);
// 0 and the 8 reply bytes on status 0; else 1 with the buffer untouched.
[[nodiscard]] int PtReadCapacity(Context& ctx, char letter, std::span<uint8_t> buf8);
// 0 and count x 512 bytes on status 0; else 1 with the buffer untouched.
[[nodiscard]] int PtReadSectors(Context& ctx, char letter, uint32_t lba, uint32_t count,
                                std::span<uint8_t> buf);
// The status byte; 1 when the request could not be made.
[[nodiscard]] int PtWriteSectors(Context& ctx, char letter, uint32_t lba, uint32_t count,
                                 std::span<uint8_t> buf);
// READ_INFO on currentLetter, else alternateLetter. The first 512 reply bytes whenever the
// request was carried, whatever the status; nothing when it was not.
[[nodiscard]] std::optional<InfoBlock> ReadInfoBlock(Context& ctx,
                                                     std::optional<std::string_view> selector);
[[nodiscard]] inline std::optional<InfoBlock> ReadInfoBlock(Context& ctx, const char* selector) {
  return selector ? ReadInfoBlock(ctx, std::optional<std::string_view>(selector))
                  : ReadInfoBlock(ctx, std::optional<std::string_view>());
}
// -status, or the error code when not carried; 1 when the volume cannot be opened.
[[nodiscard]] int PtReadPage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
                             uint8_t mode, bool orderFlag, std::span<uint8_t> buf528);
[[nodiscard]] int PtWritePage(Context& ctx, char letter, uint8_t chip, uint16_t block,
                              uint16_t page, uint8_t mode, bool orderFlag,
                              std::span<uint8_t> buf528);
// CHECK CONDITION gives -(sense key byte), another status -status; the error code when not
// carried; -1 when the volume cannot be opened.
[[nodiscard]] int PtWriteInfo(Context& ctx, char letter, std::span<uint8_t> buf512);
// -status; the error code when not carried; 1 when the volume cannot be opened.
[[nodiscard]] int PtWriteInfoFields(Context& ctx, char letter, uint16_t a, uint16_t f,
                                    std::span<uint8_t> buf512);
// The status byte; 1 when the request could not be made.
[[nodiscard]] int PtReadFlashId(Context& ctx, char letter, std::span<uint8_t> buf512);
// -status; the error code when not carried; 1 when the volume cannot be opened.
[[nodiscard]] int PtStartStopUnit(Context& ctx, char letter, bool loej, bool start);
// SYNCHRONIZE CACHE of the whole drive. -status; the error code when not carried; 1 when the
// volume cannot be opened.
[[nodiscard]] int PtFlushCache(Context& ctx, char letter);
// On currentLetter. The status byte; 1 when the request could not be made.
[[nodiscard]] int PtTestUnitReady(Context& ctx, std::chrono::seconds timeLimit);
// The status byte; the error code when not carried; -1 when the volume cannot be opened.
[[nodiscard]] int PtRefreshArea(Context& ctx, char letter);
[[nodiscard]] int PtSelectArea(Context& ctx, char letter, uint8_t v);
// STATUS_POLL on currentLetter with all parameters 0: good when carried with status 0.
[[nodiscard]] PollReply PollStatus(Context& ctx);
// The wait form: good when carried.
[[nodiscard]] PollReply PollWait(Context& ctx);
// Write_Pass (K = 1) on currentLetter with the password block. 0 when carried with status 0,
// else 1.
[[nodiscard]] int WritePassword(Context& ctx, bool flag, std::span<const uint8_t, 512> block);
// The status byte; the error code when not carried; the open's error code when the volume
// cannot be opened (1 when it is not a removable drive, or the platform cannot tell).
[[nodiscard]] int PtSwitchMode(Context& ctx, char letter);

// The whole preformat request: opens the volume for itself and locks it, then, on that locked
// handle, writes the patched info block (512 bytes; none when empty), reads the "RD" record (first spare count) and the
// controller information record (signature choice), dismounts, allows removal and ejects it,
// sends PREFORMAT and unlocks. Nothing changes on the drive unless the lock is had. The status
// byte when carried, else the error code; 1 when the volume cannot be opened or locked,
// the refusing error's code when the platform refused the info block's write.
[[nodiscard]] int PtPreformat(Context& ctx, const PreformatRequest& request,
                              std::span<uint8_t> patchedInfo);

}  // namespace llf
