/*
 * Computes SHA-256 digests, either piece by piece through a stream or in one call. Update gathers
 * bytes into a 64-byte block and has Compress fold each full one into the running state. Finish
 * pads through the same Update and reads the digest out of that state, which it does not reset, so
 * a stream serves one message.
 */
#include "common/sha256.h"

namespace llf {
namespace {

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256Stream::Update(std::span<const uint8_t> data) {
  for (uint8_t b : data) {
    block_[used_++] = b;
    if (used_ == block_.size()) {
      Compress();
      used_ = 0;
    }
  }
  length_ += data.size();
}

Sha256Digest Sha256Stream::Finish() {
  // Taken before the padding, because Update counts padding bytes into length_ too.
  const uint64_t bits = length_ * 8;
  const uint8_t one = 0x80;
  // A 3-byte message gets 0x80, then 52 zeros up to position 56. With 60 bytes the zeros first
  // complete that block and then run to 56 in another.
  Update({&one, 1});
  const uint8_t zero = 0;
  while (used_ != 56) Update({&zero, 1});
  std::array<uint8_t, 8> tail{};
  for (int i = 0; i < 8; ++i)
    tail[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These eight bytes fill the block exactly, so this call runs the last Compress.
  Update(tail);
  Sha256Digest out{};
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  return out;
}

void Sha256Stream::Compress() {
  std::array<uint32_t, 64> w{};
  // Words are read high byte first, whatever the machine's own byte order.
  for (size_t i = 0; i < 16; ++i)
    w[i] = (uint32_t{block_[4 * i]} << 24) | (uint32_t{block_[4 * i + 1]} << 16) |
           (uint32_t{block_[4 * i + 2]} << 8) | block_[4 * i + 3];
  for (size_t i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<uint32_t, 8> v = state_;
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
    const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + ch + kRound[i] + w[i];
    const uint32_t s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
    const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const uint32_t t2 = s0 + maj;
    // The whole list is built from the old values before the assignment, so no temporaries are
    // needed for the shift.
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (size_t i = 0; i < 8; ++i) state_[i] += v[i];
}

Sha256Digest Sha256(std::span<const uint8_t> data) {
  Sha256Stream s;
  s.Update(data);
  return s.Finish();
}

}  // namespace llf
