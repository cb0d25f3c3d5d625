/*
 * Searches a fixed table whose order matters, since `from` skips its leading entries; a negative
 * start means 0, and one past the end finds nothing.
 */
#include "preformat/model_list.h"

#include <array>
#include <cstddef>

namespace llf {

bool InModelList(uint16_t code, int from) {
  static constexpr std::array<uint16_t, 16> kModels = {
      0x2044, 0x2045, 0x2151, 0x2153, 0x2154, 0x2156, 0x2138, 0x2231,
      0x2232, 0x2230, 0x2233, 0x2237, 0x2232, 0x2250, 0x2239, 0x2238};
  for (std::size_t i = from < 0 ? 0 : static_cast<std::size_t>(from); i < kModels.size(); ++i) {
    if (kModels[i] == code) return true;
  }
  return false;
}

}  // namespace llf
