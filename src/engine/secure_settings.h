#pragma once
#include <string>

#include "common/env_lookup.h"
#include "transport/context.h"

namespace llf {

// The secure volume settings: the defaults, each overridable by LLFORMAT_SECURE_PASSWORD
// (6 characters), LLFORMAT_SECURE_PIN (4) and LLFORMAT_SECURE_TAG (4). A value of the wrong
// length or with characters outside printable ASCII is refused with a message naming the
// variable (never its value).
bool LoadSecureSettings(const EnvLookup& env, SecureSettings& out, std::string& error);

}  // namespace llf
