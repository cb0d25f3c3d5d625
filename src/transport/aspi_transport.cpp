#include "transport/aspi_transport.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "common/text_format.h"
#include "platform/aspi_block.h"
#include "transport/command_set.h"
#include "transport/volume_steps.h"

namespace llf {
namespace {

constexpr uint8_t kInPosted = aspi::kFlagDataIn | aspi::kFlagPosting;        // 0x09
constexpr uint8_t kOutPosted = aspi::kFlagDataOut | aspi::kFlagPosting;      // 0x11
constexpr uint8_t kInEvent = aspi::kFlagEventNotify | aspi::kFlagDataIn;     // 0x48
constexpr uint8_t kOutEvent = aspi::kFlagEventNotify | aspi::kFlagDataOut;   // 0x50
constexpr uint8_t kNoDataEvent = aspi::kFlagEventNotify;                     // 0x40

constexpr uint32_t kPoll100 = 100;
constexpr uint32_t kPoll50 = 50;
constexpr uint32_t kEventBoundMs = 20'000;
constexpr int kCapacityAttempts = 150;
constexpr uint32_t kCapacitySleepMs = 100;
constexpr uint32_t kSecureSettleMs = 4200;
constexpr int kAreaRefreshFailed = 12;
constexpr const char* kStatusErrorLine = "Windows ASPI status Error\n";

// NotTaken: the layer did not take the request as pending; nothing came back.
enum class Outcome { Good, Failed, TimedOut, NotTaken };

struct Address {
  uint8_t ha = 0;
  uint8_t target = 0;
};

Address Current(const Context& ctx) { return {ctx.currentHaId, ctx.currentTargetId}; }

// A volume's address as the device table recorded it: the adapter in `device`, the target in
// `unit`. Looking the target up by the adapter alone would give two volumes on one adapter
// (or two drives) the first one's target.
Address VolumeAt(SectorAddress at) {
  return {static_cast<uint8_t>(at.device), static_cast<uint8_t>(at.unit)};
}

ModuleHandle Module(const Context& ctx) { return ctx.aspi[1].module; }

std::shared_ptr<AspiRequest> MakeRequest(Address to, const ScsiCommand& cmd, uint8_t flags,
                                         uint32_t length) {
  auto r = std::make_shared<AspiRequest>();
  auto& b = r->block;
  b[aspi::kCommand] = aspi::kExecScsiCommand;
  b[aspi::kHaId] = to.ha;
  b[aspi::kFlags] = flags;
  b[aspi::kTarget] = to.target;
  b[aspi::kLun] = 0;
  PutLe32(b, aspi::kBufferLength, length);
  if (length != 0) PutLe32(b, aspi::kBufferPointer, aspi::kBufferTag);
  b[aspi::kSenseLength] = aspi::kSenseBytes;
  b[aspi::kCdbLength] = cmd.cdbLength;
  std::copy(cmd.cdb.begin(), cmd.cdb.end(), b.begin() + aspi::kCdb);
  r->data.assign(length, 0);
  return r;
}

// Completion state of one post-routine request, shared with its routine.
struct PostState {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
};

// Sends with completion by post routine. Null when the layer did not take the request as
// pending (the routine will not run); `rc` is then the outcome.
std::shared_ptr<PostState> Submit(Context& ctx, const std::shared_ptr<AspiRequest>& r,
                               uint32_t& rc) {
  auto state = std::make_shared<PostState>();
  PutLe32(r->block, aspi::kPostRoutine, aspi::kPostTag);
  r->post = [state](AspiRequest& q) {
    state->failed.store(q.block[aspi::kStatus] != aspi::kComplete, std::memory_order_relaxed);
    state->done.store(true, std::memory_order_release);
  };
  rc = ctx.platform.SendASPI32Command(Module(ctx), r);
  return rc == aspi::kPending ? state : nullptr;
}

// Polls a pending request every pollMs, at most `polls` sleeps; true when it completed.
bool PollDone(Context& ctx, const PostState& state, uint32_t pollMs, uint32_t polls) {
  for (uint32_t i = 0; !state.done.load(std::memory_order_acquire); ++i) {
    if (i >= polls) return false;
    ctx.platform.Sleep(pollMs);
  }
  return true;
}

Outcome Completed(const PostState& state) {
  return state.failed.load(std::memory_order_relaxed) ? Outcome::Failed : Outcome::Good;
}

// Sends with completion by post routine and polls for it every pollMs, at most boundMs. A
// request the layer did not take as pending never ran its routine and holds no reply, so it
// counts as failed whatever the call returned.
Outcome SendPosted(Context& ctx, const std::shared_ptr<AspiRequest>& r, uint32_t pollMs,
                   uint32_t boundMs) {
  uint32_t rc = 0;
  const auto state = Submit(ctx, r, rc);
  if (!state) return Outcome::NotTaken;
  if (!PollDone(ctx, *state, pollMs, boundMs / pollMs)) return Outcome::TimedOut;
  return Completed(*state);
}

// Closes the request's event once neither the sender nor the layer holds the request.
class EventOwner {
 public:
  EventOwner(Platform& platform, uintptr_t event) : platform_(platform), event_(event) {}
  ~EventOwner() { platform_.CloseEventObject(event_); }
  EventOwner(const EventOwner&) = delete;
  EventOwner& operator=(const EventOwner&) = delete;

