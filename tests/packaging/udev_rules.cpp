/*
 * Parses a rules text into key, operator and value tokens, then walks the rules in file order
 * against one device event and collects the group, the mode and the programs run. The whole text
 * is parsed before the first rule is applied, so a syntax error in the last line is reported
 * before a program has started. In each rule the match keys decide first and the assignments
 * follow. The last program output and a pending GOTO label carry over from rule to rule.
 */
#include "packaging/udev_rules.h"

#include <fnmatch.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <sstream>

#include "support/spawn.h"

namespace llf::test {
namespace {

// One item of a rule: ATTRS{vendor}=="KDR" becomes key ATTRS, attribute vendor, op == and value
// KDR. The attribute stays empty for a key without braces.
struct Token {
  std::string key;
  std::string attribute;  // the name in KEY{name}
  std::string op;
  std::string value;
};

struct Rule {
  int line = 0;
  std::vector<Token> tokens;
};

// Reads one token per round and returns true only at the end of the text, so a trailing comma is
// accepted. On failure the rule may hold the tokens read so far, and error names the line.
bool ParseLine(const std::string& text, int line, Rule& rule, std::string& error) {
  rule.line = line;
  size_t i = 0;
  const auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
    if (i == text.size()) return true;
    Token t;
    while (i < text.size() &&
           (std::isupper(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
      t.key += text[i++];
    }
    if (t.key.empty()) return fail("expected a key");
    if (i < text.size() && text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close == std::string::npos) return fail("unclosed {");
      t.attribute = text.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    // The two-character operators are tried before the single "="; otherwise "==" would be read as
    // an assignment and the second "=" would fail as an unquoted value.
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (text.compare(i, std::string(op).size(), op) == 0) {
        t.op = op;
        break;
      }
    }
    if (t.op.empty()) return fail("expected an operator after " + t.key);
    i += t.op.size();
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size() || text[i] != '"') return fail("expected a quoted value");
    const size_t end = text.find('"', i + 1);
    if (end == std::string::npos) return fail("unclosed value");
    t.value = text.substr(i + 1, end - i - 1);
    i = end + 1;
    rule.tokens.push_back(std::move(t));
  }
}

// Splits the pattern at | and succeeds on the first alternative that fits: "sd*|sg*" accepts sg2
// through its second part. With flags 0, * also matches a slash.
bool Glob(const std::string& pattern, const std::string& value) {
  std::stringstream alternatives(pattern);
  std::string one;
  while (std::getline(alternatives, one, '|')) {
    if (fnmatch(one.c_str(), value.c_str(), 0) == 0) return true;
  }
  return false;
}

// One comparison serves both operators: for != the right side is false, so the token holds exactly
// when the glob does not fit. Callers pass match tokens only.
bool Matches(const Token& t, const std::string& value) {
  return Glob(t.value, value) == (t.op == "==");
}

// udevd compares an attribute without its trailing blanks unless the pattern ends in one.
bool MatchesAttribute(const Token& t, const std::optional<std::string>& value) {
  if (!value) return t.op == "!=";
  std::string v = *value;
  // A vendor field padded to eight characters, "KDR" and five blanks, thus fits the pattern "KDR",
  // while a pattern that ends in a blank is compared with the padding in place.
  if (t.value.empty() || !std::isspace(static_cast<unsigned char>(t.value.back()))) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
  }
  return Matches(t, v);
}

bool IsParentKey(const std::string& key) {
  return key == "SUBSYSTEMS" || key == "KERNELS" || key == "ATTRS";
}

bool ParentMatches(const Token& t, const UdevDevice& d) {
  if (t.key == "SUBSYSTEMS") return Matches(t, d.subsystem);
  if (t.key == "KERNELS") return Matches(t, d.kernel);
  const auto it = d.attributes.find(t.attribute);
  return MatchesAttribute(t, it == d.attributes.end() ? std::nullopt
                                                      : std::optional<std::string>(it->second));
}

// Expands %S, %p and %%; another letter after % or a $ is an error, so that a command is not run
// half expanded. A lone % at the very end is copied as it is.
bool Substitute(const std::string& in, const UdevEvent& event, std::string& out,
                std::string& error) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 1 < in.size()) {
      const char c = in[++i];
      if (c == 'S') {
        out += event.sysfs.string();
      } else if (c == 'p') {
        out += event.devpath;
      } else if (c == '%') {
        out += '%';
      } else {
        error = std::string("substitution %") + c + " not evaluated here";
        return false;
      }
    } else if (in[i] == '$') {
      error = "substitution $... not evaluated here";
      return false;
    } else {
      out += in[i];
    }
  }
  return true;
}

