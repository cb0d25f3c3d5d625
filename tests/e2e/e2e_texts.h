#pragma once
// What the user sees in English, as the end-to-end tests expect it on standard output.
#include <string>

namespace llf::test {

inline const std::string kUnsupportedSystemLine =
    "Error: This program can only be run under Win98/ME/NT/2000/XP\n";
inline const std::string kNoDriveLine = "Error: USB Flash Drive not found!\n";
inline const std::string kUnsupportedIcLine = "Error: Preformat not supports this IC!\n";
inline const std::string kConfirmText =
    "This will destroy all data in the USB flash drive, do you want to continue?";
inline const std::string kPrompt = "[F]ormat / [C]ancel? ";
// The confirmation's line naming the drive it will destroy, as --list shows it.
inline std::string DriveLine(const std::string& letters, const std::string& serial,
                             const std::string& controller,
                             const std::string& capacity = "1000000 sectors (488.3 MiB)") {
  return "Drive " + letters + ", serial " + serial + ", controller " + controller + ", " + capacity;
}
// The dialog shown once and answered by C (no echo: the answer is on standard input).
inline std::string DialogCancelled(const std::string& driveLine) {
  return "Low Level Format\n" + kConfirmText + "\n" + driveLine + "\n" + kPrompt;
}
// The same when the input ends instead: the terminal ends the prompt line itself.
inline std::string DialogAtEndOfInput(const std::string& driveLine) {
  return DialogCancelled(driveLine) + "\n";
}
// The demo world's drive: E, controller 0x2153, 1,000,000 sectors, serial AB0123456789.
inline const std::string kDemoDriveLine = DriveLine("E", "AB0123456789", "0x2153");
inline const std::string kDialogCancelled = DialogCancelled(kDemoDriveLine);
inline const std::string kDialogAtEndOfInput = DialogAtEndOfInput(kDemoDriveLine);

// Log lines of the two discovery commands and of identification's own read, as
// WorldRun::Commands() writes them (drive 0, primary volume).
inline const std::string kInquiryLine =
    "0 primary INQUIRY [12 00 00 00 2c 00 00 00 00 00 00 00] in 44 2s =0";
inline const std::string kReadInfoLine =
    "0 primary READ_INFO [06 05 00 00 00 00 00 00 80 00 00 00] in 528 2s =0";

}  // namespace llf::test
