// The win32 platform on the machine it runs on (Wine here): real system calls, checked
// against what the system itself reports.
#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/native_system.h"
#include "platform/win32/native_pass_through.h"
#include "platform/win32/utf8_process.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_ui.h"
#include "platform/windows/pass_through_block.h"
#include "support/temp_dir.h"

namespace llf {
namespace {

class Win32PlatformTest : public ::testing::Test {
 protected:
  Win32Ui ui{Win32UiOptions{}};
  std::unique_ptr<WindowsPlatform> platform = MakeWin32Platform(ui, Win32Options{});
};

TEST_F(Win32PlatformTest, SystemAndDrives) {
  EXPECT_EQ(platform->VersionWord(), GetVersion());
  // Bit 0 stands for A:, so C: is bit 2, mask value 4.
  const uint32_t mask = platform->LogicalDriveMask();
  EXPECT_EQ(mask, GetLogicalDrives());
  ASSERT_NE(mask & (1u << ('C' - 'A')), 0u);
  EXPECT_EQ(platform->DriveType("C:\\"), sys::kDriveFixed);

  ASSERT_TRUE(platform->MountedDevicesReadable());
  const auto value = platform->MountedDevice("\\DosDevices\\C:", 510);
  ASSERT_TRUE(value.has_value());
  EXPECT_GT(value->size(), 0u);
  // A value longer than the limit is not read at all, as the system's call reports.
  EXPECT_FALSE(platform->MountedDevice("\\DosDevices\\C:", 1).has_value());
  // Relies on the machine having no Q: mapping.
  EXPECT_FALSE(platform->MountedDevice("\\DosDevices\\Q:", 510).has_value());

  EXPECT_EQ(platform->OpenVolume("\\\\.\\NoSuchDevice", sys::kGenericRead, sys::kShareRead,
                                 sys::kOpenExisting, 0),
            kInvalidHandle);
}

TEST_F(Win32PlatformTest, AspiModuleOfTheSystem) {
  const ModuleHandle aspi = platform->LoadModule("WNASPI32");
  // A zero handle means the module did not load, so the export checks need this to hold first.
  ASSERT_NE(aspi, 0u);
  EXPECT_TRUE(platform->HasExport(aspi, "GetASPI32SupportInfo"));
  EXPECT_TRUE(platform->HasExport(aspi, "SendASPI32Command"));
  EXPECT_FALSE(platform->HasExport(aspi, "NoSuchEntry"));
  platform->FreeModule(aspi);
  EXPECT_EQ(platform->LoadModule("NoSuchModule"), 0u);
}

TEST_F(Win32PlatformTest, ProcessesAreListedAndEnded) {
  // A child that waits on its input for ever.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // The handles are inheritable so the child can use readEnd as its input. The test keeps writeEnd
  // open and writes nothing, so the child's read blocks instead of meeting end of file.
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readEnd;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify its command line, so this has to be a writable array, not a literal.
  wchar_t command[] = L"cmd.exe /q /k";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi));
  const auto list = platform->ListProcesses();
  const auto child = std::find_if(list.begin(), list.end(),
                                  [&](const ProcessEntry& e) { return e.pid == pi.dwProcessId; });
  ASSERT_NE(child, list.end());
  EXPECT_EQ(child->exeName, "cmd.exe");
  EXPECT_TRUE(platform->TerminateProcess(pi.dwProcessId));
  // Termination completes asynchronously, so the test waits up to ten seconds for the process to
  // be signalled. The open hProcess also keeps the process id from being reused until it is closed
  // below.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

TEST_F(Win32PlatformTest, ClockAndGenerator) {
  const std::chrono::milliseconds before = platform->MonotonicTime();
  platform->Sleep(std::chrono::milliseconds{30});
  EXPECT_GE(platform->MonotonicTime(), before);  // the tick never runs backwards
  platform->SeedRandom(7);
  const int a = platform->Random();
  platform->SeedRandom(7);
  EXPECT_EQ(platform->Random(), a);
}

// One format of a drive at a time: the drive's named mutex, held by one run, refuses every
// other (here another thread, which a mutex tells apart as it tells processes) and names the
// holder; another drive is free, and the drive is free again once the claim is let go.
TEST_F(Win32PlatformTest, ADriveIsClaimedByOneRunAtATime) {
  const DriveToClaim drive{'E', "CLAIM0000001"};
  ClaimOutcome held = platform->ClaimDrive(drive);
  ASSERT_TRUE(held.claim) << held.error;
  struct Elsewhere {
    bool claimed = false;
    std::string otherProcess, error;
  };
  auto elsewhere = [&](const DriveToClaim& wanted) {
    Elsewhere seen;
    std::thread([&] {
      // A mutex is let go by the thread that holds it: the claim ends here.
      const ClaimOutcome outcome = platform->ClaimDrive(wanted);
      seen = {outcome.claim != nullptr, outcome.otherProcess, outcome.error};
    }).join();
    return seen;
  };
  const Elsewhere same = elsewhere(drive);
  EXPECT_FALSE(same.claimed);
  EXPECT_EQ(same.otherProcess, "process " + std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(same.error, "");
  EXPECT_TRUE(elsewhere({'E', "CLAIM0000002"}).claimed);
  held.claim.reset();
  EXPECT_TRUE(elsewhere(drive).claimed);
}

// Requests that do not fit their block never reach the system.
TEST(NativePassThrough, RefusesBlocksThatDoNotFit) {
  auto block = [](uint32_t dataLength, uint32_t offset) {
    std::vector<uint8_t> b(ptb::kBufferedBlockSize, 0);
    b[ptb::kCdbLength] = 10;
    b[ptb::kSenseInfoLength] = 24;
    for (int i = 0; i < 4; ++i) {
      b[ptb::kDataTransferLength + i] = static_cast<uint8_t>(dataLength >> (8 * i));
      b[ptb::kDataBuffer + i] = static_cast<uint8_t>(offset >> (8 * i));
      b[ptb::kSenseInfoOffset + i] = static_cast<uint8_t>(48u >> (8 * i));
    }
    return b;
  };
  std::vector<uint8_t> small(512);
  const struct {
    const char* what;
    uint32_t code;
    std::vector<uint8_t> b;
    uint32_t in, out;
    std::span<uint8_t> direct;
  } cases[] = {
      {"direct buffer shorter than the transfer", sys::kIoctlScsiPassThroughDirect,
       block(1024, ptb::kDirectBufferTag), 44, 80, small},
      {"buffered data outside the block", sys::kIoctlScsiPassThrough, block(65537, 80), 44, 80, {}},
      {"buffered data at another offset", sys::kIoctlScsiPassThrough, block(512, 64), 44, 80, {}},
      {"output longer than the block", sys::kIoctlScsiPassThrough, block(512, 80), 44, 70000, {}},
  };
  for (auto c : cases) {
    const ControlResult r =
        win32::CarryPassThrough(INVALID_HANDLE_VALUE, c.code, c.b, c.in, c.out, c.direct);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_INVALID_PARAMETER)) << c.what;
  }
  // A block that fits goes to the system, which answers for the handle.
  auto fits = block(512, 80);
  const ControlResult r =
      win32::CarryPassThrough(INVALID_HANDLE_VALUE, sys::kIoctlScsiPassThrough, fits, 44, 592, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  // The header alone grows to the native structure; other lengths stay.
  EXPECT_EQ(win32::NativeLength(44), sizeof(void*) == 8 ? 56u : 44u);
  EXPECT_EQ(win32::NativeLength(80), 80u);
}

// A user's folder whose name the ANSI code page cannot hold (田中 on an English system) still
// reaches the program whole, and the format's log is made in it.
TEST(Utf8Process, TheEnvironmentKeepsNamesTheCodePageCannotHold) {
  const test::TempDir dir;
  const std::filesystem::path local = dir.path() / L"\u7530\u4E2D";
  // The other tests of this program keep the folder they had.
  const std::optional<std::string> before = win32::WideEnvironment()("LOCALAPPDATA");
  const std::unique_ptr<const std::optional<std::string>,
                        void (*)(const std::optional<std::string>*)>
      restore(&before, [](const std::optional<std::string>* old) {
        SetEnvironmentVariableW(L"LOCALAPPDATA", *old ? win32::Widen(**old).c_str() : nullptr);
      });
  ASSERT_NE(SetEnvironmentVariableW(L"LOCALAPPDATA", local.wstring().c_str()), 0);
  const EnvLookup env = win32::WideEnvironment();
  EXPECT_EQ(env("LOCALAPPDATA"), win32::Narrow(local.wstring()));
  EXPECT_NE(env("LOCALAPPDATA")->find("\xE7\x94\xB0\xE4\xB8\xAD"), std::string::npos);
  EXPECT_EQ(env("LLF_NOT_SET_ANYWHERE"), std::nullopt);

  const std::filesystem::path folder = NativeLogFolder(env);
  EXPECT_EQ(folder, local / L"llformat");
  const LogFileOutcome log = CreateLogFileIn(folder, "AB0123456789-20270103T000000Z.log");
  EXPECT_TRUE(log.file) << log.error;
  EXPECT_TRUE(std::filesystem::exists(folder / L"AB0123456789-20270103T000000Z.log"));
}

// The arguments are the command line's, after the program's name.
TEST(Utf8Process, ArgumentsAreTheCommandLinesAfterTheProgram) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(wide, nullptr);
  std::vector<std::string> expected;
  for (int i = 1; i < count; ++i) expected.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  EXPECT_EQ(win32::WideArguments(), expected);
}

}  // namespace
}  // namespace llf
