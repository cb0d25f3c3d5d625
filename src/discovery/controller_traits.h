#pragma once
// What the program does with each controller it knows, one row per controller code: the
// answer to "what does 0x2153 do?" is one lookup. Discovery accepts exactly the codes with a
// row; the engine reads the other columns.
#include <cstdint>

namespace llf {

struct ControllerTraits {
  uint16_t code = 0;
  // The newer controllers: PREFORMAT carries the vendor signature, the capacity comes from
  // the "RD" record, a layout-8 drive gets the secure-volume check, and the engine does not
  // wait for a background preformat at the end.
  bool listed = false;
  // The info block is written back after the preformat, the re-plug prompt follows a
  // layout change, and the volumes are built.
  bool writesBack = false;
  // The info block is written back twice, the firmware revision 0x0201 gets its own record
  // checked against the "RD" marker, no reduced block count, and the volumes are built.
  bool infoWrittenTwice = false;
  // The info block goes back with WRITE_INFO's field form, A and F from the "RD" record.
  bool writesInfoFields = false;
  // Bad blocks are marked and spares assigned after a reduced-count preformat.
  bool marksBadBlocks = false;
  // The one controller that may take the area-table and secure-volume commands.
  bool takesAreaCommands = false;
  // Refused outright; or refused when its variant bytes say an area drive.
  bool refused = false;
  bool refusedAsAreaVariant = false;
  // PREFORMAT's time limit; 60000 also for firmware revision 0x0001 when set.
  uint32_t preformatTimeLimit = 6000;
  bool longPreformatOnRevision1 = false;

  // Controllers outside the list finish their preformat in the background.
  [[nodiscard]] bool WaitsInBackground() const { return !listed; }
};

// The row for `code`; a code without a row gets the defaults (nothing special, unsupported).
[[nodiscard]] ControllerTraits TraitsOf(uint16_t code);

// Whether discovery accepts the controller: it has a row.
[[nodiscard]] bool IsSupportedController(uint16_t code);

}  // namespace llf
