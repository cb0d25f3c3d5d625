// An ASPI layer for the win32 platform's tests (fake_aspi.dll): the two entry points of the
// system's module, completing execute-command requests later on a thread of its own, by post
// routine or event, as a real layer does. It keeps a copy of the last block it was given and
// a CDB whose byte 1 is 0xEE is held until the test releases it.
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

#pragma pack(push, 1)
struct ExecBlock {
  uint8_t command, status, haId, flags;
  uint32_t headerReserved;
  uint8_t target, lun;
  uint16_t reserved1;
  uint32_t bufferLength;
  uint8_t* buffer;
  uint8_t senseLength, cdbLength, haStatus, targetStatus;
  void* postOrEvent;
  void* reserved2;
  uint8_t reserved3[16];
  uint8_t cdb[16];
  uint8_t sense[16];
};
#pragma pack(pop)

// The layer's own state, as a system module keeps it: one instance per process.
struct Layer {
  CRITICAL_SECTION lock;
  uint8_t last[sizeof(ExecBlock)];
  DWORD postThread = 0;
  HANDLE release = nullptr;
  LONG completed = 0;
  Layer() {
    InitializeCriticalSection(&lock);
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
};
Layer& TheLayer() {
  static Layer layer;
  return layer;
}

DWORD WINAPI Complete(void* srb) {
  auto* b = static_cast<ExecBlock*>(srb);
  Layer& layer = TheLayer();
  if (b->cdb[1] == 0xEE) WaitForSingleObject(layer.release, INFINITE);
  for (uint32_t i = 0; i < b->bufferLength && (b->flags & 0x08) != 0; ++i)
    b->buffer[i] = static_cast<uint8_t>(0xA0 + i);
  b->sense[0] = 0x70;
  b->sense[2] = 0x06;
  b->haStatus = 0;
  b->targetStatus = 2;
  b->status = 1;  // complete, written last
  if ((b->flags & 0x40) != 0) {
    SetEvent(static_cast<HANDLE>(b->postOrEvent));
  } else if ((b->flags & 0x01) != 0) {
    EnterCriticalSection(&layer.lock);
    layer.postThread = GetCurrentThreadId();
    LeaveCriticalSection(&layer.lock);
    reinterpret_cast<void(__cdecl*)(void*)>(b->postOrEvent)(b);
  }
  InterlockedIncrement(&layer.completed);
  return 0;
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD __cdecl GetASPI32SupportInfo() { return 0x0102; }

__declspec(dllexport) DWORD __cdecl SendASPI32Command(void* srb) {
  auto* b = static_cast<ExecBlock*>(srb);
  Layer& layer = TheLayer();
  if (b->command == 0) {  // host adapter inquiry, done at once
    auto* bytes = static_cast<uint8_t*>(srb);
    bytes[8] = 2;  // adapters
    std::memcpy(bytes + 10, "FAKE ASPI LAYER ", 16);
    b->status = 1;
    return 1;
  }
  if (b->command != 2) return 0xE0;
  EnterCriticalSection(&layer.lock);
  std::memcpy(layer.last, b, sizeof layer.last);
  LeaveCriticalSection(&layer.lock);
  HANDLE thread = CreateThread(nullptr, 0, &Complete, b, 0, nullptr);
  if (thread == nullptr) return 0xE0;
  CloseHandle(thread);
  return 0;  // pending
}

__declspec(dllexport) void __cdecl FakeAspiLastBlock(uint8_t* out) {
  Layer& layer = TheLayer();
  EnterCriticalSection(&layer.lock);
  std::memcpy(out, layer.last, sizeof layer.last);
  LeaveCriticalSection(&layer.lock);
}

__declspec(dllexport) DWORD __cdecl FakeAspiPostThread() {
  Layer& layer = TheLayer();
  EnterCriticalSection(&layer.lock);
  const DWORD id = layer.postThread;
  LeaveCriticalSection(&layer.lock);
  return id;
}

__declspec(dllexport) LONG __cdecl FakeAspiCompleted() {
  return InterlockedCompareExchange(&TheLayer().completed, 0, 0);
}

__declspec(dllexport) void __cdecl FakeAspiRelease() { SetEvent(TheLayer().release); }

}  // extern "C"
