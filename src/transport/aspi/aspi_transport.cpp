#include "transport/aspi/aspi_transport.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/bytes.h"
#include "common/text_format.h"
#include "transport/command_set.h"
#include "transport/volume_steps.h"

namespace llf {
namespace {

using std::chrono::milliseconds;
using Address = AdapterAddress;

// How often a posted request is polled: most commands every 100 ms, the short ones every 50.
constexpr milliseconds kPollInterval{100};
constexpr milliseconds kShortPollInterval{50};
constexpr milliseconds kEventBound{20'000};
constexpr int kCapacityAttempts = 150;
constexpr milliseconds kCapacityPause{100};
constexpr milliseconds kSecureSettle{4200};
constexpr milliseconds kInquiryPoll{2000};  // the host adapter inquiry before a preformat
constexpr int kAreaRefreshFailed = 12;
constexpr const char* kStatusErrorLine = "Windows ASPI status Error\n";

// NotTaken: the layer did not take the request as pending; nothing came back.
enum class Outcome { Good, Failed, TimedOut, NotTaken };

Address Current(const Context& ctx) {
  return {ctx.discovery.currentHaId, ctx.discovery.currentTargetId};
}

// A volume's address as the device table recorded it: the adapter in `device`, the target in
// `unit`. Looking the target up by the adapter alone would give two volumes on one adapter
// (or two drives) the first one's target.
Address VolumeAt(SectorAddress at) {
  return {static_cast<uint8_t>(at.device), static_cast<uint8_t>(at.unit)};
}

void SleepFor(Context& ctx, milliseconds interval) { ctx.platform.Sleep(interval); }

// Hands the command to the layer with a buffer of `length` bytes (what the layer is told,
// whatever the command block names), `in` copied into it; null on a system without the layer.
std::shared_ptr<AdapterRequest> Send(Context& ctx, Address to, const ScsiCommand& cmd,
                                     Direction told, Completion completion, uint32_t length,
                                     std::span<const uint8_t> in) {
  AdapterAccess* adapters = ctx.platform.Adapters();
  if (adapters == nullptr) return nullptr;
  ScsiCommand sent = cmd;
  sent.dataLength = length;
  return adapters->Submit(to, sent, told, completion, in);
}

// Polls a pending request every `interval`, at most `polls` sleeps; true when it completed.
bool PollDone(Context& ctx, const AdapterRequest& r, milliseconds interval, int64_t polls) {
  for (int64_t i = 0; !r.Completed(); ++i) {
    if (i >= polls) return false;
    SleepFor(ctx, interval);
  }
  return true;
}

Outcome Completed(const AdapterRequest& r) {
  return r.Succeeded() ? Outcome::Good : Outcome::Failed;
}

// A posted request, polled every `interval` for at most `bound`. One the layer did not take
// as pending never ran its routine and holds no reply, so it counts as failed whatever the
// call returned.
Outcome AwaitPosted(Context& ctx, const AdapterRequest* r, milliseconds interval,
                    milliseconds bound) {
  if (r == nullptr || r->HowTaken() != Submission::kPending) return Outcome::NotTaken;
  if (!PollDone(ctx, *r, interval, bound / interval)) return Outcome::TimedOut;
  return Completed(*r);
}

// A request completed by event, waited for at most `bound`. One that could not get its event
// was not sent.
Outcome AwaitEvent(AdapterRequest* r, milliseconds bound) {
  if (r == nullptr) return Outcome::NotTaken;
  if (r->HowTaken() == Submission::kNoSignal) return Outcome::Failed;
  if (r->HowTaken() != Submission::kPending) return Outcome::NotTaken;
  if (!r->WaitCompleted(bound)) return Outcome::TimedOut;
  return Completed(*r);
}

int ResultOf(Outcome o) { return o == Outcome::Good ? 0 : 1; }

// The command's one line in the format's log.
void Note(Context& ctx, Address to, const ScsiCommand& cmd, Outcome o) {
  const char* outcome = "ok";
  switch (o) {
    case Outcome::Good:
      break;
    case Outcome::Failed:
      outcome = "failed";
      break;
    case Outcome::NotTaken:
      outcome = "not taken";
      break;
    case Outcome::TimedOut:
      outcome = "timed out";
      break;
  }
  ctx.NoteCommand(CommandNote{cmd.name, Format("%u/%u", unsigned{to.adapter}, unsigned{to.target}),
                              outcome, o == Outcome::Good});
}

// The layer completed the request (well or not): its buffer holds what the drive sent.
bool HasReply(Outcome o) { return o == Outcome::Good || o == Outcome::Failed; }

void CopyReply(const AdapterRequest& r, std::span<uint8_t> out) {
  const std::span<const uint8_t> data = r.Data();
  std::copy_n(data.begin(), std::min(out.size(), data.size()), out.begin());
}

// A posted command whose reply goes to `out` (a completed request's data, whatever its
// status) or whose data comes from `in`.
int Posted(Context& ctx, Address to, const ScsiCommand& cmd, Direction told, uint32_t length,
           std::span<const uint8_t> in, std::span<uint8_t> out, milliseconds interval,
           milliseconds bound = kAspiCommandBound) {
  const auto r = Send(ctx, to, cmd, told, Completion::kPosted, length, in);
  const Outcome o = AwaitPosted(ctx, r.get(), interval, bound);
  Note(ctx, to, cmd, o);
  if (HasReply(o)) CopyReply(*r, out);
  return ResultOf(o);
}

int WithEvent(Context& ctx, Address to, const ScsiCommand& cmd, Direction told, uint32_t length,
              std::span<const uint8_t> in, std::span<uint8_t> out, milliseconds bound) {
  const auto r = Send(ctx, to, cmd, told, Completion::kEvent, length, in);
  const Outcome o = AwaitEvent(r.get(), bound);
  Note(ctx, to, cmd, o);
  if (HasReply(o)) CopyReply(*r, out);
  return ResultOf(o);
}

int RequestSenseTo(Context& ctx, Address to, std::span<uint8_t> buf18) {
  return Posted(ctx, to, RequestSense(), Direction::In, 18, {}, buf18, kShortPollInterval);
}

int ReadCapacityTo(Context& ctx, Address to, std::span<uint8_t> buf8) {
  return Posted(ctx, to, ReadCapacity10(), Direction::In, 8, {}, buf8, kShortPollInterval);
}

// STATUS_POLL (both forms): reply bytes 0-1 of a completed request, whatever its status.
PollReply StatusPoll(Context& ctx, const ScsiCommand& cmd) {
  const auto r = Send(ctx, Current(ctx), cmd, Direction::In, Completion::kPosted, 8, {});
  const Outcome o = AwaitPosted(ctx, r.get(), kPollInterval, kAspiCommandBound);
  Note(ctx, Current(ctx), cmd, o);
  PollReply reply;
  reply.good = ResultOf(o) == 0;
  if (HasReply(o)) CopyReply(*r, reply.bytes);
  return reply;
}

}  // namespace

int AspiTransport::Inquiry(Context& ctx, uint8_t ha, uint8_t target, std::span<uint8_t, 44> reply) {
  ScsiCommand cmd = llf::Inquiry();
  cmd.cdbLength = 6;
  const auto r = Send(ctx, {ha, target}, cmd, Direction::In, Completion::kPosted, 44, {});
  const Outcome o = AwaitPosted(ctx, r.get(), kPollInterval, kAspiCommandBound);
  Note(ctx, {ha, target}, cmd, o);
  if (o != Outcome::Good) return 1;
  CopyReply(*r, reply);
  return 0;
}

std::optional<InfoBlock> AspiTransport::ReadInfo(Context& ctx,
                                                 std::optional<std::string_view> selector) {
  const ScsiCommand cmd = llf::ReadInfo(selector);
  std::array<uint8_t, kInfoReplySize> reply{};
  if (Posted(ctx, Current(ctx), cmd, Direction::In, kInfoReplySize, {}, reply, kPollInterval) != 0)
    return std::nullopt;
  InfoBlock block{};
  std::copy_n(reply.begin(), block.size(), block.begin());
  return block;
}

CommandResult AspiTransport::TransferSectors(Context& ctx, SectorAddress at, uint32_t lba,
                                             uint32_t count, uint8_t* buffer, Direction direction) {
  // The count travels in 8 bits: the data length follows what the command block can name.
  const uint32_t length = (count % 256) * 512;
  const std::span<uint8_t> data(buffer, length);
  const Address to = VolumeAt(at);
  if (direction == Direction::In)
    return CommandResult::FromCode(Posted(ctx, to, ReadSectors(lba, count, false), Direction::In,
                                          length, {}, data, kPollInterval));
  return CommandResult::FromCode(Posted(ctx, to, WriteSectors(lba, count, false), Direction::Out,
                                        length, data, {}, kPollInterval));
}

CommandResult AspiTransport::ReadPage(Context& ctx, char, uint8_t chip, uint16_t block,
                                      uint16_t page, uint8_t mode, bool orderFlag,
                                      std::span<uint8_t> buf528) {
  std::fill(buf528.begin(), buf528.end(), uint8_t{0});
  return CommandResult::FromCode(Posted(ctx, Current(ctx),
                                        llf::ReadPage(chip, block, page, mode, orderFlag),
                                        Direction::In, 528, {}, buf528, kShortPollInterval));
}

CommandResult AspiTransport::WritePage(Context& ctx, char, uint8_t chip, uint16_t block,
                                       uint16_t page, uint8_t mode, bool orderFlag,
                                       std::span<uint8_t> buf528) {
  return CommandResult::FromCode(Posted(ctx, Current(ctx),
                                        llf::WritePage(chip, block, page, mode, orderFlag),
                                        Direction::Out, 528, buf528, {}, kShortPollInterval));
}

CommandResult AspiTransport::WriteInfo(Context& ctx, char, std::span<uint8_t> buf512) {
  return CommandResult::FromCode(
      Posted(ctx, Current(ctx), llf::WriteInfo(), Direction::Out, 512, buf512, {}, kPollInterval));
}

CommandResult AspiTransport::ReadFlashId(Context& ctx, char, std::span<uint8_t> buf512) {
  return CommandResult::FromCode(WithEvent(ctx, Current(ctx), llf::ReadFlashId(), Direction::In,
                                           512, {}, buf512, kEventBound));
}

CommandResult AspiTransport::WriteInfoFields(Context& ctx, char, uint16_t a, uint16_t f,
                                             std::span<uint8_t> buf512) {
  const int r = WithEvent(ctx, Current(ctx), llf::WriteInfoFields(a, f), Direction::Out, 512,
                          buf512, {}, kAspiFieldsBound);
  if (r != 0) ctx.platform.StdErr(kStatusErrorLine);
  return CommandResult::FromCode(r);
}

uint32_t AspiTransport::WaitCapacity(Context& ctx, SectorAddress at) {
  const Address to = VolumeAt(at);
  uint32_t last = 0;
  int attempts = 0;
  std::array<uint8_t, 18> reply{};
  while (last == 0 && attempts < kCapacityAttempts) {
    reply.fill(0);
    if (ReadCapacityTo(ctx, to, std::span<uint8_t>(reply).first(8)) == 0) last = Be32(reply, 0);
    ++attempts;
    RequestSenseTo(ctx, to, reply);
    ctx.platform.Sleep(kCapacityPause);
  }
  return last;
}

LastLbaReply AspiTransport::ReadLastLba(Context& ctx, const DeviceEntry& entry) {
  std::array<uint8_t, 8> reply{};
  if (ReadCapacityTo(ctx, {entry.primaryHaId, entry.primaryTargetId}, reply) != 0)
    return {CommandResult::FromCode(1)};
  return {CommandResult::Done(), Be32(reply, 0)};
}

SectorAddress AspiTransport::SecondaryAddress(const DeviceEntry& entry) const {
  return SectorAddress{entry.secondaryHaId, entry.secondaryTargetId};
}

SectorAddress AspiTransport::PrimaryAddress(const Context&, const DeviceEntry& entry) const {
  return SectorAddress{entry.primaryHaId, entry.primaryTargetId};
}

CommandResult AspiTransport::StartStop(Context& ctx) {
  return CommandResult::FromCode(Posted(ctx, Current(ctx), StartStopUnit(true, true), Direction::In,
                                        0, {}, {}, kShortPollInterval));
}

CommandResult AspiTransport::SynchronizeCache(Context& ctx, SectorAddress at) {
  return CommandResult::FromCode(
      Posted(ctx, VolumeAt(at), llf::SynchronizeCache(), Direction::In, 0, {}, {}, kPollInterval));
}

PollReply AspiTransport::PollStatus(Context& ctx) {
  return StatusPoll(ctx, StatusPoll(0, 0, 0, 0, 0));
}

PollReply AspiTransport::PollWait(Context& ctx) { return StatusPoll(ctx, StatusPollWait(true)); }

int AspiTransport::WritePass(Context& ctx, std::span<const uint8_t, 512> block) {
  return Posted(ctx, Current(ctx), llf::WritePass(1, true), Direction::Out, 512, block, {},
                kPollInterval);
}

int AspiTransport::AreaRefresh(Context& ctx) {
  // Like every vendor command on this layer, in a 12-byte block.
  ScsiCommand cmd = llf::AreaRefresh();
  cmd.cdbLength = 12;
  return WithEvent(ctx, Current(ctx), cmd, Direction::None, 0, {}, {}, kEventBound);
}

CommandResult AspiTransport::PreformatPhase(Context& ctx, const PreformatRequest& request) {
  ctx.platform.StdErr("Please wait, preformatting.....\t");
  const Address to = Current(ctx);
  // The preformat's own outcome is not the phase's: the REQUEST SENSE after it decides.
  const ScsiCommand preformat = Preformat(request);
  const auto pre = Send(ctx, to, preformat, Direction::In, Completion::kEvent, 0, {});
  Note(ctx, to, preformat, AwaitEvent(pre.get(), request.timeLimit));

  // The host adapter inquiry completes at once; until it has, wait in 2 s steps (120 s).
  AdapterAccess* adapters = ctx.platform.Adapters();
  const bool haDone = adapters != nullptr && adapters->AdapterInquiry(to.adapter);
  // The phase's time left is now that wait's.
  if (!haDone) ctx.EnterPhase(FormatPhase::Preformat, 60 * kInquiryPoll);
  for (int i = 0; !haDone && i < 60; ++i) ctx.platform.Sleep(kInquiryPoll);
  if (!haDone) ctx.platform.StdErr(kStatusErrorLine);

  ScsiCommand sense = RequestSense();
  sense.cdbLength = 6;
  const auto rs = Send(ctx, to, sense, Direction::In, Completion::kPosted, 18, {});
  const Submission submission = rs ? rs->HowTaken() : Submission::kRefused;
  bool failed = submission != Submission::kAtOnce;
  if (submission == Submission::kPending) {
    // Up to 40 half-second polls, then up to 30 of a second; still pending counts as good.
    const bool done =
        PollDone(ctx, *rs, milliseconds(500), 40) || PollDone(ctx, *rs, milliseconds(1000), 30);
    failed = done && Completed(*rs) == Outcome::Failed;
    Note(ctx, to, sense, done ? Completed(*rs) : Outcome::TimedOut);
  } else {
    Note(ctx, to, sense, submission == Submission::kAtOnce ? Outcome::Good : Outcome::NotTaken);
  }
  if (failed) ctx.platform.StdErr(kStatusErrorLine);
  return CommandResult::FromCode(failed ? 1 : 0);
}

// The password block and, even when the block failed, its status poll.
bool AspiTransport::Announce(Context& ctx, std::span<const uint8_t, 512> block) {
  const bool written = WritePass(ctx, block) == 0;
  const bool polled = PollStatus(ctx).good;
  return written && polled;
}

CommandResult AspiTransport::SetUpVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                                          VolumeWriter& writer) {
  return VolumeSetUpResult(BuildVolumes(ctx, entry, layout, writer));
}

int AspiTransport::BuildVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
                                VolumeWriter& writer) {
  // Every volume the layout calls for must be built: one whose capacity cannot be read fails
  // the set-up, whatever another volume gives.
  int result = kNoVolumeBuilt;
  const SectorAddress primary = PrimaryAddress(ctx, entry);
  // The layouts with a second volume build the primary one on pass-through only.
  const bool primaryWanted = layout != Layout::Floppy && layout != Layout::TwoVolumes &&
                             layout != Layout::Secure && layout != Layout::SecondOnly;
  if (primaryWanted) {
    const uint32_t last = WaitCapacity(ctx, primary);
    if (last != 0) result = writer.BuildFat(primary, SectorsThrough(last));
  }
  if (layout == Layout::Single || layout == Layout::None) return result;
  if (layout == Layout::Secure) {
    ctx.discovery.currentHaId = entry.primaryHaId;
    ctx.discovery.currentTargetId = entry.primaryTargetId;
    if (!Announce(ctx, PasswordBlock(ctx, 16))) return kSecureFailed;
    if (AreaRefresh(ctx) != 0) return kAreaRefreshFailed;
    ctx.platform.Sleep(kSecureSettle);
    const uint32_t last = WaitCapacity(ctx, primary);
    if (last != 0) result = writer.BuildFat(primary, SectorsThrough(last));
    ctx.discovery.currentHaId = entry.primaryHaId;
    ctx.discovery.currentTargetId = entry.primaryTargetId;
    if (!Announce(ctx, PasswordBlock(ctx, 0))) return kSecureFailed;
    ctx.platform.Sleep(kSecureSettle);
    return result;
  }
  if (primaryWanted && result != 0) return result;
  // Layouts 4, 7 and 13 always have a second volume; others only when the drive shows one.
  if (entry.secondaryHaId == 0) return primaryWanted ? result : kNoVolumeBuilt;
  const SectorAddress secondary{entry.secondaryHaId, entry.secondaryTargetId};
  const uint32_t last = WaitCapacity(ctx, secondary);
  if (last == 0) return kNoVolumeBuilt;
  return layout == Layout::Floppy ? writer.WriteFloppy(secondary, SectorsThrough(last))
                                  : writer.BuildFat(secondary, SectorsThrough(last));
}

}  // namespace llf
