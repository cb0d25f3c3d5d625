#pragma once
// Numeric codes of the Windows interface the Windows layer speaks: access masks, sharing,
// creation flags, drive types, device control codes and error numbers. Values are those of the
// published interface; the names are ours.
#include <cstdint>

namespace llf::sys {

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kGenericExecute = 0x20000000u;
inline constexpr uint32_t kGenericAll = 0x10000000u;
inline constexpr uint32_t kMaximumAllowed = 0x02000000u;

inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kShareWrite = 0x2;

inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kFileFlagDeleteOnClose = 0x04000000u;

inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kFlagNoBuffering = 0x20000000u;
inline constexpr uint32_t kFlagWriteThrough = 0x80000000u;

inline constexpr uint32_t kDriveUnknown = 0;
inline constexpr uint32_t kDriveNoRootDir = 1;
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;

inline constexpr uint32_t kIoctlScsiPassThrough = 0x4D004;
inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
inline constexpr uint32_t kFsctlLockVolume = 0x90018;
inline constexpr uint32_t kFsctlUnlockVolume = 0x9001C;
inline constexpr uint32_t kFsctlDismountVolume = 0x90020;
inline constexpr uint32_t kIoctlStorageMediaRemoval = 0x2D4804;
inline constexpr uint32_t kIoctlStorageEjectMedia = 0x2D4808;

// Error codes the platforms report (Win32 numbering).
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorInvalidParameter = 87;
// The disk is in use or cannot be taken from the system: a command that would change it was
// refused by the platform without reaching the drive.
inline constexpr uint32_t kErrorDriveLocked = 108;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;

}  // namespace llf::sys
