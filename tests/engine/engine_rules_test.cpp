// The engine's pure rules: capacity formulas, flash geometry, info block patches, the
// preformat time limit and signature, the controller traits and the secure settings.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "discovery/controller_traits.h"
#include "engine/capacity.h"
#include "engine/info_block.h"
#include "engine/preformat_phase.h"
#include "engine/secure_settings.h"

namespace llf {
namespace {

TEST(Capacity, RdRecordForms) {
  std::array<uint8_t, 512> record{};
  std::array<uint8_t, 512> rd{};
  rd[0] = 0xA5;
  rd[16] = 'S';
  rd[17] = 'W';
  rd[18] = 2;
  rd[13] = 0xDD;
  rd[25] = 1000 & 0xFF;
  rd[26] = 1000 >> 8;
  rd[29] = 24;
  record[173] = 2;
  rd[35] = 4;
  EXPECT_EQ(CapacityFromRd(record, rd), 4096u);
  rd[35] = 0xFF;
  EXPECT_EQ(CapacityFromRd(record, rd), 1024u);
  record[173] = 0;
  EXPECT_EQ(CapacityFromRd(record, rd), 1000u);
  rd[13] = 0;  // product form: word(21) x word(4)
  rd[21] = 100;
  rd[4] = 0;
  rd[5] = 1;
  EXPECT_EQ(CapacityFromRd(record, rd), 25600u);

  std::array<uint8_t, 512> plain{};
  plain[0] = 0xA5;
  plain[1] = 2;
  plain[2] = 1000 & 0xFF;
  plain[3] = 1000 >> 8;
  plain[5] = 1;  // word(4) = 256
  EXPECT_EQ(CapacityFromRd(record, plain), 512000u);
}

TEST(FlashGeometryTable, Rows) {
  struct Case {
    uint8_t id, config;
    uint32_t blocks, sectors;
  };
  const Case cases[] = {
      {0xEC, 0x00, 256, 16},   {0xE5, 0x00, 512, 16},   {0xD6, 0x00, 1024, 16},
      {0x75, 0x02, 1024, 128}, {0x76, 0x12, 512, 256},  {0x76, 0x10, 1024, 64},
      {0x76, 0x03, 1024, 64},  {0x79, 0x32, 1024, 256}, {0xF1, 0x02, 1024, 1024},
      {0xF1, 0x00, 1024, 256}, {0xDC, 0x13, 1024, 64},  {0xDC, 0x03, 1024, 512},
  };
  for (const Case& c : cases) {
    const auto g = FlashGeometry(c.id, c.config);
    ASSERT_TRUE(g.has_value()) << std::hex << int(c.id);
    EXPECT_EQ(g->blocks, c.blocks) << std::hex << int(c.id) << "/" << int(c.config);
    EXPECT_EQ(g->sectorsPerBlock, c.sectors) << std::hex << int(c.id) << "/" << int(c.config);
  }
  EXPECT_FALSE(FlashGeometry(0x12, 0).has_value());
}

TEST(PatchInfoBlockTable, PerController) {
  std::array<uint8_t, 528> block{};
  block.fill(0xFF);
  PatchInfoBlock(0x2250, block);
  EXPECT_EQ(block[261], 0x00);  // 0xFF + 1 wraps
  EXPECT_EQ(block[267], 1);
  EXPECT_EQ(block[244], 0);
  EXPECT_EQ(block[188], 0);

  block.fill(0x10);
  PatchInfoBlock(0x2238, block);
  EXPECT_EQ(block[260], 1);
  EXPECT_EQ(block[262], 0x12);
  EXPECT_EQ(block[245], 0);

  block.fill(0x10);
  PatchInfoBlock(0x2231, block);
  EXPECT_EQ(block[245], 0);
  EXPECT_EQ(block[268], 3);
  EXPECT_EQ(block[244], 0x10);

  block.fill(0x10);
  PatchInfoBlock(0x2151, block);
  for (uint8_t b : block) EXPECT_EQ(b, 0x10);
}

TEST(PreformatParameters, TimeLimitAndSignature) {
  EXPECT_EQ(PreformatTimeLimit(0x2044, 0), 12000u);
  EXPECT_FALSE(PreformatSigned(0x2044));
  EXPECT_EQ(PreformatTimeLimit(0x2151, 0), 6000u);
  EXPECT_TRUE(PreformatSigned(0x2151));
  EXPECT_EQ(PreformatTimeLimit(0x2153, 0x0001), 60000u);
  EXPECT_EQ(PreformatTimeLimit(0x2153, 0x0002), 6000u);
  EXPECT_EQ(PreformatTimeLimit(0x2154, 0), 60000u);
  EXPECT_EQ(PreformatTimeLimit(0x2031, 0), 6000u);
  EXPECT_FALSE(PreformatSigned(0x2031));
  EXPECT_TRUE(TraitsOf(0x2232).writesBack);
  EXPECT_NE(TraitsOf(0x2153).preformatTimeLimit, 60000u);
}

TEST(SecureSettings, DefaultsOverridesAndRefusals) {
  std::map<std::string, std::string> env;
  const EnvLookup lookup = [&](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  SecureSettings s;
  std::string error;
  ASSERT_TRUE(LoadSecureSettings(lookup, s, error));
  EXPECT_EQ(s.password.size(), 6u);
  EXPECT_EQ(s.pin.size(), 4u);

  env["LLFORMAT_SECURE_PIN"] = "1234";
  env["LLFORMAT_SECURE_TAG"] = "ABCD";
  ASSERT_TRUE(LoadSecureSettings(lookup, s, error));
  EXPECT_EQ(s.pin, "1234");
  EXPECT_EQ(s.tag[0], 'A');

  env["LLFORMAT_SECURE_PASSWORD"] = "short";
  EXPECT_FALSE(LoadSecureSettings(lookup, s, error));
  EXPECT_NE(error.find("LLFORMAT_SECURE_PASSWORD"), std::string::npos);
  EXPECT_EQ(error.find("short"), std::string::npos);  // the value itself is never echoed
}

}  // namespace
}  // namespace llf
