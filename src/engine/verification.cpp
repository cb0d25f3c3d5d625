#include "engine/verification.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "common/text_format.h"
#include "discovery/confirmed_drive.h"
#include "engine/rebuild_stretch.h"
#include "engine/verify_points.h"
#include "transport/dispatch/dispatch.h"
#include "transport/transport.h"

namespace llf {
namespace {

// Looking for the drive again: attempts, and the pause between them.
constexpr int kFindAttempts = 20;
constexpr std::chrono::milliseconds kFindPause{1000};
// Largest run of structure sectors read by one command.
constexpr uint32_t kReadRun = 64;
// A point's tag in its pattern: the volume's index above the sector number, so the same
// sector of two volumes never carries the same pattern.
constexpr int kVolumeShift = 48;

// Lost: written with its pattern, then not readable, or not given back what it held.
enum class PointState : uint8_t { Unreadable, Written, Good, Overwritten, Changed, Lost };

struct Point {
  size_t volume = 0;
  uint64_t lba = 0;
  PointState state = PointState::Unreadable;
  SectorBytes original{};
};

bool SameAddress(SectorAddress a, SectorAddress b) {
  return a.device == b.device && a.unit == b.unit;
}

uint64_t TagOf(size_t volume, uint64_t lba) { return (uint64_t{volume} << kVolumeShift) | lba; }

// What verification may take at most while it holds requests to stop.
constexpr std::chrono::seconds kVerifyAtMost{600};

class Verifier {
 public:
  Verifier(Context& ctx, const WrittenVolumes& written, uint64_t runValue)
      : ctx_(ctx), written_(written), run_(runValue) {}

  VerifyOutcome Run(uint32_t pointCount) {
    if (!FoundAgain()) {
      out_.verdict = VerifyVerdict::DriveNotFound;
      return out_;
    }
    ChoosePoints(pointCount);
    ReadOriginals();
    WritePatterns();
    SyncAll();
    ReadBackPoints();
    // Read after the points are in place: a point the drive stored over a structure shows
    // there.
    CheckStructures();
    GiveBack();
    SyncAll();
    Decide();
    return out_;
  }

 private:
  // The confirmed drive, found again at the addresses the volumes were written at; nothing
  // is sent to a drive that is not it.
  bool FoundAgain() {
    if (!ctx_.discovery.confirmedDrive) return false;
    // The unit has just restarted: where it leaves the system and comes back, it is looked
    // for once it has had the time to go, then for as long as it may take to come back.
    if (const std::chrono::milliseconds settle = ctx_.platform.RestartSettle();
        settle > std::chrono::milliseconds::zero()) {
      ctx_.platform.Sleep(settle);
    }
    for (int attempt = 0;; ++attempt) {
      if (ProbeConfirmedDevice(ctx_) == 0 && ConfirmedDriveSelected(ctx_)) break;
      if (attempt + 1 >= kFindAttempts) return false;
      ctx_.platform.Sleep(kFindPause);
    }
    const DeviceEntry& entry = ctx_.discovery.deviceTable[0];
    Transport& t = CurrentTransport(ctx_);
    for (const WrittenVolume& v : written_.volumes) {
      const SectorAddress expected =
          v.primary ? t.PrimaryAddress(ctx_, entry) : t.SecondaryAddress(entry);
      if (!SameAddress(expected, v.at)) return false;
    }
    return true;
  }

  static bool Checked(const WrittenVolume& v) {
    return v.kind != VolumeKind::Secure && v.buildResult == 0;
  }

  void ChoosePoints(uint32_t pointCount) {
    std::mt19937_64 random(run_);
    uint64_t total = 0;
    for (const WrittenVolume& v : written_.volumes) total += DataLength(v);
    // No volume has a data area to check: there is no point to choose, and no share to take.
    if (total == 0) return;
    for (size_t i = 0; i < written_.volumes.size(); ++i) {
      const WrittenVolume& v = written_.volumes[i];
      const uint64_t length = DataLength(v);
      if (length == 0) continue;
      // Shared by the volumes as their data areas are, at least first and last for each.
      const uint64_t share = std::max<uint64_t>(kMinVerifyPoints, pointCount * length / total);
      for (uint64_t lba : ChooseVerifyPoints(v.PointsFirst(), v.PointsLast(),
                                             static_cast<uint32_t>(share), random)) {
        Point p;
        p.volume = i;
        p.lba = lba;
        points_.push_back(p);
      }
    }
    out_.points = static_cast<uint32_t>(points_.size());
  }

