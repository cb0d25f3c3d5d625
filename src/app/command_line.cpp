#include "app/command_line.h"

#include "common/terminal_text.h"
#include "transport/context.h"

namespace llf {
namespace {

// Accepts both "--lang=ja" and "--lang ja". In the second form i moves on to the value, so the
// caller's loop does not see it as an argument of its own. The next word is taken whatever it
// looks like: "--drive --yes" asks for a drive called "--yes". An empty value is refused in both
// forms.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::string& value, std::string& error) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') {
    value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    error = "option " + name + " needs a value";
    return false;
  }
  if (value.empty()) {
    error = "option " + name + " needs a value";
    return false;
  }
  return true;
}

// The "=" is part of the prefix, so "--language" does not pass for "--lang" and ends up as an
// unknown option.
bool Is(const std::string& arg, const std::string& name) {
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

// A dash a keyboard or a word processor made long: "—emulate" is a mistyped option, never a
// file name to pass on.
bool BeginsWithLongDash(const std::string& arg) {
  return arg.rfind("\xE2\x80\x94", 0) == 0 || arg.rfind("\xE2\x80\x93", 0) == 0;
}

// Digits only, no sign or blank, within the bounds verification keeps to.
bool ParsePointCount(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 6) return false;
  uint32_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n < kMinVerifyPoints || n > kMaxVerifyPoints) return false;
  out = n;
  return true;
}

// What start-up takes as the version switch when it stands alone: "-v", anything beginning
// with "-v", and "-".
bool IsVersionForm(const std::string& arg) { return arg == "-" || arg.rfind("-v", 0) == 0; }

// The options that are a word alone, and what each sets.
struct Switch {
  const char* name;
  bool CommandLine::*field;
};
constexpr Switch kSwitches[] = {{"--no-log", &CommandLine::noLog},
                                {"--json", &CommandLine::json},
                                {"--yes", &CommandLine::yes},
                                {"--trace", &CommandLine::trace},
                                {"--list", &CommandLine::list},
                                {"--details", &CommandLine::details},
                                {"--no-verify", &CommandLine::noVerify},
                                {"--help", &CommandLine::help}};

// The options whose value is kept as given.
struct TextOption {
  const char* name;
  std::optional<std::string> CommandLine::*field;
};
constexpr TextOption kTextOptions[] = {{"--emulate", &CommandLine::emulate},
                                       {"--drive", &CommandLine::drive},
                                       {"--log", &CommandLine::log}};

// The options seen so far, so that none is taken twice.
class SeenOptions {
 public:
  bool First(const char* name, std::string& error) {
    for (const std::string& g : given_) {
      if (g == name) {
        error = std::string("option ") + name + " given twice";
        return false;
      }
    }
    given_.emplace_back(name);
    return true;
  }

 private:
  std::vector<std::string> given_;
};

// Takes args[i] into `out`: an option of ours (moving `i` past a value given apart), or else
// an argument for start-up. False with `error` set for a bad one.
bool TakeArgument(const std::vector<std::string>& args, size_t& i, SeenOptions& seen,
                  CommandLine& out, std::string& error) {
  const std::string& arg = args[i];
  for (const Switch& option : kSwitches) {
    if (arg != option.name) continue;
    if (!seen.First(option.name, error)) return false;
    out.*option.field = true;
    return true;
  }
  std::string value;
  for (const TextOption& option : kTextOptions) {
    if (!Is(arg, option.name)) continue;
    if (!seen.First(option.name, error) || !TakeValue(args, i, option.name, value, error))
      return false;
    out.*option.field = value;
    return true;
  }
  if (Is(arg, "--lang")) {
    if (!seen.First("--lang", error) || !TakeValue(args, i, "--lang", value, error)) return false;
    Language lang{};
    if (!ParseLanguage(value, lang)) {
      error = "unknown language '" + TerminalSafe(value) + "' for --lang (use en, ja or zh)";
      return false;
    }
    out.language = lang;
    return true;
  }
  if (Is(arg, "--verify-points")) {
    if (!seen.First("--verify-points", error) ||
        !TakeValue(args, i, "--verify-points", value, error)) {
      return false;
    }
    uint32_t points = 0;
    if (!ParsePointCount(value, points)) {
      error = "--verify-points takes a whole number from " + std::to_string(kMinVerifyPoints) +
              " to " + std::to_string(kMaxVerifyPoints) + " (not '" + TerminalSafe(value) + "')";
      return false;
    }
    out.verifyPoints = points;
    return true;
  }
  out.rest.push_back(arg);
  return true;
}

