/*
 * Turns a KeptDrive into JSON text and back, and moves that text to and from disk. Reading goes
 * from ReadDriveStateFile, which checks and loads the file, to ParseDriveState, whose helpers each
 * check one member and throw StateError at the first mismatch. Writing formats the whole state in
 * memory, puts it into a temporary file and renames that over the old one. Format and parse mirror
 * each other, so a key added to one must be added to the other and to the allowed list in
 * ParseDriveState.
 */
#include "emu/drive_state_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/unique_fd.h"
#include "emu/file_io.h"

namespace llf::emu {
namespace {

using nlohmann::json;

constexpr int kFormatVersion = 1;

// Two lower-case digits per byte, high half first: 0x3A becomes "3a".
std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Thrown inside this file only; ParseDriveState turns it into the caller's error line.
struct StateError {
  std::string message;
};

// Never returns, so the code after a failed check may rely on that check having held.
[[noreturn]] void Fail(const std::string& message) { throw StateError{message}; }

// The key is checked first because operator[] on a const JSON object must not be given a missing
// key. The reference points into `object` and lives only as long as it does.
const json& Member(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) Fail(std::string("missing \"") + key + "\"");
  return object[key];
}

bool BoolOf(const json& object, const char* key) {
  const json& v = Member(object, key);
  if (!v.is_boolean()) Fail(std::string("\"") + key + "\" is not true or false");
  return v.get<bool>();
}

// Negative numbers and fractions are refused, since the parser does not store them as unsigned.
// Callers pass the target field's largest value as `max`, which makes their narrowing casts
// lossless.
uint64_t NumberOf(const json& object, const char* key, uint64_t max) {
  const json& v = Member(object, key);
  if (!v.is_number_unsigned() || v.get<uint64_t>() > max)
    Fail(std::string("\"") + key + "\" is not a number from 0 to " + std::to_string(max));
  return v.get<uint64_t>();
}

// The text must be exactly 2 × N digits, without separators. Each pair is parsed on its own.
template <size_t N>
std::array<uint8_t, N> BytesOf(const json& object, const char* key) {
  const json& v = Member(object, key);
  const std::string* s = v.is_string() ? v.get_ptr<const std::string*>() : nullptr;
  if (s == nullptr || s->size() != 2 * N)
    Fail(std::string("\"") + key + "\" is not " + std::to_string(N) + " hexadecimal bytes");
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const char* at = s->data() + 2 * i;
    const auto res = std::from_chars(at, at + 2, out[i], 16);
    // from_chars stops quietly at the first character that is not a digit: "4g" yields 4 with ptr
    // one short of the end, so comparing ptr is what refuses it.
    if (res.ec != std::errc() || res.ptr != at + 2)
      Fail(std::string("\"") + key + "\" is not " + std::to_string(N) + " hexadecimal bytes");
  }
  return out;
}

// Refuses unknown keys only; a missing key is found later, when Member asks for it. The message
// leaves out the offending key because that would be text from the file.
void RequireKeys(const json& object, const char* what,
                 std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) Fail(std::string(what) + " is not an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto a : allowed) known = known || a == key;
    if (!known) Fail(std::string(what) + " has a key this emulator does not know");
  }
}

// Written in the order a reader expects: what the file is, whose it is, then the contents.
using OrderedJson = nlohmann::ordered_json;

OrderedJson AreaJson(const KeptArea& area) {
  return {{"capacity", area.capacity}, {"stopped", area.stopped}, {"record", Hex(area.record)}};
}

// A null means the drive has no such area, while an absent key is an error. The capacity may be 1
// to 2^32 sectors, both included.
std::optional<KeptArea> AreaOf(const json& root, const char* key) {
  const json& v = Member(root, key);
  if (v.is_null()) return std::nullopt;
  RequireKeys(v, key, {"capacity", "stopped", "record"});
  KeptArea a;
  a.capacity = NumberOf(v, "capacity", uint64_t{1} << 32);
  if (a.capacity == 0) Fail(std::string(key) + " has no sectors");
  a.stopped = BoolOf(v, "stopped");
  a.record = BytesOf<kRecordReplySize>(v, "record");
  return a;
}

