#include "support/world_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/program.h"
#include "platform/emulated/emulated_platform.h"
#include "support/spawn.h"

namespace llf::test {
namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWhole(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A missing key gives "?", so a formatted line keeps its number of columns. Strings come without
// JSON quotes; other values appear as JSON text, so the number 512 becomes 512.
std::string Field(const nlohmann::json& line, const char* key) {
  if (!line.contains(key)) return "?";
  const nlohmann::json& v = line[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

// Empty lines in the middle are kept, but a final line feed adds no extra entry: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream s(text);
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> WorldRun::Commands() const {
  std::vector<std::string> lines;
  for (const nlohmann::json& line : log) {
    if (!line.contains("command")) continue;
    lines.push_back(Field(line, "drive") + " " + Field(line, "volume") + " " +
                    Field(line, "command") + " [" + Field(line, "cdb") + "] " + Field(line, "dir") +
                    " " + Field(line, "length") + " " + Field(line, "timeout_s") +
                    "s =" + Field(line, "status"));
  }
  return lines;
}

std::vector<std::string> WorldRun::Kinds() const {
  std::vector<std::string> kinds;
  for (const nlohmann::json& line : log) {
    if (line.contains("command")) kinds.push_back(Field(line, "command"));
  }
  return kinds;
}

std::vector<std::string> WorldRun::OutLines() const { return SplitLines(out); }

WorldRunner::WorldRunner(const std::string& worldJson) { WriteWhole(worldPath(), worldJson); }

WorldRunner WorldRunner::FromExample(const std::string& name) {
  return WorldRunner(
      ReadWhole(std::filesystem::path(LLF_SOURCE_DIR) / "examples" / "worlds" / name));
}

WorldRun WorldRunner::Run(const RunInput& in) const {
  std::istringstream input(in.input);
  std::ostringstream out, err;
  WorldRun run;
  const std::map<std::string, std::string> env = in.env;
  const std::function<void(EmulatedPlatform&)> inspect = in.inspect;
  ProgramIo io{input,
               out,
               err,
               in.inputIsTerminal,
               in.outputIsTerminal,
               [env](const char* name) -> std::optional<std::string> {
                 const auto it = env.find(name);
                 if (it == env.end()) return std::nullopt;
                 return it->second;
               },
               [&run, &inspect](Platform& platform) {
                 auto* emulated = dynamic_cast<EmulatedPlatform*>(&platform);
                 if (emulated == nullptr) return;
                 run.machineBuilt = true;
                 for (const std::string& line : emulated->LogLines()) {
                   run.log.push_back(nlohmann::json::parse(line));
                 }
                 run.sleeps = emulated->Sleeps();
                 for (const OpenCallRecord& o : emulated->OpenCalls()) {
                   run.opens.push_back({o.deviceName, o.access, o.share, o.disposition, o.flags});
                 }
                 run.handlesLeftOpen = emulated->OpenHandleCount();
                 run.stderrLines = emulated->StdErrLines();
                 run.traceLines = emulated->TraceLines();
                 run.debugLines = emulated->DebugLines();
                 if (inspect) inspect(*emulated);
               }};
  std::vector<std::string> args;
  if (in.emulate) args = {"--emulate", worldPath().string()};
  args.insert(args.end(), in.args.begin(), in.args.end());
  run.status = RunProgram(args, io);
  run.out = out.str();
  run.err = err.str();
  return run;
}

ProcessRun RunExe(const std::vector<std::string>& args, const std::string& input,
                  const std::filesystem::path& workDir) {
  // Holds the input file, so it must live until RunExeFrom has returned. With a file the child
  // meets end of file after the last byte, and nobody has to feed a pipe.
  TempDir scratch;
  WriteWhole(scratch / "stdin", input);
  return RunExeFrom(args, scratch / "stdin", workDir);
}

ProcessRun RunExeFrom(const std::vector<std::string>& args, const std::filesystem::path& inPath,
                      const std::filesystem::path& workDir) {
  ProcessRun result;
  TempDir scratch;
  // Output goes to files rather than pipes, so the child cannot block on unread output and it is
  // enough to wait first and read afterwards.
  const auto outPath = scratch / "stdout", errPath = scratch / "stderr";

  ChildOptions options;
  options.streams = {StreamFromFile(STDIN_FILENO, inPath, O_RDONLY),
                     StreamFromFile(STDOUT_FILENO, outPath, O_WRONLY | O_CREAT | O_TRUNC),
                     StreamFromFile(STDERR_FILENO, errPath, O_WRONLY | O_CREAT | O_TRUNC)};
  options.workDir = workDir.string();
  // A fixed environment: the host's locale must not choose the language.
  std::string locale = "LC_ALL=C";
  // envp points into locale, and options points to envp; both must stay alive until SpawnChild
  // returns.
  char* envp[] = {locale.data(), nullptr};
  options.envp = envp;

  std::vector<std::string> argv = {LLF_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = 0;
  const int rc = SpawnChild(LLF_EXE, std::move(argv), options, pid);
  if (rc != 0) return result;
  result.started = true;
  int wstatus = 0;
  // A child ended by a signal leaves status at -1 while started is true, which tells it apart from
  // a failed spawn.
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  result.out = ReadWhole(outPath);
  result.err = ReadWhole(errPath);
  return result;
}

}  // namespace llf::test