// What the options say together, once all are read.
bool CheckTogether(const CommandLine& out, std::string& error) {
  // JSON is for a script, which never answers a question: a format must be unattended.
  if (out.json && !out.yes && !out.list) {
    error = "--json needs --yes or --list";
    return false;
  }
  if (out.log && out.noLog) {
    error = "--log and --no-log exclude each other";
    return false;
  }
  if (out.noVerify && out.verifyPoints) {
    error = "--verify-points and --no-verify contradict each other";
    return false;
  }
  if (out.details && !out.list) {
    error = "--details only goes with --list";
    return false;
  }
  // Unattended, a stray argument is never passed on: "--yes -- --emulate w.json" must not
  // format a real drive.
  if (out.yes && !out.rest.empty()) {
    error =
        "--yes takes no arguments after the options (left over: " + TerminalSafe(out.rest.front()) +
        ")";
    return false;
  }
  // What is left goes to start-up, which knows only the version switch. A word that looks
  // like an option there is a typo ("-emulate w.json", "—emulate w.json") that would
  // otherwise run on the real machine: refuse it, after "--" as well.
  for (const std::string& arg : out.rest) {
    if ((arg.rfind('-', 0) == 0 && !IsVersionForm(arg)) || BeginsWithLongDash(arg)) {
      error = "unknown option " + TerminalSafe(arg) + " (see --help)";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  SeenOptions seen;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      out.rest.insert(out.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    }
    if (!TakeArgument(args, i, seen, out, error)) return false;
  }
  return CheckTogether(out, error);
}

std::string IgnoredArgumentsWarning(const std::vector<std::string>& rest) {
  // A lone argument may be the version switch; beside others, start-up ignores it too.
  if (rest.empty() || (rest.size() == 1 && (rest[0].empty() || IsVersionForm(rest[0])))) {
    return {};
  }
  std::string line = "ignored:";
  for (const std::string& arg : rest) {
    line.append(" '").append(TerminalSafe(arg)).append("'");
  }
  return line.append(" (not an option; see --help)");
}

std::string CappedErrorLine(const std::string& line) {
  if (line.size() <= kMaxErrorLineBytes) return line;
  static constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
  size_t cut = kMaxErrorLineBytes - (sizeof kEllipsis - 1);
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + kEllipsis;
}

std::string UsageText() {
  return "Usage: llformat [options] [-v]\n"
         "Low-level formats the USB flash drive that is plugged in: the controller rebuilds\n"
         "its flash layout, then the volumes are written anew. All data on the drive is lost.\n"
         "\n"
         "  -v               print the version and exit\n"
         "  --emulate FILE   run on the emulated machine described by the world file FILE\n"
         "  --drive X        only the drive X: a letter as --list prints it; on Linux also\n"
         "                   its serial number as --list prints it, or /dev/sdX\n"
         "  --yes            unattended: answer Format, and OK to every message; with more\n"
         "                   than one supported drive it needs --drive\n"
         "  --lang en|ja|zh  message language (default from LC_ALL, LC_MESSAGES, LANG)\n"
         "  --trace          write trace and diagnostic lines to standard error\n"
         "  --list           list the drives found (with --drive, that one) and exit;\n"
         "                   changes nothing\n"
         "  --json           with --list, one JSON document; with --yes, one JSON event a\n"
         "                   line (start, phase, message, result); nothing else on\n"
         "                   standard output\n"
         "  --log FILE       write the format's log to FILE (default: a new file in\n"
         "                   $XDG_STATE_HOME/llformat, ~/.local/state/llformat without it)\n"
         "  --no-log         write no log\n"
         "  --details        with --list: under each drive, the first two lines of its\n"
         "                   report (drive and flash)\n"
         "  --no-verify      do not read back what the format wrote (the report then\n"
         "                   says \"not verified\")\n"
         "  --verify-points N  the sectors across the data areas that verification writes,\n"
         "                   reads back and restores (2 to 65536, default 576)\n"
         "  --help           show this text\n"
         "  --               end of the options; what follows goes to the program as it is\n"
         "\n"
         "Each option is given at most once; anything else that begins with '-' (or a long\n"
         "dash) is refused as an unknown option.\n"
         "The confirmation names the drive; answer f or format to format it, c or cancel\n"
         "(or end of input) to stop. Anything else asks again, at most three times.\n"
         "\n"
         "After the format, what it wrote is read back through the same drive: success\n"
         "means formatted and verified. A short report of the drive comes before the result.\n"
         "\n"
         "Exit status: 0 success (or -v, --list, --help), 1 refusal, failure (verification\n"
         "included) or Cancel,\n"
         "2 bad option or world file, or --yes with several drives and no --drive;\n"
         "128 + the signal when a Ctrl-C, hang-up or kill came while the drive was being\n"
         "rebuilt (the format finishes first).\n"
         "Real drives need root, or read-write access to both the drive's /dev/sgN node\n"
         "(the vendor commands) and its /dev/sdX (held exclusively while the drive changes);\n"
         "where a disk has no sg node, /dev/sdX with CAP_SYS_RAWIO serves for both.\n";
}

}  // namespace llf
