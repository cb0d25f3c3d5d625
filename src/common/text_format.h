#pragma once
// printf-style formatting into a std::string: the diagnostic and trace lines are C format
// strings whose exact output tests compare, so printf's own rules format them.
#include <string>

namespace llf {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* fmt, ...);

}  // namespace llf
