#include "platform/win32/ui_language.h"

#include "platform/win32/windows_api.h"

#include <initializer_list>

namespace llf::win32 {
namespace {

constexpr int kJapanese = 1041;
constexpr int kSimplifiedChinese = 2052;
constexpr int kEnglishTexts = 1028;

// String tables come in blocks of 16 ids; message 1 is in block 1.
constexpr WORD kFirstBlock = 1;

}  // namespace

int ResourceLanguageId() {
  HMODULE self = GetModuleHandleW(nullptr);
  // Without a language the loader applies the user's preference and its own fall-backs.
  HRSRC chosen = FindResourceW(self, MAKEINTRESOURCEW(kFirstBlock), RT_STRING);
  if (chosen == nullptr) return kEnglishTexts;
  for (int id : {kJapanese, kSimplifiedChinese}) {
    if (FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(kFirstBlock), static_cast<WORD>(id)) ==
        chosen) {
      return id;
    }
  }
  return kEnglishTexts;
}

}  // namespace llf::win32
