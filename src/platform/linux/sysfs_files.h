#pragma once
// Small, exception-free readers for sysfs and procfs: a missing or unreadable entry simply
// yields nothing, because devices come and go while we look.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace llf {

// First line of a text file, blanks trimmed at both ends; nullopt when it cannot be read.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& file);

// Names of the entries of a directory, sorted; empty when it cannot be listed.
std::vector<std::string> ListDirectory(const std::filesystem::path& dir);

// The path with every symbolic link resolved; nullopt when it does not exist.
std::optional<std::filesystem::path> Resolve(const std::filesystem::path& path);

bool PathExists(const std::filesystem::path& path);

}  // namespace llf
