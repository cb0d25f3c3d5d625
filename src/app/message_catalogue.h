#pragma once
// The numbered user messages in English, Japanese and Simplified Chinese.
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/env_lookup.h"
#include "common/language_ids.h"

namespace llf {

enum class Language { English, Japanese, SimplifiedChinese };

// Message ids in use.
inline constexpr int kMsgNotFound = 1;
inline constexpr int kMsgFormatFailed = 3;
inline constexpr int kMsgFormatOk = 4;
inline constexpr int kMsgUnsupportedIc = 7;
inline constexpr int kMsgUnsupportedSystem = 9;
inline constexpr int kMsgCaptionError = 10;
inline constexpr int kMsgCaptionInformation = 11;
inline constexpr int kMsgConfirm = 15;
inline constexpr int kMsgUnsupportedMode = 16;
inline constexpr int kMsgReplug = 17;
inline constexpr int kMsgInfoBlockCorrupted = 19;
inline constexpr int kMsgDeviceNotSupported = 22;
// Shown when a request to stop comes while the drive is rebuilt; "%d": minutes at most left.
inline constexpr int kMsgRebuildingDrive = 40;
// Texts of our own, with placeholders %1... (FillIn): the confirmation's line naming the
// drive on pass-through, ASPI and the private driver, and a capacity.
inline constexpr int kMsgDriveLineLetters = 201;
inline constexpr int kMsgDriveLineAspi = 202;
inline constexpr int kMsgDriveLineDriver = 203;
inline constexpr int kMsgSectors = 204;
// A layout whose second volume the ASPI form builds only away from adapter 0, on a drive
// whose second volume is there (%1: the layout code).
inline constexpr int kMsgSecondVolumeOnAdapterZero = 205;
// A second run wanting a drive another run is formatting; "%s": "process 1234".
inline constexpr int kMsgDriveClaimedByOther = 41;
// The drive's claim could not be made at all; "%s": why.
inline constexpr int kMsgDriveClaimFailed = 42;
// The terminal confirmation's question and answers to an unclear reply.
inline constexpr int kMsgAnswerQuestion = 206;
inline constexpr int kMsgAnswerAgain = 207;
inline constexpr int kMsgNoClearAnswer = 208;
// --list: the column names separated by "|", the supported column's two values, the heading
// of the disks passed over, and what it says when nothing (or not the named drive) is found.
inline constexpr int kMsgListHeader = 209;
inline constexpr int kMsgYes = 210;
inline constexpr int kMsgNo = 211;
inline constexpr int kMsgPassedOver = 212;
inline constexpr int kMsgNoDriveNamed = 213;
inline constexpr int kMsgNoDriveAtAll = 214;
// --yes with several supported drives and no --drive; the table follows.
inline constexpr int kMsgYesNeedsDrive = 215;
// The phases of a format as the terminal's progress line names them (the phase table in
// format_phases.cpp), and what it adds where the time a phase takes at most is known
// ("%1": minutes and seconds).
inline constexpr int kMsgPhaseReadRecords = 216;
inline constexpr int kMsgPhaseCapacity = 217;
inline constexpr int kMsgPhasePreformat = 218;
inline constexpr int kMsgPhaseBadBlocks = 219;
inline constexpr int kMsgPhaseRestoreRecords = 220;
inline constexpr int kMsgPhaseReplug = 221;
inline constexpr int kMsgPhaseVolumes = 222;
inline constexpr int kMsgPhaseRestart = 223;
inline constexpr int kMsgPhaseFinalWait = 224;
inline constexpr int kMsgTimeLeft = 225;
// The line the result message ends with, naming the format's log (%1: its path), and the
// one warning when the log cannot be written (%1: the path, %2: why).
inline constexpr int kMsgLogAt = 226;
inline constexpr int kMsgLogNotWritten = 227;
// Our own: shown after the success message when the drive reports 2 TiB or more.
inline constexpr int kMsgBeyond2TiBUnused = 50;

// Picks the version for a locale name such as "ja_JP.UTF-8": Japanese for ja*, Simplified
// Chinese for zh_CN* and zh_SG*, English for everything else.
Language LanguageForLocale(std::string_view locale);
// The user's language from LC_ALL, LC_MESSAGES and LANG, the first one set winning.
Language LanguageFromEnvironment(const EnvLookup& env);
// "en", "ja", "zh"; false for anything else.
bool ParseLanguage(std::string_view name, Language& out);

// The message in the given language, at most 1,023 bytes; a message the version lacks is
// an empty text.
std::string LoadMessage(Language language, int id);
// The framework's own loader: the same texts without the length limit.
std::string LoadFrameworkText(Language language, int id);
// The text with %1 ... %9 replaced by the values in order; a placeholder without a value
// stays as it is, and nothing in a value is read as a placeholder.
std::string FillIn(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace llf
