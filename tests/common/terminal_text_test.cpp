#include <gtest/gtest.h>

#include "common/terminal_text.h"

namespace llf {
namespace {

TEST(TerminalSafe, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain /path\\with\\backslashes \"q\"", "plain /path\\with\\backslashes \"q\""},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // C1 CSI
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x92\xbe"},
      {"\xc2\xa0", "\xc2\xa0"},  // first character past the C1 range
      {"bad \xff\xc3 \xe0\x80\x80 \xed\xa0\x80", "bad \\xff\\xc3 \\xe0\\x80\\x80 \\xed\\xa0\\x80"},
      {"cut \xe6\x97", "cut \\xe6\\x97"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace llf
