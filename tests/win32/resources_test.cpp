// The program's resources against the sources they stand for: the string tables against the
// message catalogue, the dialog templates against the dialogs' own description, the version
// against the release text, the manifest against GetVersion's needs.
#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <string>

#include "app/format_dialog.h"
#include "app/format_worker.h"
#include "app/message_catalogue.h"
#include "app/version_stamp.h"
#include "platform/win32/wide_text.h"

namespace llf {
namespace {

// One string of a string-table block in the given language, read from the resource itself.
std::string TableString(int id, WORD language) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (res == nullptr) return {};
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(self, res)));
  for (int i = 0; i < id % 16; ++i) p += 1 + *p;
  return win32::Narrow(std::wstring(p + 1, *p));
}

TEST(Resources, StringTablesHoldTheCatalogueInEveryLanguage) {
  const struct {
    Language language;
    WORD id;
  } versions[] = {{Language::English, kLangIdEnglish},
                  {Language::Japanese, kLangIdJapanese},
                  {Language::SimplifiedChinese, kLangIdSimplifiedChinese}};
  int compared = 0;
  for (const auto& v : versions) {
    for (int id = 1; id <= 22; ++id) {
      EXPECT_EQ(TableString(id, v.id), LoadFrameworkText(v.language, id))
          << "message " << id << " language " << v.id;
      compared += LoadFrameworkText(v.language, id).empty() ? 0 : 1;
    }
  }
  EXPECT_EQ(compared, 12 + 12 + 11);  // 22 has no Simplified Chinese text
  // Texts beyond ASCII and line feeds survive the resource compiler.
  EXPECT_EQ(TableString(4, kLangIdSimplifiedChinese), "格式化成功.\n重新拔插U盘.");
}

struct Shown {
  std::string title;
  std::string Control(HWND dialog, int id) const {
    wchar_t buf[256] = {};
    GetDlgItemTextW(dialog, id, buf, 256);
    return win32::Narrow(buf);
  }
};

INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

void ExpectTemplateMatches(const DialogTemplate& t, bool closeBox) {
  HWND dialog =
      CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(t.id), nullptr, Quiet, 0);
  ASSERT_NE(dialog, nullptr) << "template " << t.id;
  wchar_t title[256] = {};
  GetWindowTextW(dialog, title, 256);
  EXPECT_EQ(win32::Narrow(title), t.title);
  for (const DialogControl& c : t.controls) {
    HWND control = GetDlgItem(dialog, c.id);
    ASSERT_NE(control, nullptr) << "control " << c.id << " of " << t.id;
    EXPECT_EQ(Shown{}.Control(dialog, c.id), c.text);
    wchar_t cls[32] = {};
    GetClassNameW(control, cls, 32);
    EXPECT_EQ(std::wstring(cls) == L"Button", c.button) << "control " << c.id;
  }
  EXPECT_EQ((GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU) != 0, closeBox);
  DestroyWindow(dialog);
}

TEST(Resources, DialogTemplatesMatchTheDialogs) {
  ExpectTemplateMatches(FormatDialogTemplate(), true);
  ExpectTemplateMatches(ProgressDialogTemplate(), false);
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128)), nullptr);
}

std::string ResourceBytes(LPCWSTR type, int id) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(id), type);
  if (res == nullptr) return {};
  const auto* p = static_cast<const char*>(LockResource(LoadResource(self, res)));
  return std::string(p, SizeofResource(self, res));
}

TEST(Resources, VersionAndManifest) {
  std::string release(kReleaseText);
  release.pop_back();  // the line feed
  const std::wstring wide = win32::Widen(release);
  const std::string version = ResourceBytes(RT_VERSION, 1);
  const std::string needle(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  EXPECT_NE(version.find(needle), std::string::npos);
  const auto* fixed = reinterpret_cast<const VS_FIXEDFILEINFO*>(version.data() + 40);
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020009u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);

  const std::string manifest = ResourceBytes(RT_MANIFEST, 1);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  // A compatibility section would make GetVersion report the real version of newer systems.
  EXPECT_EQ(manifest.find("compatibility"), std::string::npos);
}

}  // namespace
}  // namespace llf
