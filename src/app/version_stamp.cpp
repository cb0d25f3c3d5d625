/*
 * Joins a version text and a build date and time into one string, picking the pieces by fixed
 * position; the wrapper feeds it this build's own values.
 */
#include "app/version_stamp.h"

#include <array>
#include <cctype>

namespace llf {

std::string BuildVersionText(std::string_view versionText, std::string_view buildDate,
                             std::string_view buildTime) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr",
                                                               "may", "jun", "jul", "aug",
                                                               "sep", "oct", "nov", "dec"};
  // Guards the fixed positions below: 11 characters are "May 18 2010", 5 are "18:12". Anything
  // shorter gives the text back without a stamp.
  if (buildDate.size() < 11 || buildTime.size() < 5) return std::string(versionText);
  const std::string_view year = buildDate.substr(buildDate.size() - 4);
  std::string month(buildDate.substr(0, 3));
  for (char& c : month) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Stays 0 when no name matches, and the stamp then shows month "00".
  int monthNumber = 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == month) monthNumber = static_cast<int>(i) + 1;
  }
  std::string out(versionText);
  out.append(year).append(".");
  if (monthNumber < 10) out.append("0");
  // "May  8 2010" gives "05 8", blank included.
  out.append(std::to_string(monthNumber)).append(buildDate.substr(4, 2));
  out.append(".").append(buildTime.substr(0, 2)).append(buildTime.substr(3, 2));
  return out;
}

std::string ThisBuildVersionText() { return BuildVersionText(kReleaseText, __DATE__, __TIME__); }

}  // namespace llf
