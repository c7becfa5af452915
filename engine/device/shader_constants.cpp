/*
 * Passes shader constants through three layers: the blocks of the sets, the table of winning sets
 * and an image of what the device holds. SetShaderConstants and ClearShaderConstants change a
 * block and the winners, then let WriteShaderConstants update the image and send it.
 * SelectShaderConstantSets rebuilds the winners from the recorded ranges and sends just the runs
 * that differ. InitShaderConstantCache has to run before the others. The image is updated even
 * when there is no device, so PushShaderConstantImage can fill a device created later.
 */
#include "engine/device/shader_constants.h"

#include <cstring>

#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"

namespace zt {

namespace {

// The largest kind, 256 registers of 16 bytes, fills the 4096 bytes of ConstantBlock::Data
// exactly, so a higher count would need larger arrays, the 256-entry mark and winner tables
// included.
constexpr int kRegisterCounts[kShaderConstantKinds] = {256, 16, 16, 224, 16, 16};
constexpr int kRegisterSizes[kShaderConstantKinds] = {16, 16, 4, 16, 16, 4};

// One call of the kind's constant setter for [first, first + count).
void SendToDevice(int kind, int first, const uint8_t* data, int count) {
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!device || count <= 0) return;
  auto start = static_cast<plat::UINT>(first);
  auto n = static_cast<plat::UINT>(count);
  // The setters count in registers, not bytes: four floats or four ints for a 16-byte register,
  // one BOOL for a 4-byte one.
  switch (kind) {
    case kVertexFloatConstants: device->SetVertexShaderConstantF(start, reinterpret_cast<const float*>(data), n); break;
    case kVertexIntConstants: device->SetVertexShaderConstantI(start, reinterpret_cast<const int*>(data), n); break;
    case kVertexBoolConstants:
      device->SetVertexShaderConstantB(start, reinterpret_cast<const plat::BOOL*>(data), n);
      break;
    case kPixelFloatConstants: device->SetPixelShaderConstantF(start, reinterpret_cast<const float*>(data), n); break;
    case kPixelIntConstants: device->SetPixelShaderConstantI(start, reinterpret_cast<const int*>(data), n); break;
    case kPixelBoolConstants:
      device->SetPixelShaderConstantB(start, reinterpret_cast<const plat::BOOL*>(data), n);
      break;
    default: break;
  }
}

// Each register of [first, first + count) from its winning set into the
// device image. A register no set holds keeps what the device has: there is
// no value to give it, and the device's own is the one every shader saw.
void Gather(ShaderConstantCache* cache, int kind, int first, int count) {
  int size = kRegisterSizes[kind];
  for (int r = first; r < first + count; ++r) {
    uint8_t winner = cache->Winner[kind][r];
    if (winner == kNoWinningSet) continue;
    std::memcpy(cache->DeviceImage[kind].Data + r * size, cache->Blocks[kind][winner].Data + r * size,
                static_cast<size_t>(size));
  }
}

// The end may equal the register count: for pixel floats, first 223 passes with count 1 but not
// with count 2. An empty range passes too, so callers test for it themselves.
bool ValidRange(int kind, int set, int first, int count) {
  return kind >= 0 && kind < kShaderConstantKinds && set >= 0 && set < kShaderConstantSets && first >= 0 &&
         count >= 0 && first + count <= kRegisterCounts[kind];
}

}  // namespace

// The kind indexes the table directly and must be 0 to 5.
int ShaderConstantRegisterCount(int kind) { return kRegisterCounts[kind]; }
int ShaderConstantRegisterSize(int kind) { return kRegisterSizes[kind]; }

