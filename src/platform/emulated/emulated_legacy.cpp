// The emulated machine's legacy transports: the ASPI layer (host adapters with targets,
// requests completed later in virtual time on the layer's own thread, post routines and
// events) and the controller maker's private driver (device names, count requests, command
// packets). Both hand each command to the virtual drive at its address.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "common/bytes.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/windows/aspi_block.h"
#include "platform/windows/driver_packet.h"
#include "platform/windows/system_codes.h"

namespace llf {
namespace {

// Both layer entry points compare their module argument with this value. For any other handle the
// support query returns 0 and a send returns kInvalidRequest.
constexpr ModuleHandle kAspiModule = 0x10000000;
constexpr uint64_t kAspiLatencyMs = 1;  // a request completes this long after it was taken
constexpr uint32_t kErrorInvalidFunction = 1;

// The sizes are compared first because std::equal gets no end for `b` and would read past a
// shorter one. The casts matter too: toupper is undefined for a negative char.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Shows the low byte only: 0x1234 comes out as "0x34". Control codes logged through it are cut the
// same way.
std::string Hex2(uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = "0x";
  s += kDigits[(v >> 4) & 0xF];
  s += kDigits[v & 0xF];
  return s;
}

// A request without data has no data phase, whatever its direction flags say.
emu::Direction AspiDirection(uint8_t flags, uint32_t length) {
  if (length == 0) return emu::Direction::None;
  // The data-in flag is tested first, so a block with both direction flags set counts as In.
  if (flags & aspi::kFlagDataIn) return emu::Direction::In;
  if (flags & aspi::kFlagDataOut) return emu::Direction::Out;
  return emu::Direction::None;
}

// A block the layer can make sense of: one way of completion, with what it needs, a command
// block of 1 to 16 bytes and a buffer that holds what the block names.
bool MakesSense(const AspiRequest& request) {
  const auto& b = request.block;
  const bool posted = (b[aspi::kFlags] & aspi::kFlagPosting) != 0;
  const bool event = (b[aspi::kFlags] & aspi::kFlagEventNotify) != 0;
  const uint8_t cdbLength = b[aspi::kCdbLength];
  const uint32_t length = Le32(b, aspi::kBufferLength);
  // `posted != event` demands exactly one way of completion; neither or both is refused. The data
  // lives in request.data, so the block's pointer field only has to carry the tag, and only when
  // the length is not 0.
  return posted != event && (!posted || request.post) && (!event || request.event != 0) &&
         cdbLength != 0 && cdbLength <= 16 && request.data.size() >= length &&
         (length == 0 || Le32(b, aspi::kBufferPointer) == aspi::kBufferTag);
}

// The command log's fields of an execute-command block: its address, flags and completion.
std::string AspiLogFields(const std::array<uint8_t, 80>& b) {
  const bool posted = (b[aspi::kFlags] & aspi::kFlagPosting) != 0;
  return "\"ha\": " + std::to_string(b[aspi::kHaId]) +
         ", \"target\": " + std::to_string(b[aspi::kTarget]) + ", \"lun\": 0, \"flags\": \"" +
         Hex2(b[aspi::kFlags]) + "\", \"completion\": \"" + (posted ? "post" : "event") + "\"";
}

}  // namespace

// --- the layer's thread

LayerThread::~LayerThread() { Stop(); }

// May be called again, since a joined thread is no longer joinable. Jobs already queued still run
// before the join returns. It must not be called from a job, because the thread would then join
// itself.
void LayerThread::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex so that a waiter cannot test the flag, miss the change and then sleep
    // through the notification.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Queues the jobs in order and blocks until the last of them has finished, starting the thread on
// first use. A job must not call it: the wait would need that same job to return first.
void LayerThread::RunAll(std::vector<std::function<void()>> jobs) {
  if (jobs.empty()) return;
  std::unique_lock lock(mu_);
  // After a stop the jobs are dropped without running, and whatever they own is released with the
  // vector.
  if (stop_) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  for (auto& job : jobs) jobs_.push_back(std::move(job));
  // `handed_` and `finished_` are running totals. With 3 jobs handed over earlier, a batch of 2
  // waits for `finished_` to reach 5; one thread working first in, first out makes that mean this
  // batch is done.
  handed_ += jobs.size();
  const uint64_t target = handed_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return finished_ >= target || stop_; });
}

