// The format's log file on Linux: where it goes by default, made new for the user alone in
// folders made for the user alone, and never through a link planted where it goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/native_system.h"
#include "support/temp_dir.h"

namespace llf::test {
namespace {

namespace fs = std::filesystem;

EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(LogFile, DefaultFolderIsTheUsersStateFolder) {
  EXPECT_EQ(NativeLogFolder(Env({{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}})), "/s/llformat");
  EXPECT_EQ(NativeLogFolder(Env({{"HOME", "/h"}})), "/h/.local/state/llformat");
  // A relative XDG_STATE_HOME is not one (the XDG rule): the home's default instead.
  EXPECT_EQ(NativeLogFolder(Env({{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}})),
            "/h/.local/state/llformat");
  EXPECT_EQ(NativeLogFolder(Env({})), "");
}

TEST(LogFile, MadeNewForTheUserAloneInFoldersOfTheirOwn) {
  const TempDir dir;
  const fs::path folder = dir.path() / "state" / "llformat";
  const mode_t mask = ::umask(022);
  LogFileOutcome made = CreateLogFileIn(folder, "AB01-20261215T231502Z.log");
  ::umask(mask);
  ASSERT_TRUE(made.file) << made.error;
  EXPECT_EQ(made.path, (folder / "AB01-20261215T231502Z.log").string());
  EXPECT_TRUE(made.file->Write("one line\n"));
  made.file.reset();
  EXPECT_EQ(Read(made.path), "one line\n");
  EXPECT_EQ(ModeOf(made.path), 0600u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(dir.path() / "state"), 0700u);

  // The same name again is a new file beside it, never the old one opened again.
  LogFileOutcome again = CreateLogFileIn(folder, "AB01-20261215T231502Z.log");
  ASSERT_TRUE(again.file) << again.error;
  EXPECT_EQ(again.path, (folder / "AB01-20261215T231502Z-2.log").string());
  EXPECT_EQ(Read(made.path), "one line\n");
}

TEST(LogFile, ALinkPlantedWhereTheLogGoesIsNeverFollowed) {
  const TempDir dir;
  const fs::path target = dir.path() / "precious";
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, dir.path() / "AB01-20261215T231502Z.log");
  LogFileOutcome made = CreateLogFileIn(dir.path(), "AB01-20261215T231502Z.log");
  ASSERT_TRUE(made.file) << made.error;
  EXPECT_EQ(made.path, (dir.path() / "AB01-20261215T231502Z-2.log").string());
  made.file->Write("log\n");
  EXPECT_EQ(Read(target), "keep me");

  // The file the user names: a link there is refused, so is anything but a regular file; a
  // regular file is emptied and written.
  const LogFileOutcome link = OpenNamedLogFile(dir.path() / "AB01-20261215T231502Z.log");
  EXPECT_FALSE(link.file);
  EXPECT_EQ(link.error, "a link is never followed");
  EXPECT_EQ(Read(target), "keep me");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const LogFileOutcome fifo = OpenNamedLogFile(dir.path() / "fifo");  // never waits for a reader
  EXPECT_FALSE(fifo.file);
  EXPECT_FALSE(fifo.error.empty());
  const LogFileOutcome folder = OpenNamedLogFile(dir.path());
  EXPECT_FALSE(folder.file);
  LogFileOutcome plain = OpenNamedLogFile(target);
  ASSERT_TRUE(plain.file) << plain.error;
  plain.file->Write("new\n");
  plain.file.reset();
  EXPECT_EQ(Read(target), "new\n");
}

}  // namespace
}  // namespace llf::test
