#pragma once
// The Windows language ids of the program's three versions of its texts: the string tables
// are filed under them, and the system's resource loader answers with one of them. The
// English texts are filed under Chinese, Taiwan.
namespace llf {

inline constexpr int kLangIdEnglish = 1028;
inline constexpr int kLangIdJapanese = 1041;
inline constexpr int kLangIdSimplifiedChinese = 2052;

}  // namespace llf