OrderedJson SecretJson(const std::optional<SecretDigest>& secret) {
  if (!secret) return nullptr;
  return {{"salt", Hex(secret->salt())},
          {"pbkdf2_sha256", Hex(secret->digest())},
          {"iterations", SecretDigest::kIterations}};
}

// FromParts takes no iteration count, so a digest is accepted only if its count equals the one
// this build uses.
std::optional<SecretDigest> SecretOf(const json& root, const char* key) {
  const json& v = Member(root, key);
  if (v.is_null()) return std::nullopt;
  RequireKeys(v, key, {"salt", "pbkdf2_sha256", "iterations"});
  if (NumberOf(v, "iterations", 0xFFFFFFFF) != SecretDigest::kIterations)
    Fail(std::string(key) + " was stretched by another count of iterations");
  return SecretDigest::FromParts(BytesOf<16>(v, "salt"), BytesOf<32>(v, "pbkdf2_sha256"));
}

}  // namespace

std::string FormatDriveState(const KeptDrive& d) {
  OrderedJson root;
  root["llformat_drive_state"] = kFormatVersion;
  root["serial"] = d.serial;
  root["primary"] = d.primary ? AreaJson(*d.primary) : OrderedJson(nullptr);
  root["secondary"] = d.secondary ? AreaJson(*d.secondary) : OrderedJson(nullptr);
  root["secure"] = d.secure ? AreaJson(*d.secure) : OrderedJson(nullptr);
  root["rd"] = Hex(d.rd);
  root["info"] = Hex(d.info);
  root["area_table"] = Hex(d.areaTable);
  root["secure_status"] = Hex(d.secureStatus);
  OrderedJson pages = OrderedJson::array();
  // The map is ordered by zone, block and page, so equal states give identical text.
  for (const auto& [at, page] : d.flashPages)
    pages.push_back(
        {{"zone", at.zone}, {"block", at.block}, {"page", at.page}, {"data", Hex(page)}});
  root["flash_pages"] = std::move(pages);
  root["replug_pending"] = d.replugPending;
  root["secure_open"] = d.secureOpen;
  root["mode_switched"] = d.modeSwitched;
  root["password"] = SecretJson(d.password);
  root["pin"] = SecretJson(d.pin);
  // dump throws on a string that is not valid UTF-8, so the serial has to be valid.
  return root.dump(1) + "\n";
}

// Everything is collected in a local KeptDrive and moved to `out` at the very end; on failure
// `out` keeps its former value and only `error` is set.
bool ParseDriveState(const std::string& text, KeptDrive& out, std::string& error) {
  try {
    // With exceptions off, a syntax error comes back as a discarded value, which the next check
    // turns into a plain message.
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) Fail("not JSON");
    RequireKeys(root, "the state",
                {"llformat_drive_state", "serial", "primary", "secondary", "secure", "rd", "info",
                 "area_table", "secure_status", "flash_pages", "replug_pending", "secure_open",
                 "mode_switched", "password", "pin"});
    if (NumberOf(root, "llformat_drive_state", 0xFFFF) != kFormatVersion)
      Fail("written by another version of the emulator");
    KeptDrive d;
    const json& serial = Member(root, "serial");
    if (!serial.is_string() || serial.get<std::string>().size() > 12)
      Fail("\"serial\" is not a drive's serial number");
    d.serial = serial.get<std::string>();
    d.primary = AreaOf(root, "primary");
    d.secondary = AreaOf(root, "secondary");
    d.secure = AreaOf(root, "secure");
    d.rd = BytesOf<kRecordReplySize>(root, "rd");
    d.info = BytesOf<kRecordReplySize>(root, "info");
    d.areaTable = BytesOf<kAreaTableSize>(root, "area_table");
    d.secureStatus = BytesOf<16>(root, "secure_status");
    const json& pages = Member(root, "flash_pages");
    if (!pages.is_array()) Fail("\"flash_pages\" is not a list");
    for (const json& p : pages) {
      RequireKeys(p, "a flash page", {"zone", "block", "page", "data"});
      FlashAddress at;
      at.zone = static_cast<uint8_t>(NumberOf(p, "zone", 0xFF));
      at.block = static_cast<uint16_t>(NumberOf(p, "block", 0xFFFF));
      at.page = static_cast<uint16_t>(NumberOf(p, "page", 0xFFFF));
      // emplace leaves an existing entry alone and reports false, so a repeated address is refused
      // rather than one copy silently winning.
      if (!d.flashPages.emplace(at, BytesOf<kFlashPageSize>(p, "data")).second)
        Fail("a flash page is given twice");
    }
    d.replugPending = BoolOf(root, "replug_pending");
    d.secureOpen = BoolOf(root, "secure_open");
    d.modeSwitched = BoolOf(root, "mode_switched");
    d.password = SecretOf(root, "password");
    d.pin = SecretOf(root, "pin");
    out = std::move(d);
    return true;
  } catch (const StateError& e) {
    // StateError does not derive from std::exception, so it needs this handler of its own.
    error = e.message;
  } catch (const std::exception&) {  // nothing of the JSON library's may leave the reader
    error = "not a drive state";
  }
  return false;
}

