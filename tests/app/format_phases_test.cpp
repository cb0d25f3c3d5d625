// The one table of the format's phases: every phase the engine can enter has its own row, a
// JSON name of its own as the schema lists them, and its text in the three languages; what
// is left of a bounded phase counts down to nothing and no further.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "app/format_phases.h"

namespace llf {
namespace {

constexpr FormatPhase kAll[] = {FormatPhase::ReadRecords,    FormatPhase::Capacity,
                                FormatPhase::Preformat,      FormatPhase::BadBlocks,
                                FormatPhase::RestoreRecords, FormatPhase::Replug,
                                FormatPhase::Volumes,        FormatPhase::Restart,
                                FormatPhase::FinalWait,      FormatPhase::Verification};

TEST(FormatPhases, EveryPhaseHasARowOfItsOwn) {
  std::set<std::string> names;
  for (const FormatPhase phase : kAll) {
    const PhaseRow& row = PhaseRowOf(phase);
    EXPECT_EQ(row.phase, phase) << row.name;
    names.insert(row.name);
    for (const Language l : {Language::English, Language::Japanese, Language::SimplifiedChinese}) {
      EXPECT_FALSE(LoadMessage(l, row.textId).empty()) << row.name;
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"read_records", "capacity", "preformat", "bad_blocks",
                                          "restore_records", "replug", "volumes", "restart",
                                          "final_wait", "verification"}));
}

TEST(FormatPhases, WhatIsLeftCountsDownToNothing) {
  const PhaseRow& preformat = PhaseRowOf(FormatPhase::Preformat);
  using std::chrono::milliseconds;
  EXPECT_EQ(TimeLeft(preformat, milliseconds{600'000}, milliseconds{72'000}),
            milliseconds{528'000});
  EXPECT_EQ(TimeLeft(preformat, milliseconds{600'000}, milliseconds{700'000}), milliseconds{0});
  EXPECT_EQ(TimeLeft(preformat, std::nullopt, milliseconds{0}), std::nullopt);
  // A phase without a bound in the table says nothing, whatever it is given.
  EXPECT_EQ(TimeLeft(PhaseRowOf(FormatPhase::Volumes), milliseconds{1000}, milliseconds{0}),
            std::nullopt);
  EXPECT_EQ(MinutesAndSeconds(528'000), "08:48");
  EXPECT_EQ(MinutesAndSeconds(60'000'000), "16:40:00");
}

}  // namespace
}  // namespace llf