void LayerThread::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    // An empty queue here means `stop_` ended the wait. While jobs remain, the loop goes on even
    // when stopping.
    if (jobs_.empty()) return;  // stopping
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The mutex is free while the job runs, so Stop and RunAll can get in meanwhile.
    lock.unlock();
    job();
    job = nullptr;  // the request goes with it, on this thread
    lock.lock();
    // Counted only after the job object is gone, so when RunAll sees its target reached, the
    // requests' references held by those jobs have been dropped too.
    ++finished_;
    cv_.notify_all();
  }
}

EmulatedPlatform::~EmulatedPlatform() {
  // The thread goes first: its jobs use this object's event table and must not run once members
  // are being destroyed.
  layerThread_.Stop();
  std::vector<PendingAspi> pending;
  {
    std::lock_guard lock(mu_);
    // Swapped out under the lock but released after it, so the requests' own cleanup runs with
    // `mu_` free.
    pending.swap(aspiPending_);
  }
  pending.clear();  // requests never completed close their events while the table exists
}

// --- ASPI layer

uint32_t EmulatedPlatform::GetASPI32SupportInfo(ModuleHandle module) {
  clock_.TakePart();
  if (module != kAspiModule || !world_.aspi) return 0;
  // The adapter count sits in the low byte and the status in the next one: 2 adapters with status
  // 0x01 give 0x0102.
  return uint32_t{world_.aspiAdapters} | (uint32_t{world_.aspiStatus} << 8);
}

// Turns an adapter and target into a drive and one of its volumes. The two volumes of a drive have
// separate addresses, and the first match in drive order wins.
std::optional<EmulatedPlatform::UnitVolume> EmulatedPlatform::AspiTarget(uint8_t ha,
                                                                         uint8_t target) {
  for (auto& drive : drives_) {
    if (!DriveShown(*drive)) continue;  // --drive: the layer finds no device there
    const emu::DriveConfig& c = drive->config();
    if (c.ha == ha && c.target == target) return UnitVolume{drive.get(), emu::VolumeId::Primary};
    if (drive->HasVolume(emu::VolumeId::Secondary) && c.secondaryHa == ha &&
        c.secondaryTarget == target)
      return UnitVolume{drive.get(), emu::VolumeId::Secondary};
  }
  return std::nullopt;
}

// Answers in the block itself and completes at once, so nothing is queued and no post routine or
// event follows. An adapter number out of range leaves the reply fields untouched and sets only
// the status.
uint32_t EmulatedPlatform::HaInquiry(AspiRequest& request) {
  auto& b = request.block;
  const uint8_t ha = b[aspi::kHaId];
  uint8_t status = aspi::kInvalidHa;
  if (ha < world_.aspiAdapters) {
    status = world_.haInquiryStatus;
    b[aspi::kHaCount] = world_.aspiAdapters;
    b[aspi::kHaScsiId] = 7;
    static constexpr char kManager[] = "ASPI for WIN32  ";
    // Copies exactly the 16 characters, padding included, and leaves out the terminating zero.
    std::copy_n(kManager, 16, b.begin() + aspi::kHaManagerId);
  }
  b[aspi::kStatus] = status;
  log_.Append("{\"t_ms\": " + std::to_string(clock_.NowMs()) + ", \"path\": \"aspi\", \"ha\": " +
              std::to_string(ha) + ", \"flags\": \"" + Hex2(b[aspi::kFlags]) +
              "\", \"command\": \"HA_INQUIRY\", \"status\": " + std::to_string(status) + "}");
  return status;
}

