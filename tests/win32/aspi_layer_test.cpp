// The win32 platform's ASPI back end against a layer that completes requests later on a
// thread of its own (fake_aspi.dll): the layer gets the core's fields in its own block, its
// results come back to the core's block, and a request the program stopped waiting for stays
// valid until the layer has completed it.
#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_ui.h"
#include "platform/windows/aspi_block.h"

namespace llf {
namespace {

// The layer's block as a 32- or 64-bit layer reads it: pointers after offset 16 widen it.
constexpr size_t kPtr = sizeof(void*);
constexpr size_t kLayerBlockSize = 68 + 3 * kPtr;
constexpr size_t kLayerCdbLength = 16 + kPtr + 1;
constexpr size_t kLayerPost = 20 + kPtr;
constexpr size_t kLayerCdb = 36 + 3 * kPtr;

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// READ(10) of 8 bytes from adapter 1, target 3; a CDB byte 1 of 0xEE makes the layer hold it.
std::shared_ptr<AspiRequest> ReadRequest(uint8_t flags, uint8_t hold = 0) {
  auto r = std::make_shared<AspiRequest>();
  auto& b = r->block;
  b[aspi::kCommand] = aspi::kExecScsiCommand;
  b[aspi::kHaId] = 1;
  b[aspi::kFlags] = flags;
  b[aspi::kTarget] = 3;
  PutLe32(b, aspi::kBufferLength, 8);
  PutLe32(b, aspi::kBufferPointer, aspi::kBufferTag);
  b[aspi::kSenseLength] = aspi::kSenseBytes;
  b[aspi::kCdbLength] = 10;
  b[aspi::kCdb] = 0x28;
  b[aspi::kCdb + 1] = hold;
  b[aspi::kCdb + 9] = 0x5A;
  r->data.assign(8, 0);
  return r;
}

const std::vector<uint8_t> kLayerData{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

class AspiLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = platform->LoadModule("fake_aspi.dll");
    ASSERT_NE(module, 0u);
  }
  void TearDown() override { platform->FreeModule(module); }

  template <typename Entry>
  Entry Fake(const char* name) {
    const auto entry = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name)));
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }

  Win32Ui ui{Win32UiOptions{}};
  std::unique_ptr<WindowsPlatform> platform = MakeWin32Platform(ui, Win32Options{});
  ModuleHandle module = 0;
};

TEST_F(AspiLayerTest, PostRoutineRunsOnTheLayersThreadWithTheResultsInTheBlock) {
  EXPECT_EQ(platform->GetASPI32SupportInfo(module), 0x0102u);

  auto ha = std::make_shared<AspiRequest>();
  ha->block[aspi::kCommand] = aspi::kHaInquiry;
  EXPECT_EQ(platform->SendASPI32Command(module, ha), aspi::kComplete);
  EXPECT_EQ(ha->block[aspi::kStatus], aspi::kComplete);
  EXPECT_EQ(ha->block[aspi::kHaCount], 2);
  EXPECT_EQ(std::memcmp(ha->block.data() + aspi::kHaManagerId, "FAKE ASPI LAYER ", 16), 0);

  auto r = ReadRequest(aspi::kFlagDataIn | aspi::kFlagPosting);
  std::atomic<DWORD> postedOn{0};
  uint8_t statusSeen = 0;
  std::vector<uint8_t> dataSeen;
  r->post = [&](AspiRequest& q) {
    statusSeen = q.block[aspi::kStatus];
    dataSeen = q.data;
    postedOn = GetCurrentThreadId();
  };
  ASSERT_EQ(platform->SendASPI32Command(module, r), aspi::kPending);
  ASSERT_TRUE(WaitUntil([&] { return postedOn != 0; }));
  EXPECT_NE(postedOn, GetCurrentThreadId());
  EXPECT_EQ(postedOn, Fake<DWORD(__cdecl*)()>("FakeAspiPostThread")());
  EXPECT_EQ(statusSeen, aspi::kComplete);
  EXPECT_EQ(dataSeen, kLayerData);
  EXPECT_EQ(r->block[aspi::kTargetStatus], 2);
  EXPECT_EQ(r->block[aspi::kSenseArea], 0x70);
  EXPECT_EQ(r->block[aspi::kSenseArea + 2], 0x06);

  // What the layer was given: the core's fields, the data buffer and post routine as pointers.
  std::vector<uint8_t> seen(kLayerBlockSize);
  Fake<void(__cdecl*)(uint8_t*)>("FakeAspiLastBlock")(seen.data());
  EXPECT_EQ(seen[aspi::kCommand], aspi::kExecScsiCommand);
  EXPECT_EQ(seen[aspi::kHaId], 1);
  EXPECT_EQ(seen[aspi::kFlags], 0x09);
  EXPECT_EQ(seen[aspi::kTarget], 3);
  EXPECT_EQ(Le32(seen, aspi::kBufferLength), 8u);
  uint8_t* buffer = nullptr;
  std::memcpy(&buffer, seen.data() + aspi::kBufferPointer, kPtr);
  EXPECT_EQ(buffer, r->data.data());
  EXPECT_EQ(seen[kLayerCdbLength], 10);
  void* post = nullptr;
  std::memcpy(&post, seen.data() + kLayerPost, kPtr);
  EXPECT_NE(post, nullptr);
  EXPECT_EQ(seen[kLayerCdb], 0x28);
  EXPECT_EQ(seen[kLayerCdb + 9], 0x5A);
}

