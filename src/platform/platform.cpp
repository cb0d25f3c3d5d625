#include "platform/platform.h"

#include <iostream>

namespace llf {

void Platform::StdOut(const std::string& text) { std::cout << text << std::flush; }

}  // namespace llf
