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
inline constexpr int kMsgPhaseVerification = 325;
inline constexpr int kMsgTimeLeft = 225;
// The line the result message ends with, naming the format's log (%1: its path), and the
// one warning when the log cannot be written (%1: the path, %2: why).
inline constexpr int kMsgLogAt = 226;
inline constexpr int kMsgLogNotWritten = 227;
// Verification's failure lines (the second line after "Format FAILED!!!"): points that
// landed on others (%1 of %2, %3 held, %4 reported), a structure that cannot be read or
// reads back changed (%1 its name, %2 its sector, %3 its volume), points that read back
// changed or not at all (%1 of %2, %3 the first one's sector), the drive not found again.
inline constexpr int kMsgVerifyOverwritten = 300;
inline constexpr int kMsgVerifyStructureUnreadable = 301;
inline constexpr int kMsgVerifyStructureChanged = 302;
inline constexpr int kMsgVerifyPointsChanged = 303;
inline constexpr int kMsgVerifyPointsUnreadable = 304;
inline constexpr int kMsgVerifyDriveNotFound = 305;
// Names separated by "|": the structures (partition table, boot record, FAT, root, floppy
// boot sector) as a failure line names one, and the two volumes.
inline constexpr int kMsgStructureNames = 306;
inline constexpr int kMsgVolumeNames = 307;
// The drive's report, one message per line: drive (%1 name, %2 serial, %3 controller,
// %4 firmware), flash (%1 sectors, %2 MiB, %3 what is known of bad blocks), volumes (%1 the
// list), verified (%1 what was read back, %2 good points, %3 points), time (%1 min, %2 s),
// and the preformat line for a phase the drive did not confirm (%1 its result).
inline constexpr int kMsgReportDrive = 308;
inline constexpr int kMsgReportFlash = 309;
inline constexpr int kMsgReportVolumes = 310;
inline constexpr int kMsgReportVerified = 311;
inline constexpr int kMsgReportTime = 312;
inline constexpr int kMsgReportPreformat = 313;
// Report values: "not known", the verified line when verification did not run, the names of what was read back ("|"), the
// volume kinds ("|": primary, second, secure), a volume item (%1 kind, %2 what, %3 sectors,
// %4 first sector), "none written", what the bad-block walk met (%1 found bad, %2 newly
// marked, %3 set aside as spares), the verified line when the drive
// was not found again, the secure volume's note, and
// the flash line's capacity when the records gave none.
inline constexpr int kMsgReportUnknown = 314;
inline constexpr int kMsgReportNotVerified = 315;
inline constexpr int kMsgReportReadBackNames = 316;
inline constexpr int kMsgReportVolumeKinds = 317;
inline constexpr int kMsgReportVolumeItem = 318;
inline constexpr int kMsgReportNoVolumes = 319;
inline constexpr int kMsgReportBadBlocksUnknown = 320;
inline constexpr int kMsgReportBadBlocksMarked = 321;
inline constexpr int kMsgReportDriveNotFoundAgain = 322;
inline constexpr int kMsgReportSecureNotRead = 323;
inline constexpr int kMsgReportFlashUnknown = 324;
// The report's line for a secure volume's area block the drive did not confirm (%1 its
// result).
inline constexpr int kMsgReportAreaBlock = 326;
// The verified line when structures did not read back as written (%1 those that did, or
// "none", %2 good points, %3 points, %4 those that did not), and its "none".
inline constexpr int kMsgReportVerifiedNotAsWritten = 327;
inline constexpr int kMsgReportNoneAsWritten = 328;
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
