#pragma once
// Result codes of the volume builder besides 0 (success) and the transport's own codes,
// which it passes through unchanged.
namespace llf {

inline constexpr int kBuildNoCapacity = 1;  // the drive reported no sectors; nothing written
inline constexpr int kBuildNoMemory = -32;  // a buffer could not be allocated
inline constexpr int kBuildTooSmall = -33;  // the drive cannot hold the volume's fixed areas
                                            // and one cluster; nothing written

}  // namespace llf
