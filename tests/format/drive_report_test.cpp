// The drive's report after a format: a step whose result the sequence sets aside (the
// preformat phase, a secure volume's area block) still gets a line when the drive did not
// confirm it, in its place between the flash and the volumes, and none when it did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "format/format_world.h"

namespace llf::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The report: the lines from its drive line (not the confirmation's "Drive E, ...") up to the
// result line.
std::vector<std::string> ReportOf(const FormatRun& f) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : f.run.OutLines()) {
    if (l.starts_with("Drive E  ")) in = true;
    if (!in) continue;
    if (l.starts_with("Information: ") || l.starts_with("Error: ")) break;
    out.push_back(l);
  }
  return out;
}

const std::map<std::string, std::string> kSecureEnv = {{"LLFORMAT_SECURE_PASSWORD", "Zq9Xw2"},
                                                       {"LLFORMAT_SECURE_PIN", "Kv7j"},
                                                       {"LLFORMAT_SECURE_TAG", "TgQ8"}};

// Layout 8 on 0x2233 with the area commands: the secure volume's area block goes out.
nlohmann::json AreaDrive(const nlohmann::json& fail) {
  nlohmann::json drive = nlohmann::json::parse(R"({
    "controller": "0x2233", "record": {"155": 3}, "layout": 8,
    "secure_status": "00 00 00 00 5A 17 03 C4",
    "secure_capacity": 20000, "secure_image": "s.img"})");
  if (!fail.is_null()) drive["fail"] = fail;
  return drive;
}

TEST(DriveReport, StepsSetAsideGetALineWhenTheDriveDidNotConfirmThem) {
  struct Case {
    const char* name;
    nlohmann::json drive;
    bool secure;
    std::vector<std::string> setAside;  // the lines between the flash and the volumes
  };
  const Case cases[] = {
      {"preformat confirmed", nlohmann::json::object(), false, {}},
      {"preformat not answered",
       {{"fail", {{{"command", "PREFORMAT"}, {"no_answer", true}}}}},
       false,
       {"Preformat  not confirmed by the drive (its answer: 121)"}},
      {"area block confirmed", AreaDrive(nullptr), true, {}},
      {"area block refused",
       AreaDrive({{{"command", "WRITE_AREA_BLOCK"}, {"status", 2}, {"sense_key", 5}}}),
       true,
       {"Area block  not confirmed by the drive (its answer: -2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorldRunner runner(World(c.drive));
    FormatOptions options;
    if (c.secure) options.env = kSecureEnv;
    const FormatRun f = RunFormat(runner, options);
    // The sequence goes on whatever these steps gave: the closing restart and verification
    // decide the result.
    EXPECT_EQ(f.ResultLine(), kOkLine);
    const std::vector<std::string> report = ReportOf(f);
    ASSERT_GE(report.size(), 5u);
    EXPECT_THAT(report[1], StartsWith("Flash     "));
    const std::vector<std::string> between(report.begin() + 2, report.end() - 3);
    EXPECT_EQ(between, c.setAside);
    EXPECT_THAT(std::vector<std::string>(report.end() - 3, report.end()),
                ElementsAre(StartsWith("Volumes   "), StartsWith("Verified  "),
                            StartsWith("Time      ")));
  }
}

}  // namespace
}  // namespace llf::test
