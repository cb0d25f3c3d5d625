#pragma once
// errno values of the Linux calls, turned into the error codes the core understands.
#include <cstdint>

namespace llf {

uint32_t SystemErrorFromErrno(int err);

// True for the errno values that mean "not allowed" rather than "not there".
bool IsPermissionErrno(int err);

}  // namespace llf
