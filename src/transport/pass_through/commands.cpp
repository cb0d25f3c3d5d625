// The commands of the pass-through back end, each with the result scale its callers test.
#include <algorithm>
#include <vector>

#include "common/text_format.h"
#include "transport/command_set.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

// Largest READ(10) the staged data area can hold, and the count field's own limit.
constexpr uint32_t kMaxStagedSectors = kStagedDataMax / 512;
constexpr uint32_t kMaxCountField = 255;

int Negated(uint8_t status) { return -static_cast<int>(status); }
int ErrorCode(const ScsiOutcome& o) { return FailureCode(o.error); }
bool Good(const ScsiOutcome& o) { return o.Good(); }

// -status when carried, the error code when not.
int NegatedOrError(const ScsiOutcome& o) { return o.carried ? Negated(o.status) : ErrorCode(o); }
// The status byte when carried, the error code when not.
int StatusOrError(const ScsiOutcome& o) { return o.carried ? o.status : ErrorCode(o); }
// The status byte when carried, 1 when not.
int StatusOrOne(const ScsiOutcome& o) { return o.carried ? o.status : 1; }

bool ReaderDialect(const Context& ctx) { return ctx.discovery.readerDialect == 1; }

}  // namespace

int PtRequestSense(Context& ctx, char letter, std::span<uint8_t> buf18) {
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  return Good(SendCommand(ctx, volume.get(), RequestSense(), buf18, DataPath::kInPlace)) ? 0 : 1;
}

int PtReadCapacity(Context& ctx, char letter, std::span<uint8_t> buf8) {
  std::array<uint8_t, 8> reply{};
  ScsiOutcome o;
  {
    PtVolume volume(ctx, letter);
    if (!volume) return 1;
    o = SendCommand(ctx, volume.get(), ReadCapacity10(), reply, DataPath::kStaged);
  }
  // Formatted once the volume is closed, so the trace text keeps it.
  if (!Good(o) || buf8.size() < reply.size()) {
    ctx.Trace(Format("NT_read_capacity : status=%d ScsiStatus=%d", o.carried ? 1 : 0, o.status));
    return 1;
  }
  std::copy(reply.begin(), reply.end(), buf8.begin());
  return 0;
}

int PtReadSectors(Context& ctx, char letter, uint32_t lba, uint32_t count, std::span<uint8_t> buf) {
  if (count > kMaxStagedSectors || buf.size() < size_t{count} * 512) return 1;
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  const ScsiCommand cmd = ReadSectors(lba, count, ReaderDialect(ctx));
  // Read into a scratch area so that a failed read leaves the caller's data as it was.
  std::vector<uint8_t> reply(cmd.dataLength);
  const ScsiOutcome o = SendCommand(ctx, volume.get(), cmd, reply, DataPath::kStaged);
  if (!Good(o)) return 1;
  std::copy(reply.begin(), reply.end(), buf.begin());
  return 0;
}

int PtWriteSectors(Context& ctx, char letter, uint32_t lba, uint32_t count,
                   std::span<uint8_t> buf) {
  // More sectors than the count byte can name would write data the drive does not expect.
  if (count > kMaxCountField || buf.size() < size_t{count} * 512) return 1;
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  const ScsiCommand cmd = WriteSectors(lba, count, ReaderDialect(ctx));
  return StatusOrOne(SendCommand(ctx, volume.get(), cmd, buf, DataPath::kInPlaceWholeRequest));
}

std::optional<InfoBlock> ReadInfoBlock(Context& ctx, std::optional<std::string_view> selector) {
  PtVolume volume(ctx, ctx.discovery.currentLetter, ctx.discovery.alternateLetter);
  if (!volume) return std::nullopt;
  // The card reader knows only the record without selector.
  if (ReaderDialect(ctx) && selector) return std::nullopt;
  const ScsiCommand cmd = ReaderDialect(ctx) ? ReadInfoReader() : ReadInfo(selector);
  std::array<uint8_t, kInfoReplySize> reply{};
  const ScsiOutcome o =
      SendCommand(ctx, volume.get(), cmd, std::span<uint8_t>(reply).first(cmd.dataLength),
                  DataPath::kStaged);
  if (!o.carried) return std::nullopt;
  // The drive's error status is not examined: callers judge the record by its contents.
  InfoBlock block{};
  std::copy_n(reply.begin(), block.size(), block.begin());
  return block;
}

int PtReadPage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page, uint8_t mode,
               bool orderFlag, std::span<uint8_t> buf528) {
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  return NegatedOrError(SendCommand(ctx, volume.get(), ReadPage(chip, block, page, mode, orderFlag),
                                    buf528, DataPath::kInPlace));
}

int PtWritePage(Context& ctx, char letter, uint8_t chip, uint16_t block, uint16_t page,
                uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) {
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  return NegatedOrError(SendCommand(ctx, volume.get(),
                                    WritePage(chip, block, page, mode, orderFlag), buf528,
                                    DataPath::kInPlace));
}

