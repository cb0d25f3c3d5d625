// Version stamp, the version switch rule, the message catalogue and the command line.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/format_app.h"
#include "app/format_dialog.h"
#include "app/message_catalogue.h"
#include "app/version_stamp.h"

namespace llf {
namespace {

// The inputs have the shape of the compiler's __DATE__ and __TIME__. The month name becomes two
// digits and the seconds are dropped, so "May 18 2010" with "18:12:06" ends in 2010.0518.1812. The
// two day characters are copied as they stand.
TEST(VersionStamp, FormsYearMonthDayHourMinute) {
  struct Case {
    const char* date;
    const char* time;
    const char* expected;
  };
  const Case cases[] = {
      {"May 18 2010", "18:12:06", "2.09.00.01\n2010.0518.1812"},
      {"Oct 31 2026", "07:05:59", "2.09.00.01\n2026.1031.0705"},
      {"Jan  2 2027", "00:00:00", "2.09.00.01\n2027.01 2.0000"},  // a blank for days below 10
      {"May  9 2010", "18:12:06", "2.09.00.01\n2010.05 9.1812"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildVersionText(kReleaseText, c.date, c.time), c.expected) << c.date;
  }
}

// The argument is held against "-v" for two characters at most, and a shorter one only for the
// length it has. So "-" and even the empty string match, while "-x" and "v" differ within that
// length.
TEST(VersionSwitch, OneArgumentMatchingTheFirstTwoCharacters) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(IsVersionSwitch(Args{"-v"}));
  EXPECT_TRUE(IsVersionSwitch(Args{"-vx"}));
  EXPECT_TRUE(IsVersionSwitch(Args{"-"}));
  EXPECT_TRUE(IsVersionSwitch(Args{""}));
  EXPECT_FALSE(IsVersionSwitch(Args{"-x"}));
  EXPECT_FALSE(IsVersionSwitch(Args{"v"}));
  // The number of arguments counts as well: a second one cancels the switch, and an empty list is
  // not the same as one empty argument.
  EXPECT_FALSE(IsVersionSwitch(Args{"-v", "more"}));
  EXPECT_FALSE(IsVersionSwitch(Args{}));
}

TEST(FormatDialogPaint, MinimisedIconIsCentredRoundingUp) {
  // An even gap is split exactly: (36 - 32 + 1) / 2 is 5 / 2, which integer division cuts to 2.
  const IconOrigin even = CentredIconOrigin(36, 36, 32, 32);
  EXPECT_EQ(even.x, 2);
  EXPECT_EQ(even.y, 2);
  // Width and height differ here, so mixing up the two axes would show.
  const IconOrigin odd = CentredIconOrigin(37, 40, 32, 32);
  EXPECT_EQ(odd.x, 3);  // (37 - 32 + 1) / 2
  EXPECT_EQ(odd.y, 4);  // (40 - 32 + 1) / 2
}

TEST(MessageCatalogue, TextsFallBackAndGaps) {
  // The leading blank is part of the text.
  EXPECT_EQ(LoadMessage(Language::English, kMsgNotFound), " not found!");
  EXPECT_EQ(LoadMessage(Language::English, kMsgConfirm),
            "This will destroy all data in the USB flash drive, do you want to continue?");
  // The Japanese version keeps the English caption of the information messages.
  EXPECT_EQ(LoadMessage(Language::Japanese, kMsgCaptionInformation), "Information");
  EXPECT_EQ(LoadMessage(Language::Japanese, kMsgFormatOk),
            "フォーマットが正常に完了しました。USBフラッシュを挿し直してから使用してください。");
  EXPECT_EQ(LoadMessage(Language::SimplifiedChinese, kMsgFormatOk), "格式化成功.\n重新拔插U盘.");
  // Simplified Chinese has no message 22: an empty text, never a failure.
  EXPECT_EQ(LoadMessage(Language::SimplifiedChinese, kMsgDeviceNotSupported), "");
  EXPECT_EQ(LoadMessage(Language::SimplifiedChinese, kMsgCaptionError), "错误");
  EXPECT_EQ(LoadMessage(Language::English, 2), "");  // unused id
}

// Chinese depends on the region: CN and SG give the simplified version, TW falls back to English
// like an unknown or empty locale. A codeset suffix such as .UTF-8 may be there or not.
TEST(MessageCatalogue, LocaleSelectsVersion) {
  EXPECT_EQ(LanguageForLocale("ja_JP.UTF-8"), Language::Japanese);
  EXPECT_EQ(LanguageForLocale("zh_CN.UTF-8"), Language::SimplifiedChinese);
  EXPECT_EQ(LanguageForLocale("zh_SG"), Language::SimplifiedChinese);
  EXPECT_EQ(LanguageForLocale("zh_TW.UTF-8"), Language::English);
  EXPECT_EQ(LanguageForLocale("de_DE"), Language::English);
  EXPECT_EQ(LanguageForLocale(""), Language::English);
}

TEST(CommandLine, PlatformOptionsComeOutTheRestStays) {
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(
      ParseCommandLine({"--emulate", "w.json", "-vx", "--lang=ja", "--drive=F", "--trace", "x"}, cl,
                       error));
  EXPECT_EQ(cl.emulate, "w.json");
  EXPECT_EQ(cl.language, Language::Japanese);
  EXPECT_EQ(cl.drive, "F");
  EXPECT_TRUE(cl.trace);
  EXPECT_EQ(cl.rest, (std::vector<std::string>{"-vx", "x"}));

  struct Bad {
    std::vector<std::string> args;
    const char* fragment;
  };
  const Bad bad[] = {{{"--lang", "fr"}, "unknown language"},
                     {{"--emulate"}, "needs a value"},
                     {{"--frobnicate"}, "unknown option"},
                     {{"--yes", "x"}, "--yes takes no arguments"}};
  for (const Bad& b : bad) {
    CommandLine out;
    std::string message;
    EXPECT_FALSE(ParseCommandLine(b.args, out, message));
    EXPECT_NE(message.find(b.fragment), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace llf
