#include "emu/virtual_drive.h"

#include "emu/command_table.h"

namespace llf::emu {
namespace {

uint8_t AnswererOf(Identity id) {
  switch (id) {
    case Identity::Reader: return kAnsweredByReader;
    case Identity::Other: return kAnsweredByOther;
    default: return kAnsweredByFlashDrives;
  }
}

std::unique_ptr<Volume> MakeVolume(const DriveSpec& config, bool secondary, std::string& error) {
  auto v = std::make_unique<Volume>();
  v->capacity = secondary ? config.secondaryCapacity : config.capacity;
  v->record = BuildControllerRecord(config, secondary);
  const auto& image = secondary ? config.secondaryImage : config.image;
  if (image.empty()) {
    v->store = std::make_unique<MemorySectorStore>();
  } else {
    v->store = FileSectorStore::Open(image.string(), v->capacity, error);
    if (!v->store) {
      error = config.pointer + (secondary ? "/secondary_image: " : "/image: ") + error;
      return nullptr;
    }
  }
  return v;
}

}  // namespace

std::string_view VolumeName(VolumeId v) {
  return v == VolumeId::Primary ? "primary" : "secondary";
}

std::unique_ptr<VirtualDrive> VirtualDrive::Create(const DriveSpec& config, int index,
                                                   Clock& clock, CommandLog& log,
                                                   std::string& error) {
  std::unique_ptr<VirtualDrive> d(new VirtualDrive(config, index, clock, log));
  d->volumes_[0] = MakeVolume(config, false, error);
  if (!d->volumes_[0]) return nullptr;
  if (config.secondaryLetter != 0) {
    d->volumes_[1] = MakeVolume(config, true, error);
    if (!d->volumes_[1]) return nullptr;
  }
  return d;
}

const FaultSpec* VirtualDrive::MatchFault(CommandKind kind) {
  const uint32_t n = counts_[kind];
  for (const FaultSpec& f : config_.faults)
    if (f.command == kind && f.nth == n) return &f;
  return nullptr;
}

ScsiResult VirtualDrive::Execute(VolumeId v, const ScsiRequest& request) {
  ScsiResult result;
  if (unplugged_ || !HasVolume(v)) {
    result.outcome = Outcome::Unplugged;
    return result;
  }
  const uint64_t t = clock_.NowMs();
  const DecodedCommand command = DecodeCommand(request.cdb);
  ++counts_[command.kind];
  Volume& vol = volume(v);
  std::string_view fault;
  if (const FaultSpec* f = MatchFault(command.kind)) {
    switch (f->type) {
      case FaultType::Status:
        result.status = f->status;
        result.sense = f->sense;
        break;
      case FaultType::NotCarried:
        result.outcome = Outcome::NotCarried;
        result.error = f->error;
        fault = "not_carried";
        break;
      case FaultType::NoAnswer:
        // The host gives up only when the command's time limit has passed.
        clock_.Advance(uint64_t{request.timeoutS} * 1000);
        result.outcome = Outcome::NoAnswer;
        fault = "no_answer";
        break;
      case FaultType::Unplug:
        unplugged_ = true;
        result.outcome = Outcome::Unplugged;
        fault = "unplug";
        break;
    }
  } else {
    result = Run(vol, command, request);
  }
  if (result.outcome == Outcome::Done && result.status == kStatusCheckCondition)
    vol.pendingSense = result.sense;
  Log(v, command.kind, request, t, result, fault);
  return result;
}

ScsiResult VirtualDrive::Run(Volume& vol, DecodedCommand command, const ScsiRequest& request) {
  ScsiResult result;
  CommandCall call{*this, vol, request, result};
  const uint8_t who = AnswererOf(identity());
  for (const CommandEntry& e : CommandTable()) {
    if (e.kind != command.kind || e.form != command.form || !(e.answerers & who)) continue;
    // This firmware keeps its vendor commands closed until the host has switched its mode.
    if (identity() == Identity::Ffap1234 && e.answerers == kAnsweredByFlashDrives &&
        command.kind != CommandKind::MODE_SWITCH && !modeSwitched_)
      break;
    e.handler(call);
    return result;
  }
  call.Fail(kSenseInvalidOpcode);
  return result;
}

void VirtualDrive::Log(VolumeId v, CommandKind kind, const ScsiRequest& request, uint64_t tMs,
                       const ScsiResult& result, std::string_view fault) {
  CommandLogEntry e;
  e.tMs = tMs;
  e.drive = index_;
  e.volume = VolumeName(v);
  e.path = request.path;
  e.command = CommandKindName(kind);
  e.cdb = request.cdb;
  e.direction = request.direction;
  e.length = static_cast<uint32_t>(request.data.size());
  e.timeoutS = request.timeoutS;
  e.status = result.outcome == Outcome::Done ? result.status : -1;
  e.fault = fault;
  log_.Append(FormatCommandLine(e));
}

}  // namespace llf::emu
