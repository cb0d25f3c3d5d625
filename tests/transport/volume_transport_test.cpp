// The device object layer's transport: what a binding makes of a letter and a handle, and
// what reaches the system for each kind of binding.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "recording_platform.h"
#include "transport/pass_through/volume_transport.h"

namespace llf {
namespace {

const std::array<uint8_t, 12> kSecureStatusCdb = {0xFF, 0xA0, 0x00, 0x00};

// Any non-zero handle binds by handle, the invalid handle value too: its commands then fail
// with 2 before anything is opened or sent, where a refused binding leaves the transport
// unbound (1). Without a handle the letter decides.
TEST(VolumeTransport, BindingDecidesWhereTheCommandGoes) {
  struct Case {
    const char* what;
    char letter;
    Handle handle;
    int bindResult;
    int executeResult;
    size_t opens, calls, closes;
  };
  const Case cases[] = {
      {"invalid handle", 'E', kInvalidHandle, 0, kTransportNoVolume, 0, 0, 0},
      {"open handle", 0, 7, 0, 0, 0, 1, 0},
      {"letter", 'E', kNoHandle, 0, 0, 1, 1, 1},
      {"no letter, no handle", '1', kNoHandle, 1, kTransportBadArgument, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingPlatform platform;
    Context ctx{platform};
    VolumeTransport transport(ctx);
    EXPECT_EQ(transport.BindVolume(c.letter, c.handle), c.bindResult);
    std::array<uint8_t, 16> reply{};
    EXPECT_EQ(transport.Execute(kSecureStatusCdb.data(), Direction::In, reply.data(), 16,
                                std::chrono::seconds{10}),
              c.executeResult);
    EXPECT_EQ(platform.opens.size(), c.opens);
    ASSERT_EQ(platform.calls.size(), c.calls);
    EXPECT_EQ(platform.closes.size(), c.closes);
    if (c.handle == 7) {
      EXPECT_EQ(platform.calls[0].handle, 7);
    }
    if (c.opens == 1) {
      EXPECT_EQ(platform.opens[0].name, "\\\\.\\E:");
    }
  }
}

}  // namespace
}  // namespace llf