// Runs the command on the virtual drive right away but holds the outcome back: the block reads
// kPending until DeliverAspi writes the result in. A refused request gets no completion.
uint32_t EmulatedPlatform::SendASPI32Command(ModuleHandle module,
                                             std::shared_ptr<AspiRequest> request) {
  clock_.TakePart();
  std::lock_guard lock(mu_);
  // These refusals leave the block unwritten; there may be no request to write to. The later ones
  // go through `refuse`, which stores the status in the block as well as returning it.
  if (module != kAspiModule || !world_.aspi || !request) return aspi::kInvalidRequest;
  auto& b = request->block;
  const auto refuse = [&b](uint8_t status) {
    b[aspi::kStatus] = status;
    return uint32_t{status};
  };
  // Handled before the adapter check below because HaInquiry does its own range check and still
  // logs the question.
  if (b[aspi::kCommand] == aspi::kHaInquiry) return HaInquiry(*request);
  if (b[aspi::kCommand] != aspi::kExecScsiCommand) return refuse(aspi::kInvalidRequest);
  const uint8_t ha = b[aspi::kHaId];
  if (ha >= world_.aspiAdapters) return refuse(aspi::kInvalidHa);
  if (!MakesSense(*request)) return refuse(aspi::kInvalidRequest);
  const uint8_t flags = b[aspi::kFlags];
  const uint8_t cdbLength = b[aspi::kCdbLength];
  const uint32_t length = Le32(b, aspi::kBufferLength);
  const auto at = AspiTarget(ha, b[aspi::kTarget]);
  if (!at || b[aspi::kLun] != 0) return refuse(aspi::kNoDevice);

  const std::string fields = AspiLogFields(b);
  emu::ScsiRequest scsi;
  scsi.cdb = std::span<const uint8_t>(b).subspan(aspi::kCdb, cdbLength);
  scsi.direction = AspiDirection(flags, length);
  // MakesSense has established that the buffer holds at least `length` bytes, which first()
  // requires. A larger buffer is cut to what the block names.
  scsi.data = std::span<uint8_t>(request->data).first(length);
  scsi.timed = false;
  scsi.path = "aspi";
  scsi.logFields = fields;
  const emu::ScsiResult r = at->drive->Execute(at->volume, scsi);

  PendingAspi p;
  // `request` is null from here on, so later steps go through p.request. The block and data stay
  // where they are, as only the pointer moves.
  p.request = std::move(request);
  p.seq = aspiSeq_++;
  // Taken at 100 ms with a drive delay of 5 ms, the request falls due at 106 ms.
  p.dueMs = clock_.NowMs() + kAspiLatencyMs + r.lateMs;
  switch (r.outcome) {
    case emu::Outcome::Done:
      // Two levels of status are kept: the layer's own, complete or error, and the target's raw
      // SCSI status. Sense bytes are added only for a check condition.
      p.status = r.status == emu::kStatusGood ? aspi::kComplete : aspi::kError;
      p.targetStatus = r.status;
      if (r.status == emu::kStatusCheckCondition) {
        const auto sense = emu::FixedSense(r.sense);
        std::copy_n(sense.begin(), p.sense.size(), p.sense.begin());
      }
      break;
    case emu::Outcome::NotCarried:
      // The layer turns the request down: it never becomes pending.
      p.request->block[aspi::kStatus] = aspi::kInvalidRequest;
      return aspi::kInvalidRequest;
    case emu::Outcome::NoAnswer:
      // The request stays in the pending list and is skipped by delivery, so a sender waiting on
      // it runs into its own time limit. The destructor finally releases it.
      p.never = true;
      break;
    case emu::Outcome::Unplugged:
      // A drive pulled out is reported at completion, after the request was taken, whereas an
      // address with no drive is refused at once with the same status.
      p.status = aspi::kNoDevice;
      break;
  }
  p.request->block[aspi::kStatus] = aspi::kPending;
  aspiPending_.push_back(std::move(p));
  return aspi::kPending;
}

// Takes the requests that are due and runs their completions on the layer's thread, returning when
// all have run. `deliverMu_` keeps batches from overlapping. A post routine must not call back
// into this: it would block on that mutex while this call waits for the routine.
void EmulatedPlatform::DeliverAspi() {
  std::lock_guard deliver(deliverMu_);
  std::vector<PendingAspi> due;
  {
    std::lock_guard lock(mu_);
    const uint64_t now = clock_.NowMs();
    // Requests still to come move to the front in their old order, the due ones to the back. At
    // 100 ms, those due at 99 and 100 are taken and one due at 103 stays.
    auto it =
        std::stable_partition(aspiPending_.begin(), aspiPending_.end(),
                              [now](const PendingAspi& p) { return p.never || p.dueMs > now; });
    std::move(it, aspiPending_.end(), std::back_inserter(due));
    aspiPending_.erase(it, aspiPending_.end());
    aspiCompleted_ += static_cast<uint32_t>(due.size());
  }
  // Completion follows due time, then order of sending: (12, seq 4), (10, seq 5), (10, seq 3) run
  // as seq 3, 5, 4.
  std::sort(due.begin(), due.end(), [](const PendingAspi& a, const PendingAspi& b) {
    return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.seq < b.seq;
  });
  std::vector<std::function<void()>> jobs;
  for (PendingAspi& p : due) {
    jobs.push_back([this, p = std::move(p)]() mutable {
      auto& b = p.request->block;
      // Target status and sense go in before the layer's status, and the notification comes last,
      // so whoever is notified finds the block complete.
      b[aspi::kTargetStatus] = p.targetStatus;
      std::copy(p.sense.begin(), p.sense.end(), b.begin() + aspi::kSenseArea);
      b[aspi::kStatus] = p.status;
      if (p.request->post) p.request->post(*p.request);
      else SignalEvent(p.request->event);
      p.request.reset();
    });
  }
  layerThread_.RunAll(std::move(jobs));
}

