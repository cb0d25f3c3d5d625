#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "drive_rig.h"
#include "support/temp_dir.h"

namespace llf::emu {
namespace {

using test::Cdb;
using test::DriveRig;

// A one-shot signal between two threads. Not std::latch: the MinGW run-time's atomic wait,
// which std::latch uses there, can miss a wake-up and hang.
class Signal {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

TEST(CommandLog, OneLinePerCommandInTheDocumentedFormat) {
  DriveConfig config = test::BasicDrive();
  config.secondaryLetter = 'F';
  config.faults = {{CommandKind::INQUIRY, 1, FaultType::NoAnswer}};
  DriveRig rig(config);
  rig.In(test::kInquiry, 44, VolumeId::Secondary);
  rig.In(test::kReadInfo, 528);
  rig.Out(test::Read10(1, 1, 0x2A), std::vector<uint8_t>(512));
  rig.In({0x06, 0x30, 0, 0, 0, 0}, 0);  // a 6-byte declared length is logged as 6 bytes
  rig.In(Cdb({0x1B, 0, 0, 0, 3}), 0, VolumeId::Primary, 10);
  rig.In(test::Read10(5000, 1), 512);
  EXPECT_EQ(
      rig.log.Lines(),
      (std::vector<std::string>{
          R"({"t_ms": 0, "drive": 0, "volume": "secondary", "path": "passthrough", "command": "INQUIRY", "cdb": "12 00 00 00 2c 00 00 00 00 00 00 00", "cdb_length": 12, "dir": "in", "length": 44, "timeout_s": 2, "status": -1, "fault": "no_answer"})",
          R"({"t_ms": 2000, "drive": 0, "volume": "primary", "path": "passthrough", "command": "READ_INFO", "cdb": "06 05 00 00 00 00 00 00 80 00 00 00", "cdb_length": 12, "dir": "in", "length": 528, "timeout_s": 2, "status": 0})",
          R"({"t_ms": 2000, "drive": 0, "volume": "primary", "path": "passthrough", "command": "WRITE_SECTORS", "cdb": "2a 00 00 00 00 01 00 00 01 00 00 00", "cdb_length": 12, "dir": "out", "length": 512, "timeout_s": 2, "status": 0})",
          R"({"t_ms": 2000, "drive": 0, "volume": "primary", "path": "passthrough", "command": "AREA_REFRESH", "cdb": "06 30 00 00 00 00", "cdb_length": 6, "dir": "none", "length": 0, "timeout_s": 2, "status": 0})",
          R"({"t_ms": 2000, "drive": 0, "volume": "primary", "path": "passthrough", "command": "START_STOP_UNIT", "cdb": "1b 00 00 00 03 00 00 00 00 00 00 00", "cdb_length": 12, "dir": "none", "length": 0, "timeout_s": 10, "status": 0})",
          R"({"t_ms": 2000, "drive": 0, "volume": "primary", "path": "passthrough", "command": "READ_SECTORS", "cdb": "28 00 00 00 13 88 00 00 01 00 00 00", "cdb_length": 12, "dir": "in", "length": 512, "timeout_s": 2, "status": 2})",
      }));
  EXPECT_EQ(FormatControlLine(12, 1, "primary", "lock", false),
            R"({"t_ms": 12, "drive": 1, "volume": "primary", "control": "lock", "ok": false})");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file gets the lines through a buffer: whole lines only, all of them after Flush() and
// at the end, and nothing kept in memory unless asked.
TEST(CommandLog, FileGetsWholeLinesThroughABuffer) {
  llf::test::TempDir dir;
  const std::string path = (dir / "commands.jsonl").string();
  {
    std::ofstream old(path);
    old << "a previous run\n";
  }
  size_t count = 0;
  {
    CommandLog log;
    std::string error;
    ASSERT_TRUE(log.OpenFile(path, error)) << error;
    log.Append("{\"a\": 1}");
    // Until this run holds the drive, the file is another run's, and stays as it is.
    EXPECT_EQ(ReadAll(path), "a previous run\n");
    log.TakeFile();
    EXPECT_EQ(ReadAll(path), "{\"a\": 1}\n");  // afresh, with the lines so far
    log.Append("{\"b\": 2}");
    EXPECT_EQ(ReadAll(path), "{\"a\": 1}\n");  // the new line waits in the buffer
    log.Flush();
    EXPECT_EQ(ReadAll(path), "{\"a\": 1}\n{\"b\": 2}\n");

    // A full buffer goes out by itself, never half a line.
    log.KeepLines(false);
    const std::string line = "{\"c\": \"" + std::string(100, 'x') + "\"}";
    count = 2 * CommandLog::kBufferBytes / line.size();
    for (size_t i = 0; i < count; ++i) log.Append(line);
    const std::string part = ReadAll(path);
    EXPECT_GT(part.size(), CommandLog::kBufferBytes / 2);
    EXPECT_EQ(part.back(), '\n');
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{}));  // none kept in memory
  }
  // The end flushes the rest.
  const std::string all = ReadAll(path);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<std::ptrdiff_t>(2 + count));

