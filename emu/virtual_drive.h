#pragma once
// One virtual USB flash drive: a SCSI target with one or two volumes (logical units), the
// controller's records, the faults its world asks for, and every command logged.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "emu/clock.h"
#include "emu/command_kind.h"
#include "emu/command_log.h"
#include "emu/controller_record.h"
#include "emu/controller_state.h"
#include "emu/drive_state_file.h"
#include "emu/scsi.h"
#include "emu/sector_store.h"
#include "emu/world.h"

namespace llf::emu {

enum class VolumeId : uint8_t { Primary = 0, Secondary = 1 };

std::string_view VolumeName(VolumeId v);

struct Volume {
  uint64_t capacity = 0;  // sectors
  std::unique_ptr<SectorStore> store;
  ControllerRecord record{};
  std::optional<Sense> pendingSense;  // what the next REQUEST SENSE reports
  bool stopped = false;               // START STOP UNIT with Start clear
  // Writes a volatile cache holds until SYNCHRONIZE CACHE (primary volume only): lost when
  // the unit restarts, is re-plugged or erased, or the process ends.
  std::map<uint64_t, std::array<uint8_t, kSectorSize>> cache;
};

class VirtualDrive {
 public:
  // Opens or creates the image files, and takes up the state file the drive left in an
  // earlier run (or writes the world's state there when there is none); nullptr with `error`
  // set when one cannot be had.
  static std::unique_ptr<VirtualDrive> Create(const DriveConfig& config, int index, Clock& clock,
                                              CommandLog& log, std::string& error);

  // The SCSI target: one command in, its outcome out. Every command that reaches the drive
  // is counted, matched against the faults and logged; one that changes what the controller
  // keeps is followed by the state file.
  ScsiResult Execute(VolumeId volume, const ScsiRequest& request);

  // What a Signal fault does once its command is complete and the state file and command
  // log are written: by default the process that runs the drive gets the signal.
  void SetSignalAction(std::function<void(int)> action) { signalAction_ = std::move(action); }
  // What the controller would keep if the drive were put away now.
  KeptDrive Kept() const;

  int index() const { return index_; }
  const DriveConfig& config() const { return config_; }
  Identity identity() const { return config_.identity; }
  bool HasVolume(VolumeId v) const { return volumes_[static_cast<size_t>(v)] != nullptr; }
  Volume& volume(VolumeId v) { return *volumes_[static_cast<size_t>(v)]; }
  Clock& clock() { return clock_; }

  bool unplugged() const { return unplugged_; }
  void Unplug() { unplugged_ = true; }
  // Whether the system sees the volume: not while unplugged, nor, for layouts 4 and 7, the
  // secondary volume between a PREFORMAT and the re-plug that brings in the new layout.
  bool VolumeShown(VolumeId v) const;
  uint8_t CurrentLayout() const { return volumes_[0] ? volumes_[0]->record[390] : config_.layout; }
  bool HasSecureArea() const { return secure_ != nullptr; }
  Volume& secureArea() { return *secure_; }
  ControllerState& state() { return state_; }
  const ControllerState& state() const { return state_; }
  const Receipts& receipts() const { return state_.receipts; }
  // PREFORMAT's work on the medium: every volume (and the secure area) emptied and given
  // the world's capacity. False when an image file cannot be emptied.
  bool EraseVolumes();
  // The user pulled the drive out and plugged it in again: the layout a PREFORMAT left
  // pending takes effect, the secure area locks, the units start afresh.
  void Replug();
  // The unit restarts: what a volatile cache held is gone.
  void DropCaches();
  bool modeSwitched() const { return state_.modeSwitched; }
  void SetModeSwitched() { state_.modeSwitched = true; }
  // START STOP UNIT parameter bytes received, in order (tests read them).
  const std::vector<uint8_t>& startStops() const { return startStops_; }
  void RecordStartStop(uint8_t p) { startStops_.push_back(p); }

 private:
  VirtualDrive(const DriveConfig& config, int index, Clock& clock, CommandLog& log)
      : config_(config), index_(index), clock_(clock), log_(log) {}
  const FaultConfig* MatchFault(CommandKind kind);
  // What a configured fault makes of a command: its answer, the name the log gives the
  // fault, and the signal the process gets once the command is done (0: none).
  struct FaultedRun {
    ScsiResult result;
    std::string_view fault;
    int signal = 0;
  };
  FaultedRun RunWithFault(const FaultConfig& f, Volume& volume, DecodedCommand command,
                          const ScsiRequest& request, bool& changesState);
  // `changesState`: whether the command that ran may have changed what the controller keeps.
  ScsiResult Run(Volume& volume, DecodedCommand command, const ScsiRequest& request,
                 bool& changesState);
  bool Restore(const KeptDrive& kept, std::string& error);
  bool SaveState(std::string& error);
  void Log(VolumeId volume, CommandKind kind, const ScsiRequest& request, uint64_t tMs,
           const ScsiResult& result, std::string_view fault);

  DriveConfig config_;
  int index_;
  Clock& clock_;
  CommandLog& log_;
  std::array<std::unique_ptr<Volume>, 2> volumes_;
  std::unique_ptr<Volume> secure_;  // layout 8: the area behind the password
  ControllerState state_;
  std::map<CommandKind, uint32_t> counts_;
  bool unplugged_ = false;
  std::vector<uint8_t> startStops_;
  std::function<void(int)> signalAction_;
};

}  // namespace llf::emu