// --- events

uintptr_t EmulatedPlatform::CreateEventObject(bool manualReset, bool initialState) {
  std::lock_guard lock(eventMu_);
  const uintptr_t id = nextEvent_;
  // Ids are not reused after a close, so a late signal for a closed event finds nothing instead of
  // hitting a newer event.
  nextEvent_ += 4;
  events_[id] = EventState{manualReset, initialState};
  return id;
}

void EmulatedPlatform::ResetEventObject(uintptr_t event) {
  std::lock_guard lock(eventMu_);
  if (auto it = events_.find(event); it != events_.end()) it->second.signalled = false;
}

// Only sets the flag and wakes nobody; WaitEventObject sees it on its next pass. An unknown id is
// ignored.
void EmulatedPlatform::SignalEvent(uintptr_t event) {
  std::lock_guard lock(eventMu_);
  if (auto it = events_.find(event); it != events_.end()) it->second.signalled = true;
}

// The wait itself moves the layer along: it checks the event, sleeps in virtual time to the next
// due request, delivers, and checks again. Starting at 1000 with a request due at 1001, it sleeps
// 1 ms and then finds the event signalled.
bool EmulatedPlatform::WaitEventObject(uintptr_t event, uint32_t timeoutMs) {
  clock_.TakePart();
  const uint64_t deadline = clock_.NowMs() + timeoutMs;
  for (;;) {
    {
      std::lock_guard lock(eventMu_);
      const auto it = events_.find(event);
      if (it == events_.end()) return false;
      if (it->second.signalled) {
        // An auto-reset event is used up by the one wait that sees it; a manual-reset event stays
        // signalled until ResetEventObject.
        if (!it->second.manualReset) it->second.signalled = false;
        return true;
      }
    }
    const uint64_t now = clock_.NowMs();
    // Tested after the event, so a completion that lands exactly on the deadline still counts, and
    // a timeout of 0 simply reads the event's state.
    if (now >= deadline) return false;
    // Sleep until the next completion the layer has due, or to the end of the wait.
    uint64_t until = deadline;
    {
      std::lock_guard lock(mu_);
      // The floor of now + 1 makes each pass advance the clock even when a request is already
      // overdue. Requests that never complete are left out, or they would cut the sleep short for
      // nothing.
      for (const PendingAspi& p : aspiPending_)
        if (!p.never) until = std::min(until, std::max(p.dueMs, now + 1));
    }
    // Fits 32 bits because `until` is at most the deadline, which lies no more than timeoutMs
    // ahead.
    clock_.Sleep(static_cast<uint32_t>(until - now));
    DeliverAspi();
  }
}

void EmulatedPlatform::CloseEventObject(uintptr_t event) {
  std::lock_guard lock(eventMu_);
  events_.erase(event);
}

// Includes requests that will never complete.
size_t EmulatedPlatform::AspiPending() const {
  std::lock_guard lock(mu_);
  return aspiPending_.size();
}

// A running total, raised when DeliverAspi takes a request off the list, just before its
// completion runs.
uint32_t EmulatedPlatform::AspiCompleted() const {
  std::lock_guard lock(mu_);
  return aspiCompleted_;
}

size_t EmulatedPlatform::OpenEventCount() const {
  std::lock_guard lock(eventMu_);
  return events_.size();
}

// --- private driver

