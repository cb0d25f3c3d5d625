/*
 * Both functions fetch UTF-16 text from the system and hand it on through Narrow, while a
 * variable's name goes the other way through Widen.
 */
#include "platform/win32/utf8_process.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include <memory>
#include <optional>

namespace llf::win32 {

std::vector<std::string> WideArguments() {
  int count = 0;
  // CommandLineToArgvW returns the array and its strings in one block, so a single LocalFree
  // releases them all.
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(CommandLineToArgvW(GetCommandLineW(),
                                                                              &count),
                                                           &LocalFree);
  std::vector<std::string> out;
  if (!args) return out;
  for (int i = 1; i < count; ++i) out.push_back(Narrow(args.get()[i]));
  return out;
}

EnvLookup WideEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const std::wstring wideName = Widen(name);
    // The size with its terminator; 0 when the variable is not set.
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    // On success the length leaves out the terminator: a three-letter value has size 4 and length
    // 3, and a variable set to nothing has size 1 and length 0.
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length >= size) return std::nullopt;  // changed meanwhile: as if not read
    value.resize(length);
    return Narrow(value);
  };
}

}  // namespace llf::win32