// Runs a PROGRAM as udevd does: split at blanks, no shell; its standard output, without the
// trailing newline, is the result; it matches when it exits with 0.
bool RunProgram(const std::string& command, std::string& result, std::string& error) {
  std::vector<std::string> argv;
  std::stringstream words(command);
  for (std::string w; words >> w;) argv.push_back(w);
  if (argv.empty() || argv[0].front() != '/') {
    error = "PROGRAM without an absolute path: " + command;
    return false;
  }
  std::array<int, 2> pipeFds{};
  if (pipe(pipeFds.data()) != 0) {
    error = "pipe failed";
    return false;
  }
  ChildOptions options;
  options.streams = {StreamFromFile(0, "/dev/null", O_RDONLY), StreamFromFd(1, pipeFds[1])};
  pid_t pid = 0;
  const int rc = SpawnChild(argv[0], argv, options, pid);
  // The parent must drop its write end before reading, or the loop below would never see the end
  // of the output.
  close(pipeFds[1]);
  result.clear();
  std::array<char, 256> buf{};
  // The output is drained before waitpid: a child that fills the pipe blocks until somebody reads,
  // and waiting for it first would hang both. If the start failed, no writer is left and the read
  // ends at once.
  for (ssize_t n; (n = read(pipeFds[0], buf.data(), buf.size())) > 0;) {
    result.append(buf.data(), static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (rc != 0) {
    error = "cannot start " + argv[0];
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // udevd keeps the output as a C string.
  result = result.substr(0, result.find('\0'));
  while (!result.empty() && result.back() == '\n') result.pop_back();
  // A program killed by a signal counts as no match, like a nonzero exit status; neither sets
  // error.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<UdevOutcome> ApplyUdevRules(const std::string& rules, const UdevEvent& event,
                                          std::string& error) {
  std::vector<Rule> parsed;
  std::stringstream in(rules);
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    Rule rule;
    if (!ParseLine(text, line, rule, error)) return std::nullopt;
    parsed.push_back(std::move(rule));
  }

  UdevOutcome outcome;
  std::string result;
  std::string label;  // the label a GOTO is looking for
  for (const Rule& rule : parsed) {
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(rule.line) + ": " + what;
      return std::nullopt;
    };
    if (!label.empty()) {
      bool here = false;
      // The search runs forward only, and the rule that carries the label is itself evaluated once
      // it is found.
      for (const Token& t : rule.tokens) here = here || (t.key == "LABEL" && t.value == label);
      if (!here) continue;
      label.clear();
    }
    // udevd sorts a rule's keys: the device's own, then the parents', then PROGRAM, then
    // RESULT; assignments only once all of them matched.
    bool matched = true;
    std::vector<const Token*> parents;
    for (const Token& t : rule.tokens) {
      const bool isMatch = t.op == "==" || t.op == "!=";
      if (!isMatch) continue;
      if (t.key == "ACTION") {
        matched = matched && Matches(t, event.action);
      } else if (t.key == "SUBSYSTEM") {
        // The chain must not be empty, since its first element stands for the device itself.
        matched = matched && Matches(t, event.chain.front().subsystem);
      } else if (t.key == "KERNEL") {
        matched = matched && Matches(t, event.chain.front().kernel);
      } else if (t.key == "ENV") {
        const auto it = event.env.find(t.attribute);
        // A property the event lacks is compared as an empty string.
        matched = matched && Matches(t, it == event.env.end() ? "" : it->second);
      } else if (IsParentKey(t.key)) {
        parents.push_back(&t);
      } else if (t.key != "PROGRAM" && t.key != "RESULT") {
        return fail("match key " + t.key + " not evaluated here");
      }
    }
    if (matched && !parents.empty()) {
      bool found = false;
      // All parent keys of a rule must hold on one and the same device: a vendor found on the scsi
      // device and a subsystem found on the usb device do not add up to a match. The search
      // includes the event's own device.
      for (const UdevDevice& d : event.chain) {
        bool all = true;
        for (const Token* t : parents) all = all && ParentMatches(*t, d);
        if (all) {
          found = true;
          break;
        }
      }
      matched = found;
    }
    // Two passes make PROGRAM run before RESULT is compared, whatever their order in the line. A
    // rule with RESULT alone sees the output of the last program an earlier rule ran.
    for (const char* key : {"PROGRAM", "RESULT"}) {
      for (const Token& t : rule.tokens) {
        if (!matched || t.key != key) continue;
        if (t.key == "RESULT") {
          matched = Matches(t, result);
          continue;
        }
        if (t.op != "==") return fail("PROGRAM takes ==");
        std::string command;
        if (!Substitute(t.value, event, command, error)) return fail(error);
        outcome.programs.push_back(command);
        std::string programError;
        matched = RunProgram(command, result, programError);
        if (!programError.empty()) return fail(programError);
      }
    }
    if (!matched) continue;
    for (const Token& t : rule.tokens) {
      if (t.op == "==" || t.op == "!=" || t.key == "LABEL") continue;
      if (t.op != "=") return fail("operator " + t.op + " not evaluated here");
      if (t.key == "GROUP") {
        // A later matching rule overwrites the value, so the last assignment wins.
        outcome.group = t.value;
      } else if (t.key == "MODE") {
        outcome.mode = t.value;
      } else if (t.key == "GOTO") {
        // The jump starts with the next rule; the remaining assignments of this one still apply.
        label = t.value;
      } else {
        return fail("assignment " + t.key + " not evaluated here");
      }
    }
  }
  if (!label.empty()) {
    error = "GOTO without its LABEL: " + label;
    return std::nullopt;
  }
  return outcome;
}

}  // namespace llf::test
