// The adapter path on a Windows machine's ASPI layer: the module and its two entry points, the
// execute-command blocks (aspi_block.h) with their flags, completion by post routine or by
// event, and the host adapter inquiry.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "common/bytes.h"
#include "platform/windows/aspi_block.h"
#include "platform/windows/windows_platform.h"

namespace llf {
namespace {

constexpr const char* kModuleName = "WNASPI32";
constexpr uint8_t kSupportComplete = 1;

// The request flags: the direction the layer is told, and how it completes.
uint8_t FlagsOf(Direction told, Completion completion) {
  uint8_t flags = completion == Completion::kPosted ? aspi::kFlagPosting : aspi::kFlagEventNotify;
  if (told == Direction::In) flags |= aspi::kFlagDataIn;
  if (told == Direction::Out) flags |= aspi::kFlagDataOut;
  return flags;
}

std::shared_ptr<AspiRequest> ExecBlock(AdapterAddress to, const ScsiCommand& command,
                                       uint8_t flags) {
  auto r = std::make_shared<AspiRequest>();
  auto& b = r->block;
  const uint32_t length = command.dataLength;
  b[aspi::kCommand] = aspi::kExecScsiCommand;
  b[aspi::kHaId] = to.adapter;
  b[aspi::kFlags] = flags;
  b[aspi::kTarget] = to.target;
  b[aspi::kLun] = 0;
  PutLe32(b, aspi::kBufferLength, length);
  if (length != 0) PutLe32(b, aspi::kBufferPointer, aspi::kBufferTag);
  b[aspi::kSenseLength] = aspi::kSenseBytes;
  b[aspi::kCdbLength] = command.cdbLength;
  std::copy(command.cdb.begin(), command.cdb.end(), b.begin() + aspi::kCdb);
  r->data.assign(length, 0);
  return r;
}

Submission SubmissionOf(uint32_t status) {
  if (status == aspi::kPending) return Submission::kPending;
  return status == aspi::kComplete ? Submission::kAtOnce : Submission::kRefused;
}

// Completion state of one posted request, shared with its post routine: the routine runs on a
// thread of the layer, so the sender reads what it saw, not the block.
struct PostState {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
};

class PostedRequest final : public AdapterRequest {
 public:
  PostedRequest(std::shared_ptr<AspiRequest> request, std::shared_ptr<PostState> state,
                Submission submission)
      : request_(std::move(request)), state_(std::move(state)), submission_(submission) {}

  Submission HowTaken() const override { return submission_; }
  bool Completed() const override { return state_->done.load(std::memory_order_acquire); }
  bool WaitCompleted(std::chrono::milliseconds) override { return Completed(); }
  bool Succeeded() const override { return !state_->failed.load(std::memory_order_relaxed); }
  std::span<const uint8_t> Data() const override { return request_->data; }

 private:
  std::shared_ptr<AspiRequest> request_;
  std::shared_ptr<PostState> state_;
  Submission submission_;
};

// Closes the request's event once neither the sender nor the layer holds the request.
class EventOwner {
 public:
  EventOwner(WindowsPlatform& machine, uintptr_t event) : machine_(machine), event_(event) {}
  ~EventOwner() { machine_.CloseEventObject(event_); }
  EventOwner(const EventOwner&) = delete;
  EventOwner& operator=(const EventOwner&) = delete;

 private:
  WindowsPlatform& machine_;
  uintptr_t event_;
};

class EventRequest final : public AdapterRequest {
 public:
  EventRequest(WindowsPlatform& machine, std::shared_ptr<AspiRequest> request,
               Submission submission)
      : machine_(machine), request_(std::move(request)), submission_(submission) {}

  Submission HowTaken() const override { return submission_; }
  bool Completed() const override { return completed_; }
  bool WaitCompleted(std::chrono::milliseconds bound) override {
    completed_ = machine_.WaitEventObject(request_->event, static_cast<uint32_t>(bound.count()));
    return completed_;
  }
  // A wait that ran out leaves the status pending: the request still belongs to the layer.
  bool Succeeded() const override { return request_->block[aspi::kStatus] == aspi::kComplete; }
  std::span<const uint8_t> Data() const override { return request_->data; }

 private:
  WindowsPlatform& machine_;
  std::shared_ptr<AspiRequest> request_;
  Submission submission_;
  bool completed_ = false;
};

}  // namespace

TransportOffer WindowsPlatform::ProbeAspiLayer(ProbeForm form) {
  AspiEntries& entries = aspiEntries_[static_cast<size_t>(form)];
  const bool startup = form == ProbeForm::Startup;
  if (entries.supportInfo && entries.sendCommand) return TransportOffer::kAdapters;
  const ModuleHandle module = LoadModule(kModuleName);
  if (module == 0) return startup ? TransportOffer::kNone : TransportOffer::kAdapterLayerAbsent;
  entries.supportInfo = HasExport(module, "GetASPI32SupportInfo");
  entries.sendCommand = HasExport(module, "SendASPI32Command");
  if (entries.supportInfo && entries.sendCommand) {
    if (!startup) entries.module = module;
    return TransportOffer::kAdapters;
  }
  FreeModule(module);
  return startup ? TransportOffer::kNone : TransportOffer::kAdapterLayerPartial;
}

uint32_t WindowsPlatform::AdapterCount() {
  const uint32_t support = GetASPI32SupportInfo(aspiEntries_[1].module);
  const uint32_t adapters = support & 0xFF;
  if (((support >> 8) & 0xFF) != kSupportComplete) return 0;
  return adapters;
}

std::shared_ptr<AdapterRequest> WindowsPlatform::Submit(AdapterAddress to,
                                                        const ScsiCommand& command, Direction told,
                                                        Completion completion,
                                                        std::span<const uint8_t> dataOut) {
  const ModuleHandle module = aspiEntries_[1].module;
  auto r = ExecBlock(to, command, FlagsOf(told, completion));
  std::copy_n(dataOut.begin(), std::min<size_t>(dataOut.size(), r->data.size()), r->data.begin());
  if (completion == Completion::kPosted) {
    auto state = std::make_shared<PostState>();
    PutLe32(r->block, aspi::kPostRoutine, aspi::kPostTag);
    r->post = [state](AspiRequest& q) {
      state->failed.store(q.block[aspi::kStatus] != aspi::kComplete, std::memory_order_relaxed);
      state->done.store(true, std::memory_order_release);
    };
    const Submission submission = SubmissionOf(SendASPI32Command(module, r));
    return std::make_shared<PostedRequest>(std::move(r), std::move(state), submission);
  }
  // A request that cannot get its event is not sent.
  const uintptr_t event = CreateEventObject(true, false);
  if (event == 0) return std::make_shared<EventRequest>(*this, std::move(r), Submission::kNoSignal);
  r->keepAlive = std::make_shared<EventOwner>(*this, event);
  r->event = event;
  PutLe32(r->block, aspi::kPostRoutine, aspi::kEventTag);
  ResetEventObject(event);
  const Submission submission = SubmissionOf(SendASPI32Command(module, r));
  return std::make_shared<EventRequest>(*this, std::move(r), submission);
}

bool WindowsPlatform::AdapterInquiry(uint8_t adapter) {
  auto ha = std::make_shared<AspiRequest>();
  ha->block[aspi::kCommand] = aspi::kHaInquiry;
  ha->block[aspi::kHaId] = adapter;
  ha->block[aspi::kFlags] = FlagsOf(Direction::In, Completion::kEvent);
  return SendASPI32Command(aspiEntries_[1].module, ha) == aspi::kComplete &&
         ha->block[aspi::kStatus] == aspi::kComplete;
}

}  // namespace llf
