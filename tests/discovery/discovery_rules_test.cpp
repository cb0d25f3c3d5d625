// The rules every discovery scan shares, and the transport choice for a system.
#include <gtest/gtest.h>

#include <array>

#include "discovery/controller_identification.h"
#include "discovery/device_table.h"
#include "discovery/platform_probe.h"
#include "support/fake_platform.h"

namespace llf {
namespace {

std::array<uint8_t, 512> Stamp(int b450, int b451, int m, int n, int k) {
  std::array<uint8_t, 512> r{};
  r[450] = static_cast<uint8_t>(b450);
  r[451] = static_cast<uint8_t>(b451);
  r[452] = static_cast<uint8_t>(m);
  r[453] = static_cast<uint8_t>(n);
  r[455] = static_cast<uint8_t>(k);
  return r;
}

TEST(FirmwareAcceptance, Table) {
  struct Case {
    int m, n, k;
    bool accepted;
  };
  const Case cases[] = {{1, 0, 4, false}, {1, 5, 9, false}, {1, 7, 9, true}, {2, 0, 4, true},
                        {1, 6, 9, false}, {0, 9, 4, false}, {1, 1, 4, true}, {3, 0, 7, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(FirmwareAccepted(Stamp(0, 0, c.m, c.n, c.k), StampCompare::Unsigned), c.accepted)
        << c.m << "." << c.n << "/" << c.k;
  }
  // The marker accepts whatever follows it.
  EXPECT_TRUE(FirmwareAccepted(Stamp(0xCA, 0xFE, 0, 0, 0), StampCompare::Signed));
  // Stamp bytes of 128 and above: signed they are negative and refused.
  EXPECT_FALSE(FirmwareAccepted(Stamp(0, 0, 0x80, 0, 4), StampCompare::Signed));
  EXPECT_TRUE(FirmwareAccepted(Stamp(0, 0, 0x80, 0, 4), StampCompare::Unsigned));
}

TEST(ControllerCode, VariantByteSelectsFixedCodes) {
  std::array<uint8_t, 512> r{};
  r[382] = 0x21;
  r[383] = 0x51;
  EXPECT_EQ(ControllerCodeOf(r), 0x2151);
  r[454] = 0x11;
  EXPECT_EQ(ControllerCodeOf(r), 0x2237);
  r[454] = 0x10;
  EXPECT_EQ(ControllerCodeOf(r), 0x2232);
  EXPECT_TRUE(IsSupportedController(0x2237));
  EXPECT_TRUE(IsSupportedController(0x1026));
  EXPECT_FALSE(IsSupportedController(0x2155));
  EXPECT_FALSE(IsSupportedController(0));
}

TEST(DeviceTable, VolumesGroupBySerialDescriptor) {
  test::FakePlatform platform;
  Context ctx(platform);
  std::array<uint8_t, 512> a{}, b{};
  a[96] = 26;
  a[98] = 'A';
  b[96] = 26;
  b[98] = 'B';
  RecordVolume(ctx, a)->secondaryLetter = 'D';
  RecordVolume(ctx, b)->primaryLetter = 'E';
  RecordVolume(ctx, a)->primaryLetter = 'F';
  ASSERT_EQ(ctx.discovery.deviceCount, 2u);
  EXPECT_EQ(ctx.discovery.deviceTable[0].primaryLetter, 'F');
  EXPECT_EQ(ctx.discovery.deviceTable[0].secondaryLetter, 'D');
  SelectDevice(ctx, 0);
  EXPECT_EQ(ctx.discovery.currentLetter, 'F');
  EXPECT_EQ(ctx.discovery.alternateLetter, 'D');
}

class VersionPlatform : public test::FakePlatform {
 public:
  // The version word's rule, as a Windows machine applies it.
  TransportOffer OfferedTransport(ProbeForm form) override {
    return WindowsPlatform::OfferedTransport(form);
  }
  uint32_t VersionWord() const override { return version; }
  ModuleHandle LoadModule(std::string_view) override {
    ++loads;
    return aspiPresent ? 7 : 0;
  }
  bool HasExport(ModuleHandle, std::string_view name) override {
    return name == "GetASPI32SupportInfo" || bothExports;
  }
  uint32_t version = 0;
  bool aspiPresent = true;
  bool bothExports = true;
  int loads = 0;
};

uint32_t Word(bool family95, uint32_t major, uint32_t minor) {
  return (family95 ? 0x80000000u : 0u) | (minor << 8) | major;
}

TEST(PlatformProbe, VersionRules) {
  struct Case {
    uint32_t version;
    int mode;
  };
  const Case cases[] = {{Word(true, 4, 0), kModeDriver},
                        {Word(true, 4, 10), kModeDriver},
                        {Word(true, 4, 90), kModeAspi},
                        {Word(true, 4, 20), 0},
                        {Word(true, 3, 10), 0},
                        {Word(false, 5, 1), kModePassThrough},
                        {Word(false, 6, 2), kModePassThrough},
                        {Word(false, 4, 0), 0},
                        {Word(false, 10, 0), 0}};
  for (const Case& c : cases) {
    VersionPlatform p;
    p.version = c.version;
    Context ctx(p);
    EXPECT_EQ(ProbePlatform(ctx, ProbeForm::Startup), c.mode) << std::hex << c.version;
  }
  test::FakePlatform native;
  Context ctx(native);
  EXPECT_EQ(ProbePlatform(ctx, ProbeForm::Startup), kModePassThrough);
}

TEST(PlatformProbe, AspiFailuresByForm) {
  VersionPlatform p;
  p.version = Word(true, 4, 90);
  p.aspiPresent = false;
  Context ctx(p);
  EXPECT_EQ(ProbePlatform(ctx, ProbeForm::Startup), 0);
  EXPECT_EQ(ProbePlatform(ctx, ProbeForm::DeviceProbe), kModeAspiNotLoaded);
  p.aspiPresent = true;
  p.bothExports = false;
  EXPECT_EQ(ProbePlatform(ctx, ProbeForm::DeviceProbe), kModeAspiNoEntry);
  p.bothExports = true;
  EXPECT_EQ(ProbePlatform(ctx, ProbeForm::DeviceProbe), kModeAspi);
  const int loads = p.loads;
  EXPECT_EQ(ProbePlatform(ctx, ProbeForm::DeviceProbe), kModeAspi);
  EXPECT_EQ(p.loads, loads);  // known entry points: nothing is loaded again
}

}  // namespace
}  // namespace llf
