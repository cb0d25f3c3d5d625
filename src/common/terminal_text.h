#pragma once
// Text from outside (a world file, a file name) made safe to print on a terminal.
#include <string>
#include <string_view>

namespace llf {

// `text` with every byte a terminal could act on written as an escape: control characters
// (\n, \r, \t, else \xNN; ESC is \x1b), DEL, the C1 controls U+0080 to U+009F (\u0080) and
// bytes that are not UTF-8 (\xNN). Printable ASCII and other UTF-8 characters stay as they
// are; so does the backslash, so that paths print unchanged.
std::string TerminalSafe(std::string_view text);

}  // namespace llf