TEST_F(AspiLayerTest, EventRequestsAndOneCompletedAfterItsWaitRanOut) {
  const auto completed = Fake<LONG(__cdecl*)()>("FakeAspiCompleted");
  const LONG start = completed();
  const uintptr_t event = platform->CreateEventObject(true, false);
  ASSERT_NE(event, 0u);
  auto r = ReadRequest(aspi::kFlagDataIn | aspi::kFlagEventNotify);
  r->event = event;
  ASSERT_EQ(platform->SendASPI32Command(module, r), aspi::kPending);
  ASSERT_TRUE(platform->WaitEventObject(event, 10000));
  EXPECT_EQ(r->block[aspi::kStatus], aspi::kComplete);
  EXPECT_EQ(r->data, kLayerData);
  platform->CloseEventObject(event);
  // The layer counts a request after it signals it: wait for that count, or the count below
  // could be this request's rather than the held one's.
  ASSERT_TRUE(WaitUntil([&] { return completed() == start + 1; }));

  // The layer holds this one past the wait: the program lets go of it, the request (buffer,
  // event) lives on until the layer has written its results, and is released after that.
  const LONG before = start + 1;
  auto late = ReadRequest(aspi::kFlagDataIn | aspi::kFlagEventNotify, 0xEE);
  late->event = platform->CreateEventObject(true, false);
  std::atomic<bool> closed{false};
  late->keepAlive = std::shared_ptr<void>(nullptr, [&, e = late->event](void*) {
    platform->CloseEventObject(e);
    closed = true;
  });
  ASSERT_EQ(platform->SendASPI32Command(module, late), aspi::kPending);
  EXPECT_FALSE(platform->WaitEventObject(late->event, 50));
  EXPECT_EQ(late->block[aspi::kStatus], aspi::kPending);
  const std::weak_ptr<AspiRequest> held = late;
  late.reset();
  EXPECT_FALSE(held.expired());
  EXPECT_FALSE(closed);

  Fake<void(__cdecl*)()>("FakeAspiRelease")();
  ASSERT_TRUE(WaitUntil([&] { return completed() == before + 1; }));
  // The next request finds it completed and lets it go.
  auto next = ReadRequest(aspi::kFlagDataIn | aspi::kFlagPosting);
  std::atomic<bool> posted{false};
  next->post = [&](AspiRequest&) { posted = true; };
  ASSERT_EQ(platform->SendASPI32Command(module, next), aspi::kPending);
  EXPECT_TRUE(held.expired());
  EXPECT_TRUE(closed);
  ASSERT_TRUE(WaitUntil([&] { return posted.load(); }));
  // Counted after its post routine: leave no count behind for a test after this one.
  ASSERT_TRUE(WaitUntil([&] { return completed() == before + 2; }));
}

TEST_F(AspiLayerTest, BlocksThatNameMoreThanTheRequestHoldsAreNotSent) {
  const auto completed = Fake<LONG(__cdecl*)()>("FakeAspiCompleted");
  const LONG before = completed();
  auto longer = ReadRequest(aspi::kFlagDataIn | aspi::kFlagPosting);
  PutLe32(longer->block, aspi::kBufferLength, 9);  // one byte more than the buffer
  auto cdb = ReadRequest(aspi::kFlagDataIn | aspi::kFlagPosting);
  cdb->block[aspi::kCdbLength] = 17;
  auto noEvent = ReadRequest(aspi::kFlagDataIn | aspi::kFlagEventNotify);
  auto unknown = ReadRequest(aspi::kFlagDataIn | aspi::kFlagPosting);
  unknown->block[aspi::kCommand] = 0x05;
  for (const auto& r : {longer, cdb, noEvent, unknown})
    EXPECT_EQ(platform->SendASPI32Command(module, r), aspi::kInvalidRequest);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(completed(), before);
}

}  // namespace
}  // namespace llf
