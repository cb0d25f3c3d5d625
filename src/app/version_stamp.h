#pragma once
#include <string>
#include <string_view>

namespace llf {

inline constexpr std::string_view kReleaseText = "2.09.00.01\n";

// Appends the build stamp "YYYY.MMDD.hhmm" to the version text from the compiler's build
// date ("May 18 2010") and time ("18:12:06"). The day keeps the blank the build date puts
// before a single digit.
std::string BuildVersionText(std::string_view versionText, std::string_view buildDate,
                             std::string_view buildTime);

// The stamp of this build.
std::string ThisBuildVersionText();

}  // namespace llf
