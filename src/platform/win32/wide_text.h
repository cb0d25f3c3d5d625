#pragma once
// UTF-8 (the core's texts) to UTF-16 (the system's wide calls) and back.
#include <string>
#include <string_view>

namespace llf::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace llf::win32