 private:
  Platform& platform_;
  uintptr_t event_;
};

// Sends with completion by event and waits for it at most boundMs. A request that cannot
// get its event is not sent.
Outcome SendWithEvent(Context& ctx, const std::shared_ptr<AspiRequest>& r, uint32_t boundMs) {
  const uintptr_t event = ctx.platform.CreateEventObject(true, false);
  if (event == 0) return Outcome::Failed;
  r->keepAlive = std::make_shared<EventOwner>(ctx.platform, event);
  r->event = event;
  PutLe32(r->block, aspi::kPostRoutine, aspi::kEventTag);
  ctx.platform.ResetEventObject(event);
  const uint32_t rc = ctx.platform.SendASPI32Command(Module(ctx), r);
  if (rc != aspi::kPending) return Outcome::NotTaken;
  // A wait that runs out leaves the status pending: the request still belongs to the layer.
  if (!ctx.platform.WaitEventObject(event, boundMs)) return Outcome::TimedOut;
  return r->block[aspi::kStatus] == aspi::kComplete ? Outcome::Good : Outcome::Failed;
}

int ResultOf(Outcome o) { return o == Outcome::Good ? 0 : 1; }

// The command's one line in the format's log.
void Note(Context& ctx, Address to, const ScsiCommand& cmd, Outcome o) {
  const char* outcome = "ok";
  switch (o) {
    case Outcome::Good: break;
    case Outcome::Failed: outcome = "failed"; break;
    case Outcome::NotTaken: outcome = "not taken"; break;
    case Outcome::TimedOut: outcome = "timed out"; break;
  }
  ctx.NoteCommand(CommandNote{cmd.name, Format("%u/%u", unsigned{to.ha}, unsigned{to.target}),
                              outcome, o == Outcome::Good});
}

// The layer completed the request (well or not): its buffer holds what the drive sent.
bool HasReply(Outcome o) { return o == Outcome::Good || o == Outcome::Failed; }

// A posted command whose reply goes to `out` (a completed request's data, whatever its
// status) or whose data comes from `in`.
int Posted(Context& ctx, Address to, const ScsiCommand& cmd, uint8_t flags, uint32_t length,
           std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t pollMs,
           uint32_t boundMs = kAspiCommandBoundMs) {
  auto r = MakeRequest(to, cmd, flags, length);
  std::copy_n(in.begin(), std::min<size_t>(in.size(), length), r->data.begin());
  const Outcome o = SendPosted(ctx, r, pollMs, boundMs);
  Note(ctx, to, cmd, o);
  if (HasReply(o))
    std::copy_n(r->data.begin(), std::min<size_t>(out.size(), length), out.begin());
  return ResultOf(o);
}

int WithEvent(Context& ctx, Address to, const ScsiCommand& cmd, uint8_t flags,
              uint32_t length, std::span<const uint8_t> in, std::span<uint8_t> out,
              uint32_t boundMs) {
  auto r = MakeRequest(to, cmd, flags, length);
  std::copy_n(in.begin(), std::min<size_t>(in.size(), length), r->data.begin());
  const Outcome o = SendWithEvent(ctx, r, boundMs);
  Note(ctx, to, cmd, o);
  if (HasReply(o))
    std::copy_n(r->data.begin(), std::min<size_t>(out.size(), length), out.begin());
  return ResultOf(o);
}

int RequestSenseTo(Context& ctx, Address to, std::span<uint8_t> buf18) {
  return Posted(ctx, to, RequestSense(), kInPosted, 18, {}, buf18, kPoll50);
}

int ReadCapacityTo(Context& ctx, Address to, std::span<uint8_t> buf8) {
  return Posted(ctx, to, ReadCapacity10(), kInPosted, 8, {}, buf8, kPoll50);
}

// STATUS_POLL (both forms): reply bytes 0-1 of a completed request, whatever its status.
PollReply StatusPoll(Context& ctx, const ScsiCommand& cmd) {
  auto r = MakeRequest(Current(ctx), cmd, kInPosted, 8);
  const Outcome o = SendPosted(ctx, r, kPoll100, kAspiCommandBoundMs);
  Note(ctx, Current(ctx), cmd, o);
  PollReply reply;
  reply.good = ResultOf(o) == 0;
  if (HasReply(o)) std::copy_n(r->data.begin(), reply.bytes.size(), reply.bytes.begin());
  return reply;
}

}  // namespace

int AspiTransport::Inquiry(Context& ctx, uint8_t ha, uint8_t target,
                           std::span<uint8_t, 44> reply) {
  ScsiCommand cmd = llf::Inquiry();
  cmd.cdbLength = 6;
  auto r = MakeRequest({ha, target}, cmd, kInPosted, 44);
  const Outcome o = SendPosted(ctx, r, kPoll100, kAspiCommandBoundMs);
  Note(ctx, {ha, target}, cmd, o);
  if (o != Outcome::Good) return 1;
  std::copy_n(r->data.begin(), reply.size(), reply.begin());
  return 0;
}

std::optional<InfoBlock> AspiTransport::ReadInfo(Context& ctx,
                                                 std::optional<std::string_view> selector) {
  const ScsiCommand cmd = llf::ReadInfo(selector);
  std::array<uint8_t, kInfoReplySize> reply{};
  if (Posted(ctx, Current(ctx), cmd, kInPosted, kInfoReplySize, {}, reply, kPoll100) != 0)
    return std::nullopt;
  InfoBlock block{};
  std::copy_n(reply.begin(), block.size(), block.begin());
  return block;
}

int AspiTransport::TransferSectors(Context& ctx, SectorAddress at, uint32_t lba,
                                   uint32_t count, uint8_t* buffer, Direction direction) {
  // The count travels in 8 bits: the data length follows what the command block can name.
  const uint32_t length = (count % 256) * 512;
  const std::span<uint8_t> data(buffer, length);
  const Address to = VolumeAt(at);
  if (direction == Direction::In)
    return Posted(ctx, to, ReadSectors(lba, count, false), kInPosted, length, {}, data,
                  kPoll100);
  return Posted(ctx, to, WriteSectors(lba, count, false), kOutPosted, length, data, {},
                kPoll100);
}

int AspiTransport::ReadPage(Context& ctx, char, uint8_t chip, uint16_t block, uint16_t page,
                            uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) {
  std::fill(buf528.begin(), buf528.end(), uint8_t{0});
  return Posted(ctx, Current(ctx), llf::ReadPage(chip, block, page, mode, orderFlag),
                kInPosted, 528, {}, buf528, kPoll50);
}

int AspiTransport::WritePage(Context& ctx, char, uint8_t chip, uint16_t block, uint16_t page,
                             uint8_t mode, bool orderFlag, std::span<uint8_t> buf528) {
  return Posted(ctx, Current(ctx), llf::WritePage(chip, block, page, mode, orderFlag),
                kOutPosted, 528, buf528, {}, kPoll50);
}

int AspiTransport::WriteInfo(Context& ctx, char, std::span<uint8_t> buf512) {
  return Posted(ctx, Current(ctx), llf::WriteInfo(), kOutPosted, 512, buf512, {}, kPoll100);
}

int AspiTransport::ReadFlashId(Context& ctx, char, std::span<uint8_t> buf512) {
  return WithEvent(ctx, Current(ctx), llf::ReadFlashId(), kInEvent, 512, {}, buf512,
                   kEventBoundMs);
}

int AspiTransport::WriteInfoFields(Context& ctx, char, uint16_t a, uint16_t f,
                                   std::span<uint8_t> buf512) {
  const int r = WithEvent(ctx, Current(ctx), llf::WriteInfoFields(a, f), kOutEvent, 512,
                          buf512, {}, kAspiFieldsBoundMs);
  if (r != 0) ctx.platform.StdErr(kStatusErrorLine);
  return r;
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
    ctx.platform.Sleep(kCapacitySleepMs);
  }
  return last;
}

