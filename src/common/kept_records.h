#pragma once
// A small file of a drive's records that a format changes before it rebuilds them, kept by
// the run that holds the drive until the format is done: a format cut short can then be
// finished by the next run with what the drive itself no longer holds. Replaced whole
// (written aside, then renamed), readable by its owner alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace llf {

// False when the file cannot be written; whatever was there before is then left as it was.
bool WriteKeptRecords(const std::filesystem::path& file, std::span<const uint8_t> bytes);
// The file's bytes; nothing when it is missing, unreadable or larger than `maxBytes`.
std::optional<std::vector<uint8_t>> ReadKeptRecords(const std::filesystem::path& file,
                                                    size_t maxBytes);
void RemoveKeptRecords(const std::filesystem::path& file);

}  // namespace llf