int PtWriteInfo(Context& ctx, char letter, std::span<uint8_t> buf512) {
  PtVolume volume(ctx, letter);
  if (!volume) return -1;
  const ScsiOutcome o = SendCommand(ctx, volume.get(), WriteInfo(), buf512, DataPath::kInPlace);
  if (o.carried && o.status == 2) return -static_cast<int>(o.sense[2]);
  return NegatedOrError(o);
}

int PtWriteInfoFields(Context& ctx, char letter, uint16_t a, uint16_t f,
                      std::span<uint8_t> buf512) {
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  return NegatedOrError(
      SendCommand(ctx, volume.get(), WriteInfoFields(a, f), buf512, DataPath::kInPlace));
}

int PtReadFlashId(Context& ctx, char letter, std::span<uint8_t> buf512) {
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  return StatusOrOne(SendCommand(ctx, volume.get(), ReadFlashId(), buf512, DataPath::kInPlace));
}

int PtStartStopUnit(Context& ctx, char letter, bool loej, bool start) {
  const ScsiCommand cmd = StartStopUnit(loej, start);
  ctx.Trace(Format("Preformat :NT_StartStop drive=%c CDB4=%d ", letter, cmd.cdb[4]));
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  return NegatedOrError(SendCommand(ctx, volume.get(), cmd, {}, DataPath::kInPlace));
}

int PtFlushCache(Context& ctx, char letter) {
  PtVolume volume(ctx, letter);
  if (!volume) return 1;
  return NegatedOrError(SendCommand(ctx, volume.get(), SynchronizeCache(), {}, DataPath::kInPlace));
}

int PtTestUnitReady(Context& ctx, std::chrono::seconds timeLimit) {
  PtVolume volume(ctx, ctx.discovery.currentLetter);
  if (!volume) return 1;
  return StatusOrOne(
      SendCommand(ctx, volume.get(), TestUnitReady(timeLimit), {}, DataPath::kStaged));
}

int PtRefreshArea(Context& ctx, char letter) {
  PtVolume volume(ctx, letter);
  if (!volume) return -1;
  return StatusOrError(SendCommand(ctx, volume.get(), AreaRefresh(), {}, DataPath::kInPlace));
}

int PtSelectArea(Context& ctx, char letter, uint8_t v) {
  PtVolume volume(ctx, letter);
  if (!volume) return -1;
  return StatusOrError(SendCommand(ctx, volume.get(), AreaSelect(v), {}, DataPath::kInPlace));
}

namespace {

// A poll's reply bytes 0-1: what the drive answered when the request was carried, the
// zero-filled data area (kNoPollReply) when it was not.
struct SentPoll {
  ScsiOutcome outcome;
  std::array<uint8_t, 2> bytes = kNoPollReply;
};

SentPoll SendPoll(Context& ctx, Handle handle, const ScsiCommand& cmd) {
  std::array<uint8_t, 8> reply{};
  const ScsiOutcome o = SendCommand(ctx, handle, cmd, reply, DataPath::kStaged);
  return {o, {reply[0], reply[1]}};
}

}  // namespace

PollReply PollStatus(Context& ctx) {
  PtVolume volume(ctx, ctx.discovery.currentLetter);
  if (!volume) return {};
  const SentPoll sent = SendPoll(ctx, volume.get(), StatusPoll(0, 0, 0, 0, 0));
  return {Good(sent.outcome), sent.bytes};
}

PollReply PollWait(Context& ctx) {
  PtVolume volume(ctx, ctx.discovery.currentLetter);
  if (!volume) return {};
  const SentPoll sent = SendPoll(ctx, volume.get(), StatusPollWait(false));
  return {sent.outcome.carried, sent.bytes};
}

int WritePassword(Context& ctx, bool flag, std::span<const uint8_t, 512> block) {
  // The direct form takes a buffer the drive could write; the password block only goes out.
  std::array<uint8_t, 512> data{};
  std::copy(block.begin(), block.end(), data.begin());
  ScsiOutcome o;
  {
    PtVolume volume(ctx, ctx.discovery.currentLetter);
    if (!volume) return 1;
    o = SendCommand(ctx, volume.get(), WritePass(1, flag), data, DataPath::kInPlace);
  }
  // Only the call's success flag: the block itself holds the password.
  ctx.Trace(Format("Write_Pass: return status=%d", o.carried ? 1 : 0));
  return Good(o) ? 0 : 1;
}

int PtSwitchMode(Context& ctx, char letter) {
  OsError openError;
  PtVolume volume(ctx, letter, 0, &openError);
  // The open's own error; where no open was tried (not a removable drive) there is none, and
  // 0 would read as success.
  if (!volume) return FailureCode(openError);
  return StatusOrError(SendCommand(ctx, volume.get(), ModeSwitch(), {}, DataPath::kStaged));
}

}  // namespace llf
