// The start-up messages and the dialog in the three languages, chosen by --lang or by the
// locale of the environment.
#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "support/world_runner.h"

namespace llf::test {
namespace {

const char kNoDrive[] = R"({"os": "xp", "letters": {"C": {"type": "fixed"}}})";
const char kNt4[] = R"({"os": "nt4", "drives": [{"letter": "E"}]})";
const char kIc2155[] = R"({"drives": [{"letter": "E", "controller": "0x2155"}]})";
const char kGoodDrive[] = R"({"drives": [{"letter": "E"}]})";

// Catalogue texts as the user must see them.
const std::string kJaError = "エラーが発生しました。";
const std::string kJaNotFound =
    " デバイスが見つかりません。操作方法を参照しもう一度Formatterを実行してください";
const std::string kZhError = "错误";
const std::string kZhNotFound = " 找不到!";
const std::string kEnNoDrive = "Error: USB Flash Drive not found!\n";
const std::string kJaNoDrive = kJaError + ": USB Flash Drive" + kJaNotFound + "\n";
const std::string kZhNoDrive = kZhError + ": USB Flash Drive" + kZhNotFound + "\n";

// The line naming the drive, in each language.
const std::string kJaDriveLine =
    "ドライブ E、シリアル番号 EMU000000001、コントローラー 0x2153、1000000 セクター (488.3 MiB)";
const std::string kZhDriveLine =
    "驱动器 E, 序列号 EMU000000001, 主控 0x2153, 1000000 扇区 (488.3 MiB)";

const std::string kJaQuestion = "[F]フォーマット / [C]キャンセル？ ";
const std::string kZhQuestion = "[F]格式化 / [C]取消? ";

std::string DialogAtEndOfInput(const std::string& text, const std::string& driveLine,
                               const std::string& question) {
  // The title belongs to the dialog template and stays as it is.
  return "Low Level Format\n" + text + "\n" + driveLine + "\n" + question + "\n";
}

struct LanguageCase {
  const char* name;
  const char* world;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string out;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class Languages : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Languages, ShowTheMessagesOfTheChosenVersion) {
  const LanguageCase& c = GetParam();
  const WorldRun run = WorldRunner(c.world).Run({.args = c.args, .env = c.env});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    E2e, Languages,
    ::testing::Values(
        // The "USB Flash Drive" prefix is the same in every language.
        LanguageCase{"ja_option_no_drive", kNoDrive, {"--lang", "ja"}, {}, kJaNoDrive},
        LanguageCase{"zh_option_no_drive", kNoDrive, {"--lang=zh"}, {}, kZhNoDrive},
        LanguageCase{"ja_lang_no_drive", kNoDrive, {}, {{"LANG", "ja_JP.UTF-8"}}, kJaNoDrive},
        LanguageCase{"zh_cn_lc_all_no_drive",
                     kNoDrive,
                     {},
                     {{"LC_ALL", "zh_CN.UTF-8"}},
                     kZhNoDrive},
        LanguageCase{"zh_sg_lang_no_drive", kNoDrive, {}, {{"LANG", "zh_SG"}}, kZhNoDrive},
        // Chinese, Taiwan and every other language get the English texts.
        LanguageCase{"zh_tw_is_english", kNoDrive, {}, {{"LANG", "zh_TW.UTF-8"}}, kEnNoDrive},
        LanguageCase{"de_is_english", kNoDrive, {}, {{"LANG", "de_DE.UTF-8"}}, kEnNoDrive},
        // Order of the variables: LC_ALL, then LC_MESSAGES, then LANG; empty ones do not count.
        LanguageCase{"lc_all_wins",
                     kNoDrive,
                     {},
                     {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}},
                     kEnNoDrive},
        LanguageCase{"lc_messages_before_lang",
                     kNoDrive,
                     {},
                     {{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}},
                     kJaNoDrive},
        LanguageCase{"empty_lc_all_ignored",
                     kNoDrive,
                     {},
                     {{"LC_ALL", ""}, {"LANG", "zh_CN"}},
                     kZhNoDrive},
        // The option wins over the environment.
        LanguageCase{"option_over_environment",
                     kNoDrive,
                     {"--lang", "en"},
                     {{"LANG", "ja_JP.UTF-8"}},
                     kEnNoDrive},
        LanguageCase{"ja_unsupported_system",
                     kNt4,
                     {"--lang", "ja"},
                     {},
                     kJaError + ": このフォーマットユーティリティはWindows98/ME/NT/2000/"
                                "XPで使用してください。\n"},
        LanguageCase{"zh_unsupported_system",
                     kNt4,
                     {},
                     {{"LANG", "zh_CN.GB2312"}},
                     kZhError + ": 此程序只支持 Win98/ME/NT/2000/XP/Vista\n"},
        LanguageCase{"ja_unsupported_ic",
                     kIc2155,
                     {},
                     {{"LANG", "ja_JP.eucJP"}},
                     kJaError + ": フォーマットユーティリティの対応製品を確認してください。\n"},
        LanguageCase{"zh_unsupported_ic",
                     kIc2155,
                     {"--lang", "zh"},
                     {},
                     kZhError + ": 不支持这个主控!\n"},
        LanguageCase{"ja_dialog",
                     kGoodDrive,
                     {"--lang", "ja"},
                     {},
                     DialogAtEndOfInput("このUSBフラッシュ内のデータはすべて消去されてしまいます。"
                                        "よろしいですか？",
                                        kJaDriveLine, kJaQuestion)},
        LanguageCase{"zh_dialog",
                     kGoodDrive,
                     {},
                     {{"LANG", "zh_CN.UTF-8"}},
                     DialogAtEndOfInput("将破坏U盘, 继续?", kZhDriveLine, kZhQuestion)}),
    [](const ::testing::TestParamInfo<LanguageCase>& p) { return std::string(p.param.name); });

// The Format command's not-found message carries start-up's prefix, in every language.
TEST(Languages, FormatWithoutDriveShowsStartUpsNotFound) {
  const WorldRunner world(R"({"drives": [{"letter": "E",
      "fail": [{"command": "INQUIRY", "nth": 3, "unplug": true}]}]})");
  const WorldRun zh = world.Run({.args = {"--lang", "zh"}, .input = "F\n\nC\n"});
  const std::string zhDialog =
      "Low Level Format\n将破坏U盘, 继续?\n" + kZhDriveLine + "\n" + kZhQuestion;
  EXPECT_EQ(zh.out, zhDialog + kZhNoDrive + zhDialog);

  const WorldRun ja = world.Run({.input = "F\n\nC\n", .env = {{"LANG", "ja_JP.UTF-8"}}});
  EXPECT_NE(ja.out.find("\n" + kJaQuestion + kJaNoDrive), std::string::npos) << ja.out;
}

