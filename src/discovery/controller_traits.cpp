/*
 * Holds one constant row per known controller and answers both questions about a code from it:
 * what its traits are, and whether it is supported. Both go through the same linear search, so
 * adding a row also makes discovery accept that code. A field a row leaves out takes its default
 * from the struct.
 */
#include "discovery/controller_traits.h"

#include <array>

namespace llf {
namespace {

// Rows in the order of the controllers' generations.
constexpr std::array<ControllerTraits, 21> kControllers = {{
    {.code = 0x1006},
    {.code = 0x1026},
    {.code = 0x2002},
    {.code = 0x2031},
    {.code = 0x2035},
    {.code = 0x2101},
    {.code = 0x2044, .preformatTimeLimit = 12000},
    {.code = 0x2045, .preformatTimeLimit = 12000},
    {.code = 0x2151, .listed = true, .infoWrittenTwice = true},
    {.code = 0x2153,
     .listed = true,
     .writesBack = true,
     .writesInfoFields = true,
     .longPreformatOnRevision1 = true},
    {.code = 0x2154,
     .listed = true,
     .writesBack = true,
     .marksBadBlocks = true,
     .preformatTimeLimit = 60000},
    {.code = 0x2156, .listed = true, .writesBack = true, .preformatTimeLimit = 60000},
    {.code = 0x2138, .listed = true, .writesBack = true, .preformatTimeLimit = 60000},
    {.code = 0x2230,
     .listed = true,
     .writesBack = true,
     .refused = true,
     .preformatTimeLimit = 60000},
    {.code = 0x2231,
     .listed = true,
     .writesBack = true,
     .refusedAsAreaVariant = true,
     .preformatTimeLimit = 60000},
    {.code = 0x2232, .listed = true, .writesBack = true, .preformatTimeLimit = 60000},
    {.code = 0x2233,
     .listed = true,
     .writesBack = true,
     .takesAreaCommands = true,
     .preformatTimeLimit = 60000},
    {.code = 0x2237, .listed = true, .writesBack = true, .preformatTimeLimit = 60000},
    {.code = 0x2238, .listed = true, .writesBack = true, .preformatTimeLimit = 60000},
    {.code = 0x2239, .listed = true, .writesBack = true, .preformatTimeLimit = 60000},
    {.code = 0x2250, .listed = true, .writesBack = true, .preformatTimeLimit = 60000},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// code has no row.
const ControllerTraits* Find(uint16_t code) {
  for (const ControllerTraits& row : kControllers) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

ControllerTraits TraitsOf(uint16_t code) {
  const ControllerTraits* row = Find(code);
  if (row != nullptr) return *row;
  // An unknown code still gets usable traits: not listed, so WaitsInBackground is true, and a
  // preformat time limit of 6000. Callers that must tell it from a known one need
  // IsSupportedController.
  ControllerTraits unknown;
  unknown.code = code;
  return unknown;
}

// Code 0, which identification returns on failure, has no row and so counts as unsupported.
bool IsSupportedController(uint16_t code) { return Find(code) != nullptr; }

}  // namespace llf
