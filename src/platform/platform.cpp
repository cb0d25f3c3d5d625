#include "platform/platform.h"

#include <iostream>
#include <system_error>

namespace llf {

std::optional<std::thread> Platform::StartThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void Platform::StdOut(const std::string& text) { std::cout << text << std::flush; }

}  // namespace llf
