#pragma once
// Reading the process environment through a function, so tests can give their own.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace llf {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

inline EnvLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace llf
