// The controller's vendor commands: its records, raw flash pages, status and area commands.
#include <algorithm>
#include <string_view>

#include "common/bytes.h"
#include "emu/command_table.h"

namespace llf::emu {
namespace {

constexpr uint8_t kFieldTag = 0xC6;

// The selector of READ_INFO: up to four characters from byte 2 (the normal form ends it with
// a zero byte, the device-object form fills all four), bytes 6-7 zero.
std::optional<std::string_view> Selector(const CommandCall& c, std::array<char, 4>& text) {
  size_t n = 0;
  while (n < 4 && c.Cdb(2 + n) != 0) {
    text[n] = static_cast<char>(c.Cdb(2 + n));
    ++n;
  }
  for (size_t i = 2 + n; i < 8; ++i)
    if (c.Cdb(i) != 0) return std::nullopt;
  return std::string_view(text.data(), n);
}

// READ_PAGE / WRITE_PAGE address. The page number's byte order follows the mode byte: with
// bit 7 set (mode 80, the bad-block marking) it is big-endian, else (mode 00, the info block
// search) little-endian, low byte in byte 7.
FlashAddress PageAddress(const CommandCall& c) {
  FlashAddress at;
  at.zone = c.Cdb(4);
  at.block = static_cast<uint16_t>((c.Cdb(5) << 8) | c.Cdb(6));
  at.page = (c.Cdb(9) & 0x80) ? static_cast<uint16_t>((c.Cdb(7) << 8) | c.Cdb(8))
                              : static_cast<uint16_t>((c.Cdb(8) << 8) | c.Cdb(7));
  return at;
}

std::optional<uint16_t> TaggedField(const CommandCall& c, size_t at) {
  if (c.Cdb(at) != kFieldTag || c.Cdb(at + 1) != 0x6C) return std::nullopt;
  return static_cast<uint16_t>((c.Cdb(at + 2) << 8) | c.Cdb(at + 3));
}

// A WRITE_INFO field: C6 6C and a value that is not 0, or four zero bytes (no field).
bool FieldInForm(const CommandCall& c, size_t at) {
  const auto value = TaggedField(c, at);
  if (value) return *value != 0;
  return c.Cdb(at) == 0 && c.Cdb(at + 1) == 0 && c.Cdb(at + 2) == 0 && c.Cdb(at + 3) == 0;
}

}  // namespace

void ReadInfo(CommandCall& c) {
  std::array<char, 4> text{};
  const auto selector = Selector(c, text);
  const bool normal = DecodeCommand(c.request.cdb).form == CommandForm::Normal;
  if (!selector || (normal && c.Cdb(8) != 0x80)) {
    c.Fail(kSenseInvalidField);
    return;
  }
  if (!c.Zero(9, 11)) return;
  ControllerState& st = c.drive.state();
  if (selector->empty()) {
    c.ReplyIn(c.volume.record, kRecordReplySize);
  } else if (*selector == "RD") {
    c.ReplyIn(st.rd, kRecordReplySize);
  } else if (*selector == "INFO") {
    c.ReplyIn(st.info, kRecordReplySize);
  } else {
    c.Fail(kSenseInvalidField);
  }
}

// FF 03 04 guard 30 00 00 01 (the decoder has checked bytes 2-5).
void ReadInfoReader(CommandCall& c) {
  if (!c.Zero(6, 7) || !c.Field(c.Cdb(8) == 0x01) || !c.Zero(9, 11)) return;
  c.ReplyIn(std::span<const uint8_t>(c.volume.record).first(kRecordSize), kRecordSize);
}

// 06 1D 00 00 41 57, an in-transfer of no data.
void ModeSwitch(CommandCall& c) {
  if (!c.NoData(Direction::In) || !c.Zero(2, 3) || !c.Field(c.Cdb(4) == 0x41 && c.Cdb(5) == 0x57) ||
      !c.Zero(6, 11))
    return;
  c.drive.SetModeSwitched();
}

void WriteInfo(CommandCall& c) {
  if (c.Cdb(2) != 0x01) {  // one 512-byte unit is all the controller takes
    c.Fail(kSenseInvalidField);
    return;
  }
  if (!c.Field(FieldInForm(c, 3) && FieldInForm(c, 7)) || !c.Zero(11, 11)) return;
  if (!c.NeedData(Direction::Out, 512)) return;
  ControllerState& st = c.drive.state();
  InfoWrite w;
  std::copy_n(c.DataOut(512).begin(), 512, w.block.begin());
  w.a = TaggedField(c, 3);
  w.f = TaggedField(c, 7);
  std::copy(w.block.begin(), w.block.end(), st.info.begin());
  st.receipts.infoWrites.push_back(w);
}

void ReadFlashId(CommandCall& c) {
  if (!c.Zero(2, 11)) return;
  std::array<uint8_t, 512> reply{};
  std::copy(c.drive.state().flashId.begin(), c.drive.state().flashId.end(), reply.begin());
  c.ReplyIn(reply, reply.size());
}

// 06 0x 00 00 C B B P P M: the mode byte is 80 or 00.
bool PageCdbInForm(CommandCall& c) {
  return c.Zero(2, 3) && c.Field(c.Cdb(9) == 0x00 || c.Cdb(9) == 0x80) && c.Zero(10, 11);
}

void ReadPage(CommandCall& c) {
  if (!PageCdbInForm(c) || !c.NeedData(Direction::In, kFlashPageSize)) return;
  const FlashPage page = c.drive.state().flash->Read(PageAddress(c));
  c.ReplyIn(page, page.size());
}

void WritePage(CommandCall& c) {
  if (!PageCdbInForm(c) || !c.NeedData(Direction::Out, kFlashPageSize)) return;
  c.drive.state().flash->Write(PageAddress(c), c.DataOut(kFlashPageSize).first<kFlashPageSize>());
}

// 0D 00 00 00 08 a-e (a-e all 0): the status bytes; 0D 00 00 00 00|08 01: wait until the
// controller is idle (immediate here), then report an idle status.
void StatusPoll(CommandCall& c) {
  const bool wait = (c.Cdb(4) == 0x00 || c.Cdb(4) == 0x08) && c.Cdb(5) == 0x01;
  if (!c.Zero(1, 3) || !c.Field(wait || c.Cdb(4) == 0x08) || !c.Zero(wait ? 6 : 5, 11)) return;
  std::array<uint8_t, 8> reply{};
  if (!wait) reply[0] = c.drive.state().statusPoll;
  c.ReplyIn(reply, reply.size());
}

// 06 30 and zeros, no data: declared length 6, except through the ASPI layer, whose request
// carries it at 12 as it does every vendor command.
void AreaRefresh(CommandCall& c) {
  const size_t length = c.request.path == "aspi" ? 12 : 6;
  if (!c.Field(c.request.cdb.size() == length) || !c.NoData(Direction::None) ||
      !c.Zero(2, length - 1))
    return;
  ++c.drive.state().receipts.areaRefreshes;
}

// FF 00 01 V 50, an out-transfer of no data: V = 0 brings the public area back on the
// primary volume's address.
void AreaSelect(CommandCall& c) {
  const uint8_t v = c.Cdb(3);
  if (c.Cdb(2) != 0x01 || c.Cdb(4) != 0x50 || v > 1) {
    c.Fail(kSenseInvalidField);
    return;
  }
  if (!c.NoData(Direction::Out) || !c.Zero(5, 11)) return;
  ControllerState& st = c.drive.state();
  st.receipts.areaSelects.push_back(v);
  if (v == 0) st.secureOpen = false;
}

}  // namespace llf::emu
