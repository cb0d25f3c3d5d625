/*
 * Splits the arguments into the platform's own options and the rest that start-up receives.
 * ParseCommandLine walks the list once, with Is recognising the options that carry a value and
 * TakeValue fetching that value and moving the shared index past it. The first error ends the walk
 * with a one-line message, and the fields filled up to then stay as they are, so a caller should
 * not use the result after a failure.
 */
#include "app/command_line.h"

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

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out,
                      std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--") {
      // The "--" itself is dropped and the words after it are copied unexamined, even those that
      // look like options.
      out.rest.insert(out.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    } else if (Is(arg, "--emulate")) {
      if (!TakeValue(args, i, "--emulate", value, error)) return false;
      out.emulate = value;
    } else if (Is(arg, "--lang")) {
      if (!TakeValue(args, i, "--lang", value, error)) return false;
      Language lang{};
      if (!ParseLanguage(value, lang)) {
        error = "unknown language '" + value + "' for --lang (use en, ja or zh)";
        return false;
      }
      out.language = lang;
    } else if (Is(arg, "--drive")) {
      if (!TakeValue(args, i, "--drive", value, error)) return false;
      // A repeated option overwrites the earlier value, so the last one wins.
      out.drive = value;
    } else if (arg == "--yes") {
      out.yes = true;
    } else if (arg == "--trace") {
      out.trace = true;
    } else if (arg == "--list") {
      out.list = true;
    } else if (arg == "--help") {
      out.help = true;
    } else if (arg.rfind("--", 0) == 0) {
      // Flags are compared whole, so "--yes=1" lands here too, while a single-dash word such as
      // "-v" goes to `rest`.
      error = "unknown option " + arg + " (see --help)";
      return false;
    } else {
      out.rest.push_back(arg);
    }
  }
  // Unattended, a stray argument is never passed on: "--yes -- --emulate w.json" must not
  // format a real drive.
  if (out.yes && !out.rest.empty()) {
    error = "--yes takes no arguments after the options (left over: " + out.rest.front() + ")";
    return false;
  }
  return true;
}

// Written by hand, apart from the parser: a new option or exit status must be entered here as
// well.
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
         "  --help           show this text\n"
         "  --               end of the options; what follows goes to the program as it is\n"
         "\n"
         "The confirmation names the drive; answer f or format to format it, c or cancel\n"
         "(or end of input) to stop. Anything else asks again, at most three times.\n"
         "\n"
         "Exit status: 0 success (or -v, --list, --help), 1 refusal, failure or Cancel,\n"
         "2 bad option or world file, or --yes with several drives and no --drive.\n"
         "Real drives need root, or read-write access to both the drive's /dev/sgN node\n"
         "(the vendor commands) and its /dev/sdX (held exclusively while the drive changes);\n"
         "where a disk has no sg node, /dev/sdX with CAP_SYS_RAWIO serves for both.\n";
}

}  // namespace llf
