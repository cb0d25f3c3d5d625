#pragma once
// Which version of the program's string tables the system's resource loader picks for the
// user: the language id of that version (1041 Japanese, 2052 Simplified Chinese, otherwise
// 1028, the English texts, which also serve every language without a version of its own).
namespace llf::win32 {

int ResourceLanguageId();

}  // namespace llf::win32
