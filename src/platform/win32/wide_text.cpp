/*
 * Each conversion calls the system twice with the same input, first to measure the output and then
 * to fill a string of exactly that size.
 */
#include "platform/win32/wide_text.h"

#include "platform/win32/windows_api.h"

namespace llf::win32 {

std::wstring Widen(std::string_view utf8) {
  // The system call fails on a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  // The length is passed explicitly, so the view needs no terminator and n counts none.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace llf::win32
