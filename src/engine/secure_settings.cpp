#include "engine/secure_settings.h"


namespace llf {
namespace {

// Default values of the settings; deployments override them through the environment.
constexpr char kDefaultPassword[] = "q7w3e9";
constexpr char kDefaultPin[] = "2863";
constexpr char kDefaultTag[] = "SVOL";

bool Take(const EnvLookup& env, const char* name, size_t length, std::string& value,
          std::string& error) {
  const std::optional<std::string> set = env(name);
  if (!set) return true;
  bool printable = true;
  for (char c : *set) printable = printable && c > 0x20 && c < 0x7f;
  if (set->size() != length || !printable) {
    error = std::string(name) + " must be exactly " + std::to_string(length) +
            " printable ASCII characters";
    return false;
  }
  value = *set;
  return true;
}

}  // namespace

bool LoadSecureSettings(const EnvLookup& env, SecureSettings& out, std::string& error) {
  std::string password = kDefaultPassword;
  std::string pin = kDefaultPin;
  std::string tag = kDefaultTag;
  if (!Take(env, "LLFORMAT_SECURE_PASSWORD", 6, password, error) ||
      !Take(env, "LLFORMAT_SECURE_PIN", 4, pin, error) ||
      !Take(env, "LLFORMAT_SECURE_TAG", 4, tag, error)) {
    return false;
  }
  out.password = password;
  out.pin = pin;
  for (size_t i = 0; i < out.tag.size(); ++i) out.tag[i] = static_cast<uint8_t>(tag[i]);
  return true;
}

}  // namespace llf
