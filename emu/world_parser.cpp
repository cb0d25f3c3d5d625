/*
 * Turns the JSON description of an emulated machine into a WorldConfig, or into one escaped error
 * line that names the place at fault. LoadWorldFile reads a bounded regular file and ParseWorld
 * takes text; both end in ParseWorldText, which runs the JSON library, rescans the raw text for
 * what the library hides, then has ParseTop walk the tree. The helpers carry a JSON pointer
 * alongside the value they read, and a broken rule throws WorldError with that pointer, which
 * unwinds to ParseWorldText. Order matters inside a drive, because later steps compare against the
 * capacity and the finished config, and files and letters are compared across drives once all of
 * them are read. The caller's WorldConfig is replaced only on success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/terminal_text.h"
#include "emu/drive_records.h"
#include "emu/file_io.h"
#include "emu/flash_model.h"
#include "common/unique_fd.h"
#include "emu/world.h"

namespace llf::emu {
namespace {

using nlohmann::json;

// Thrown inside this file only; ParseWorld turns it into the caller's error line.
struct WorldError {
  // JSON pointer to the offending value, such as "/drives/0/letter". Empty means the root, which
  // ParseWorldText prints as "top level".
  std::string pointer;
  std::string message;
};

// Being noreturn, it lets callers use a value straight after its check, as ParseFault does when it
// dereferences the command kind without an else branch.
[[noreturn]] void Fail(const std::string& pointer, const std::string& message) {
  throw WorldError{pointer, message};
}

// Escapes the key as a JSON pointer requires, so that a slash in a key does not look like another
// level: "a/b" under "/letters" gives "/letters/a~1b". One pass over the key keeps the '~' of an
// escape from being escaped again.
std::string Child(const std::string& pointer, std::string_view key) {
  std::string out = pointer + "/";
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}
std::string Child(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

// Refuses a key outside `allowed`, so a misspelt key is an error instead of a setting silently
// left at its default. A key that a caller starts to read must also be added to its list, or
// worlds that use it are refused.
void RequireObject(const json& v, const std::string& ptr,
                   std::initializer_list<std::string_view> allowed) {
  if (!v.is_object()) Fail(ptr, "must be an object");
  for (const auto& [key, value] : v.items()) {
    bool known = false;
    for (auto a : allowed) known = known || a == key;
    if (!known) Fail(Child(ptr, key), "unknown key \"" + key + "\"");
  }
}

// Takes a JSON number or a string holding decimal or 0x digits, because JSON has no hexadecimal
// literals: 42, "42" and "0x2A" all give 42. `max` is inclusive, and callers rely on it before
// narrowing the result with a cast.
uint64_t Unsigned(const json& v, const std::string& ptr, uint64_t max) {
  uint64_t value = 0;
  // The unsigned test must come first, since the library's is_number_integer is also true for
  // unsigned values. What reaches the second branch was written with a minus sign. An integer
  // literal too large for 64 bits is stored as a float and ends in the third branch.
  if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    Fail(ptr, "must not be negative");
  } else if (v.is_number_float()) {
    Fail(ptr, "must be a whole number");
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    // Asking for more than two characters leaves a bare "0x" to the decimal reading, which stops
    // at the 'x' and is refused below.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const auto res =
        std::from_chars(s.data() + (hex ? 2 : 0), s.data() + s.size(), value, hex ? 16 : 10);
    // The error code catches an empty string, a sign and a value beyond 64 bits; the end pointer
    // catches trailing characters, as in "12 " or "12k", where from_chars itself reports success.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
      Fail(ptr, "\"" + s + "\" is not a number (write 42 or \"0x2A\")");
  } else {
    Fail(ptr, "must be a number");
  }
  if (value > max)
    Fail(ptr, std::to_string(value) + " is out of range (at most " + std::to_string(max) + ")");
  return value;
}

bool Bool(const json& v, const std::string& ptr) {
  if (!v.is_boolean()) Fail(ptr, "must be true or false");
  return v.get<bool>();
}

std::string String(const json& v, const std::string& ptr) {
  if (!v.is_string()) Fail(ptr, "must be a string");
  return v.get<std::string>();
}

// Demands exactly one ASCII letter, so "E:" is refused as well as "". The result is upper case,
// which is what lets later comparisons treat "e" and "E" as one letter.
char Letter(const std::string& s, const std::string& ptr) {
  if (s.size() != 1 || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    Fail(ptr, "\"" + s + "\" is not a drive letter A to Z");
  // Clearing bit 5 folds the case: 'e' is 0x65 and becomes 0x45, 'E'. This holds for letters
  // alone, hence the check above.
  return static_cast<char>(s[0] & ~0x20);
}

// What a path names when it exists and is not a plain file, as an error says it; empty for a
// regular file or nothing yet (links followed).
std::string NotAPlainFile(const std::filesystem::path& p) {
  // With an error code, status() reports trouble through the returned type instead of throwing. A
  // path that does not exist comes back as not_found and passes.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(p, ec);
  switch (st.type()) {
    case std::filesystem::file_type::directory:
      return "a directory";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::socket:
      return "a socket";
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::regular:
      return {};
    default:
      return "not a regular file";
  }
}

// Every file of the world (image, log, state...) comes through here. A control character
// (NUL above all: the system would cut the name there) could make two names one file; a
// device, FIFO, socket or directory would be written to, waited on or fail late.
std::filesystem::path ResolvePath(const std::string& s, const std::filesystem::path& base,
                                  const std::string& ptr) {
  if (s.empty()) Fail(ptr, "must not be empty");
  for (const char c : s) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be negative
    // there and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      Fail(ptr, "\"" + s + "\" holds a NUL or control character");
  }
  std::filesystem::path p(s);
  // Relative names hang on `base`, not on the current directory: with base "/w", "img/../a.img"
  // becomes "/w/a.img". The normalisation works on the text alone and follows no links; SameFile
  // does that when paths are compared.
  if (p.is_relative()) p = base / p;
  p = p.lexically_normal();
  if (const std::string what = NotAPlainFile(p); !what.empty())
    Fail(ptr, "\"" + p.string() + "\" is " + what + ", not a file");
  return p;
}

// Lists the names of a lookup table for an error message, so a new table entry shows up in the
// message without further work.
template <typename T>
std::string Choices(const T& table) {
  std::string out;
  for (const auto& [name, value] : table) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

constexpr std::pair<std::string_view, Identity> kIdentities[] = {{"KDRX1234", Identity::Kdrx1234},
                                                                 {"KDRX", Identity::Kdrx},
                                                                 {"FFAP1234", Identity::Ffap1234},
                                                                 {"reader", Identity::Reader},
                                                                 {"other", Identity::Other}};

// ParseFaultKind takes a signal that is still 0 after the search as "no match", so an entry with
// the number 0 could not be told from an unknown name.
constexpr std::pair<std::string_view, int> kSignals[] = {{"SIGKILL", kSignalKill},
                                                         {"SIGINT", kSignalInterrupt},
                                                         {"SIGTERM", kSignalTerminate},
                                                         {"SIGHUP", kSignalHangUp}};

// The numbers are the drive types that the Win32 GetDriveType call returns.
constexpr std::pair<std::string_view, uint32_t> kDriveTypes[] = {
    {"unknown", 0}, {"no_root_dir", 1}, {"removable", 2}, {"fixed", 3},
    {"remote", 4},  {"cdrom", 5},       {"ramdisk", 6}};

// Reads byte overrides keyed by decimal offset: {"172": "0xDC"} gives the pair (172, 220). `last`
// is the highest offset accepted, inclusive. The library keeps keys sorted as text, so "10" comes
// out ahead of "9" and the list is not in numeric order.
RecordOverrides ParseRecord(const json& v, const std::string& ptr, unsigned last = 527) {
  if (!v.is_object()) Fail(ptr, "must be an object of \"offset\": byte");
  RecordOverrides out;
  for (const auto& [key, value] : v.items()) {
    const std::string at = Child(ptr, key);
    unsigned offset = 0;
    const auto res = std::from_chars(key.data(), key.data() + key.size(), offset);
    // The end pointer must reach the end of the key, or "12x" would pass as 12. The bound also
    // guarantees that the offset fits the uint16_t it is cast to, as long as `last` does.
    if (key.empty() || res.ec != std::errc() || res.ptr != key.data() + key.size() || offset > last)
      Fail(at, "\"" + key + "\" is not a record offset 0 to " + std::to_string(last));
    out.emplace_back(static_cast<uint16_t>(offset), static_cast<uint8_t>(Unsigned(value, at, 255)));
  }
  return out;
}

// The fault's kind, set in `f`, from whichever of its keys say one; returns how many did.
int ParseFaultKind(const json& v, const std::string& ptr, FaultConfig& f) {
  int kinds = 0;
  // Indexing a const json with a key it lacks is undefined behaviour in this library, so the read
  // has to stay behind contains().
  if (v.contains("status")) {
    ++kinds;
    f.type = FaultType::Status;
    f.status = static_cast<uint8_t>(Unsigned(v["status"], Child(ptr, "status"), 255));
  }
  const std::pair<const char*, FaultType> flags[] = {{"not_carried", FaultType::NotCarried},
                                                     {"no_answer", FaultType::NoAnswer},
                                                     {"unplug", FaultType::Unplug}};
  for (const auto& [key, type] : flags) {
    // These keys are switches: false is accepted and counts as not given, while a value that is no
    // boolean fails in Bool.
    if (v.contains(key) && Bool(v[key], Child(ptr, key))) {
      ++kinds;
      f.type = type;
    }
  }
  // Presence alone makes the fault a late one, even with a delay of 0. ParseFaultDetails reads the
  // number itself.
  if (v.contains("late_ms")) {
    ++kinds;
    f.type = FaultType::Late;
  }
  if (v.contains("signal")) {
    ++kinds;
    f.type = FaultType::Signal;
    const std::string signal = String(v["signal"], Child(ptr, "signal"));
    for (const auto& [known, number] : kSignals)
      if (signal == known) f.signal = number;
    if (f.signal == 0)
      Fail(Child(ptr, "signal"),
           "unknown signal \"" + signal + "\" (one of " + Choices(kSignals) + ")");
  }
  return kinds;
}

// What goes with the fault's kind: the sense of a status, the delay, the error of a call.
void ParseFaultDetails(const json& v, const std::string& ptr, FaultConfig& f) {
  const bool senseGiven = v.contains("sense_key") || v.contains("asc") || v.contains("ascq");
  if (senseGiven && f.type != FaultType::Status)
    Fail(ptr, "\"sense_key\", \"asc\" and \"ascq\" go with \"status\" only");
  // CHECK CONDITION tells a SCSI host that sense data is there to explain the failure, so the key
  // must be stated. "asc" and "ascq" may be left out and then keep their defaults.
  if (f.type == FaultType::Status && f.status == kStatusCheckCondition && !v.contains("sense_key"))
    Fail(ptr, "status 2 (CHECK CONDITION) needs \"sense_key\"");
  // The sense key is a four-bit field in SCSI sense data, hence at most 15, while the two codes
  // below are full bytes.
  if (v.contains("sense_key"))
    f.sense.key = static_cast<uint8_t>(Unsigned(v["sense_key"], Child(ptr, "sense_key"), 15));
  if (v.contains("asc"))
    f.sense.asc = static_cast<uint8_t>(Unsigned(v["asc"], Child(ptr, "asc"), 255));
  if (v.contains("ascq"))
    f.sense.ascq = static_cast<uint8_t>(Unsigned(v["ascq"], Child(ptr, "ascq"), 255));
  // The kind is already known to be Late here, as this key counts as a kind. The bound of
  // 100,000,000 ms is a little under 28 hours.
  if (v.contains("late_ms")) {
    f.lateMs = static_cast<uint32_t>(Unsigned(v["late_ms"], Child(ptr, "late_ms"), 100'000'000));
  }
  if (v.contains("error")) {
    if (f.type != FaultType::NotCarried)
      Fail(Child(ptr, "error"), "goes with \"not_carried\" only");
    f.error = static_cast<uint32_t>(Unsigned(v["error"], Child(ptr, "error"), 0xFFFFFFFFu));
    if (f.error == 0) Fail(Child(ptr, "error"), "a failed call needs a non-zero error code");
  }
}

// Works in a fixed order: the command, which call of it is hit, the one kind, then the details
// that depend on that kind. A missing "nth" keeps the FaultConfig default.
FaultConfig ParseFault(const json& v, const std::string& ptr) {
  RequireObject(v, ptr,
                {"command", "nth", "status", "sense_key", "asc", "ascq", "not_carried", "no_answer",
                 "unplug", "error", "late_ms", "signal"});
  FaultConfig f;
  if (!v.contains("command")) Fail(ptr, "missing key \"command\"");
  const std::string name = String(v["command"], Child(ptr, "command"));
  const auto kind = CommandKindFromName(name);
  if (!kind) Fail(Child(ptr, "command"), "unknown command kind \"" + name + "\"");
  f.command = *kind;
  if (v.contains("nth")) {
    f.nth = static_cast<uint32_t>(Unsigned(v["nth"], Child(ptr, "nth"), 0xFFFFFFFFu));
    // The count is one-based, so 0 would match no call; it is refused instead of leaving a fault
    // that does nothing.
    if (f.nth == 0) Fail(Child(ptr, "nth"), "counts from 1");
  }
  const int kinds = ParseFaultKind(v, ptr, f);
  if (kinds != 1)
    Fail(ptr, "a fault needs exactly one of \"status\", \"not_carried\": true, "
              "\"no_answer\": true, \"unplug\": true, \"late_ms\", \"signal\"");
  ParseFaultDetails(v, ptr, f);
  return f;
}

// "EC DC 10 95": hexadecimal bytes separated by blanks, at most `size`, the rest zero.
template <size_t N>
std::array<uint8_t, N> ParseBytes(const json& v, const std::string& ptr, bool exact) {
  const std::string s = String(v, ptr);
  std::array<uint8_t, N> out{};
  std::istringstream in(s);
  std::string word;
  size_t n = 0;
  while (in >> word) {
    unsigned value = 0;
    const auto res = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    // Two characters at most, so each word fits a byte: "5" is read as 0x05, while "0xEC" and
    // "ECDC" are refused.
    if (word.size() > 2 || res.ec != std::errc() || res.ptr != word.data() + word.size())
      Fail(ptr, "\"" + word + "\" is not a hexadecimal byte (write \"EC DC 10 95\")");
    // Has to come before the store below, as it keeps `n` inside the array.
    if (n == N) Fail(ptr, "holds more than " + std::to_string(N) + " bytes");
    out[n++] = static_cast<uint8_t>(value);
  }
  // The upper bound was enforced in the loop, so without `exact` the one case left to refuse is a
  // string with no bytes at all.
  if (exact ? n != N : n == 0)
    Fail(ptr, (exact ? "needs exactly " : "needs 1 to ") + std::to_string(N) + " bytes");
  return out;
}

// `keys` differs by caller: a "mapped" entry may also hold "la", which this function lets through
// and ParseFlash then requires and reads, while a "bad" entry with "la" is refused as having an
// unknown key.
FlashBlockRef ParseBlockRef(const json& v, const std::string& ptr,
                            std::initializer_list<std::string_view> keys) {
  RequireObject(v, ptr, keys);
  for (const char* key : {"zone", "block"})
    if (!v.contains(key)) Fail(ptr, std::string("missing key \"") + key + "\"");
  FlashBlockRef b;
  b.zone = static_cast<uint8_t>(Unsigned(v["zone"], Child(ptr, "zone"), 255));
  b.block = static_cast<uint16_t>(Unsigned(v["block"], Child(ptr, "block"), 0xFFFF));
  return b;
}

FlashConfig ParseFlash(const json& v, const std::string& ptr) {
  RequireObject(v, ptr, {"info_block", "mapped", "bad", "comment"});
  FlashConfig f;
  if (v.contains("info_block")) {
    const json& ib = v["info_block"];
    const std::string at = Child(ptr, "info_block");
    // One number or an array of them is accepted. In the array form the error pointer includes the
    // index, as in "/drives/0/flash/info_block/1".
    if (ib.is_array()) {
      for (size_t i = 0; i < ib.size(); ++i)
        f.infoBlocks.push_back(static_cast<uint16_t>(Unsigned(ib[i], Child(at, i), 0xFFFF)));
    } else {
      f.infoBlocks.push_back(static_cast<uint16_t>(Unsigned(ib, at, 0xFFFF)));
    }
  }
  for (const char* key : {"mapped", "bad"}) {
    if (!v.contains(key)) continue;
    const json& list = v[key];
    const std::string at = Child(ptr, key);
    if (!list.is_array()) Fail(at, "must be an array");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string item = Child(at, i);
      // The string_view is needed because `key` is a const char*, and a plain == would compare
      // addresses instead of text.
      if (std::string_view(key) == "mapped") {
        const FlashBlockRef b = ParseBlockRef(list[i], item, {"zone", "block", "la"});
        if (!list[i].contains("la")) Fail(item, "missing key \"la\"");
        f.mapped.emplace_back(b, static_cast<uint16_t>(
                                     Unsigned(list[i]["la"], Child(item, "la"), 0xFFFF)));
      } else {
        f.bad.push_back(ParseBlockRef(list[i], item, {"zone", "block"}));
      }
    }
  }
  return f;
}

// Checks that need the whole drive: the "RD" record must be able to state the capacity, the
// flash must know where the info block's last sector is, the secure area needs layout 8.
void CheckDrive(const DriveConfig& d, const json& v, const std::string& ptr) {
  // The message's form limits what can be written: 65536 is 1 x 256 x 256, but 65537 is a prime
  // larger than a word holds and has no such product. Overrides in "rd" that state the capacity
  // themselves lift the demand.
  if (!RdOverridesCapacity(d.rd) && !FactorCapacity(d.capacity))
    Fail(Child(ptr, "capacity"),
         std::to_string(d.capacity) +
             " sectors cannot be written as zones (1-255) x word x "
             "word in the \"RD\" record; give its bytes 1-5 (or the \"SW\" form) in \"rd\"");
  // The checks below look at the finished record and not at single config fields, so they judge
  // the bytes the record really has.
  const ControllerRecord record = BuildControllerRecord(d, false);
  if (!d.flash.infoBlocks.empty() && !FlashSectorsPerBlock(record[172], record[396]))
    Fail(Child(Child(ptr, "flash"), "info_block"),
         "needs a flash device id in record byte 172 whose block size is known (e.g. "
         "\"record\": {\"172\": \"0xDC\"})");
  // Byte 390 of the built record decides, not d.layout. "secure_status" is not in the list, so it
  // is accepted with other layouts too.
  if (record[390] != 8) {
    for (const char* key : {"secure_capacity", "secure_image", "secure_password"})
      if (v.contains(key)) Fail(Child(ptr, key), "needs layout 8 (a secure volume)");
  }
}

// A key left out keeps the default of FirmwareConfig. The bounds of 255 match the byte fields they
// are cast to.
FirmwareConfig ParseFirmware(const json& v, const std::string& ptr) {
  RequireObject(v, ptr, {"stamp", "major", "minor", "kind"});
  FirmwareConfig fw;
  if (v.contains("stamp")) fw.stamp = Bool(v["stamp"], Child(ptr, "stamp"));
  if (v.contains("major"))
    fw.major = static_cast<uint8_t>(Unsigned(v["major"], Child(ptr, "major"), 255));
  if (v.contains("minor"))
    fw.minor = static_cast<uint8_t>(Unsigned(v["minor"], Child(ptr, "minor"), 255));
  if (v.contains("kind"))
    fw.kind = static_cast<uint8_t>(Unsigned(v["kind"], Child(ptr, "kind"), 255));
  return fw;
}

uint64_t Capacity(const json& v, const std::string& ptr) {
  // READ CAPACITY(10) reports capacity - 1, or 0xFFFFFFFF from 2^32 sectors on; the bound
  // keeps the image's byte size far inside a file offset.
  const uint64_t c = Unsigned(v, ptr, kMaxCapacitySectors);
  // The value is a count of sectors, not the last address, so 1 is the smallest volume.
  if (c == 0) Fail(ptr, "a volume needs at least one sector");
  return c;
}

using Ptr = const std::string&;

// Hands an optional key's value and pointer to `read` when the object has it: each key is
// spelled once.
template <typename Read>
void IfKey(const json& v, const std::string& ptr, const char* key, Read read) {
  if (v.contains(key)) read(v[key], Child(ptr, key));
}

// `max` must fit T: the range check happens on 64 bits and the cast would otherwise drop high bits
// without an error.
template <typename T>
T UnsignedAs(const json& v, const std::string& ptr, uint64_t max) {
  return static_cast<T>(Unsigned(v, ptr, max));
}

// Where the legacy transports find the drive: each drive its own target on adapter 0 and its
// own unit, unless the world says otherwise.
void ParseDriveAddress(const json& v, const std::string& ptr, size_t index, DriveConfig& d) {
  // The remainder keeps the default within the 0 to 7 that the "target" key allows: the drive at
  // index 2 gets 2, the one at index 9 gets 1. The unit is not wrapped.
  d.target = static_cast<uint8_t>(index % 8);
  d.unit = static_cast<uint32_t>(index);
  IfKey(v, ptr, "ha", [&](const json& x, Ptr p) { d.ha = UnsignedAs<uint8_t>(x, p, 255); });
  IfKey(v, ptr, "target", [&](const json& x, Ptr p) { d.target = UnsignedAs<uint8_t>(x, p, 7); });
  // Has to stand between the two target keys: after "target", so that the secondary volume follows
  // a target the world chose, and before "secondary_target", so that an explicit one still wins.
  // With "target": 3 alone, both are 3.
  d.secondaryTarget = d.target;
  IfKey(v, ptr, "secondary_ha",
        [&](const json& x, Ptr p) { d.secondaryHa = UnsignedAs<uint8_t>(x, p, 255); });
  IfKey(v, ptr, "secondary_target",
        [&](const json& x, Ptr p) { d.secondaryTarget = UnsignedAs<uint8_t>(x, p, 7); });
  IfKey(v, ptr, "unit", [&](const json& x, Ptr p) { d.unit = UnsignedAs<uint32_t>(x, p, 255); });
  IfKey(v, ptr, "secondary_unit",
        [&](const json& x, Ptr p) { d.secondaryUnit = UnsignedAs<uint32_t>(x, p, 255); });
}

// The key "letter" is mandatory even when its value is null, so a drive without a primary letter
// is stated and not merely forgotten. A letter of 0 stands for "none" here and in
// CheckNothingShared.
void ParseDriveLetters(const json& v, const std::string& ptr, DriveConfig& d) {
  if (!v.contains("letter"))
    Fail(ptr, "missing key \"letter\" (null for a drive that shows "
              "only its secondary volume)");
  if (!v["letter"].is_null()) {
    const std::string p = Child(ptr, "letter");
    d.letter = Letter(String(v["letter"], p), p);
  }
  IfKey(v, ptr, "secondary_letter",
        [&](const json& x, Ptr p) { d.secondaryLetter = Letter(String(x, p), p); });
  if (d.letter == 0 && d.secondaryLetter == 0)
    Fail(Child(ptr, "letter"), "a drive needs a letter or a secondary_letter");
  // Letter has folded the case, so "e" and "E" clash here.
  if (d.letter != 0 && d.letter == d.secondaryLetter)
    Fail(Child(ptr, "secondary_letter"), "is the same letter as the primary volume's");
  // Without a secondary letter there is no secondary volume to show, so settings for one are
  // refused instead of being ignored. The secondary address keys are not part of this check.
  if (d.secondaryLetter == 0) {
    for (const char* key : {"secondary_capacity", "secondary_image", "secondary_record"})
      if (v.contains(key)) Fail(Child(ptr, key), "needs \"secondary_letter\"");
  }
}

// What the drive says it is: identity, controller, firmware, layout and serial number.
void ParseDriveIdentity(const json& v, const std::string& ptr, size_t index, DriveConfig& d) {
  IfKey(v, ptr, "identity", [&](const json& x, Ptr p) {
    const std::string id = String(x, p);
    bool found = false;
    // The match is exact and case-sensitive. The flag is needed because the field holds some
    // identity before the search too, so its value cannot show a miss.
    for (const auto& [name, value] : kIdentities) {
      if (name == id) {
        d.identity = value;
        found = true;
      }
    }
    if (!found) Fail(p, "unknown identity \"" + id + "\" (one of " + Choices(kIdentities) + ")");
  });
  IfKey(v, ptr, "controller",
        [&](const json& x, Ptr p) { d.controller = UnsignedAs<uint16_t>(x, p, 0xFFFF); });
  IfKey(v, ptr, "revision",
        [&](const json& x, Ptr p) { d.revision = UnsignedAs<uint16_t>(x, p, 0xFFFF); });
  IfKey(v, ptr, "layout", [&](const json& x, Ptr p) { d.layout = UnsignedAs<uint8_t>(x, p, 255); });
  if (v.contains("serial")) {
    d.serial = String(v["serial"], Child(ptr, "serial"));
    bool printable = true;
    // Space is allowed in a serial. Bytes of non-ASCII characters fail one of the two comparisons
    // whether char is signed or not.
    for (char c : d.serial) printable = printable && c >= 0x20 && c < 0x7F;
    if (d.serial.empty() || d.serial.size() > 12 || !printable)
      Fail(Child(ptr, "serial"), "must be 1 to 12 printable ASCII characters");
  } else {
    // Distinct per drive, so that two drives never group as one by accident.
    std::string n = std::to_string(index + 1);
    // Pads the drive's number to nine digits: index 0 gives "EMU000000001", which is 12
    // characters, the longest serial a world may give. Serials that a world spells out are not
    // compared with one another here.
    d.serial = "EMU" + std::string(9 - n.size(), '0') + n;
  }
  IfKey(v, ptr, "firmware", [&](const json& x, Ptr p) { d.firmware = ParseFirmware(x, p); });
}

// The volumes and the records the controller answers with.
void ParseDriveContents(const json& v, const std::string& ptr, const std::filesystem::path& base,
                        DriveConfig& d) {
  // Read before ParseDriveMedium runs, which checks sector numbers against d.capacity.
  IfKey(v, ptr, "capacity", [&](const json& x, Ptr p) { d.capacity = Capacity(x, p); });
  IfKey(v, ptr, "secondary_capacity",
        [&](const json& x, Ptr p) { d.secondaryCapacity = Capacity(x, p); });
  IfKey(v, ptr, "image",
        [&](const json& x, Ptr p) { d.image = ResolvePath(String(x, p), base, p); });
  IfKey(v, ptr, "secondary_image",
        [&](const json& x, Ptr p) { d.secondaryImage = ResolvePath(String(x, p), base, p); });
  // The controller's state lives beside the primary volume's image unless the world names
  // another file, or none (null: every run starts from the world).
  if (v.contains("state")) {
    const std::string at = Child(ptr, "state");
    if (!v["state"].is_null()) d.state = ResolvePath(String(v["state"], at), base, at);
  } else if (!d.image.empty()) {
    // An image "/w/k.img" gives "/w/k.img.state". The derived name passes ResolvePath as well, so
    // a directory of that name is reported under "/state" even though the world has no such key.
    d.state = ResolvePath(d.image.string() + ".state", base, Child(ptr, "state"));
  }
  IfKey(v, ptr, "record", [&](const json& x, Ptr p) { d.record = ParseRecord(x, p); });
  IfKey(v, ptr, "secondary_record",
        [&](const json& x, Ptr p) { d.secondaryRecord = ParseRecord(x, p); });
  IfKey(v, ptr, "capacity_before",
        [&](const json& x, Ptr p) { d.capacityBefore = Capacity(x, p); });
  IfKey(v, ptr, "rd", [&](const json& x, Ptr p) { d.rd = ParseRecord(x, p); });
  IfKey(v, ptr, "info", [&](const json& x, Ptr p) { d.info = ParseRecord(x, p); });
  // The flash id must have all four bytes, unlike "secure_status", which may give fewer and is
  // filled with zeros.
  IfKey(v, ptr, "flash_id", [&](const json& x, Ptr p) { d.flashId = ParseBytes<4>(x, p, true); });
  IfKey(v, ptr, "status_poll",
        [&](const json& x, Ptr p) { d.statusPoll = UnsignedAs<uint8_t>(x, p, 255); });
  IfKey(v, ptr, "flash", [&](const json& x, Ptr p) { d.flash = ParseFlash(x, p); });
  // The last accepted offset is 64 here instead of the default 527.
  IfKey(v, ptr, "area_table", [&](const json& x, Ptr p) { d.areaTable = ParseRecord(x, p, 64); });
}

// Reads and checks the values alone. Whether the drive can have a secure volume at all is settled
// in CheckDrive, when the record can be built.
void ParseDriveSecure(const json& v, const std::string& ptr, const std::filesystem::path& base,
                      DriveConfig& d) {
  IfKey(v, ptr, "secure_status",
        [&](const json& x, Ptr p) { d.secureStatus = ParseBytes<16>(x, p, false); });
  IfKey(v, ptr, "secure_capacity",
        [&](const json& x, Ptr p) { d.secureCapacity = Capacity(x, p); });
  IfKey(v, ptr, "secure_image",
        [&](const json& x, Ptr p) { d.secureImage = ResolvePath(String(x, p), base, p); });
  IfKey(v, ptr, "secure_password", [&](const json& x, Ptr p) {
    d.securePassword = String(x, p);
    // Exactly six characters, and stricter than the serial: the comparison with 0x20 is "greater
    // than", so a space is refused.
    bool printable = d.securePassword.size() == 6;
    for (char c : d.securePassword) printable = printable && c > 0x20 && c < 0x7F;
    if (!printable) Fail(p, "must be 6 printable ASCII characters");
  });
}

// Sector numbers of the primary volume, each below its capacity.
std::set<uint64_t> ParseSectorList(const json& v, const std::string& ptr, uint64_t capacity) {
  if (!v.is_array()) Fail(ptr, "must be an array of sector numbers");
  // A set, so a sector listed twice counts once, and the result is sorted whatever the order in
  // the world.
  std::set<uint64_t> out;
  for (size_t i = 0; i < v.size(); ++i) {
    const uint64_t lba = Unsigned(v[i], Child(ptr, i), kMaxCapacitySectors);
    // Addresses start at 0, so with a capacity of 100 the last one accepted is 99.
    if (lba >= capacity) {
      Fail(Child(ptr, i),
           std::to_string(lba) + " is not below the capacity (" + std::to_string(capacity) + ")");
    }
    out.insert(lba);
  }
  return out;
}

void ParseDriveMedium(const json& v, const std::string& ptr, DriveConfig& d) {
  IfKey(v, ptr, "real_sectors", [&](const json& x, Ptr p) {
    const uint64_t n = Unsigned(x, p, kMaxCapacitySectors);
    // The range is 1 to capacity - 1. A value equal to the capacity is refused too: leaving the
    // key out is the way to say nothing about it.
    if (n == 0 || n >= d.capacity) {
      Fail(p, "must be at least 1 and below the capacity (" + std::to_string(d.capacity) + ")");
    }
    d.realSectors = n;
  });
  IfKey(v, ptr, "volatile_cache", [&](const json& x, Ptr p) { d.volatileCache = Bool(x, p); });
  IfKey(v, ptr, "unreadable_sectors",
        [&](const json& x, Ptr p) { d.unreadableSectors = ParseSectorList(x, p, d.capacity); });
  IfKey(v, ptr, "changed_sectors",
        [&](const json& x, Ptr p) { d.changedSectors = ParseSectorList(x, p, d.capacity); });
}

// `index` is the drive's place in the "drives" array. It feeds the default target, unit and
// serial, so reordering the drives in a world changes those defaults.
DriveConfig ParseDrive(const json& v, const std::string& ptr, size_t index,
                       const std::filesystem::path& base) {
  // Must name the keys that the helpers below read, since they do no such check themselves.
  // "comment" is accepted and ignored.
  RequireObject(v, ptr,
                {"letter",
                 "secondary_letter",
                 "identity",
                 "controller",
                 "revision",
                 "layout",
                 "serial",
                 "firmware",
                 "capacity",
                 "secondary_capacity",
                 "image",
                 "secondary_image",
                 "record",
                 "secondary_record",
                 "fail",
                 "capacity_before",
                 "rd",
                 "info",
                 "flash_id",
                 "status_poll",
                 "flash",
                 "area_table",
                 "secure_status",
                 "secure_capacity",
                 "secure_image",
                 "secure_password",
                 "replug",
                 "ha",
                 "target",
                 "secondary_ha",
                 "secondary_target",
                 "unit",
                 "secondary_unit",
                 "state",
                 "real_sectors",
                 "volatile_cache",
                 "unreadable_sectors",
                 "changed_sectors",
                 "comment"});
  DriveConfig d;
  // Kept in the config because CheckNothingShared runs after all drives are read and still has to
  // name the place of a clash.
  d.pointer = ptr;
  // The order of the calls is partly bound: ParseDriveMedium needs the capacity from
  // ParseDriveContents, and CheckDrive needs the whole config, so it stays last.
  ParseDriveAddress(v, ptr, index, d);
  ParseDriveLetters(v, ptr, d);
  ParseDriveIdentity(v, ptr, index, d);
  ParseDriveContents(v, ptr, base, d);
  ParseDriveSecure(v, ptr, base, d);
  ParseDriveMedium(v, ptr, d);
  IfKey(v, ptr, "replug", [&](const json& x, Ptr p) { d.replug = Bool(x, p); });
  IfKey(v, ptr, "fail", [&](const json& f, Ptr p) {
    if (!f.is_array()) Fail(p, "must be an array");
    for (size_t i = 0; i < f.size(); ++i) d.faults.push_back(ParseFault(f[i], Child(p, i)));
  });
  CheckDrive(d, v, ptr);
  return d;
}

// Here the key itself is the letter, so an error in it is reported at the entry's own pointer.
LetterConfig ParseLetter(const std::string& key, const json& v, const std::string& ptr) {
  LetterConfig l;
  l.letter = Letter(key, ptr);
  RequireObject(v, ptr, {"type", "path", "open_failures", "lock_failures"});
  if (v.contains("type")) {
    const std::string t = String(v["type"], Child(ptr, "type"));
    for (const auto& [name, value] : kDriveTypes)
      if (name == t) l.driveType = value;
    if (!l.driveType)
      Fail(Child(ptr, "type"),
           "unknown drive type \"" + t + "\" (one of " + Choices(kDriveTypes) + ")");
  }
  if (v.contains("path")) {
    // Null and a missing key differ: null sets noPath, while a missing key leaves both fields at
    // their defaults.
    if (v["path"].is_null()) l.noPath = true;
    else l.path = String(v["path"], Child(ptr, "path"));
  }
  if (v.contains("open_failures"))
    l.openFailures =
        static_cast<uint32_t>(Unsigned(v["open_failures"], Child(ptr, "open_failures"), 1'000'000));
  if (v.contains("lock_failures")) {
    const json& lf = v["lock_failures"];
    // Tested ahead of the number, because Unsigned would refuse the word. The -1 cannot come from
    // a number in the world, as Unsigned refuses negative values.
    if (lf.is_string() && lf.get<std::string>() == "always") l.lockFailures = -1;
    else
      l.lockFailures = static_cast<int32_t>(Unsigned(lf, Child(ptr, "lock_failures"), 1'000'000));
  }
  return l;
}

// The path a file will really be written at: links followed, a dangling one included (writing
// through it creates its target), in any component.
std::filesystem::path FollowLinks(std::filesystem::path p) {
  std::error_code ec;
  // The bound ends a cycle of links, such as one where a points to b and b back to a. After 40
  // rounds the path is returned as far as it was followed.
  for (int hops = 0; hops < 40; ++hops) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    // When the path cannot be examined, its normalised text still allows a comparison by name.
    if (ec) return p.lexically_normal();
    // weakly_canonical stops at the first component that does not resolve, which may be a
    // link whose target does not exist yet.
    std::filesystem::path prefix;
    bool followed = false;
    for (auto it = resolved.begin(); it != resolved.end(); ++it) {
      prefix /= *it;
      // Components that do not exist have no link type and are passed over, so the failure of this
      // query needs no handling of its own.
      if (!std::filesystem::is_symlink(std::filesystem::symlink_status(prefix, ec))) continue;
      const std::filesystem::path target = std::filesystem::read_symlink(prefix, ec);
      if (ec) return resolved;
      std::filesystem::path rest;
      for (auto after = std::next(it); after != resolved.end(); ++after) rest /= *after;
      // A relative link counts from the directory that holds the link. With "/w/l" pointing to
      // "../d" and a path of "/w/l/x.img", p becomes "/w/../d/x.img", and the next round reduces
      // it to "/d/x.img".
      p = target.is_absolute() ? target : prefix.parent_path() / target;
      if (!rest.empty()) p /= rest;  // an empty one would add a trailing separator
      followed = true;
      break;
    }
    // A full pass found no link, so there is nothing left to follow.
    if (!followed) return resolved;
  }
  return p.lexically_normal();
}

// Whether two paths name one file: the same path once links are followed (dangling ones
// too), or, for files that exist, the same file under two names (a hard link).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::filesystem::path ra = FollowLinks(a);
  const std::filesystem::path rb = FollowLinks(b);
  // The comparison by name has to come first: it is the one that works for files not yet created,
  // where equivalent() can report an error.
  if (ra == rb) return true;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(ra, rb, ec);
  // A failed query counts as "not the same", so two different names of missing files do not clash.
  return !ec && same;
}

// The system the program runs on: its version, the ASPI layer and the private driver.
void ParseSystem(const json& root, WorldConfig& w) {
  // Both keys set the same version word, so taking both would let one silently win.
  if (root.contains("os") && root.contains("version"))
    Fail("/version", "give either \"os\" or \"version\", not both");
  // The default system is XP. The dereference relies on "xp" staying in the table of
  // VersionWordOf.
  w.versionWord = *VersionWordOf("xp");
  if (root.contains("os")) {
    const std::string os = String(root["os"], "/os");
    const auto word = VersionWordOf(os);
    if (!word)
      Fail("/os", "unknown system \"" + os + "\" (one of 95, 98, me, nt4, 2000, xp, vista, 7, 10)");
    w.versionWord = *word;
  }
  if (root.contains("version"))
    w.versionWord = static_cast<uint32_t>(Unsigned(root["version"], "/version", 0xFFFFFFFFu));
  if (root.contains("aspi")) w.aspi = Bool(root["aspi"], "/aspi");
  if (root.contains("aspi_exports")) {
    const json& e = root["aspi_exports"];
    if (!e.is_array()) Fail("/aspi_exports", "must be an array of export names");
    // A given list replaces the default exports instead of adding to them, so an empty array means
    // no exports at all.
    w.aspiExports.clear();
    for (size_t i = 0; i < e.size(); ++i)
      w.aspiExports.push_back(String(e[i], Child("/aspi_exports", i)));
  }
  if (root.contains("aspi_adapters"))
    w.aspiAdapters = static_cast<uint8_t>(Unsigned(root["aspi_adapters"], "/aspi_adapters", 255));
  if (root.contains("aspi_status"))
    w.aspiStatus = static_cast<uint8_t>(Unsigned(root["aspi_status"], "/aspi_status", 255));
  if (root.contains("ha_inquiry_status"))
    w.haInquiryStatus =
        static_cast<uint8_t>(Unsigned(root["ha_inquiry_status"], "/ha_inquiry_status", 255));
  if (root.contains("driver")) {
    const std::string d = String(root["driver"], "/driver");
    if (d == "none") w.driver = WorldConfig::Driver::None;
    else if (d == "first") w.driver = WorldConfig::Driver::First;
    else if (d == "second") w.driver = WorldConfig::Driver::Second;
    else if (d == "both") w.driver = WorldConfig::Driver::Both;
    else Fail("/driver", "unknown driver \"" + d + "\" (one of none, first, second, both)");
  }
  if (root.contains("driver_interface")) {
    const std::string i = String(root["driver_interface"], "/driver_interface");
    if (i != "new" && i != "old")
      Fail("/driver_interface", "unknown interface \"" + i + "\" (new or old)");
    w.driverNewInterface = i == "new";
  }
}

// Two volumes on one letter, or two volumes on one image, would silently share state; a log or
// image that is the world file would overwrite it.
void CheckNothingShared(const WorldConfig& w, const std::filesystem::path* worldFile) {
  std::set<char> letters;
  std::vector<std::filesystem::path> files;
  // Compares a path with the world file and with the paths accepted so far, then adds it. An empty
  // path means the file is not in use and is skipped, or two unset ones would clash.
  auto checkFile = [&](const std::filesystem::path& path, const std::string& ptr) {
    if (path.empty()) return;
    if (worldFile != nullptr && SameFile(path, *worldFile))
      Fail(ptr, "\"" + path.string() + "\" is the world file itself");
    for (const std::filesystem::path& other : files)
      if (SameFile(path, other))
        Fail(ptr, "\"" + path.string() + "\" is used by another volume or the log");
    files.push_back(path);
  };
  // The log goes first, so a clash with it is reported at the volume's key and not at "/log".
  checkFile(w.log, "/log");
  for (const DriveConfig& d : w.drives) {
    // One set serves primary and secondary letters of all drives, so a secondary letter clashes
    // with another drive's primary one too. The entries of w.letters are not part of this
    // comparison.
    for (auto [letter, key] :
         {std::pair{d.letter, "letter"}, {d.secondaryLetter, "secondary_letter"}})
      if (letter != 0 && !letters.insert(letter).second)
        Fail(Child(d.pointer, key), std::string("letter ") + letter + " is used by another volume");
    // State files are included, also those derived from an image's name, so an image named like
    // another drive's state file is caught.
    for (auto [path, key] : {std::pair{&d.image, "image"},
                             {&d.secondaryImage, "secondary_image"},
                             {&d.secureImage, "secure_image"},
                             {&d.state, "state"}})
      checkFile(*path, Child(d.pointer, key));
  }
}

// `worldFile`: the file the world was read from, which no file of the world may be.
void ParseTop(const json& root, const std::filesystem::path& base,
              const std::filesystem::path* worldFile, WorldConfig& w) {
  // An empty pointer stands for the root. Thanks to this check, the code below can use contains()
  // and [] on an object.
  RequireObject(root, "",
                {"os", "version", "aspi", "aspi_exports", "aspi_adapters", "aspi_status",
                 "ha_inquiry_status", "driver", "driver_interface", "clock", "start_time", "log",
                 "mounted_devices", "processes", "letters", "drives", "comment"});
  ParseSystem(root, w);
  if (root.contains("clock")) {
    const std::string c = String(root["clock"], "/clock");
    if (c == "virtual") w.clock = ClockMode::Virtual;
    else if (c == "real") w.clock = ClockMode::Real;
    else Fail("/clock", "unknown clock \"" + c + "\" (virtual or real)");
  }
  if (root.contains("start_time"))
    w.startTime =
        static_cast<int64_t>(Unsigned(root["start_time"], "/start_time", 0x7FFFFFFFFFFFull));
  if (root.contains("log")) w.log = ResolvePath(String(root["log"], "/log"), base, "/log");
  if (root.contains("mounted_devices"))
    w.mountedDevices = Bool(root["mounted_devices"], "/mounted_devices");
  if (root.contains("processes")) {
    const json& p = root["processes"];
    if (!p.is_array()) Fail("/processes", "must be an array of executable names");
    for (size_t i = 0; i < p.size(); ++i)
      w.processes.push_back(String(p[i], Child("/processes", i)));
  }
  if (root.contains("drives")) {
    const json& d = root["drives"];
    if (!d.is_array()) Fail("/drives", "must be an array");
    for (size_t i = 0; i < d.size(); ++i)
      w.drives.push_back(ParseDrive(d[i], Child("/drives", i), i, base));
  }
  if (root.contains("letters")) {
    const json& l = root["letters"];
    if (!l.is_object()) Fail("/letters", "must be an object keyed by drive letter");
    // "e" and "E" are two different keys to JSON, so the scan for repeated keys lets them pass;
    // once folded by Letter they are one, and are caught here.
    std::set<char> seen;
    for (const auto& [key, value] : l.items()) {
      LetterConfig config = ParseLetter(key, value, Child("/letters", key));
      if (!seen.insert(config.letter).second) Fail(Child("/letters", key), "letter given twice");
      w.letters.push_back(std::move(config));
    }
  }
  // Comes last because it needs the log and the complete list of drives.
  CheckNothingShared(w, worldFile);
}

// "line L, column C" of the byte at `offset` (from 0).
std::string PlaceOf(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's own words without the file's bytes it quotes ("; last read: '...'"): a file
// given to --emulate that is no world at all must not be shown on the terminal.
std::string SyntaxMessage(const std::string& text, const json::parse_error& e) {
  std::string what = e.what();
  // Drops the library's own prefix, which holds its exception id and a position; PlaceOf supplies
  // the position instead.
  const auto at = what.find("syntax error");
  if (at != std::string::npos) what = what.substr(at);
  // The first match is the library's own, as its words precede the quoted bytes. If the file's
  // bytes contain the same phrase, they come later and are cut with the rest.
  const auto quoted = what.find("; last read: '");
  if (quoted != std::string::npos) {
    // What may follow the quote is "; expected <token>", with a token name of the parser's
    // own; anything else after the quote is the file's.
    static constexpr std::string_view kTokens[] = {"true literal",
                                                   "false literal",
                                                   "null literal",
                                                   "string literal",
                                                   "number literal",
                                                   "'['",
                                                   "'{'",
                                                   "']'",
                                                   "'}'",
                                                   "':'",
                                                   "','",
                                                   "end of input",
                                                   "'[', '{', or a literal"};
    std::string tail;
    for (std::string_view token : kTokens) {
      const std::string suffix = "'; expected " + std::string(token);
      // The 14 is the length of "; last read: '". Adding it makes the suffix start after the
      // opening quote, so that quote cannot serve as the closing one. The substr(1) then drops the
      // closing quote and keeps "; expected ...".
      if (what.size() >= quoted + 14 + suffix.size() && what.ends_with(suffix))
        tail = suffix.substr(1);
    }
    what = what.substr(0, quoted) + tail;
  }
  // The library counts bytes from 1 and uses 0 for an unknown place, while PlaceOf counts from 0.
  // Without the test, 0 - 1 would wrap to a huge offset.
  return PlaceOf(text, e.byte == 0 ? 0 : e.byte - 1) + ": " + what;
}

// Four hexadecimal digits at `at` as a number, or 0xFFFFFFFF where there are not four.
uint32_t Hex4(const std::string& text, size_t at) {
  uint32_t v = 0;
  // The length test must come first, as the pointers passed to from_chars would otherwise lie
  // beyond the text. The end pointer demands all four digits: "00g1" stops at the g.
  if (at + 4 > text.size() ||
      std::from_chars(text.data() + at, text.data() + at + 4, v, 16).ptr != text.data() + at + 4)
    return 0xFFFFFFFF;
  return v;
}

// Writes one code point as one to four bytes, six payload bits in each byte after the first:
// U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the \u escape whose digits start at `i` (a surrogate pair taken whole),
// moving `i` past it; 0xFFFFFFFF when the digits are not there.
uint32_t ReadUnicodeEscape(const std::string& text, size_t& i) {
  const size_t n = text.size();
  uint32_t cp = Hex4(text, i);
  // Moves on even when the digits are bad, and stays within the text when it ends too early.
  i = std::min(n, i + 4);
  if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && text[i] == '\\' && text[i + 1] == 'u') {
    const uint32_t low = Hex4(text, i + 2);
    if (low >= 0xDC00 && low < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // Six characters: the backslash, the u and four digits.
      i += 6;
    }
  }
  return cp;
}

// The JSON string whose quote is at `i`, decoded, moving `i` past it.
std::string ReadJsonString(const std::string& text, size_t& i) {
  const size_t n = text.size();
  std::string out;
  // Steps over the opening quote, which the caller has already seen.
  ++i;
  while (i < n && text[i] != '"') {
    // A backslash that is the last byte of the text has nothing to escape and is taken as a plain
    // character, which keeps the read of text[i + 1] in range.
    if (text[i] != '\\' || i + 1 >= n) {
      out += text[i++];
      continue;
    }
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Decoded, so that "a" and "\u0061" are seen as the one key they are.
        const uint32_t cp = ReadUnicodeEscape(text, i);
        // Not valid JSON when the digits are missing: the parser has refused it already.
        if (cp != 0xFFFFFFFF) AppendUtf8(out, cp);
        break;
      }
      // Covers the quote, the backslash and the slash, which stand for themselves. An escaped
      // quote is consumed here and so does not end the loop.
      default:
        out += e;
        break;
    }
  }
  // Steps over the closing quote. In text that ends without one, `i` lands one past the size,
  // which the caller's loop condition tolerates.
  ++i;
  return out;
}

// The first key given twice in one object, or the first number too large for a double, in
// JSON text the parser read up to such a number: where it stands and what is wrong. The
// parser keeps the last of two keys silently and names no place for a huge number.
std::optional<std::pair<size_t, std::string>> FindRepeatOrHugeNumber(const std::string& text) {
  // One open bracket. Keys are held per object, so {"a": 1, "b": {"a": 2}} is fine, while a second
  // "a" in the outer object is found even after the inner one has closed.
  struct Frame {
    bool object = false;
    // True from '{' or a comma until the next string, which tells a key from a string value. It
    // stays false in an array.
    bool expectKey = false;
    std::set<std::string> keys;
  };
  // An explicit stack instead of recursion, so the nesting depth of the text does not use up the
  // call stack.
  std::vector<Frame> frames;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      frames.push_back({c == '{', c == '{', {}});
      ++i;
    } else if (c == '}' || c == ']') {
      if (!frames.empty()) frames.pop_back();
      ++i;
    } else if (c == ',') {
      // A comma inside a string does not get here, because ReadJsonString consumes strings whole.
      if (!frames.empty() && frames.back().object) frames.back().expectKey = true;
      ++i;
    } else if (c == '"') {
      const size_t start = i;
      std::string s = ReadJsonString(text, i);
      if (!frames.empty() && frames.back().expectKey) {
        frames.back().expectKey = false;
        if (!frames.back().keys.insert(s).second)
          return std::pair{start, "key \"" + s + "\" given twice"};
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = i;
      // Takes the longest run of number characters without checking its form, which the parser has
      // done already.
      while (i < n && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-' ||
                       text[i] == '+' || text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
        ++i;
      const std::string number = text.substr(start, i - start);
      // strtod returns infinity for a number beyond a double's range, such as 1e999. A very small
      // one becomes 0 or close to it and passes.
      if (!std::isfinite(std::strtod(number.c_str(), nullptr)))
        return std::pair{start, "number " + number + " is out of range"};
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// `worldFile` is null when the text did not come from a known file. On failure `error` is set and
// `world` keeps its old value; on success `error` is left alone.
bool ParseWorldText(const std::string& text, const std::filesystem::path& baseDir,
                    const std::string& sourceName, const std::filesystem::path* worldFile,
                    WorldConfig& world, std::string& error) {
  WorldConfig w;
  w.source = sourceName;
  // Everything in the error line may come from the file: it is printed escaped.
  auto fail = [&](const std::string& what) {
    error = TerminalSafe(sourceName + ": " + what);
    return false;
  };
  try {
    json root;
    try {
      // On a number too large the exception leaves `root` null. Even if the scan below found
      // nothing, ParseTop would refuse it with "must be an object".
      root = json::parse(text);
    } catch (const json::parse_error& e) {
      return fail(SyntaxMessage(text, e));
    } catch (const json::out_of_range&) {
      // A number too large: the scan below names its place.
    }
    // Scans the text and not the tree, because `root` has already lost the first of two equal
    // keys. It must precede ParseTop, or the world would be built from the key that survived.
    if (const auto fault = FindRepeatOrHugeNumber(text))
      return fail(PlaceOf(text, fault->first) + ": " + fault->second);
    ParseTop(root, baseDir, worldFile, w);
  } catch (const WorldError& e) {
    return fail((e.pointer.empty() ? std::string("top level") : e.pointer) + ": " + e.message);
  } catch (const std::exception& e) {  // nothing of the parser's may leave the loader
    return fail(e.what());
  }
  // Everything was built in the local `w`, so a world that fails halfway leaves no partial result
  // with the caller.
  world = std::move(w);
  return true;
}

}  // namespace

// Takes the short names as spelled in the table and returns nullopt for others; ParseSystem words
// the error.
std::optional<uint32_t> VersionWordOf(const std::string& os) {
  // GetVersion layout: major in bits 0-7, minor in bits 8-15; bit 31 marks the 95 family,
  // whose high word holds nothing else; the NT family keeps its build number there.
  struct Entry {
    const char* name;
    uint32_t major, minor, build;
    bool family95;
  };
  static constexpr Entry kSystems[] = {{"95", 4, 0, 0, true},        {"98", 4, 10, 0, true},
                                       {"me", 4, 90, 0, true},       {"nt4", 4, 0, 1381, false},
                                       {"2000", 5, 0, 2195, false},  {"xp", 5, 1, 2600, false},
                                       {"vista", 6, 0, 6000, false}, {"7", 6, 1, 7601, false},
                                       {"10", 10, 0, 19045, false}};
  for (const Entry& e : kSystems) {
    // "xp" gives 5 | 1 << 8 | 2600 << 16 = 0x0A280105 and "98" gives 0x80000A04. Both "95" and
    // "nt4" are version 4.0; the high bit and the build tell them apart.
    if (os == e.name)
      return e.major | (e.minor << 8) | (e.family95 ? 0x80000000u : (e.build << 16));
  }
  return std::nullopt;
}

// With no world file to name, the check that a log or image is the world file itself is skipped;
// the comparisons between the world's own files still apply.
bool ParseWorld(const std::string& text, const std::filesystem::path& baseDir,
                const std::string& sourceName, WorldConfig& world, std::string& error) {
  return ParseWorldText(text, baseDir, sourceName, nullptr, world, error);
}

bool LoadWorldFile(const std::string& path, WorldConfig& world, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = TerminalSafe(path + ": cannot read: " + why);
    return false;
  };
  // Not blocking, so that a FIFO given by mistake is refused instead of waited on.
  const UniqueFd fd(fileio::OpenForReading(path));
  if (!fd) {
    // Saved at once, because the is_directory call below may change errno.
    const int why = errno;
    // Windows refuses to open a directory as a file ("Permission denied"): say what it is.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail("is a directory");
    return fail(std::strerror(why));
  }
  struct stat st {};
  // Asks the open descriptor and not the path, so the type and size belong to the file that will
  // be read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail("is a directory");
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxWorldFileBytes)) return fail("larger than 1 MiB");
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that interrupts the read is no failure, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) break;
    // The text can exceed the bound by at most one buffer before the check below refuses it.
    text.append(buffer, static_cast<size_t>(got));
    // A file that grows while it is read is held to the same bound.
    if (text.size() > kMaxWorldFileBytes) return fail("larger than 1 MiB");
  }
  std::error_code ec;
  // Makes the name absolute, so that the world's relative files hang on its own directory and do
  // not depend on the current one. Links are not resolved: for a linked world file the base is the
  // directory of the link.
  const std::filesystem::path file = std::filesystem::absolute(path, ec);
  const std::filesystem::path base =
      ec ? std::filesystem::path(path).parent_path() : file.parent_path();
  // If the absolute name could not be formed, the world file is not passed on, and the comparison
  // of the world's files with it is left out.
  return ParseWorldText(text, base, path, ec ? nullptr : &file, world, error);
}

}  // namespace llf::emu
