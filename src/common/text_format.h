#pragma once
// printf-style formatting into a std::string: the diagnostic and trace lines keep their
// original C format strings, so we format them the same way.
#include <string>

namespace llf {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* fmt, ...);

}  // namespace llf