int InitShaderConstantCache(ShaderConstantCache* cache) {
  std::memset(cache, 0, sizeof *cache);
  for (int k = 0; k < kShaderConstantKinds; ++k) {
    for (int s = 0; s < kShaderConstantSets; ++s) {
      cache->Blocks[k][s].RegisterCount = kRegisterCounts[k];
      cache->Blocks[k][s].RegisterSize = kRegisterSizes[k];
    }
    cache->DeviceImage[k].RegisterCount = kRegisterCounts[k];
    cache->DeviceImage[k].RegisterSize = kRegisterSizes[k];
    // 0 is a valid set number, so the zero fill above would make set 0 the winner of every
    // register.
    std::memset(cache->Winner[k], kNoWinningSet, sizeof cache->Winner[k]);
  }
  return 0;
}

int UpdateRegisterRangeSet(RegisterRangeSet* set, int add, int first, int count) {
  if (count <= 0) return 0;
  int end = first + count;
  // Built aside because a removal can split one range into two, which would overwrite entries not
  // yet read. Ranges that never touch number at most 128 over 256 registers, so they fit.
  RegisterRange out[256];
  int n = 0;
  auto put = [&](int f, int e) {
    if (n < 256) out[n++] = {static_cast<uint16_t>(f), static_cast<uint16_t>(e)};
  };
  if (add) {
    bool placed = false;
    for (int i = 0; i < set->count; ++i) {
      const RegisterRange& r = set->ranges[i];
      if (r.end < first) {
        put(r.first, r.end);
      } else if (r.first > end) {
        // The list is sorted, so nothing later can touch the new range once one starts beyond it.
        // Adding [4, 8) to [0, 4) and [10, 12) first grows it to [0, 8), which is then put before
        // [10, 12).
        if (!placed) put(first, end);
        placed = true;
        put(r.first, r.end);
      } else {
        // Overlapping or touching: the new range swallows it.
        if (r.first < first) first = r.first;
        if (r.end > end) end = r.end;
      }
    }
    if (!placed) put(first, end);
  } else {
    for (int i = 0; i < set->count; ++i) {
      const RegisterRange& r = set->ranges[i];
      if (r.end <= first || r.first >= end) {
        put(r.first, r.end);
        continue;
      }
      // What sticks out on either side survives: removing [2, 4) from [0, 8) leaves [0, 2) and [4,
      // 8).
      if (r.first < first) put(r.first, first);
      if (r.end > end) put(end, r.end);
    }
  }
  std::memcpy(set->ranges, out, sizeof(RegisterRange) * static_cast<size_t>(n));
  set->count = n;
  return 0;
}

int FillRegisterRangeMarks(const RegisterRangeSet* set, uint8_t marks[], uint8_t value) {
  for (int i = 0; i < set->count; ++i) {
    for (int r = set->ranges[i].first; r < set->ranges[i].end; ++r) marks[r] = value;
  }
  return 0;
}

int WriteShaderConstants(int count, const void* data, ShaderConstantCache* cache, int kind, int first) {
  if (kind < 0 || kind >= kShaderConstantKinds || first < 0 || count <= 0 || first + count > kRegisterCounts[kind])
    return 0;
  int size = kRegisterSizes[kind];
  uint8_t* image = cache->DeviceImage[kind].Data + first * size;
  if (data) {
    std::memcpy(image, data, static_cast<size_t>(count * size));
  } else {
    Gather(cache, kind, first, count);
  }
  SendToDevice(kind, first, image, count);
  return 0;
}

int SetShaderConstants(ShaderConstantCache* cache, int kind, int set, int first, const void* data, int count,
                       int markUsed) {
  if (!ValidRange(kind, set, first, count) || count == 0) return 0;
  ConstantBlock& block = cache->Blocks[kind][set];
  // SelectShaderConstantSets looks at these ranges alone when it names winners, so markUsed
  // decides whether the write counts there. UsedMarks is set either way.
  if (markUsed) UpdateRegisterRangeSet(&block.Ranges, 1, first, count);
  std::memcpy(block.Data + first * block.RegisterSize, data, static_cast<size_t>(count * block.RegisterSize));
  bool enabled = cache->SetEnabled[set] != 0;
  bool overridden = false;
  for (int r = first; r < first + count; ++r) {
    cache->UsedMarks[kind][set][r] = 1;
    if (!enabled) continue;
    uint8_t& winner = cache->Winner[kind][r];
    // kNoWinningSet is 255 and would compare as higher than the set, hence its own test. If set 0
    // writes registers 4 to 7 while set 2 holds 6, sending the data as it is would put the wrong
    // value into 6; passing null lets Gather pick the winner for each register.
    if (winner != kNoWinningSet && winner > set) {
      overridden = true;
    } else {
      winner = static_cast<uint8_t>(set);
    }
  }
  if (!enabled) return 0;
  return WriteShaderConstants(count, overridden ? nullptr : data, cache, kind, first);
}

