/*
 * Holds the table that gives each phase of a format its script name, its text and its bounded
 * flag, and turns times into what a progress display needs. A caller gets a row from PhaseRowOf,
 * passes it to TimeLeft with the engine's bound, and can render the milliseconds with
 * MinutesAndSeconds. Nothing here keeps state between calls.
 */
#include "app/format_phases.h"

#include <array>
#include <chrono>

#include "common/text_format.h"

namespace llf {
namespace {

constexpr std::array kPhases = {
    PhaseRow{FormatPhase::ReadRecords, "read_records", kMsgPhaseReadRecords, false},
    PhaseRow{FormatPhase::Capacity, "capacity", kMsgPhaseCapacity, false},
    PhaseRow{FormatPhase::Preformat, "preformat", kMsgPhasePreformat, true},
    PhaseRow{FormatPhase::BadBlocks, "bad_blocks", kMsgPhaseBadBlocks, false},
    PhaseRow{FormatPhase::RestoreRecords, "restore_records", kMsgPhaseRestoreRecords, false},
    PhaseRow{FormatPhase::Replug, "replug", kMsgPhaseReplug, true},
    PhaseRow{FormatPhase::Volumes, "volumes", kMsgPhaseVolumes, false},
    PhaseRow{FormatPhase::Restart, "restart", kMsgPhaseRestart, false},
    PhaseRow{FormatPhase::FinalWait, "final_wait", kMsgPhaseFinalWait, true},
    PhaseRow{FormatPhase::Verification, "verification", kMsgPhaseVerification, false},
};

}  // namespace

const PhaseRow& PhaseRowOf(FormatPhase phase) {
  for (const PhaseRow& row : kPhases) {
    if (row.phase == phase) return row;
  }
  return kPhases.front();  // every phase has its row; see the test of the table
}

std::optional<std::chrono::milliseconds> TimeLeft(const PhaseRow& row,
                                                  std::optional<std::chrono::milliseconds> bound,
                                                  std::chrono::milliseconds spent) {
  if (!row.bounded || !bound) return std::nullopt;
  // A phase that overruns shows zero: a bound of 60 s with 75 s spent gives 0, not -15 s.
  return *bound > spent ? *bound - spent : std::chrono::milliseconds::zero();
}

std::string MinutesAndSeconds(uint64_t ms) {
  // Part seconds are dropped: 72,999 ms counts as 72 s and reads "01:12".
  const auto seconds = static_cast<unsigned long long>(ms / 1000);
  // Below an hour the minutes cannot pass 59, so only this form needs % 60: 3723 s gives 1, 62 %
  // 60 = 2 and 3.
  if (seconds >= 3600)
    return Format("%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return Format("%02llu:%02llu", seconds / 60, seconds % 60);
}

}  // namespace llf
