#pragma once
// What the drive's controller keeps besides the volumes' sectors: its records, its flash, its
// secure-area state, and everything the host sent it that tests want to see again. Password
// blocks, PINs and area blocks are kept here only, in memory: no log line or output carries
// their bytes, and the drive's state file holds the password and PIN as salted digests.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/drive_records.h"
#include "emu/flash_model.h"
#include "emu/secret_digest.h"

namespace llf::emu {

struct PreformatReceipt {
  uint8_t formatType = 0;
  std::optional<uint16_t> blockCount;  // bytes 7-8 when byte 6 is C6
  bool onePlane = false;               // C6 AD in bytes 9-10
  uint64_t tookMs = 0;                 // virtual time the controller worked
  bool answered = true;                // false: it outlasted the request's time limit
};

struct InfoWrite {
  std::array<uint8_t, 512> block{};
  std::optional<uint16_t> a, f;  // the form with fields: C6 6C A at 3-6, C6 6C F at 7-10
};

struct PasswordBlock {
  uint8_t selector = 0;
  bool guarded = false;  // the write-password guard in bytes 3-4
  std::array<uint8_t, 512> block{};
};

struct SecureSetupReceipt {
  uint8_t selector = 0;
  uint8_t flagByte = 0;  // byte 6: 41 or 00
  std::array<uint8_t, 20> data{};
};

struct SecureLoginReceipt {
  uint8_t selector = 0;
  std::array<uint8_t, 16> data{};
  bool accepted = false;
};

struct AreaBlockWrite {
  uint16_t parameter = 0;
  std::array<uint8_t, 512> data{};
};

struct Receipts {
  std::vector<PreformatReceipt> preformats;
  std::vector<InfoWrite> infoWrites;
  std::vector<PasswordBlock> passwordBlocks;
  uint32_t areaRefreshes = 0;
  std::vector<uint8_t> areaSelects;  // V of each AREA_SELECT
  std::vector<AreaTable> areaTableWrites;
  std::vector<SecureSetupReceipt> secureSetups;
  std::vector<SecureLoginReceipt> secureLogins;
  std::vector<AreaBlockWrite> areaBlocks;
  uint32_t replugs = 0;
};

struct ControllerState {
  RdRecord rd{};
  InfoBlock info{};
  AreaTable areaTable{};
  std::array<uint8_t, 16> secureStatus{};
  std::array<uint8_t, 4> flashId{};
  uint8_t statusPoll = 0;
  std::optional<FlashModel> flash;
  bool replugPending = false;
  bool modeSwitched = false;  // MODE_SWITCH received since the last re-plug
  // The secure area (layout 8) shows on the primary volume between an accepted password
  // block (or PIN) and the closing block, AREA_SELECT 0, a PREFORMAT or a re-plug.
  bool secureOpen = false;
  std::optional<SecretDigest> password;  // none: not known yet
  std::optional<SecretDigest> pin;       // from SECURE_SETUP bytes 4-19
  Receipts receipts;
};

}  // namespace llf::emu