int ClearShaderConstants(ShaderConstantCache* cache, int kind, int set, int first, int count) {
  if (!ValidRange(kind, set, first, count) || count == 0) return 0;
  UpdateRegisterRangeSet(&cache->Blocks[kind][set].Ranges, 0, first, count);
  bool changed = false;
  for (int r = first; r < first + count; ++r) {
    cache->UsedMarks[kind][set][r] = 0;
    uint8_t& winner = cache->Winner[kind][r];
    // A register won by another set keeps its value on the device. Where no lower set takes over,
    // the winner is cleared but does not count as a change.
    if (winner != set) continue;
    winner = kNoWinningSet;
    for (int below = set - 1; below >= 0; --below) {
      if (cache->UsedMarks[kind][below][r]) {
        winner = static_cast<uint8_t>(below);
        changed = true;
        break;
      }
    }
  }
  if (changed) WriteShaderConstants(count, nullptr, cache, kind, first);
  return 0;
}

int SelectShaderConstantSets(ShaderConstantCache* cache, int mask) {
  // Bits beyond the four sets are dropped: 0x15 becomes 5, which enables sets 0 and 2.
  mask &= (1 << kShaderConstantSets) - 1;
  if (mask == cache->SetMask) return 0;
  cache->SetMask = mask;
  for (int s = 0; s < kShaderConstantSets; ++s) cache->SetEnabled[s] = (mask >> s) & 1;

  uint8_t winners[kShaderConstantKinds][256];
  std::memset(winners, kNoWinningSet, sizeof winners);
  // Going upwards lets a higher set overwrite the marks of a lower one, so the highest enabled set
  // remains.
  for (int s = 0; s < kShaderConstantSets; ++s) {
    if (!cache->SetEnabled[s]) continue;
    for (int k = 0; k < kShaderConstantKinds; ++k)
      FillRegisterRangeMarks(&cache->Blocks[k][s].Ranges, winners[k], static_cast<uint8_t>(s));
  }
  for (int k = 0; k < kShaderConstantKinds; ++k) {
    bool changed[256] = {};
    // Going from mask 1 to mask 5 when set 2 holds registers 10 to 12 marks just those three. A
    // register left without a winner is not marked and keeps its device value.
    for (int r = 0; r < kRegisterCounts[k]; ++r)
      changed[r] = winners[k][r] != kNoWinningSet && winners[k][r] != cache->Winner[k][r];
    // Gather reads cache->Winner, so the new table must be in place before the runs are sent.
    std::memcpy(cache->Winner[k], winners[k], sizeof winners[k]);
    // One device call per run of changed registers.
    for (int r = 0; r < kRegisterCounts[k];) {
      if (!changed[r]) {
        ++r;
        continue;
      }
      int start = r;
      while (r < kRegisterCounts[k] && changed[r]) ++r;
      Gather(cache, k, start, r - start);
      SendToDevice(k, start, cache->DeviceImage[k].Data + start * kRegisterSizes[k], r - start);
    }
  }
  return 0;
}

void PushShaderConstantImage(const ShaderConstantCache* cache) {
  // Whole kinds go out, including the registers that no set holds.
  for (int k = 0; k < kShaderConstantKinds; ++k) SendToDevice(k, 0, cache->DeviceImage[k].Data, kRegisterCounts[k]);
}

}  // namespace zt