bool EmulatedPlatform::DriverNameOpens(std::string_view name) const {
  using D = emu::WorldConfig::Driver;
  if (SameName(name, drv::kFirstName)) return world_.driver == D::First || world_.driver == D::Both;
  if (SameName(name, drv::kSecondName))
    return world_.driver == D::Second || world_.driver == D::Both;
  return false;
}

// One more than the highest unit number, not the number of drives: units 0 and 3 give 4. Gaps and
// drives hidden by --drive are counted as well, and DriverUnit then finds no volume there.
uint32_t EmulatedPlatform::DriverUnitCount() const {
  uint32_t count = 0;
  for (const auto& drive : drives_) {
    const emu::DriveConfig& c = drive->config();
    count = std::max(count, c.unit + 1);
    if (c.secondaryUnit && drive->HasVolume(emu::VolumeId::Secondary))
      count = std::max(count, *c.secondaryUnit + 1);
  }
  return count;
}

// A second volume can be reached in two ways: as lun 1 of its drive's unit, or as lun 0 of a unit
// number of its own.
std::optional<EmulatedPlatform::UnitVolume> EmulatedPlatform::DriverUnit(uint32_t unit,
                                                                         uint32_t lun) {
  for (auto& drive : drives_) {
    if (!DriveShown(*drive)) continue;  // --drive: the driver has no volume there
    const emu::DriveConfig& c = drive->config();
    const bool second = drive->HasVolume(emu::VolumeId::Secondary);
    if (c.unit == unit) {
      if (lun == 0) return UnitVolume{drive.get(), emu::VolumeId::Primary};
      if (lun == 1 && second) return UnitVolume{drive.get(), emu::VolumeId::Secondary};
      // A matching unit number settles the search, so a lun it lacks is not looked for on other
      // drives.
      return std::nullopt;
    }
    // `secondaryUnit` is optional, and an empty one equals no unit number.
    if (second && c.secondaryUnit == unit && lun == 0)
      return UnitVolume{drive.get(), emu::VolumeId::Secondary};
  }
  return std::nullopt;
}

void EmulatedPlatform::NoteUnitCount(uint32_t code, uint32_t function, bool ok, uint32_t count) {
  log_.Append("{\"t_ms\": " + std::to_string(clock_.NowMs()) +
              ", \"path\": \"driver\", \"code\": \"" + Hex2(code) +
              "\", \"function\": " + std::to_string(function) +
              ", \"command\": \"UNIT_COUNT\", \"ok\": " + (ok ? "true" : "false") +
              ", \"count\": " + std::to_string(count) + "}");
}

ControlResult EmulatedPlatform::DriverCountOnly(std::span<uint8_t> block, uint32_t inLength,
                                                uint32_t outLength, std::span<uint8_t> direct) {
  ControlResult result;
  if (inLength < drv::kCountPacketSize || block.size() < drv::kCountPacketSize ||
      Le32(block, drv::kCountFunction) != drv::kFunctionCountOnly ||
      outLength < drv::kCountReplySize || direct.size() < drv::kCountReplySize) {
    result.error = sys::kErrorInvalidParameter;
    return result;
  }
  // The whole reply is cleared first, since only its first byte carries the count.
  std::fill_n(direct.begin(), drv::kCountReplySize, uint8_t{0});
  direct[0] = static_cast<uint8_t>(DriverUnitCount());
  NoteUnitCount(drv::kCodeCount, drv::kFunctionCountOnly, true, direct[0]);
  result.ok = true;
  result.bytesReturned = drv::kCountReplySize;
  return result;
}

