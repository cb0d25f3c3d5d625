#include "emu/secret_digest.h"

#include <cstring>
#include <random>

namespace llf::emu {
namespace {

// HMAC-SHA-256 with its two keyed states made once.
class Hmac {
 public:
  explicit Hmac(std::span<const uint8_t> key) {
    std::array<uint8_t, 64> k{};
    if (key.size() > k.size()) {
      const Sha256Digest d = Sha256(key);
      std::copy(d.begin(), d.end(), k.begin());
    } else {
      std::copy(key.begin(), key.end(), k.begin());
    }
    std::array<uint8_t, 64> pad{};
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = k[i] ^ 0x36;
    inner_.Update(pad);
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = k[i] ^ 0x5c;
    outer_.Update(pad);
  }

  Sha256Digest Of(std::span<const uint8_t> a, std::span<const uint8_t> b = {}) const {
    Sha256Stream in = inner_;
    in.Update(a);
    in.Update(b);
    const Sha256Digest inside = in.Finish();
    Sha256Stream out = outer_;
    out.Update(inside);
    return out.Finish();
  }

 private:
  Sha256Stream inner_, outer_;
};

}  // namespace

Sha256Digest Pbkdf2Sha256(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                          uint32_t iterations) {
  const Hmac mac(secret);
  const std::array<uint8_t, 4> blockIndex = {0, 0, 0, 1};
  Sha256Digest u = mac.Of(salt, blockIndex);
  Sha256Digest out = u;
  for (uint32_t i = 1; i < iterations; ++i) {
    u = mac.Of(u);
    for (size_t j = 0; j < out.size(); ++j) out[j] ^= u[j];
  }
  return out;
}

SecretDigest SecretDigest::Of(std::span<const uint8_t> secret) {
  Salt salt{};
  std::random_device random;
  for (size_t i = 0; i < salt.size(); i += 4) {
    const uint32_t r = random();
    for (size_t j = 0; j < 4; ++j) salt[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  return SecretDigest(salt, Pbkdf2Sha256(secret, salt, kIterations));
}

SecretDigest SecretDigest::Of(std::string_view secret) {
  return Of(std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
}

bool SecretDigest::Matches(std::span<const uint8_t> candidate) const {
  const Sha256Digest d = Pbkdf2Sha256(candidate, salt_, kIterations);
  // Compared in full whatever differs first: the time says nothing about the secret.
  uint8_t diff = 0;
  for (size_t i = 0; i < d.size(); ++i) diff |= static_cast<uint8_t>(d[i] ^ digest_[i]);
  return diff == 0;
}

bool SecretDigest::Matches(std::string_view candidate) const {
  return Matches(std::span(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size()));
}

}  // namespace llf::emu
