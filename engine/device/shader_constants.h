// The shader constant cache. Several owners write shader constants without
// knowing of each other: the transforms and lights (set 0), the filters
// (set 1), model drawing (set 2) and user shaders (set 3). Each owns a set of
// registers; a mask says which sets are enabled, and for every register the
// device holds the value of the highest enabled set that holds it. The cache
// remembers what the device holds, so that switching sets writes only the
// registers whose winning set changed.
#pragma once

#include <cstdint>

namespace zt {

// Register kinds: vertex float, int, bool, then pixel float, int, bool.
enum ShaderConstantKind {
  kVertexFloatConstants = 0,
  kVertexIntConstants = 1,
  kVertexBoolConstants = 2,
  kPixelFloatConstants = 3,
  kPixelIntConstants = 4,
  kPixelBoolConstants = 5,
  kShaderConstantKinds = 6
};
constexpr int kShaderConstantSets = 4;
constexpr uint8_t kNoWinningSet = 255;

struct RegisterRange {
  uint16_t first;
  uint16_t end;  // exclusive
};

// Sorted ascending, disjoint and never touching (ranges that meet are one).
struct RegisterRangeSet {
  RegisterRange ranges[256];
  int count;
};

// One set's registers of one kind, or what the device holds of one kind.
struct ConstantBlock {
  RegisterRangeSet Ranges;
  int RegisterCount;  // 256, 16, 16, 224, 16, 16 by kind
  int RegisterSize;   // bytes: 16, 16, 4, 16, 16, 4 by kind
  alignas(16) uint8_t Data[4096];
};

struct ShaderConstantCache {
  int SetEnabled[kShaderConstantSets];
  int SetMask;
  ConstantBlock Blocks[kShaderConstantKinds][kShaderConstantSets];
  // Register r of kind k was written into set s and not cleared since.
  uint8_t UsedMarks[kShaderConstantKinds][kShaderConstantSets][256];
  ConstantBlock DeviceImage[kShaderConstantKinds];  // only Data is used
  uint8_t Winner[kShaderConstantKinds][256];        // kNoWinningSet: no set holds it
};
// The instance is DeviceCore().shaderConstants (device_core.h).

int InitShaderConstantCache(ShaderConstantCache* cache);
int SelectShaderConstantSets(ShaderConstantCache* cache, int mask);
// Callers keep first + count within the kind's register count.
int SetShaderConstants(ShaderConstantCache* cache, int kind, int set, int first, const void* data, int count,
                       int markUsed);
int ClearShaderConstants(ShaderConstantCache* cache, int kind, int set, int first, int count);
// Null data gathers each register from its winning set.
int WriteShaderConstants(int count, const void* data, ShaderConstantCache* cache, int kind, int first);
int UpdateRegisterRangeSet(RegisterRangeSet* set, int add, int first, int count);
int FillRegisterRangeMarks(const RegisterRangeSet* set, uint8_t marks[], uint8_t value);

// The register counts and sizes of a kind.
int ShaderConstantRegisterCount(int kind);
int ShaderConstantRegisterSize(int kind);

// Sends what the device image holds of every kind straight to the device
// (a new or reset device gets the values the old one had).
void PushShaderConstantImage(const ShaderConstantCache* cache);

}  // namespace zt
