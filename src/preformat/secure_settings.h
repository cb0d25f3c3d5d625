#pragma once
#include <functional>
#include <optional>
#include <string>

#include "common/context.h"

namespace llf {

// Reads a variable of the environment; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The secure volume settings: the defaults, each overridable by LLFORMAT_SECURE_PASSWORD
// (6 characters), LLFORMAT_SECURE_PIN (4) and LLFORMAT_SECURE_TAG (4). A value of the wrong
// length or with characters outside printable ASCII is refused with a message naming the
// variable (never its value).
bool LoadSecureSettings(const EnvLookup& env, SecureSettings& out, std::string& error);

EnvLookup ProcessEnvironment();

}  // namespace llf