  static uint64_t DataLength(const WrittenVolume& v) {
    if (!Checked(v) || v.kind != VolumeKind::Fat || !v.plan.valid) return 0;
    const uint64_t first = v.PointsFirst();
    const uint64_t last = v.PointsLast();
    return last < first || last >= v.sectors ? 0 : last - first + 1;
  }

  bool Transfer(const WrittenVolume& v, uint64_t lba, uint32_t count, uint8_t* buffer,
                Direction direction) {
    ++out_.commands;
    const bool done = TransferSectors(ctx_, v.at.device, v.at.unit, static_cast<uint32_t>(lba),
                                      count, buffer, direction)
                          .Ok();
    if (done) {
      (direction == Direction::In ? out_.bytesRead : out_.bytesWritten) +=
          uint64_t{count} * kSectorSize;
    }
    return done;
  }

  void ReadOriginals() {
    for (Point& p : points_) {
      const WrittenVolume& v = written_.volumes[p.volume];
      p.state = Transfer(v, p.lba, 1, p.original.data(), Direction::In) ? PointState::Written
                                                                        : PointState::Unreadable;
    }
  }

  void WritePatterns() {
    SectorBytes pattern{};
    for (Point& p : points_) {
      if (p.state != PointState::Written) continue;
      FillPattern(run_, TagOf(p.volume, p.lba), pattern);
      const WrittenVolume& v = written_.volumes[p.volume];
      // A sector that takes no write is as good as one that cannot be read.
      if (!Transfer(v, p.lba, 1, pattern.data(), Direction::Out)) {
        p.state = PointState::Unreadable;
      }
    }
  }

  // Each address once. A drive may refuse the command (many sticks keep no cache): what it
  // holds is then read back all the same.
  void SyncAll() {
    std::vector<SectorAddress> done;
    for (const WrittenVolume& v : written_.volumes) {
      if (!Checked(v)) continue;
      if (std::any_of(done.begin(), done.end(),
                      [&](SectorAddress a) { return SameAddress(a, v.at); })) {
        continue;
      }
      done.push_back(v.at);
      ++out_.commands;
      if (!SynchronizeCache(ctx_, v.at.device, v.at.unit).Ok()) {
        ctx_.Diagnostic("Verify: the drive did not take SYNCHRONIZE CACHE\n");
      }
    }
  }

  void ReadBackPoints() {
    SectorBytes data{};
    for (Point& p : points_) {
      if (p.state != PointState::Written) continue;
      const WrittenVolume& v = written_.volumes[p.volume];
      if (!Transfer(v, p.lba, 1, data.data(), Direction::In)) {
        // It held the pattern until the drive lost it: put back what it held all the same.
        p.state = PointState::Lost;
        continue;
      }
      const std::optional<uint64_t> owner = PatternOwner(run_, data);
      const uint64_t tag = TagOf(p.volume, p.lba);
      if (owner && *owner == tag) {
        p.state = PointState::Good;
      } else if (owner && (*owner >> kVolumeShift) == p.volume) {
        p.state = PointState::Overwritten;
        NoteFold(p.lba, *owner & ((uint64_t{1} << kVolumeShift) - 1), v.sectors);
      } else {
        p.state = PointState::Changed;
      }
    }
  }

  void NoteFold(uint64_t a, uint64_t b, uint64_t reported) {
    const uint64_t distance = a > b ? a - b : b - a;
    fold_ = std::gcd(fold_, distance);
    out_.reportsSectors = std::max(out_.reportsSectors, reported);
  }

  void CheckStructures() {
    std::vector<uint8_t> buffer(size_t{kReadRun} * kSectorSize);
    for (size_t i = 0; i < written_.volumes.size(); ++i) {
      const WrittenVolume& v = written_.volumes[i];
      if (!Checked(v)) continue;
      const std::vector<StructureSector>& s = v.structures;
      for (size_t first = 0; first < s.size();) {
        size_t end = first + 1;
        while (end < s.size() && s[end].lba == s[end - 1].lba + 1 && end - first < kReadRun) {
          ++end;
        }
        const auto count = static_cast<uint32_t>(end - first);
        if (Transfer(v, s[first].lba, count, buffer.data(), Direction::In)) {
          for (size_t k = first; k < end; ++k) {
            Compare(i, s[k],
                    std::span<const uint8_t, 512>(buffer.data() + (k - first) * kSectorSize,
                                                  kSectorSize));
          }
        } else {
          // Sector by sector, to name the one that cannot be read.
          for (size_t k = first; k < end; ++k) {
            if (!Transfer(v, s[k].lba, 1, buffer.data(), Direction::In)) {
              NoteStructure(VerifyVerdict::StructureUnreadable, v, s[k]);
            } else {
              Compare(i, s[k], std::span<const uint8_t, 512>(buffer.data(), kSectorSize));
            }
          }
        }
        first = end;
      }
    }
  }

