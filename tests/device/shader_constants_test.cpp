// The shader constant cache without a device: register range sets, the
// winning set of each register, and what the device image holds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/device/shader_constants.h"

namespace zt {
namespace {

std::vector<std::pair<int, int>> Ranges(const RegisterRangeSet& s) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < s.count; ++i) out.emplace_back(s.ranges[i].first, s.ranges[i].end);
  return out;
}

using R = std::vector<std::pair<int, int>>;

TEST(RegisterRangeSets, AddAndRemoveKeepRangesSortedDisjointAndApart) {
  struct Step {
    int add, first, count;
    R want;
  };
  const Step steps[] = {
      {1, 0, 4, {{0, 4}}},
      {1, 8, 4, {{0, 4}, {8, 12}}},
      {1, 4, 4, {{0, 12}}},          // fills the gap: the three touch and become one
      {0, 5, 1, {{0, 5}, {6, 12}}},  // split
      {1, 20, 2, {{0, 5}, {6, 12}, {20, 22}}},
      {1, 30, 0, {{0, 5}, {6, 12}, {20, 22}}},  // nothing
      {0, 3, 18, {{0, 3}, {21, 22}}},           // cut, drop, cut
      {1, 1, 25, {{0, 26}}},                    // swallows everything it overlaps or meets
      {1, 40, 1, {{0, 26}, {40, 41}}},
      {1, 30, 2, {{0, 26}, {30, 32}, {40, 41}}},  // into the gap
      {0, 0, 256, {}},
  };
  RegisterRangeSet set{};
  for (const Step& s : steps) {
    UpdateRegisterRangeSet(&set, s.add, s.first, s.count);
    EXPECT_EQ(Ranges(set), s.want) << (s.add ? "add " : "remove ") << s.first << "+" << s.count;
  }
  // Every other register: the most ranges a set can hold.
  for (int r = 0; r < 256; r += 2) UpdateRegisterRangeSet(&set, 1, r, 1);
  EXPECT_EQ(set.count, 128);
  uint8_t marks[256] = {};
  FillRegisterRangeMarks(&set, marks, 7);
  EXPECT_EQ(marks[0], 7);
  EXPECT_EQ(marks[1], 0);
}

class ConstantCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { InitShaderConstantCache(cache_.get()); }
  const float* Device(int kind, int r) {
    return reinterpret_cast<const float*>(cache_->DeviceImage[kind].Data + r * 16);
  }
  std::unique_ptr<ShaderConstantCache> cache_ = std::make_unique<ShaderConstantCache>();
};

TEST_F(ConstantCacheTest, AHigherEnabledSetWinsUntilItIsCleared) {
  SelectShaderConstantSets(cache_.get(), 0b0110);
  const float two[4] = {2, 2, 2, 2}, one[4] = {1, 1, 1, 1};
  SetShaderConstants(cache_.get(), kVertexFloatConstants, 2, 10, two, 1, 1);
  SetShaderConstants(cache_.get(), kVertexFloatConstants, 1, 10, one, 1, 1);
  EXPECT_EQ(Device(kVertexFloatConstants, 10)[0], 2.0f);
  EXPECT_EQ(cache_->Winner[kVertexFloatConstants][10], 2);
  ClearShaderConstants(cache_.get(), kVertexFloatConstants, 2, 10, 1);
  EXPECT_EQ(Device(kVertexFloatConstants, 10)[0], 1.0f);
  EXPECT_EQ(cache_->Winner[kVertexFloatConstants][10], 1);
  // Clearing the last holder leaves the register to nobody, with its value.
  ClearShaderConstants(cache_.get(), kVertexFloatConstants, 1, 10, 1);
  EXPECT_EQ(cache_->Winner[kVertexFloatConstants][10], kNoWinningSet);
  EXPECT_EQ(Device(kVertexFloatConstants, 10)[0], 1.0f);
}

TEST_F(ConstantCacheTest, SwitchingSetsRewritesTheRegistersWhoseWinnerChanged) {
  SelectShaderConstantSets(cache_.get(), 0b0001);
  const float zero[4] = {0, 0, 0, 0}, three[4] = {3, 3, 3, 3}, five[4] = {5, 5, 5, 5};
  SetShaderConstants(cache_.get(), kPixelFloatConstants, 0, 4, zero, 1, 1);
  // Written into a disabled set: kept, not sent.
  SetShaderConstants(cache_.get(), kPixelFloatConstants, 3, 4, three, 1, 1);
  SetShaderConstants(cache_.get(), kPixelFloatConstants, 3, 9, five, 1, 1);
  EXPECT_EQ(Device(kPixelFloatConstants, 4)[0], 0.0f);
  EXPECT_EQ(Device(kPixelFloatConstants, 9)[0], 0.0f);
  SelectShaderConstantSets(cache_.get(), 0b1001);
  EXPECT_EQ(Device(kPixelFloatConstants, 4)[0], 3.0f);
  EXPECT_EQ(Device(kPixelFloatConstants, 9)[0], 5.0f);
  // Back to set 0: register 4 is set 0's again; register 9, held by no
  // enabled set, keeps what the device has.
  SelectShaderConstantSets(cache_.get(), 0b0001);
  EXPECT_EQ(Device(kPixelFloatConstants, 4)[0], 0.0f);
  EXPECT_EQ(Device(kPixelFloatConstants, 9)[0], 5.0f);
  // Registers written without marking them used are not re-written by a switch.
  SetShaderConstants(cache_.get(), kPixelFloatConstants, 1, 20, three, 1, 0);
  SelectShaderConstantSets(cache_.get(), 0b0011);
  EXPECT_EQ(Device(kPixelFloatConstants, 20)[0], 0.0f);
}

// A switch rewrites the run of registers whose winner changed and nothing
// past it, also at the end of the registers.
TEST_F(ConstantCacheTest, ASwitchGathersOnlyTheRunItRewrites) {
  SelectShaderConstantSets(cache_.get(), 0b0001);
  float six[6][4];
  for (auto& r : six)
    for (float& f : r) f = 6;
  SetShaderConstants(cache_.get(), kVertexFloatConstants, 2, 250, six, 6, 1);
  SelectShaderConstantSets(cache_.get(), 0b0101);
  EXPECT_EQ(Device(kVertexFloatConstants, 255)[0], 6.0f);
  // The integer registers behind the float image are untouched.
  const ConstantBlock& next = cache_->DeviceImage[kVertexIntConstants];
  EXPECT_EQ(next.Ranges.count, 0);
  EXPECT_EQ(next.RegisterCount, 16);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(next.Data[i], 0) << i;
}

TEST_F(ConstantCacheTest, BooleanAndIntegerRegistersHaveTheirOwnSizes) {
  EXPECT_EQ(ShaderConstantRegisterSize(kVertexBoolConstants), 4);
  EXPECT_EQ(ShaderConstantRegisterCount(kPixelFloatConstants), 224);
  SelectShaderConstantSets(cache_.get(), 1);
  const int32_t bools[3] = {1, 0, 1};
  SetShaderConstants(cache_.get(), kVertexBoolConstants, 0, 13, bools, 3, 1);
  const auto* image = reinterpret_cast<const int32_t*>(cache_->DeviceImage[kVertexBoolConstants].Data);
  EXPECT_EQ(image[13], 1);
  EXPECT_EQ(image[14], 0);
  EXPECT_EQ(image[15], 1);
  // Beyond the kind's registers: nothing.
  SetShaderConstants(cache_.get(), kVertexBoolConstants, 0, 15, bools, 3, 1);
  EXPECT_EQ(image[15], 1);
}

}  // namespace
}  // namespace zt