  CommandLog bad;
  std::string error;
  EXPECT_FALSE(bad.OpenFile((dir / "no/such/dir/log").string(), error));
  EXPECT_NE(error.find("no/such/dir/log"), std::string::npos);
}

TEST(Clock, VirtualSleepsCostNothingAndAreRecorded) {
  Clock clock(ClockMode::Virtual, 1'000'000);
  clock.Sleep(45'000);
  clock.Advance(500);  // a command's own time: not a sleep
  clock.Sleep(100);
  EXPECT_EQ(clock.NowMs(), 45'600u);
  EXPECT_EQ(clock.WallSeconds(), 1'000'045);
  EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{45'000, 100}));
}

// A poll while every other thread sleeps jumps to its first step at or after the next wake:
// one poll through a sleep of hours, and the sleeper, due first, runs before the poller.
TEST(Clock, PollJumpsToTheNextWakeOfAnotherThread) {
  Clock clock(ClockMode::Virtual, 0);
  clock.TakePart();
  std::atomic<bool> done{false};
  std::optional<std::thread> worker = clock.StartThread([&] {
    clock.Sleep(10'000'010);
    done = true;
  });
  ASSERT_TRUE(worker);
  int polls = 0;
  while (!done) {
    clock.Poll(50);
    ++polls;
  }
  EXPECT_EQ(clock.NowMs(), 10'000'050u);
  worker->join();
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(clock.SleepRecords(), (std::vector<SleepRecord>{{50, 0, 0}, {10'000'010, 1, 0}}));

  // Records are kept only when asked for.
  Clock quiet(ClockMode::Virtual, 0);
  quiet.KeepRecords(false);
  quiet.Sleep(10);
  EXPECT_TRUE(quiet.SleepRecords().empty());
  EXPECT_EQ(quiet.NowMs(), 10u);
}

// The window thread polls every 30 ms while the worker sleeps between commands: each wakes
// at its own virtual time, in time order, and the polling never runs ahead of the worker.
TEST(Clock, TwoThreadsWakeInVirtualTimeOrder) {
  Clock clock(ClockMode::Virtual, 0);
  std::mutex mu;
  std::vector<std::pair<char, uint64_t>> wakes;
  auto woke = [&](char who) {
    std::lock_guard lock(mu);
    wakes.emplace_back(who, clock.NowMs());
  };
  std::optional<std::thread> window = clock.StartThread([&] {
    for (int i = 0; i < 5; ++i) {
      clock.Sleep(30);
      woke('w');
    }
  });
  std::optional<std::thread> worker = clock.StartThread([&] {
    clock.Sleep(100);
    woke('k');
    clock.Sleep(25);
    woke('k');
  });
  ASSERT_TRUE(window && worker);
  clock.Sleep(1'000'000);  // wakes only once both have ended
  window->join();
  worker->join();

  EXPECT_EQ(wakes, (std::vector<std::pair<char, uint64_t>>{{'w', 30},
                                                           {'w', 60},
                                                           {'w', 90},
                                                           {'k', 100},
                                                           {'w', 120},
                                                           {'k', 125},
                                                           {'w', 150}}));
  EXPECT_EQ(clock.NowMs(), 1'000'000u);
  EXPECT_EQ(clock.Stalls(), 0u);
  // Join order tells the threads' sleeps apart: 0 the test thread, 1 the window, 2 the worker.
  std::vector<SleepRecord> window1, worker2;
  for (const SleepRecord& r : clock.SleepRecords()) {
    if (r.thread == 1) window1.push_back(r);
    if (r.thread == 2) worker2.push_back(r);
  }
  EXPECT_EQ(worker2, (std::vector<SleepRecord>{{100, 2, 0}, {25, 2, 100}}));
  ASSERT_EQ(window1.size(), 5u);
  EXPECT_EQ(window1[4], (SleepRecord{30, 1, 120}));
  EXPECT_EQ(clock.Sleeps().size(), 8u);  // every sleep, whoever slept
}

// A started thread takes part before it runs and gets its first turn only when its starter
// sleeps, however long the starter runs in real time: the starter never sees half of its
// work, and time does not move on without it.
TEST(Clock, AStartedThreadRunsOnlyWhenItsStarterSleeps) {
  Clock clock(ClockMode::Virtual, 0);
  std::atomic<bool> ran{false};
  uint64_t ranAt = 99;
  std::optional<std::thread> t = clock.StartThread([&] {
    ranAt = clock.NowMs();
    clock.Advance(7);  // work of its own, no sleep
    ran = true;
  });
  ASSERT_TRUE(t);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
  clock.Sleep(30);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranAt, 0u);
  EXPECT_EQ(clock.NowMs(), 30u);
  t->join();
  EXPECT_EQ(clock.Stalls(), 0u);
  EXPECT_EQ(clock.SleepRecords(), (std::vector<SleepRecord>{{30, 0, 0}}));
}

// Time a command adds makes a sleeper due, but it still waits until the running thread
// sleeps: one thread runs at a time.
TEST(Clock, ADueSleeperWaitsForTheRunningThread) {
  Clock clock(ClockMode::Virtual, 0);
  std::mutex mu;
  std::vector<std::pair<char, uint64_t>> events;
  auto note = [&](char who) {
    std::lock_guard lock(mu);
    events.emplace_back(who, clock.NowMs());
  };
  std::optional<std::thread> sleeper = clock.StartThread([&] {
    clock.Sleep(1000);
    note('s');
  });
  ASSERT_TRUE(sleeper);
  clock.Sleep(0);       // the sleeper takes its turn and sleeps
  clock.Advance(5000);  // a command's own time: the sleeper is due
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  note('r');
  clock.Sleep(10);  // the due sleeper runs (and ends), then this thread wakes
  sleeper->join();
  EXPECT_EQ(events, (std::vector<std::pair<char, uint64_t>>{{'r', 5000}, {'s', 5000}}));
  EXPECT_EQ(clock.NowMs(), 5010u);
  EXPECT_EQ(clock.Stalls(), 0u);
}

TEST(Clock, SleeperStopsWaitingForAThreadBlockedOutsideTheClock) {
  Clock clock(ClockMode::Virtual, 0);
  clock.Sleep(0);  // joins, then blocks in join() below without ever sleeping again
  std::thread sleeper([&] { clock.Sleep(10); });
  sleeper.join();  // returns only through the safety valve, about 2 s of real time
  EXPECT_EQ(clock.Stalls(), 1u);
  EXPECT_EQ(clock.NowMs(), 10u);
}

TEST(Clock, ThreadThatOutlivesItsClockLeavesNothingBehind) {
  auto clock = std::make_unique<Clock>(ClockMode::Virtual, 0);
  Signal slept, gone;
  std::thread t([&] {
    clock->Sleep(5);
    slept.Set();
    gone.Wait();  // the clock dies while this thread still holds its membership
  });
  slept.Wait();
  clock.reset();
  gone.Set();
  t.join();
  SUCCEED();  // leaving a dead clock at thread exit must not touch freed memory (ASan)
}

TEST(Clock, RealClockAddsCommandTimeOnTopOfRealTime) {
  Clock clock(ClockMode::Real, 0);
  const uint64_t before = clock.NowMs();
  clock.Advance(60'000);
  clock.Sleep(1);
  EXPECT_GE(clock.NowMs(), before + 60'001);
  EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{1}));
}

}  // namespace
}  // namespace llf::emu