int AspiTransport::ReadLastLba(Context& ctx, const DeviceEntry& entry, uint32_t& lastLba) {
  std::array<uint8_t, 8> reply{};
  if (ReadCapacityTo(ctx, {entry.primaryHaId, entry.primaryTargetId}, reply) != 0) return 1;
  lastLba = Be32(reply, 0);
  return 0;
}

SectorAddress AspiTransport::SecondaryAddress(const DeviceEntry& entry) const {
  return SectorAddress{entry.secondaryHaId, entry.secondaryTargetId};
}

SectorAddress AspiTransport::PrimaryAddress(const Context&, const DeviceEntry& entry) const {
  return SectorAddress{entry.primaryHaId, entry.primaryTargetId};
}

int AspiTransport::StartStop(Context& ctx) {
  return Posted(ctx, Current(ctx), StartStopUnit(true, true), kInPosted, 0, {}, {}, kPoll50);
}

int AspiTransport::SynchronizeCache(Context& ctx, SectorAddress at) {
  return Posted(ctx, VolumeAt(at), llf::SynchronizeCache(), kInPosted, 0, {}, {}, kPoll100);
}

PollReply AspiTransport::PollStatus(Context& ctx) {
  return StatusPoll(ctx, StatusPoll(0, 0, 0, 0, 0));
}