// Dispatches by control code, then by the function number inside the packet. The packet comes in
// `block`, while replies and command data use `direct`. Unlike the ASPI path, the result is
// complete when the call returns.
ControlResult EmulatedPlatform::DriverControl(uint32_t code, std::span<uint8_t> block,
                                              uint32_t inLength, uint32_t outLength,
                                              std::span<uint8_t> direct) {
  if (code == drv::kCodeCount) return DriverCountOnly(block, inLength, outLength, direct);
  ControlResult result;
  if (code != drv::kCodeCommand || inLength < drv::kPacketSize || block.size() < drv::kPacketSize) {
    // A known code with too short a packet is a bad parameter; an unknown code is a bad function.
    result.error = code == drv::kCodeCommand ? sys::kErrorInvalidParameter : kErrorInvalidFunction;
    return result;
  }
  const uint32_t function = Le32(block, drv::kFunction);
  // The older driver knows no command packets at all.
  if (!world_.driverNewInterface) {
    // The failed count question is logged too, so the log shows that it was asked of the older
    // interface.
    if (function == drv::kFunctionCount) NoteUnitCount(code, function, false, 0);
    result.error = kErrorInvalidFunction;
    return result;
  }
  if (function == drv::kFunctionCount) {
    // The reply here is a single byte, so one byte of room is enough, unlike the count-only code
    // with its fixed reply size.
    if (outLength < 1 || direct.empty()) {
      result.error = sys::kErrorInvalidParameter;
      return result;
    }
    direct[0] = static_cast<uint8_t>(DriverUnitCount());
    NoteUnitCount(code, function, true, direct[0]);
    result.ok = true;
    result.bytesReturned = 1;
    return result;
  }
  if (function != drv::kFunctionExecute) {
    result.error = kErrorInvalidFunction;
    return result;
  }
  return DriverExecute(code, block, outLength, direct);
}

ControlResult EmulatedPlatform::DriverExecute(uint32_t code, std::span<uint8_t> block,
                                              uint32_t outLength, std::span<uint8_t> direct) {
  ControlResult result;
  const uint32_t function = Le32(block, drv::kFunction);
  const uint32_t unit = Le32(block, drv::kUnit);
  const uint32_t lun = Le32(block, drv::kLun);
  const uint32_t dir = Le32(block, drv::kDirection);
  const uint32_t length = Le32(block, drv::kDataLength);
  // first(length) below needs `direct` to hold `length` bytes. The pointer field is checked only
  // for its tag, and only when there is data; the bytes themselves are always in `direct`.
  if (dir > drv::kDirOut || direct.size() < length ||
      (length != 0 && Le32(block, drv::kDataPointer) != drv::kPointerTag)) {
    result.error = sys::kErrorInvalidParameter;
    return result;
  }
  const auto at = DriverUnit(unit, lun);
  if (!at) {
    result.error = sys::kErrorDeviceNotConnected;
    return result;
  }
  const std::string fields = "\"unit\": " + std::to_string(unit) +
                             ", \"lun\": " + std::to_string(lun) + ", \"code\": \"" + Hex2(code) +
                             "\", \"function\": " + std::to_string(function) +
                             ", \"out_length\": " + std::to_string(outLength) +
                             ", \"out_buffer\": " + (direct.data() != nullptr ? "true" : "false");
  // The driver knows its controller's commands: the drive gets each at the length of its
  // form (6 bytes for AREA_REFRESH, 12 for every other); the log shows all 16 it was given.
  const std::span<const uint8_t> packetCdb = std::span<const uint8_t>(block).subspan(drv::kCdb, 16);
  const bool shortForm = emu::DecodeCommand(packetCdb).kind == emu::CommandKind::AREA_REFRESH;
  emu::ScsiRequest scsi;
  scsi.cdb = packetCdb.first(shortForm ? 6 : 12);
  scsi.logCdb = packetCdb;
  scsi.direction = dir == drv::kDirIn    ? emu::Direction::In
                   : dir == drv::kDirOut ? emu::Direction::Out
                                         : emu::Direction::None;
  scsi.data = direct.first(length);
  scsi.timed = false;
  scsi.path = "driver";
  scsi.logFields = fields;
  const emu::ScsiResult r = at->drive->Execute(at->volume, scsi);
  // Only a good status counts as success. A check condition becomes a plain I/O error, with no
  // sense data handed back.
  if (r.outcome == emu::Outcome::Done && r.status == emu::kStatusGood) {
    result.ok = true;
    // Capped by the caller's stated room: 4096 bytes transferred with an outLength of 512 report
    // 512.
    result.bytesReturned = std::min(outLength, r.transferred);
    return result;
  }
  // A command that was not carried passes on its own error code if it has one; without one it
  // falls through to the general I/O error, as does a drive that gave no answer.
  result.error = r.outcome == emu::Outcome::NotCarried && r.error != 0 ? r.error
                 : r.outcome == emu::Outcome::Unplugged ? sys::kErrorDeviceNotConnected
                                                        : sys::kErrorIoDevice;
  return result;
}

}  // namespace llf
