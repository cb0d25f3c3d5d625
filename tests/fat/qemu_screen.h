#pragma once
// Boots a disk or floppy image in qemu-system-i386 without a display and reads the text
// screen back from video memory through the qemu monitor.
#include <chrono>
#include <string>

namespace llf::test {

struct BootResult {
  bool started = false;
  bool found = false;  // `expect` appeared on the screen in time
  std::string screen;  // last screen read, rows joined by newlines, trailing blanks cut
  std::string error;
};

// Boots `image` (as the first hard disk, or as floppy A when `floppy`), polls the screen
// until it shows `expect` or `timeout` passes, then stops the machine.
BootResult BootAndWatch(const std::string& image, bool floppy, const std::string& expect,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace llf::test
