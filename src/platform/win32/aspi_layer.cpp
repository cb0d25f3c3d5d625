#include "platform/win32/aspi_layer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "platform/windows/aspi_block.h"

namespace llf::win32 {
namespace {

// The layer's execute-command block: the core's fields in the same order, the buffer, post
// routine and reserved fields as wide as a pointer.
#pragma pack(push, 1)
struct ExecBlock {
  uint8_t command;
  uint8_t status;
  uint8_t haId;
  uint8_t flags;
  uint32_t headerReserved;
  uint8_t target;
  uint8_t lun;
  uint16_t reserved1;
  uint32_t bufferLength;
  uint8_t* buffer;
  uint8_t senseLength;
  uint8_t cdbLength;
  uint8_t haStatus;
  uint8_t targetStatus;
  void* postOrEvent;  // the post routine, or with the event flag the event's handle
  void* reserved2;
  uint8_t reserved3[16];
  uint8_t cdb[16];
  uint8_t sense[16];
};
#pragma pack(pop)
static_assert(sizeof(ExecBlock) == 68 + 3 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(ExecBlock) == aspi::kExecBlockSize,
              "a 32-bit build hands the core's layout over as it is");
static_assert(offsetof(ExecBlock, target) == aspi::kTarget &&
              offsetof(ExecBlock, bufferLength) == aspi::kBufferLength &&
              offsetof(ExecBlock, buffer) == aspi::kBufferPointer);

using SupportInfoEntry = DWORD(__cdecl*)();
using SendCommandEntry = DWORD(__cdecl*)(void*);

constexpr uint32_t kInvalidRequest = aspi::kInvalidRequest;

}  // namespace

// One request the layer holds: the block it was given comes first, so the address the layer
// hands to the post routine is the request's.
struct AspiLayer::Registry {
  struct Request {
    union {
      ExecBlock exec;
      std::array<uint8_t, aspi::kHaInquiryBlockSize> inquiry;
    } block{};
    bool isInquiry = false;
    HANDLE event = nullptr;
    std::shared_ptr<AspiRequest> request;
    std::shared_ptr<Registry> registry;
  };

  mutable std::mutex mu;
  std::map<const void*, std::unique_ptr<Request>> held;

  // Takes a request out once the layer is done with it, its results in the core's block;
  // nullptr when it is not held (any more).
  std::unique_ptr<Request> Finish(const void* block) {
    std::lock_guard lock(mu);
    auto it = held.find(block);
    if (it == held.end()) return nullptr;
    std::unique_ptr<Request> r = std::move(it->second);
    held.erase(it);
    ReturnResults(*r);
    return r;
  }

  static void ReturnResults(Request& r) {
    auto& b = r.request->block;
    if (r.isInquiry) {
      std::copy(r.block.inquiry.begin(), r.block.inquiry.end(), b.begin());
      return;
    }
    const ExecBlock& e = r.block.exec;
    b[aspi::kStatus] = e.status;
    b[aspi::kHaStatus] = e.haStatus;
    b[aspi::kTargetStatus] = e.targetStatus;
    std::copy(std::begin(e.sense), std::end(e.sense), b.begin() + aspi::kSenseArea);
  }
};

namespace {

using Request = AspiLayer::Registry::Request;
static_assert(std::is_standard_layout_v<Request>, "the block's address is the request's");

// The post routine the layer calls, on a thread of its own, with the block's address.
extern "C" void __cdecl AspiPosted(void* block) {
  // Held by the registry until Finish: the layer posts a request it took as pending once.
  const std::shared_ptr<AspiLayer::Registry> registry = static_cast<Request*>(block)->registry;
  const std::unique_ptr<Request> done = registry->Finish(block);
  if (done && done->request->post) done->request->post(*done->request);
}

// The layer's block made from the core's; false (nothing to send) when the core's fields
// name more than the request holds.
bool Prepare(Request& r) {
  const auto& b = r.request->block;
  if (b[aspi::kCommand] == aspi::kHaInquiry) {
    r.isInquiry = true;
    std::copy_n(b.begin(), r.block.inquiry.size(), r.block.inquiry.begin());
    return true;
  }
  if (b[aspi::kCommand] != aspi::kExecScsiCommand) return false;
  ExecBlock& e = r.block.exec;
  e.command = b[aspi::kCommand];
  e.status = b[aspi::kStatus];
  e.haId = b[aspi::kHaId];
  e.flags = b[aspi::kFlags];
  e.headerReserved = Le32(b, aspi::kHeaderReserved);
  e.target = b[aspi::kTarget];
  e.lun = b[aspi::kLun];
  e.bufferLength = Le32(b, aspi::kBufferLength);
  if (e.bufferLength > r.request->data.size()) return false;
  e.buffer = e.bufferLength != 0 ? r.request->data.data() : nullptr;
  e.senseLength = b[aspi::kSenseLength];
  e.cdbLength = b[aspi::kCdbLength];
  if (e.senseLength > sizeof e.sense || e.cdbLength > sizeof e.cdb) return false;
  if ((e.flags & aspi::kFlagEventNotify) != 0) {
    if (r.request->event == 0) return false;
    r.event = reinterpret_cast<HANDLE>(r.request->event);
    e.postOrEvent = r.event;
  } else if ((e.flags & aspi::kFlagPosting) != 0) {
    e.postOrEvent = reinterpret_cast<void*>(&AspiPosted);
  }
  std::copy_n(b.begin() + aspi::kCdb, sizeof e.cdb, e.cdb);
  std::copy_n(b.begin() + aspi::kSenseArea, sizeof e.sense, e.sense);
  return true;
}

template <typename Entry>
Entry EntryPoint(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // The module's exports are plain C functions of the layer's documented types.
  return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

AspiLayer::AspiLayer() : registry_(std::make_shared<Registry>()) {}

// Requests still held stay valid: the layer may complete them after the program let go.
AspiLayer::~AspiLayer() = default;

uint32_t AspiLayer::SupportInfo(HMODULE module) {
  const auto entry = EntryPoint<SupportInfoEntry>(module, "GetASPI32SupportInfo");
  return entry != nullptr ? entry() : 0;
}

uint32_t AspiLayer::Send(HMODULE module, const std::shared_ptr<AspiRequest>& request) {
  const auto entry = EntryPoint<SendCommandEntry>(module, "SendASPI32Command");
  if (entry == nullptr || !request) return kInvalidRequest;
  auto r = std::make_unique<Request>();
  r->request = request;
  r->registry = registry_;
  if (!Prepare(*r)) return kInvalidRequest;
  // Requests whose waits ran out and that the layer has completed since are let go here.
  CollectSignalled();
  void* block = &r->block;
  {
    std::lock_guard lock(registry_->mu);
    registry_->held.emplace(block, std::move(r));
  }
  const uint32_t status = entry(block) & 0xFF;
  // Anything but pending: the layer is done with the block (its post routine may already
  // have run) and will not post it later.
  if (status != aspi::kPending) registry_->Finish(block);
  return status;
}

void AspiLayer::CollectSignalled() {
  std::vector<const void*> completed;
  {
    std::lock_guard lock(registry_->mu);
    for (const auto& [block, r] : registry_->held) {
      // The layer writes the status before it signals: a signalled event orders its writes
      // before ours.
      if (r->event != nullptr && WaitForSingleObject(r->event, 0) == WAIT_OBJECT_0)
        completed.push_back(block);
    }
  }
  for (const void* block : completed) registry_->Finish(block);
}

size_t AspiLayer::Pending() const {
  std::lock_guard lock(registry_->mu);
  return registry_->held.size();
}

}  // namespace llf::win32
