#pragma once
// The process's standard output and error handles, written as UTF-8 bytes. A program of the
// GUI subsystem started without them writes nothing.
#include <string>

namespace llf::win32 {

void WriteStdErr(const std::string& text);
void WriteStdOut(const std::string& text);

}  // namespace llf::win32