StateRead ReadDriveStateFile(const std::filesystem::path& path, KeptDrive& drive,
                             std::string& error) {
  const std::string name = path.string();
  const UniqueFd fd(fileio::OpenForReading(name));
  if (!fd) {
    // Only a file that does not exist counts as Missing; a lack of permission, for example, is
    // Failed, so the caller can tell a new drive from an unreadable state.
    if (errno == ENOENT) return StateRead::Missing;
    error = "cannot read \"" + name + "\": " + std::strerror(errno);
    return StateRead::Failed;
  }
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read below. It
  // also bounds the size before the buffer is allocated.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxStateFileBytes) {
    error = "\"" + name + "\" is not a drive state file (a regular file of at most 64 MiB)";
    return StateRead::Failed;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const int64_t n = fileio::ReadAt(fd.get(), text.data() + done, text.size() - done, done);
    if (n < 0) {
      error = "cannot read \"" + name + "\": " + std::strerror(errno);
      return StateRead::Failed;
    }
    // The file became shorter after fstat; the text is cut to what arrived and the parser judges
    // it.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  std::string why;
  if (!ParseDriveState(text, drive, why)) {
    error = "\"" + name + "\" is not a drive state this emulator wrote: " + why;
    return StateRead::Failed;
  }
  return StateRead::Read;
}

bool WriteDriveStateFile(const std::filesystem::path& path, const KeptDrive& drive,
                         std::string& error) {
  const std::string text = FormatDriveState(drive);
  std::filesystem::path temporary = path;
  // The name is extended in place, so the temporary file stays in the same folder and the rename
  // need not cross file systems: "a.json" in process 4711 gives "a.json.4711.tmp".
  temporary += "." + std::to_string(fileio::ProcessId()) + ".tmp";
  const std::string name = temporary.string();
  std::error_code ec;
  // CreatePrivate refuses an existing file, so a leftover would block the write. The result is
  // ignored because a failed removal shows up there.
  std::filesystem::remove(temporary, ec);  // left by a run that was killed while writing
  {
    // The inner block ends the descriptor's lifetime before the rename; Windows does not rename a
    // file that is still open this way.
    const UniqueFd fd(fileio::CreatePrivate(name));
    if (!fd) {
      error = "cannot create \"" + name + "\": " + std::strerror(errno);
      return false;
    }
    size_t done = 0;
    while (done < text.size()) {
      const int64_t n = fileio::WriteAt(fd.get(), text.data() + done, text.size() - done, done);
      // Zero counts as failure too, or the loop could repeat forever without progress.
      if (n <= 0) {
        error = "cannot write \"" + name + "\": " + std::strerror(errno);
        std::filesystem::remove(temporary, ec);
        return false;
      }
      done += static_cast<size_t>(n);
    }
  }
  // The rename is the one step that makes the new state the drive's: a reader, or a run
  // killed before it, sees the old state or the new one, never a part of either.
  std::filesystem::rename(temporary, path, ec);
  // The message is taken before the cleanup, because remove overwrites `ec`.
  if (ec) {
    error = "cannot replace \"" + path.string() + "\": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace llf::emu
