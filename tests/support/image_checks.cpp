#include "support/image_checks.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "support/spawn.h"

namespace llf::test {

namespace {

// Owns one descriptor, so that early returns release it too. Copying is deleted because two owners
// would close the same number twice; a negative value means there is nothing to close.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at the line feed only; a carriage return left in place would defeat the exact
    // comparisons and the patterns ending in $.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// mtools addresses a volume inside an image as path@@offset.
std::string MtoolsImage(const std::string& image, uint64_t offset) {
  return offset == 0 ? image : image + "@@" + std::to_string(offset);
}

// Replaces the user's own mtools configuration with an empty one, so personal drive settings
// cannot change the results.
const std::map<std::string, std::string> kMtoolsEnv = {{"MTOOLSRC", "/dev/null"}};

}  // namespace

std::string FindTool(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    // The <= lets a trailing colon produce a last, empty entry: "/a:" gives "/a" and "". Empty
    // entries are skipped in the search below.
    while (start <= p.size()) {
      const size_t end = p.find(':', start);
      dirs.push_back(p.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Searched after PATH, so PATH wins; an ordinary user's PATH often lacks the sbin directories.
  dirs.insert(dirs.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  for (const auto& d : dirs) {
    if (d.empty()) continue;
    const std::string candidate = d + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// started stays false for an empty argv, a missing tool, a failed pipe or a failed spawn; a
// missing tool and a failed spawn also leave their reason in output.
ToolRun RunTool(const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env) {
  ToolRun run;
  if (argv.empty()) return run;
  const std::string exe = FindTool(argv[0]);
  if (exe.empty()) {
    run.output = argv[0] + ": not installed";
    return run;
  }
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return run;
  Fd readEnd(pipefd[0]);
  Fd writeEnd(pipefd[1]);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    // Inherited entries that env overrides are dropped, so the child does not get two values for
    // one name.
    if (env.count(key) == 0) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers refer into envStrings, which must not change any more and must live until the
  // spawn has returned.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  ChildOptions options;
  options.streams = {StreamFromFile(0, "/dev/null", O_RDONLY), StreamFromFd(1, writeEnd.fd),
                     StreamFromFd(2, writeEnd.fd)};
  options.envp = envp.data();
  pid_t pid = 0;
  const int rc = SpawnChild(exe, argv, options, pid);
  ::close(writeEnd.fd);
  // The write end is closed before the reading loop, since read reports end of file only once no
  // writer is left. The -1 keeps the destructor from closing the number again.
  writeEnd.fd = -1;
  if (rc != 0) {
    run.output = exe + ": " + std::strerror(rc);
    return run;
  }
  run.started = true;
  char buf[4096];
  // Reading to the end comes before waitpid: a child with more output than the pipe holds would
  // block, and waiting for it first would never finish.
  for (;;) {
    const ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal follows the shell's convention, so SIGKILL (9) gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool ExtractRange(const std::string& image, uint64_t offset, uint64_t length,
                  const std::string& out, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  Fd in(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(image);
  Fd dst(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (dst.fd < 0) return fail(out);
  if (::ftruncate(dst.fd, static_cast<off_t>(length)) != 0) return fail(out);
  const auto end = static_cast<off_t>(offset + length);
  auto pos = static_cast<off_t>(offset);
  std::vector<char> buf(1 << 20);
  while (pos < end) {
    // Copy only the data segments; holes stay holes in the copy.
    off_t data = ::lseek(in.fd, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      return fail(image);
    }
    if (data >= end) break;
    off_t hole = ::lseek(in.fd, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    for (off_t at = data; at < hole;) {
      const size_t want =
          static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
      const ssize_t n = ::pread(in.fd, buf.data(), want, at);
      if (n <= 0) return fail(image);
      if (::pwrite(dst.fd, buf.data(), static_cast<size_t>(n), at - static_cast<off_t>(offset)) !=
          n) {
        return fail(out);
      }
      at += n;
    }
    pos = hole;
  }
  return true;
}

void JudgeFsckOutput(FsckReport& report) {
  // Compared as prefixes, so further text on the same line does not matter.
  static const std::vector<std::string> kAccepted = {
      "Label '' stored in boot sector is not valid.",
      "Label in boot sector is 'USBDISK', but there is no volume label in root directory.",
      "Free cluster summary uninitialized",
  };
  // "a.img: 3 files, 120/5000 clusters" gives files 3, usedClusters 120 and totalClusters 5000.
  static const std::regex kSummary(R"(^.*: (\d+) files, (\d+)/(\d+) clusters$)");
  // Set while the last remark was an accepted one, so that its "Auto-" lines are passed over.
  // After an unexpected line the same text counts as unexpected.
  bool afterAccepted = false;
  for (const auto& line : Lines(report.run.output)) {
    if (line.empty()) continue;
    std::smatch m;
    if (line.rfind("fsck.fat ", 0) == 0 && line.find('(') != std::string::npos) continue;
    if (line == "Checking we can access the last sector of the filesystem" ||
        line == "Leaving filesystem unchanged.") {
      continue;
    }
    if (std::regex_match(line, m, kSummary)) {
      report.summarySeen = true;
      report.files = std::stoull(m[1]);
      report.usedClusters = std::stoull(m[2]);
      report.totalClusters = std::stoull(m[3]);
      afterAccepted = false;
      continue;
    }
    bool accepted = false;
    for (const auto& a : kAccepted) {
      if (line.rfind(a, 0) == 0) accepted = true;
    }
    if (accepted) {
      report.accepted.push_back(line);
      afterAccepted = true;
      continue;
    }
    if (afterAccepted && Trim(line).rfind("Auto-", 0) == 0) continue;
    afterAccepted = false;
    report.unexpected.push_back(line);
  }
}

FsckReport FsckFat(const std::string& image, uint64_t offset, uint64_t length) {
  FsckReport report;
  std::string target = image;
  std::string scratch;
  if (offset != 0 || length != 0) {
    if (length == 0) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(image, ec);
      // An offset at or past the end gives 0 here instead of an unsigned wrap to a huge length.
      length = !ec && size > offset ? size - offset : 0;
    }
    scratch = image + ".volume";
    std::string error;
    if (!ExtractRange(image, offset, length, scratch, &error)) {
      report.run.output = error;
      return report;
    }
    target = scratch;
  }
  report.run = RunTool({"fsck.fat", "-n", target});
  if (!scratch.empty()) std::filesystem::remove(scratch);
  JudgeFsckOutput(report);
  return report;
}

std::optional<uint64_t> MinfoReport::Number(const std::string& key) const {
  const auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  // Leading number only: "512 bytes", "1 sectors", "0xf8".
  const std::string& v = it->second;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: "512 bytes" gives 512 and "0xf8" gives 248. If no
  // digits were read, end still equals the start and the result is nullopt, distinct from a real
  // 0.
  const uint64_t n = std::strtoull(v.c_str(), &end, 0);
  if (end == v.c_str()) return std::nullopt;
  return n;
}

MinfoReport Minfo(const std::string& image, uint64_t offset) {
  MinfoReport report;
  report.run = RunTool({"minfo", "-i", MtoolsImage(image, offset), "::"}, kMtoolsEnv);
  if (!report.run.started || report.run.exitCode != 0) return report;
  // Fields read "key: value" or key=value (values of the latter may be quoted).
  for (const auto& line : Lines(report.run.output)) {
    // The colon form is tried first, so "a: b=c" becomes key "a" with value "b=c"; skip is the
    // length of the separator found.
    auto sep = line.find(": ");
    size_t skip = 2;
    if (sep == std::string::npos) {
      sep = line.find('=');
      skip = 1;
    }
    if (sep == std::string::npos) continue;
    std::string value = Trim(line.substr(sep + skip));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    report.fields[Trim(line.substr(0, sep))] = value;
  }
  return report;
}

MdirReport Mdir(const std::string& image, uint64_t offset) {
  MdirReport report;
  report.run = RunTool({"mdir", "-a", "-i", MtoolsImage(image, offset), "::"}, kMtoolsEnv);
  if (!report.run.started || report.run.exitCode != 0) return report;
  // Blanks are allowed inside the numbers as digit grouping, so "2 files 1 024 bytes" matches.
  static const std::regex kTotals(R"(^[\d ]+ files?\s+[\d ]+ bytes$)");
  for (const auto& line : Lines(report.run.output)) {
    const std::string t = Trim(line);
    // The size test before compare keeps t.size() - 10 from wrapping on short lines.
    if (t.empty() || t.rfind("Volume in drive", 0) == 0 || t.rfind("Volume Serial", 0) == 0 ||
        t.rfind("Directory for", 0) == 0 || t == "No files" ||
        (t.size() > 10 && t.compare(t.size() - 10, 10, "bytes free") == 0) ||
        std::regex_match(t, kTotals)) {
      continue;
    }
    report.entries.push_back(t);
  }
  return report;
}

SfdiskReport SfdiskDump(const std::string& image) {
  SfdiskReport report;
  report.run = RunTool({"sfdisk", "--dump", image});
  if (!report.run.started || report.run.exitCode != 0) return report;
  // Needs a blank before the colon, which keeps header lines such as "unit: sectors" out.
  static const std::regex kPart(R"(^\S+ : (.*)$)");
  for (const auto& line : Lines(report.run.output)) {
    if (line.rfind("label: ", 0) == 0) {
      report.label = line.substr(7);
      continue;
    }
    std::smatch m;
    if (!std::regex_match(line, m, kPart)) continue;
    PartitionLine p;
    std::string fields = m[1];
    std::istringstream in(fields);
    std::string item;
    while (std::getline(in, item, ',')) {
      item = Trim(item);
      const auto eq = item.find('=');
      // Without '=', eq is npos and substr returns the whole item, so the bare word "bootable"
      // becomes the key.
      const std::string key = Trim(item.substr(0, eq));
      const std::string value = eq == std::string::npos ? "" : Trim(item.substr(eq + 1));
      if (key == "start") p.start = std::stoull(value);
      if (key == "size") p.size = std::stoull(value);
      // The type is hexadecimal without a prefix: "c" gives 12.
      if (key == "type") p.type = static_cast<unsigned>(std::stoul(value, nullptr, 16));
      if (key == "bootable") p.bootable = true;
    }
    report.partitions.push_back(p);
  }
  return report;
}

}  // namespace llf::test