// --list and the answers to an unclear reply speak the user's language too; a column that
// holds East Asian characters keeps the table's columns where the values start.
TEST(Languages, ListAndUnclearAnswersInTheChosenLanguage) {
  const WorldRunner world(kGoodDrive);
  const WorldRun ja = world.Run({.args = {"--list", "--lang", "ja"}});
  EXPECT_EQ(ja.status, 0);
  EXPECT_EQ(ja.out,
            "#   ドライブ シリアル番号   コントローラー 対応      レイアウト ファームウェア 容量\n"
            "0   E       EMU000000001   0x2153     はい      3       CAFE 1.7/9     1000000 "
            "セクター (488.3 MiB)\n");
  const WorldRun none = world.Run({.args = {"--list", "--drive", "Z", "--lang", "zh"}});
  EXPECT_EQ(none.out, "找不到驱动器 Z.\n");
  const WorldRun unclear = world.Run({.args = {"--lang", "ja"}, .input = "x\nx\nx\nx\n"});
  EXPECT_NE(unclear.out.find("F か C で答えてください。\n"), std::string::npos) << unclear.out;
  EXPECT_NE(unclear.out.find("はっきりした答えがないため、キャンセルしました。\n"),
            std::string::npos)
      << unclear.out;
}

}  // namespace
}  // namespace llf::test