  void Compare(size_t volume, const StructureSector& s, std::span<const uint8_t, 512> data) {
    const WrittenVolume& v = written_.volumes[volume];
    MarkChecked(s.part);
    if (s.written && Sha256(data) == s.digest) return;
    if (const std::optional<uint64_t> owner = PatternOwner(run_, data);
        owner && (*owner >> kVolumeShift) == volume) {
      // A point the drive stored over this structure: the drive folds.
      NoteFold(s.lba, *owner & ((uint64_t{1} << kVolumeShift) - 1), v.sectors);
      out_.notAsWritten[s.part] = true;
      ++structuresOverwritten_;
      return;
    }
    NoteStructure(VerifyVerdict::StructureChanged, v, s);
  }

  void MarkChecked(StructurePart part) { out_.parts[part] = true; }

  // The first sector found unreadable wins over one found changed.
  void NoteStructure(VerifyVerdict verdict, const WrittenVolume& v, const StructureSector& s) {
    MarkChecked(s.part);
    out_.notAsWritten[s.part] = true;
    const bool first = structureVerdict_ == VerifyVerdict::Good ||
                       (verdict == VerifyVerdict::StructureUnreadable &&
                        structureVerdict_ == VerifyVerdict::StructureChanged);
    if (!first) return;
    structureVerdict_ = verdict;
    out_.failedPart = s.part;
    out_.failedSector = s.lba;
    out_.failedOnPrimary = v.primary;
  }

  void GiveBack() {
    for (Point& p : points_) {
      if (p.state == PointState::Unreadable) continue;
      const WrittenVolume& v = written_.volumes[p.volume];
      // A drive that refuses the write is failing, whatever the point read back before.
      if (!Transfer(v, p.lba, 1, p.original.data(), Direction::Out)) {
        ctx_.Diagnostic(Format("Verify: sector %llu could not be given back\n",
                               static_cast<unsigned long long>(p.lba)));
        p.state = PointState::Lost;
      }
    }
  }

  void Decide() {
    bool firstBadNoted = false;
    for (const Point& p : points_) {
      switch (p.state) {
        case PointState::Good:
          ++out_.good;
          break;
        case PointState::Overwritten:
          ++out_.overwritten;
          break;
        case PointState::Changed:
          ++out_.changed;
          break;
        case PointState::Unreadable:
        case PointState::Lost:
        case PointState::Written:
          ++out_.unreadable;
          break;
      }
      if ((p.state == PointState::Changed || p.state == PointState::Unreadable ||
           p.state == PointState::Lost) &&
          !firstBadNoted) {
        out_.firstBadPoint = p.lba;
        firstBadNoted = true;
      }
    }
    out_.holdsSectors = fold_;
    if (out_.overwritten != 0 || structuresOverwritten_ != 0) {
      out_.verdict = VerifyVerdict::PointsOverwritten;
    } else if (structureVerdict_ != VerifyVerdict::Good) {
      out_.verdict = structureVerdict_;
    } else if (out_.changed != 0) {
      out_.verdict = VerifyVerdict::PointsChanged;
    } else if (out_.unreadable != 0) {
      out_.verdict = VerifyVerdict::PointsUnreadable;
    }
  }

  Context& ctx_;
  const WrittenVolumes& written_;
  uint64_t run_;
  VerifyOutcome out_;
  std::vector<Point> points_;
  uint64_t fold_ = 0;
  uint32_t structuresOverwritten_ = 0;
  VerifyVerdict structureVerdict_ = VerifyVerdict::Good;
};

}  // namespace

VerifyOutcome VerifyFormat(Context& ctx, const WrittenVolumes& written, uint32_t points,
                           uint64_t runValue) {
  // The points hold the pattern until they are given back: a request to stop waits for that.
  RebuildStretch held(ctx, kVerifyAtMost);
  ctx.Trace("Verify: start\r\n");
  VerifyOutcome out = Verifier(ctx, written, runValue).Run(points);
  ctx.Trace(Format("Verify: result=%d points=%u good=%u\r\n", static_cast<int>(out.verdict),
                   out.points, out.good));
  return out;
}

}  // namespace llf
