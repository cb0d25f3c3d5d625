/*
 * Keeps the program's texts in three languages and finds them by id. The language comes from a
 * locale, the environment or a short name; Lookup then scans the table for the id and picks that
 * language's column. LoadFrameworkText returns the whole text, LoadMessage the same text cut to a
 * length limit, and FillIn puts values into the numbered placeholders. The table is constant and
 * the functions keep no state, so they need no order of calls beyond loading a text before filling
 * it.
 */
#include "app/message_catalogue.h"

#include <iterator>
#include <optional>

namespace llf {
namespace {

// One message in its three languages. The pointers refer to string literals, which live as long as
// the program, so Lookup can return them without copying.
struct Entry {
  int id;
  const char* english;
  const char* japanese;
  const char* chinese;  // nullptr: the Simplified Chinese version has no such message
};

// The order of rows does not matter, as Lookup compares ids. Keep the placeholders of a row the
// same in each language: FillIn handles %1 to %9, but not the %s and %d of some rows. A text with
// '|' holds several parts in one string, and its translations need the same number of parts in the
// same order.
constexpr Entry kCatalogue[] = {
    {1, " not found!",
     " デバイスが見つかりません。操作方法を参照しもう一度Formatterを実行してください", " 找不到!"},
    {3, "Format FAILED!!!", "フォーマットできませんでした。", "格式化失败!!!"},
    {4, "Formatting has completed successfully.",
     "フォーマットが正常に完了しました。USBフラッシュを挿し直してから使用してください。",
     "格式化成功.\n重新拔插U盘."},
    {7, "Preformat not supports this IC!",
     "フォーマットユーティリティの対応製品を確認してください。", "不支持这个主控!"},
    {9, "This program can only be run under Win98/ME/NT/2000/XP",
     "このフォーマットユーティリティはWindows98/ME/NT/2000/XPで使用してください。",
     "此程序只支持 Win98/ME/NT/2000/XP/Vista"},
    {10, "Error", "エラーが発生しました。", "错误"},
    {11, "Information", "Information", "讯息"},
    {15, "This will destroy all data in the USB flash drive, do you want to continue?",
     "このUSBフラッシュ内のデータはすべて消去されてしまいます。よろしいですか？",
     "将破坏U盘, 继续?"},
    {16, "This program doesn't support this mode.",
     "フォーマットユーティリティの対応製品を確認してください。", "程序不支持此模式."},
    {17,
     "Please unplug the USB flash drive and plug again, and click 'OK' to continue when USB flash drive is ready.",
     "USBフラッシュを挿し直してOKボタンをクリックしてください。", "拔插U盘并确定系统找到再继续."},
    {19, "Device info block is corrupted, please return via RMA.", "フォーマットできませんでした。",
     "U盘已损坏, 返回厂商处理."},
    {22, "Device not support.", "フォーマットできませんでした。", nullptr},
    {40,
     "The drive is being rebuilt: stopping now would leave it unusable. The format finishes first, then the program stops (at most %d min left).",
     "ドライブを再構築中です。今停止するとドライブが使用できなくなります。フォーマットを完了してから終了します（残り最大 %d 分）。",
     "正在重建U盘: 现在停止将使U盘无法使用. 格式化完成后程序再停止 (最多还剩 %d 分钟)."},
    {41,
     "This USB flash drive is being formatted by another run of the program (%s). Nothing was changed; try again when it has finished.",
     "このUSBフラッシュは別のフォーマット処理 (%s) で使用中です。何も変更していません。終了してからもう一度実行してください。",
     "此U盘正由另一个格式化程序 (%s) 使用. 未做任何更改, 请在其结束后再试."},
    {42, "This USB flash drive cannot be reserved for the format (%s). Nothing was changed.",
     "このUSBフラッシュをフォーマット用に確保できません (%s)。何も変更していません。",
     "无法为格式化保留此U盘 (%s). 未做任何更改."},
    // Texts with placeholders %1... filled in by FillIn, so a translation may put them in its
    // own order.
    {kMsgDriveLineLetters, "Drive %1, serial %2, controller %3, %4",
     "ドライブ %1、シリアル番号 %2、コントローラー %3、%4", "驱动器 %1, 序列号 %2, 主控 %3, %4"},
    {kMsgDriveLineAspi, "Drive at adapter/target %1, serial %2, controller %3, %4",
     "アダプター/ターゲット %1 のドライブ、シリアル番号 %2、コントローラー %3、%4",
     "适配器/目标 %1 上的驱动器, 序列号 %2, 主控 %3, %4"},
    {kMsgDriveLineDriver, "Drive at unit/logical unit %1, controller %2, %3",
     "ユニット/論理ユニット %1 のドライブ、コントローラー %2、%3",
     "单元/逻辑单元 %1 上的驱动器, 主控 %2, %3"},
    {kMsgSectors, "%1 sectors (%2 MiB)", "%1 セクター (%2 MiB)", "%1 扇区 (%2 MiB)"},
    {kMsgAnswerQuestion, "[F]ormat / [C]ancel?", "[F]フォーマット / [C]キャンセル？",
     "[F]格式化 / [C]取消?"},
    {kMsgAnswerAgain, "Please answer F or C.", "F か C で答えてください。", "请输入 F 或 C."},
    {kMsgNoClearAnswer, "No clear answer: cancelled.",
     "はっきりした答えがないため、キャンセルしました。", "未得到明确回答, 已取消."},
    {kMsgListHeader, "#|letters|serial|controller|supported|layout|firmware|capacity",
     "#|ドライブ|シリアル番号|コントローラー|対応|レイアウト|ファームウェア|容量",
     "#|盘符|序列号|主控|支持|布局|固件|容量"},
    {kMsgYes, "yes", "はい", "是"},
    {kMsgNo, "no", "いいえ", "否"},
    {kMsgPassedOver, "Passed over:", "対象外:", "已跳过:"},
    {kMsgNoDriveNamed, "No drive %1 found.", "ドライブ %1 が見つかりません。", "找不到驱动器 %1."},
    {kMsgNoDriveAtAll, "No drive found.", "ドライブが見つかりません。", "找不到驱动器."},
    {kMsgYesNeedsDrive, "more than one supported drive; --yes needs --drive X to say which:",
     "対応ドライブが複数あります。--yes には対象を指定する --drive X が必要です:",
     "有多个支持的驱动器; --yes 需要用 --drive X 指定其中一个:"},
    {kMsgSecondVolumeOnAdapterZero,
     "this drive's second volume is on ASPI adapter 0, where layout %1 can never build it; "
     "nothing was changed",
     "このドライブの第2ボリュームは ASPI アダプター 0 にあり、レイアウト %1 ではこのボリュームを"
     "作成できません。何も変更していません",
     "此U盘的第二个卷位于 ASPI 适配器 0, 布局 %1 无法建立该卷; 未作任何更改"},
    {kMsgPhaseReadRecords, "reading the records", "記録を読み込み中", "正在读取记录"},
    {kMsgPhaseCapacity, "reading the capacity", "容量を読み込み中", "正在读取容量"},
    {kMsgPhasePreformat, "rebuilding the flash", "フラッシュを再構築中", "正在重建闪存"},
    {kMsgPhaseBadBlocks, "marking bad blocks", "不良ブロックを登録中", "正在标记坏块"},
    {kMsgPhaseRestoreRecords, "restoring the records", "記録を復元中", "正在恢复记录"},
    {kMsgPhaseReplug, "waiting for the drive to be plugged in again", "ドライブの再接続を待機中",
     "正在等待重新插入U盘"},
    {kMsgPhaseVolumes, "writing the volumes", "ボリュームを作成中", "正在写入卷"},
    {kMsgPhaseRestart, "restarting the drive", "ドライブを再起動中", "正在重启U盘"},
    {kMsgPhaseFinalWait, "waiting for the controller to finish", "コントローラーの処理完了を待機中",
     "正在等待主控完成"},
    {kMsgPhaseVerification, "verifying what was written", "書き込んだ内容を検証中",
     "正在校验写入的数据"},
    {kMsgTimeLeft, "(at most %1 left)", "(残り最大 %1)", "(最多还剩 %1)"},
    {kMsgLogAt, "Log: %1", "ログ: %1", "日志: %1"},
    {kMsgLogNotWritten, "the log %1 cannot be written: %2", "ログ %1 を書き込めません: %2",
     "无法写入日志 %1: %2"},
    {kMsgVerifyOverwritten,
     "Verification failed: %1 of %2 points were overwritten by others: the drive holds about "
     "%3, not %4 as it reports.",
     "検証に失敗しました: %2 か所のうち %1 か所がほかの書き込みで上書きされました。このドライブの"
     "実際の容量は約 %3 で、報告している %4 ではありません。",
     "校验失败: %2 个点中有 %1 个被其他点覆盖: 此U盘实际约为 %3, 而不是它报告的 %4."},
    {kMsgVerifyStructureUnreadable,
     "Verification failed: %1 (sector %2 of the %3) could not be read back.",
     "検証に失敗しました: %1 (%3 のセクター %2) を読み戻せませんでした。",
     "校验失败: 无法读回%1 (%3的扇区 %2)."},
    {kMsgVerifyStructureChanged,
     "Verification failed: %1 (sector %2 of the %3) did not read back as written.",
     "検証に失敗しました: %1 (%3 のセクター %2) が書き込んだとおりに読み戻せませんでした。",
     "校验失败: %1 (%3的扇区 %2) 读回的内容与写入的不同."},
    {kMsgVerifyPointsChanged,
     "Verification failed: %1 of %2 points did not read back as written (the first at sector "
     "%3): the drive does not keep what is written to it.",
     "検証に失敗しました: %2 か所のうち %1 か所が書き込んだとおりに読み戻せませんでした (最初は"
     "セクター %3)。このドライブは書き込まれたデータを保持しません。",
     "校验失败: %2 个点中有 %1 个读回的内容与写入的不同 (第一个在扇区 %3): 此U盘不能保存写入的数据."},
    {kMsgVerifyPointsUnreadable,
     "Verification failed: %1 of %2 points could not be read or written back (the first at "
     "sector %3).",
     "検証に失敗しました: %2 か所のうち %1 か所を読み戻しまたは書き戻しできませんでした (最初は"
     "セクター %3)。",
     "校验失败: %2 个点中有 %1 个无法读回或写回 (第一个在扇区 %3)."},
    {kMsgVerifyDriveNotFound,
     "Verification failed: the drive was not found again to read back what was written.",
     "検証に失敗しました: 書き込んだ内容を読み戻すためのドライブが再び見つかりませんでした。",
     "校验失败: 无法再次找到此U盘以读回写入的内容."},
    {kMsgStructureNames,
     "the partition table|the boot record|the FAT|the root directory|the floppy image's boot "
     "sector",
     "パーティションテーブル|ブートレコード|FAT|ルートディレクトリ|フロッピーイメージのブートセクター",
     "分区表|引导记录|FAT|根目录|软盘映像的引导扇区"},
    {kMsgVolumeNames, "primary volume|second volume", "第1ボリューム|第2ボリューム", "主卷|第二卷"},
    {kMsgReportDrive, "Drive %1  serial %2  controller %3  firmware %4",
     "ドライブ %1  シリアル番号 %2  コントローラー %3  ファームウェア %4",
     "驱动器 %1  序列号 %2  主控 %3  固件 %4"},
    {kMsgReportFlash, "Flash     %1 sectors (%2 MiB), %3", "フラッシュ  %1 セクター (%2 MiB)、%3",
     "闪存      %1 扇区 (%2 MiB), %3"},
    {kMsgReportVolumes, "Volumes   %1", "ボリューム  %1", "卷        %1"},
    {kMsgReportVerified, "Verified  %1; %2 of %3 points", "検証      %1; %3 か所中 %2 か所",
     "校验      %1; %3 个点中 %2 个"},
    {kMsgReportTime, "Time      %1 min %2 s", "時間      %1 分 %2 秒", "时间      %1 分 %2 秒"},
    {kMsgReportPreformat, "Preformat  not confirmed by the drive (its answer: %1)",
     "プリフォーマット  ドライブによる確認なし (応答: %1)", "预格式化  未得到U盘确认 (其应答: %1)"},
    {kMsgReportUnknown, "not known", "不明", "未知"},
    {kMsgReportNotVerified, "Verified  not verified", "検証      検証なし", "校验      未校验"},
    {kMsgReportReadBackNames, "partition table|boot records|FATs|root|floppy boot sector",
     "パーティションテーブル|ブートレコード|FAT|ルート|フロッピーのブートセクター",
     "分区表|引导记录|FAT|根目录|软盘引导扇区"},
    {kMsgReportVolumeKinds, "primary|second|secure", "第1|第2|セキュア", "主|第二|加密"},
    {kMsgReportVolumeItem, "%1 %2 %3 sectors at %4", "%1 %2 %3 セクター (開始 %4)",
     "%1 %2 %3 扇区 (起始 %4)"},
    {kMsgReportNoVolumes, "none written", "書き込みなし", "未写入"},
    {kMsgReportBadBlocksUnknown, "bad blocks not known", "不良ブロック数は不明", "坏块数未知"},
    {kMsgReportBadBlocksMarked, "%1 bad blocks found, %2 newly marked, %3 set aside as spares",
     "不良ブロック %1 個検出、%2 個を新たにマーク、%3 個を予備に確保",
     "发现坏块 %1 个, 新标记 %2 个, 预留备用块 %3 个"},
    {kMsgReportDriveNotFoundAgain, "Verified  not possible: the drive was not found again",
     "検証      不可: ドライブが再び見つかりませんでした", "校验      无法进行: 找不到此U盘"},
    {kMsgReportSecureNotRead, "(behind its password, not read back)",
     "(パスワードで保護、読み戻しなし)", "(受密码保护, 未读回)"},
    {kMsgReportFlashUnknown, "Flash     capacity not known, %1", "フラッシュ  容量は不明、%1",
     "闪存      容量未知, %1"},
    {kMsgReportAreaBlock, "Area block  not confirmed by the drive (its answer: %1)",
     "エリアブロック  ドライブによる確認なし (応答: %1)", "区域块    未得到U盘确认 (其应答: %1)"},
    {kMsgReportVerifiedNotAsWritten, "Verified  %1; %2 of %3 points; not as written: %4",
     "検証      %1; %3 か所中 %2 か所; 書き込みと不一致: %4",
     "校验      %1; %3 个点中 %2 个; 与写入不符: %4"},
    {kMsgReportNoneAsWritten, "none", "なし", "无"},
    {50,
     "The drive reports 2 TiB or more: the volume covers its first 2 TiB; any space beyond is not used.",
     "このドライブの容量は2TiB以上です。ボリュームは先頭の2TiBのみで、それを超える領域は使用されません。",
     "此U盘报告容量为2 TiB或以上: 卷只占用前2 TiB, 其余空间不使用."},
};

// A second text under an id already taken could never be shown: Lookup finds the first.
constexpr bool IdsDistinct() {
  for (size_t i = 0; i < std::size(kCatalogue); ++i) {
    // Starting at i + 1 compares each pair once and never an entry with itself.
    for (size_t j = i + 1; j < std::size(kCatalogue); ++j) {
      if (kCatalogue[i].id == kCatalogue[j].id) return false;
    }
  }
  return true;
}
// Evaluated while compiling, so a named id that takes the value of a plain number such as 50 stops
// the build.
static_assert(IdsDistinct(), "two catalogue entries share an id");

// Counted in bytes, not characters: at three UTF-8 bytes per Japanese character, about 341
// characters fit.
constexpr size_t kLoadLimit = 1023;

// Returns nullptr for an unknown id and also for a known one without a text in this language.
// There is no fallback to English, so callers must handle the null.
const char* Lookup(Language language, int id) {
  for (const Entry& e : kCatalogue) {
    if (e.id != id) continue;
    // The switch has no default: a language added to the enum without a case here would run on
    // through the loop and end in nullptr.
    switch (language) {
      case Language::Japanese:
        return e.japanese;
      case Language::SimplifiedChinese:
        return e.chinese;
      case Language::English:
        return e.english;
    }
  }
  return nullptr;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr shortens the count to what is there, so a text shorter than the prefix is no error: "j"
  // against "ja" just compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Only the start is compared, with case, so "ja_JP.UTF-8" gives Japanese. Chinese needs its
// region, with an underscore: "zh_CN.UTF-8" matches, while "zh", "zh-CN" and "zh_TW" all end in
// English.
Language LanguageForLocale(std::string_view locale) {
  if (StartsWith(locale, "ja")) return Language::Japanese;
  if (StartsWith(locale, "zh_CN") || StartsWith(locale, "zh_SG")) {
    return Language::SimplifiedChinese;
  }
  return Language::English;
}

Language LanguageFromEnvironment(const EnvLookup& env) {
  // The order is the POSIX precedence, and the first variable with a value decides even if its
  // locale has no translation: LC_ALL=C with LANG=ja_JP gives English. An empty variable counts as
  // unset, and the search goes on.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (value && !value->empty()) return LanguageForLocale(*value);
  }
  return Language::English;
}

// Takes exactly the three short names, so "ja_JP" or "EN" is refused. On false, `out` keeps the
// value the caller gave it.
bool ParseLanguage(std::string_view name, Language& out) {
  if (name == "en") {
    out = Language::English;
  } else if (name == "ja") {
    out = Language::Japanese;
  } else if (name == "zh") {
    out = Language::SimplifiedChinese;
  } else {
    return false;
  }
  return true;
}

std::string LoadFrameworkText(Language language, int id) {
  const char* text = Lookup(language, id);
  // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
  // Message 22 in Simplified Chinese is such a case.
  return text == nullptr ? std::string() : std::string(text);
}

// Works in one pass over the text and never rescans what it inserted, so a value that itself
// contains "%1", such as a file path, comes out unchanged. The values are only viewed, and the
// result is a copy of its own.
std::string FillIn(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' at the very end has no next character; the zero stands in for it and fails the digit
    // test, so "100%" stays as it is.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    // For a character below '1' this wraps to a huge number, which does no harm because the next
    // line also checks the range of `next`.
    const auto n = static_cast<size_t>(next - '1');
    // One digit is read, so "%10" means value 1 followed by "0". A placeholder without a value
    // stays in the text: with two values, "%3" is copied as written. "%%" is not an escape, and
    // both signs are kept.
    if (text[i] == '%' && next >= '1' && next <= '9' && n < values.size()) {
      out += *(values.begin() + n);
      // Steps onto the digit, and the loop's own ++i then passes it.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Gives the same text as LoadFrameworkText up to kLoadLimit bytes; a missing one is empty here
// too. Cut the text before adding to it, as the dialog does, and the added lines are not lost to
// the limit.
std::string LoadMessage(Language language, int id) {
  std::string text = LoadFrameworkText(language, id);
  if (text.size() > kLoadLimit) {
    // Cut on a character boundary so a long text never ends in half a UTF-8 sequence.
    size_t cut = kLoadLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // text[cut] is the first byte dropped. If byte 1023 continues a character that began at 1022,
    // the loop steps back to 1022 and the whole character goes, leaving 1022 bytes.
    text.resize(cut);
  }
  return text;
}

}  // namespace llf
