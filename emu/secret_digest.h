#pragma once
// A secret the drive only ever compares (its secure password, its PIN) kept as a salted,
// stretched digest (PBKDF2 with HMAC-SHA-256), so that the drive's state file never holds the
// secret itself.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/sha256.h"

namespace llf::emu {

using llf::Sha256;
using llf::Sha256Digest;
// PBKDF2-HMAC-SHA-256 with one 32-byte output block.
Sha256Digest Pbkdf2Sha256(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                          uint32_t iterations);

class SecretDigest {
 public:
  static constexpr uint32_t kIterations = 4096;
  using Salt = std::array<uint8_t, 16>;

  // A fresh random salt for every secret.
  static SecretDigest Of(std::span<const uint8_t> secret);
  static SecretDigest Of(std::string_view secret);
  // As read back from a state file.
  static SecretDigest FromParts(const Salt& salt, const Sha256Digest& digest) {
    return SecretDigest(salt, digest);
  }

  bool Matches(std::span<const uint8_t> candidate) const;
  bool Matches(std::string_view candidate) const;
  const Salt& salt() const { return salt_; }
  const Sha256Digest& digest() const { return digest_; }

 private:
  SecretDigest(const Salt& salt, const Sha256Digest& digest) : salt_(salt), digest_(digest) {}
  Salt salt_;
  Sha256Digest digest_;
};

}  // namespace llf::emu
