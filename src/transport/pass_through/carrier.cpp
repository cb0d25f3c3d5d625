// The one carrier of the pass-through back end: a command handed to the platform, and its
// line in the format's log.
#include "common/text_format.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

// Whether the command keeps within its path's limits; one that does not is refused unsent
// (Execute's contract), and a command that never went out has no line in the log.
bool FitsItsPath(const ScsiCommand& cmd, std::span<const uint8_t> data, DataPath path) {
  if (path == DataPath::kStaged) return cmd.dataLength <= kStagedDataMax;
  return data.size() >= cmd.dataLength;
}

// The command's one line in the format's log: where it went and how it ended.
void Note(Context& ctx, Handle handle, const ScsiCommand& cmd, const ScsiOutcome& outcome) {
  CommandNote note;
  note.name = cmd.name;
  note.address = ctx.VolumeName(handle);
  note.ok = outcome.Good();
  if (!outcome.carried) {
    note.outcome = Format("not carried (error %u)", outcome.error.code);
  } else if (outcome.status != 0) {
    note.outcome =
        Format("status %u, sense key %u", unsigned{outcome.status}, outcome.sense[2] & 0x0Fu);
  } else {
    note.outcome = "ok";
  }
  ctx.NoteCommand(note);
}

}  // namespace

void NoteRefusal(Context& ctx, const OsError& error) {
  if (error.kind != OsErrorKind::kInUse) return;
  ctx.passThrough.changeRefused = true;
  ctx.passThrough.refusal = error;
}

ScsiOutcome SendCommand(Context& ctx, Handle handle, const ScsiCommand& cmd,
                        std::span<uint8_t> data, DataPath path) {
  const ScsiOutcome outcome = ctx.platform.Execute(handle, cmd, data, path);
  NoteRefusal(ctx, outcome.error);
  if (FitsItsPath(cmd, data, path)) Note(ctx, handle, cmd, outcome);
  return outcome;
}

}  // namespace llf