PollReply AspiTransport::PollWait(Context& ctx) { return StatusPoll(ctx, StatusPollWait(true)); }

int AspiTransport::WritePass(Context& ctx, std::span<const uint8_t, 512> block) {
  return Posted(ctx, Current(ctx), llf::WritePass(1, true), kOutPosted, 512, block, {},
                kPoll100);
}

int AspiTransport::AreaRefresh(Context& ctx) {
  // Like every vendor command on this layer, in a 12-byte block.
  ScsiCommand cmd = llf::AreaRefresh();
  cmd.cdbLength = 12;
  return WithEvent(ctx, Current(ctx), cmd, kNoDataEvent, 0, {}, {}, kEventBoundMs);
}

int AspiTransport::PreformatPhase(Context& ctx, const PreformatCall& call) {
  ctx.platform.StdErr("Please wait, preformatting.....\t");
  const PreformatFields fields = PreformatFieldsOf(call, call.onePlane);
  const Address to = Current(ctx);
  // The preformat's own outcome is not the phase's: the REQUEST SENSE after it decides.
  const ScsiCommand preformat = Preformat(fields);
  auto pre = MakeRequest(to, preformat, kInEvent, 0);
  Note(ctx, to, preformat, SendWithEvent(ctx, pre, call.timeLimitSeconds * 1000));

  // The host adapter inquiry completes at once; until it has, wait in 2 s steps (120 s).
  auto ha = std::make_shared<AspiRequest>();
  ha->block[aspi::kCommand] = aspi::kHaInquiry;
  ha->block[aspi::kHaId] = to.ha;
  ha->block[aspi::kFlags] = kInEvent;
  const bool haDone =
      ctx.platform.SendASPI32Command(Module(ctx), ha) == aspi::kComplete &&
      ha->block[aspi::kStatus] == aspi::kComplete;
  // The phase's time left is now that wait's.
  if (!haDone) ctx.EnterPhase(FormatPhase::Preformat, uint64_t{60} * 2000);
  for (int i = 0; !haDone && i < 60; ++i) ctx.platform.Sleep(2000);
  if (!haDone) ctx.platform.StdErr(kStatusErrorLine);

  ScsiCommand sense = RequestSense();
  sense.cdbLength = 6;
  auto rs = MakeRequest(to, sense, kInPosted, 18);
  uint32_t rc = 0;
  const auto state = Submit(ctx, rs, rc);
  bool failed = rc != aspi::kComplete;
  if (state) {
    // Up to 40 half-second polls, then up to 30 of a second; still pending counts as good.
    const bool done = PollDone(ctx, *state, 500, 40) || PollDone(ctx, *state, 1000, 30);
    failed = done && Completed(*state) == Outcome::Failed;
    Note(ctx, to, sense, done ? Completed(*state) : Outcome::TimedOut);
  } else {
    Note(ctx, to, sense, rc == aspi::kComplete ? Outcome::Good : Outcome::NotTaken);
  }
  if (failed) ctx.platform.StdErr(kStatusErrorLine);
  return failed ? 1 : 0;
}

// The password block and, even when the block failed, its status poll.
bool AspiTransport::Announce(Context& ctx, std::span<const uint8_t, 512> block) {
  const bool written = WritePass(ctx, block) == 0;
  const bool polled = PollStatus(ctx).good;
  return written && polled;
}

int AspiTransport::SetUpVolumes(Context& ctx, const DeviceEntry& entry, Layout layout,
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
    ctx.currentHaId = entry.primaryHaId;
    ctx.currentTargetId = entry.primaryTargetId;
    if (!Announce(ctx, PasswordBlock(ctx, 16))) return kSecureFailed;
    if (AreaRefresh(ctx) != 0) return kAreaRefreshFailed;
    ctx.platform.Sleep(kSecureSettleMs);
    const uint32_t last = WaitCapacity(ctx, primary);
    if (last != 0) result = writer.BuildFat(primary, SectorsThrough(last));
    ctx.currentHaId = entry.primaryHaId;
    ctx.currentTargetId = entry.primaryTargetId;
    if (!Announce(ctx, PasswordBlock(ctx, 0))) return kSecureFailed;
    ctx.platform.Sleep(kSecureSettleMs);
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
