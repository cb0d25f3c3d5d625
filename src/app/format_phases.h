#pragma once
// The phases of a format as the user and scripts see them: one table gives each phase its
// name in the JSON events, its text on the terminal's progress line and whether the time it
// takes at most is known.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/message_catalogue.h"
#include "transport/run_observer.h"

namespace llf {

struct PhaseRow {
  FormatPhase phase;
  const char* name;  // in the JSON "phase" event; a contract with scripts
  int textId;        // the progress line's text
  // The engine says what the phase takes at most when it begins: the preformat's time limit
  // (the ASPI adapter inquiry's wait once that starts), the pause after the re-plug prompt,
  // the final wait of 45 s per started 128 MiB. What is left is that less the time spent.
  bool bounded;
};

const PhaseRow& PhaseRowOf(FormatPhase phase);

// What is left of a bounded phase at most, never below nothing; none for a phase without a
// bound, or one whose bound the engine did not give.
std::optional<std::chrono::milliseconds> TimeLeft(const PhaseRow& row,
                                                  std::optional<std::chrono::milliseconds> bound,
                                                  std::chrono::milliseconds spent);

// "01:12": minutes and seconds; from an hour on "1:02:03".
std::string MinutesAndSeconds(uint64_t ms);

}  // namespace llf
