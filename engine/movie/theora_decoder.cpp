#include "engine/movie/theora_decoder.h"

#include <immintrin.h>

#include <cstring>
#include <vector>

#include "engine/base/async_load.h"
#include "engine/base/base_api.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/marshal.h"
#include "engine/image/decode_util.h"
#include "engine/movie/movie_core.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

constexpr YuvTables BuildYuvTables() {
  YuvTables t{};
  for (int i = -512; i < 768; ++i) t.clamp[i + 512] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  for (int i = 0; i < 256; ++i) {
    t.rFromV[i] = 26148 * (i - 128);
    t.gFromU[i] = -6406 * (i - 128);
    t.gFromV[i] = -13320 * (i - 128) + 1024;
    t.bFromU[i] = 33062 * (i - 128);
    t.y[i] = 19070 * (i - 16);
  }
  return t;
}

}  // namespace

constexpr YuvTables kYuvTables = BuildYuvTables();

namespace {

// The chroma tables as floats divided by 16384, for the vector conversion.
// Every sum of the formula is an integer below 2^24, so that it and its
// power-of-two fraction are exact in a float: luma times 19070 / 16384 less
// 16 × 19070 / 16384, plus a chroma term, truncated, is the integer
// formula's own result.
struct YuvFloatTables {
  float rFromV[256], gFromU[256], gFromV[256], bFromU[256];
};

constexpr YuvFloatTables BuildYuvFloatTables() {
  YuvFloatTables t{};
  for (int i = 0; i < 256; ++i) {
    t.rFromV[i] = static_cast<float>(kYuvTables.rFromV[i]) / 16384.0f;
    t.gFromU[i] = static_cast<float>(kYuvTables.gFromU[i]) / 16384.0f;
    t.gFromV[i] = static_cast<float>(kYuvTables.gFromV[i]) / 16384.0f;
    t.bFromU[i] = static_cast<float>(kYuvTables.bFromU[i]) / 16384.0f;
  }
  return t;
}

// A constant like kYuvTables, built by the compiler.
constexpr YuvFloatTables kYuvFloatTables = BuildYuvFloatTables();
constexpr float kYuvYScale = 19070.0f / 16384.0f, kYuvYOffset = 16.0f * 19070.0f / 16384.0f;

// The AVX2 conversion works in 32-bit integers: a pixel's sum is 19070 × Y
// plus its chroma term with the luma offset folded in (-16 × 19070), the
// table formula's own sum. Shifting it right by 14 rounds toward minus
// infinity where the formula truncates toward zero, but the two differ only
// for negative sums, which both clamp to 0; the packs clamp the rest. So the
// bytes are the formula's.
constexpr int32_t kYuvLumaOffset = -16 * 19070;

bool HaveAvx2() {
  // The processor's answer, asked once; the switch is the record's.
  static const bool have = __builtin_cpu_supports("avx2");
  return have && MovieCore().theoraAvx2;
}

// One chroma row's terms, one per pixel of the picture row (B, G, R arrays
// of `width`), from chroma samples at their own decimation. With horizontal
// decimation and an even picture offset, eight samples at a time serve
// sixteen pixels.
__attribute__((target("avx2"))) void MakeChromaTermsAvx2(const uint8_t* uRow, const uint8_t* vRow, int pictureX,
                                                         int width, int chromaShiftX, int32_t* bTerm, int32_t* gTerm,
                                                         int32_t* rTerm) {
  int x = 0;
  if (chromaShiftX == 1 && (pictureX & 1) == 0) {
    const uint8_t* u0 = uRow + (pictureX >> 1);
    const uint8_t* v0 = vRow + (pictureX >> 1);
    const __m256i bScale = _mm256_set1_epi32(33062), rScale = _mm256_set1_epi32(26148);
    const __m256i gScales =
        _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-13320) << 16) | static_cast<uint16_t>(-6406)));
    const __m256i bBase = _mm256_set1_epi32(-33062 * 128 + kYuvLumaOffset);
    const __m256i gBase = _mm256_set1_epi32((6406 + 13320) * 128 + 1024 + kYuvLumaOffset);
    const __m256i rBase = _mm256_set1_epi32(-26148 * 128 + kYuvLumaOffset);
    const __m256i firstPairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i lastPairs = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (; x + 16 <= width; x += 16) {
      const __m256i u = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u0 + x / 2)));
      const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v0 + x / 2)));
      const __m256i terms[3] = {
          _mm256_add_epi32(_mm256_mullo_epi32(u, bScale), bBase),
          _mm256_add_epi32(_mm256_madd_epi16(_mm256_or_si256(u, _mm256_slli_epi32(v, 16)), gScales), gBase),
          _mm256_add_epi32(_mm256_mullo_epi32(v, rScale), rBase)};
      int32_t* out[3] = {bTerm, gTerm, rTerm};
      for (int c = 0; c < 3; ++c) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[c] + x), _mm256_permutevar8x32_epi32(terms[c], firstPairs));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[c] + x + 8),
                            _mm256_permutevar8x32_epi32(terms[c], lastPairs));
      }
    }
  }
  for (; x < width; ++x) {
    const int c = (pictureX + x) >> chromaShiftX;
    bTerm[x] = kYuvTables.bFromU[uRow[c]] + kYuvLumaOffset;
    gTerm[x] = kYuvTables.gFromU[uRow[c]] + kYuvTables.gFromV[vRow[c]] + kYuvLumaOffset;
    rTerm[x] = kYuvTables.rFromV[vRow[c]] + kYuvLumaOffset;
  }
}

// One picture row from its luma and its chroma terms, 16 pixels at a time;
// returns the pixels done.
__attribute__((target("avx2"))) int ConvertRowAvx2(const uint8_t* yRow, const int32_t* bTerm, const int32_t* gTerm,
                                                   const int32_t* rTerm, int width, uint8_t* out) {
  // Luma bytes widened to 32 bits leave the upper halves 0, so that one
  // multiply-add with the pair (19070, 0) gives 19070 × Y.
  const __m256i lumaScale = _mm256_set1_epi32(19070);
  const __m256i opaque = _mm256_set1_epi16(255);
  // Within each 128-bit lane: B (or R) bytes 0-7, then G (or 255) bytes
  // 0-7, into pairs.
  const __m256i pairUp = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                          11, 4, 12, 5, 13, 6, 14, 7, 15);
  const int32_t* terms[3] = {bTerm, gTerm, rTerm};
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i y0 =
        _mm256_madd_epi16(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRow + x))), lumaScale);
    const __m256i y1 = _mm256_madd_epi16(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRow + x + 8))), lumaScale);
    __m256i words[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i s0 = _mm256_srai_epi32(
          _mm256_add_epi32(y0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms[c] + x))), 14);
      const __m256i s1 = _mm256_srai_epi32(
          _mm256_add_epi32(y1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms[c] + x + 8))), 14);
      // Lane 0: pixels 0-3 and 8-11; lane 1: pixels 4-7 and 12-15.
      words[c] = _mm256_packs_epi32(s0, s1);
    }
    const __m256i bg = _mm256_shuffle_epi8(_mm256_packus_epi16(words[0], words[1]), pairUp);
    const __m256i ra = _mm256_shuffle_epi8(_mm256_packus_epi16(words[2], opaque), pairUp);
    // Lane 0 then lane 1: pixels 0-3, 4-7; and 8-11, 12-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_unpacklo_epi16(bg, ra));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), _mm256_unpackhi_epi16(bg, ra));
  }
  return x;
}

constexpr int kReadBytes = 4096;
constexpr int kIndexGrowth = 1000;

bool IsHeaderPacket(const ogg_packet& p) { return p.bytes > 0 && (p.packet[0] & 0x80); }

// Logs a wait that gave up, once per decoder.
void LogWaitGaveUp(TheoraDecoder* d, const char* what) {
  if (d->waitLogged.exchange(1) == 0) WriteLogFmt("Theora ムービーデコード用スレッドの%s待ちを打ち切りました\n", what);
}

// Polls until ready() holds, in 1 ms steps, for at most the wait limit.
template <class F>
bool WaitFor(F ready) {
  for (int waited = 0; !ready(); ++waited) {
    if (waited >= kTheoraWaitLimitMs) return false;
    plat::Sleep(1);
  }
  return true;
}

void ResetOgg(TheoraDecoder* d) {
  ogg_sync_reset(&d->sync);
  if (d->streamReady) ogg_stream_reset(&d->stream);
}

// The next page of the file into d->page; false at the end of the data. The
// page's file offset goes to *offset: `consumed` counts every byte the sync
// layer took, skipped garbage included.
bool NextPage(TheoraDecoder* d, int64_t* consumed, int64_t* offset) {
  for (;;) {
    long r = ogg_sync_pageseek(&d->sync, &d->page);
    if (r > 0) {
      if (offset) *offset = *consumed;
      *consumed += r;
      return true;
    }
    if (r < 0) {
      *consumed += -r;
      continue;
    }
    if (ReadTheoraData(d, kReadBytes) <= 0) return false;
  }
}

// The next video packet into d->packet (header packets are passed over); -1
// at the end of the data.
int NextVideoPacket(TheoraDecoder* d) {
  for (;;) {
    int r = ogg_stream_packetout(&d->stream, &d->packet);
    if (r == 1) {
      if (IsHeaderPacket(d->packet)) continue;
      return 1;
    }
    if (r < 0) continue;  // a hole: the next packet is whole again
    int64_t consumed = 0;
    if (!NextPage(d, &consumed, nullptr)) return -1;
    ogg_stream_pagein(&d->stream, &d->page);
  }
}

bool GrowIndex(TheoraDecoder* d) {
  if (d->pageCount < d->pageCapacity) return true;
  const int64_t capacity = d->pageCapacity + kIndexGrowth;
  if (capacity * static_cast<int64_t>(sizeof(TheoraPageEntry)) > 0xFFFFFFFFll) return false;
  auto* pages = static_cast<TheoraPageEntry*>(
      MemRealloc(d->pages, static_cast<uint32_t>(capacity * static_cast<int64_t>(sizeof(TheoraPageEntry)))));
  if (!pages) {
    WriteLog("Theora ページ情報格納用メモリの確保に失敗しました\n");
    return false;
  }
  d->pages = pages;
  d->pageCapacity = capacity;
  return true;
}

bool GrowKeyFrames(TheoraDecoder* d) {
  if (d->frameCount < d->keyFrameCapacity) return true;
  const int64_t capacity = d->keyFrameCapacity + kIndexGrowth;
  if (capacity > kMaxTheoraFrames) return false;
  auto* map = static_cast<uint8_t*>(MemRealloc(d->keyFrames, static_cast<uint32_t>(capacity)));
  if (!map) {
    WriteLog("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
    return false;
  }
  d->keyFrames = map;
  d->keyFrameCapacity = capacity;
  return true;
}

// Reads the whole file once: one entry per page on which video packets
// complete, one key-frame byte per frame.
bool IndexPages(TheoraDecoder* d) {
  d->pageCapacity = d->keyFrameCapacity = 0;
  if (!GrowIndex(d) || !GrowKeyFrames(d)) return false;
  int64_t consumed = 0, offset = 0;
  bool pageSinceVideoPacket = false;
  int64_t lastOffset = 0;
  while (NextPage(d, &consumed, &offset)) {
    if (offset > 0x7FFFFFFF) break;  // page offsets are 32-bit
    lastOffset = offset;
    pageSinceVideoPacket = true;
    if (ogg_stream_pagein(&d->stream, &d->page) != 0) continue;  // another stream's page
    ogg_packet p;
    for (int r; (r = ogg_stream_packetout(&d->stream, &p)) != 0;) {
      if (r < 0 || IsHeaderPacket(p)) continue;
      if (d->frameCount >= kMaxTheoraFrames) return false;
      if (pageSinceVideoPacket) {
        if (!GrowIndex(d)) return false;
        d->pages[d->pageCount++] = {static_cast<int32_t>(lastOffset), static_cast<int32_t>(d->frameCount), 0, 0};
        pageSinceVideoPacket = false;
      }
      if (!GrowKeyFrames(d)) return false;
      const bool key = th_packet_iskeyframe(&p) == 1;
      TheoraPageEntry& e = d->pages[d->pageCount - 1];
      if (key) e.keyFrame = 1;
      d->keyFrames[d->frameCount] = key ? 1 : 0;
      ++d->frameCount;
      ++e.packetCount;
    }
  }
  return true;
}

// Copies one plane top row first; libtheora hands frames out bottom-up with
// a negative stride.
void CopyPlane(unsigned char* dest, const th_img_plane& src) {
  for (int row = 0; row < src.height; ++row)
    std::memcpy(dest + static_cast<size_t>(row) * src.width, src.data + static_cast<ptrdiff_t>(row) * src.stride,
                static_cast<size_t>(src.width));
}

bool ResizePlane(unsigned char** plane, int oldBytes, int bytes) {
  if (*plane && oldBytes == bytes) return true;
  MemFree(*plane);
  *plane = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(bytes > 0 ? bytes : 1)));
  return *plane != nullptr;
}

// The decoded picture into a free slot; the slot becomes ready.
void StoreDecodedPicture(TheoraDecoder* d, TheoraFrameStock* slot) {
  th_ycbcr_buffer planes;
  if (th_decode_ycbcr_out(d->decoder, planes) != 0) {
    slot->state.store(kSlotFree, std::memory_order_release);
    return;
  }
  const int oldY = slot->yStride * slot->yHeight, oldC = slot->chromaStride * slot->chromaHeight;
  const int newY = planes[0].width * planes[0].height, newC = planes[1].width * planes[1].height;
  if (!ResizePlane(&slot->y, oldY, newY) || !ResizePlane(&slot->u, oldC, newC) || !ResizePlane(&slot->v, oldC, newC)) {
    MemFree(slot->y);
    MemFree(slot->u);
    MemFree(slot->v);
    slot->y = slot->u = slot->v = nullptr;
    slot->yStride = slot->yHeight = slot->chromaStride = slot->chromaHeight = 0;
    slot->state.store(kSlotFree, std::memory_order_release);
    return;
  }
  CopyPlane(slot->y, planes[0]);
  CopyPlane(slot->u, planes[1]);
  CopyPlane(slot->v, planes[2]);
  slot->yWidth = slot->yStride = planes[0].width;
  slot->yHeight = planes[0].height;
  slot->chromaWidth = slot->chromaStride = planes[1].width;
  slot->chromaHeight = planes[1].height;
  slot->frame = d->decodedPosition;
  slot->state.store(kSlotReady, std::memory_order_release);
}

void ClearStock(TheoraDecoder* d) {
  for (int i = 0; i < d->stockCount; ++i) {
    int ready = kSlotReady;
    d->stock[i].state.compare_exchange_strong(ready, kSlotFree, std::memory_order_acq_rel);
  }
}

bool StockHolds(const TheoraDecoder* d, int frame) {
  for (int i = 0; i < d->stockCount; ++i) {
    const int s = d->stock[i].state.load(std::memory_order_acquire);
    if ((s == kSlotReady || s == kSlotConverting) && d->stock[i].frame == frame) return true;
  }
  return false;
}

// Seeks the file to an index entry's page and restarts the Ogg layers there.
void RestartAt(TheoraDecoder* d, int64_t entry) {
  ResetOgg(d);
  d->files.Seek(d->file, d->pages[entry].offset, 0);
}

// Decodes from the nearest earlier key page up to the target frame.
void DoSeek(TheoraDecoder* d) {
  const int target = d->seekTarget.load(std::memory_order_acquire);
  int64_t e = 0;
  while (e < d->pageCount - 1 && d->pages[e].firstFrame + d->pages[e].packetCount <= target) ++e;
  if (e > 0) {
    --e;
    while (e > 0 && !d->pages[e].keyFrame) --e;
    if (e > 0) --e;
  }
  RestartAt(d, e);
  int frame = d->pages[e].firstFrame;
  if (e > 0) {
    int64_t consumed = 0;
    if (NextPage(d, &consumed, nullptr)) {
      if (ogg_page_continued(&d->page)) ++frame;
      ogg_stream_pagein(&d->stream, &d->page);
    }
  }
  // The frames before the target are decoded so that the target's
  // references are in place.
  d->decodedPosition = frame - 1;
  while (d->decodedPosition < target && NextVideoPacket(d) == 1) {
    th_decode_packetin(d->decoder, &d->packet, nullptr);
    ++d->decodedPosition;
  }
  ClearStock(d);
  // A file shorter than its index ends the stream here rather than label
  // another frame's picture as the target.
  d->endOfStream.store(d->decodedPosition < target ? 1 : 0, std::memory_order_release);
  d->seekRequest.store(0, std::memory_order_release);
}

// How many slots the look-ahead can use: a movie shorter than the stock
// fills one slot per frame.
int StockWanted(const TheoraDecoder* d) {
  return d->frameCount < d->stockCount ? static_cast<int>(d->frameCount) : d->stockCount;
}

// How far a frame lies ahead of the current one, wrapping past the end.
int64_t FramesAhead(const TheoraDecoder* d, int frame, int cur) {
  const int64_t ahead = static_cast<int64_t>(frame) - cur;
  return ahead < 0 ? ahead + d->frameCount : ahead;
}

// The stock keeps the window of frames from the current one on (wrapping
// past the end, so that a looping movie has its first frames ready before
// it wraps); a slot outside the window is free again.
void DropStaleSlots(TheoraDecoder* d, int cur) {
  const int window = StockWanted(d);
  for (int i = 0; i < d->stockCount; ++i) {
    TheoraFrameStock& s = d->stock[i];
    if (s.state.load(std::memory_order_acquire) != kSlotReady) continue;
    if (FramesAhead(d, s.frame, cur) >= window) {
      int ready = kSlotReady;
      s.state.compare_exchange_strong(ready, kSlotFree, std::memory_order_acq_rel);
    }
  }
}

TheoraFrameStock* FreeSlot(TheoraDecoder* d) {
  for (int i = 0; i < d->stockCount; ++i)
    if (d->stock[i].state.load(std::memory_order_acquire) == kSlotFree) return &d->stock[i];
  return nullptr;
}

// Decodes forward to `target` after the end of the file: the thread goes
// back to the first page and counts each video packet as the next frame
// from -1.
int RewindAndDecode(TheoraDecoder* d, int target) {
  RestartAt(d, 0);
  d->decodedPosition = -1;
  return DecodeTheoraFrames(d, target + 1);
}

// One pass of the decode loop: the first frame of the window that no slot
// holds is decoded (forward, or from the first page when the window wrapped
// past the end) and stored in a free slot.
void FillStock(TheoraDecoder* d, int cur) {
  TheoraFrameStock* slot = FreeSlot(d);
  if (!slot) return;
  const int window = StockWanted(d);
  int want = -1;
  for (int ahead = 0; ahead < window && want < 0; ++ahead) {
    const int frame = static_cast<int>((static_cast<int64_t>(cur) + ahead) % d->frameCount);
    if (!StockHolds(d, frame)) want = frame;
  }
  if (want < 0) return;
  if (want != d->decodedPosition) {
    const int r =
        want > d->decodedPosition ? DecodeTheoraFrames(d, want - d->decodedPosition) : RewindAndDecode(d, want);
    if (r < 0 || d->decodedPosition != want) {
      d->endOfStream.store(1, std::memory_order_release);
      return;
    }
  }
  slot->state.store(kSlotFilling, std::memory_order_relaxed);
  StoreDecodedPicture(d, slot);
}

// The table formula's one pixel.
inline void PutPixel(uint8_t* out, int y, int u, int v) {
  const int32_t yy = kYuvTables.y[y];
  out[0] = kYuvTables.clamp[(yy + kYuvTables.bFromU[u]) / 16384 + 512];
  out[1] = kYuvTables.clamp[(yy + kYuvTables.gFromU[u] + kYuvTables.gFromV[v]) / 16384 + 512];
  out[2] = kYuvTables.clamp[(yy + kYuvTables.rFromV[v]) / 16384 + 512];
  out[3] = 255;
}

// Writes the slot into the surface by its format; 4:2:0 only.
bool CopySlotToSurface(TheoraDecoder* d, const TheoraFrameStock* s, int onLoadingThread) {
  plat::D3DLOCKED_RECT locked;
  if (plat::FAILED(LockD3DSurface(d->surface, &locked, nullptr, 0, onLoadingThread))) return false;
  auto* out = static_cast<uint8_t*>(locked.pBits);
  const int pitch = locked.Pitch, w = d->width, h = d->height;
  const uint8_t* y0 = s->y + static_cast<size_t>(d->pictureY) * s->yStride + d->pictureX;
  const int cx0 = d->pictureX >> 1, cy0 = d->pictureY >> 1;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (d->surfaceFormat == plat::D3DFMT_YV12) {
    for (int row = 0; row < h; ++row) std::memcpy(out + static_cast<size_t>(row) * pitch, y0 + row * s->yStride, w);
    uint8_t* vOut = out + static_cast<size_t>(pitch) * h;
    uint8_t* uOut = vOut + static_cast<size_t>(pitch / 2) * ch;
    for (int row = 0; row < ch; ++row) {
      const size_t src = static_cast<size_t>(cy0 + row) * s->chromaStride + cx0;
      std::memcpy(vOut + static_cast<size_t>(row) * (pitch / 2), s->v + src, cw);
      std::memcpy(uOut + static_cast<size_t>(row) * (pitch / 2), s->u + src, cw);
    }
  } else {
    const bool yuy2 = d->surfaceFormat == plat::D3DFMT_YUY2;
    for (int row = 0; row < h; ++row) {
      const uint8_t* yRow = y0 + static_cast<size_t>(row) * s->yStride;
      const size_t c = static_cast<size_t>(cy0 + row / 2) * s->chromaStride + cx0;
      uint8_t* o = out + static_cast<size_t>(row) * pitch;
      for (int x = 0; x < w; x += 2) {
        const uint8_t u = s->u[c + x / 2], v = s->v[c + x / 2];
        const uint8_t ya = yRow[x], yb = x + 1 < w ? yRow[x + 1] : yRow[x];
        if (yuy2) {
          o[2 * x] = ya, o[2 * x + 1] = u, o[2 * x + 2] = yb, o[2 * x + 3] = v;
        } else {
          o[2 * x] = u, o[2 * x + 1] = ya, o[2 * x + 2] = v, o[2 * x + 3] = yb;
        }
      }
    }
  }
  UnlockD3DSurface(d->surface, onLoadingThread);
  return true;
}

}  // namespace

void SetTheoraConversionAvx2(bool allowed) { MovieCore().theoraAvx2 = allowed; }

namespace {

// Each chroma row's terms are made once, per pixel, and reused by the luma
// rows that share it.
__attribute__((target("avx2"))) void ConvertPlanesAvx2(const TheoraFrameStock* s, int pictureX, int pictureY, int width,
                                                       int height, int chromaShiftX, int chromaShiftY,
                                                       BASEIMAGE* image) {
  std::vector<int32_t> terms(static_cast<size_t>(width) * 3);
  int32_t* bTerm = terms.data();
  int32_t* gTerm = bTerm + width;
  int32_t* rTerm = gTerm + width;
  int termRow = -1;
  for (int row = 0; row < height; ++row) {
    const int fy = pictureY + row;
    const uint8_t* yRow = s->y + static_cast<size_t>(fy) * s->yStride + pictureX;
    const int cRow = fy >> chromaShiftY;
    if (cRow != termRow) {
      MakeChromaTermsAvx2(s->u + static_cast<size_t>(cRow) * s->chromaStride,
                          s->v + static_cast<size_t>(cRow) * s->chromaStride, pictureX, width, chromaShiftX, bTerm,
                          gTerm, rTerm);
      termRow = cRow;
    }
    auto* out = static_cast<uint8_t*>(image->pixels) + static_cast<size_t>(row) * image->pitch;
    for (int x = ConvertRowAvx2(yRow, bTerm, gTerm, rTerm, width, out); x < width; ++x) {
      // The terms hold the luma offset: add the rest of the luma part.
      const int32_t y = 19070 * yRow[x];
      out[4 * x] = kYuvTables.clamp[(y + bTerm[x]) / 16384 + 512];
      out[4 * x + 1] = kYuvTables.clamp[(y + gTerm[x]) / 16384 + 512];
      out[4 * x + 2] = kYuvTables.clamp[(y + rTerm[x]) / 16384 + 512];
      out[4 * x + 3] = 255;
    }
  }
}

}  // namespace

void ConvertTheoraPlanesToImage(const TheoraFrameStock* s, int pictureX, int pictureY, int width, int height,
                                int chromaShiftX, int chromaShiftY, BASEIMAGE* image) {
  if (width <= 0 || height <= 0) return;
  if (HaveAvx2()) {
    ConvertPlanesAvx2(s, pictureX, pictureY, width, height, chromaShiftX, chromaShiftY, image);
    return;
  }
  // Without AVX2, in floats: the sums are integers below 2^24, so that single floats hold them
  // exactly and the vector loop gives the very bytes of the scalar table
  // formula. Each chroma row's terms are made once, per chroma sample, and
  // reused by the luma rows that share it; with horizontal decimation and an
  // even picture offset the vector loop spreads each over its two pixels,
  // otherwise the terms are spread per pixel first.
  const bool pairs = chromaShiftX == 1 && (pictureX & 1) == 0;
  const int termCount = pairs ? (width + 1) / 2 : width;
  std::vector<float> terms(static_cast<size_t>(termCount) * 3 + 8);
  float* rTerm = terms.data();
  float* gTerm = rTerm + termCount;
  float* bTerm = gTerm + termCount;
  int termRow = -1;
  const __m128 yScale = _mm_set1_ps(kYuvYScale), yOffset = _mm_set1_ps(kYuvYOffset);
  const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(static_cast<char>(255));
  for (int row = 0; row < height; ++row) {
    const int fy = pictureY + row;
    const uint8_t* yRow = s->y + static_cast<size_t>(fy) * s->yStride + pictureX;
    const int cRow = fy >> chromaShiftY;
    const uint8_t* uRow = s->u + static_cast<size_t>(cRow) * s->chromaStride;
    const uint8_t* vRow = s->v + static_cast<size_t>(cRow) * s->chromaStride;
    if (cRow != termRow) {
      for (int t = 0; t < termCount; ++t) {
        const int c = pairs ? (pictureX >> 1) + t : (pictureX + t) >> chromaShiftX;
        rTerm[t] = kYuvFloatTables.rFromV[vRow[c]];
        gTerm[t] = kYuvFloatTables.gFromU[uRow[c]] + kYuvFloatTables.gFromV[vRow[c]];
        bTerm[t] = kYuvFloatTables.bFromU[uRow[c]];
      }
      termRow = cRow;
    }
    auto* out = static_cast<uint8_t*>(image->pixels) + static_cast<size_t>(row) * image->pitch;
    const float* channelTerms[3] = {bTerm, gTerm, rTerm};
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRow + x)), zero);
      const __m128 yy[2] = {_mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(y16, zero)), yScale), yOffset),
                            _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(y16, zero)), yScale), yOffset)};
      __m128i words[3];
      for (int c = 0; c < 3; ++c) {
        __m128 term[2];
        if (pairs) {
          const __m128 four = _mm_loadu_ps(channelTerms[c] + x / 2);
          term[0] = _mm_unpacklo_ps(four, four);
          term[1] = _mm_unpackhi_ps(four, four);
        } else {
          term[0] = _mm_loadu_ps(channelTerms[c] + x);
          term[1] = _mm_loadu_ps(channelTerms[c] + x + 4);
        }
        words[c] =
            _mm_packs_epi32(_mm_cvttps_epi32(_mm_add_ps(yy[0], term[0])), _mm_cvttps_epi32(_mm_add_ps(yy[1], term[1])));
      }
      const __m128i b8 = _mm_packus_epi16(words[0], words[0]), g8 = _mm_packus_epi16(words[1], words[1]);
      const __m128i r8 = _mm_packus_epi16(words[2], words[2]);
      const __m128i bg = _mm_unpacklo_epi8(b8, g8), ra = _mm_unpacklo_epi8(r8, opaque);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(bg, ra));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(bg, ra));
    }
    for (; x < width; ++x) {
      const int c = (pictureX + x) >> chromaShiftX;
      PutPixel(out + 4 * x, yRow[x], uRow[c], vRow[c]);
    }
  }
}

int ReadTheoraData(TheoraDecoder* d, int bytes) {
  char* buffer = ogg_sync_buffer(&d->sync, bytes);
  if (!buffer) return 0;
  const size_t read = d->files.Read(buffer, 1, static_cast<size_t>(bytes), d->file);
  ogg_sync_wrote(&d->sync, static_cast<long>(read));
  return static_cast<int>(read);
}

int ParseTheoraHeaders(TheoraDecoder* d) {
  int64_t consumed = 0;
  ogg_packet p;
  // The first pages begin the streams: the first that opens with a Theora
  // header is the movie's.
  while (d->headerCount == 0) {
    if (!NextPage(d, &consumed, nullptr)) return -1;
    if (!ogg_page_bos(&d->page)) {
      if (d->streamReady) ogg_stream_pagein(&d->stream, &d->page);
      continue;
    }
    ogg_stream_state trial;
    ogg_stream_init(&trial, ogg_page_serialno(&d->page));
    ogg_stream_pagein(&trial, &d->page);
    if (ogg_stream_packetout(&trial, &p) == 1 && th_decode_headerin(&d->info, &d->comment, &d->setup, &p) > 0) {
      d->stream = trial;
      d->streamReady = 1;
      d->serialNumber = ogg_page_serialno(&d->page);
      d->headerCount = 1;
    } else {
      ogg_stream_clear(&trial);
    }
  }
  while (d->headerCount < 3) {
    int r = ogg_stream_packetout(&d->stream, &p);
    if (r < 0) return -1;
    if (r == 1) {
      if (th_decode_headerin(&d->info, &d->comment, &d->setup, &p) <= 0) return -1;
      ++d->headerCount;
      continue;
    }
    if (!NextPage(d, &consumed, nullptr)) return -1;
    ogg_stream_pagein(&d->stream, &d->page);
  }
  return 1;
}

int DecodeTheoraFrames(TheoraDecoder* d, int n) {
  // Packets before the last key frame of the batch need not be decoded.
  int64_t lastKey = -1;
  for (int64_t f = static_cast<int64_t>(d->decodedPosition) + 1;
       f <= static_cast<int64_t>(d->decodedPosition) + n && f < d->frameCount; ++f)
    if (f >= 0 && d->keyFrames[f]) lastKey = f;
  int key = 0;
  for (int i = 0; i < n; ++i) {
    if (NextVideoPacket(d) < 0) return -1;
    const int64_t frame = static_cast<int64_t>(d->decodedPosition) + 1;
    key = th_packet_iskeyframe(&d->packet) == 1;
    if (lastKey < 0 || frame >= lastKey) th_decode_packetin(d->decoder, &d->packet, nullptr);
    ++d->decodedPosition;
  }
  return key;
}

plat::DWORD TheoraDecodeThread(void* param) {
  auto* d = static_cast<TheoraDecoder*>(param);
  for (;;) {
    if (d->endRequest.load(std::memory_order_acquire)) break;
    if (d->pauseRequest.load(std::memory_order_acquire)) {
      d->threadState.store(kTheoraPaused, std::memory_order_release);
      plat::Sleep(1);
      continue;
    }
    if (d->seekRequest.load(std::memory_order_acquire)) {
      d->threadState.store(kTheoraSeeking, std::memory_order_release);
      DoSeek(d);
    }
    const int cur = d->currentFrame.load(std::memory_order_acquire);
    if (cur < 0) {
      d->threadState.store(kTheoraIdle, std::memory_order_release);
      plat::Sleep(1);
      continue;
    }
    if (!d->endOfStream.load(std::memory_order_acquire)) DropStaleSlots(d, cur);
    int valid = 0;
    for (int i = 0; i < d->stockCount; ++i) valid += d->stock[i].state.load(std::memory_order_acquire) != kSlotFree;
    if (valid >= StockWanted(d) || d->endOfStream.load(std::memory_order_acquire)) {
      d->threadState.store(kTheoraIdle, std::memory_order_release);
      plat::Sleep(valid >= StockWanted(d) ? 0 : 1);
      continue;
    }
    d->threadState.store(kTheoraDecoding, std::memory_order_release);
    FillStock(d, cur);
    plat::Sleep(0);
  }
  d->threadState.store(kTheoraEnded, std::memory_order_release);
  return 0;
}

TheoraDecoder* OpenTheoraMovie(const FileFunctionTable* files, StreamHandle file, int stockCount, int onLoadingThread) {
  char magic[4];
  if (files->Read(magic, 1, 4, file) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
  files->Seek(file, 0, 0);
  auto* d = static_cast<TheoraDecoder*>(MemCalloc(sizeof(TheoraDecoder)));
  if (!d) {
    WriteLog("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
    return nullptr;
  }
  new (d) TheoraDecoder{};
  d->currentFrame.store(-1);
  th_info_init(&d->info);
  th_comment_init(&d->comment);
  ogg_sync_init(&d->sync);
  d->files = *files;
  d->file = file;
  d->stockCount = stockCount < 1 ? 1 : stockCount;

  auto fail = [d] {
    CloseTheoraMovie(d);
    return nullptr;
  };
  if (ParseTheoraHeaders(d) < 0) return fail();
  // The picture must lie inside the frame and both within the image limits,
  // before libtheora allocates a frame of the header's size.
  const th_info& in = d->info;
  const uint64_t fw = in.frame_width, fh = in.frame_height;
  if (in.pic_width == 0 || in.pic_height == 0 || fw > kMaxImageSide || fh > kMaxImageSide ||
      uint64_t{in.pic_x} + in.pic_width > fw || uint64_t{in.pic_y} + in.pic_height > fh ||
      !ImageSizeAllowed(static_cast<int64_t>(fw), static_cast<int64_t>(fh), static_cast<int64_t>(fw * 4)) ||
      in.fps_numerator == 0 || in.fps_denominator == 0)
    return fail();
  d->width = static_cast<int>(in.pic_width);
  d->height = static_cast<int>(in.pic_height);
  d->pictureX = static_cast<int>(in.pic_x);
  d->pictureY = static_cast<int>(in.pic_y);
  d->chromaShiftX = in.pixel_fmt == TH_PF_444 ? 0 : 1;
  d->chromaShiftY = in.pixel_fmt == TH_PF_420 ? 1 : 0;

  d->pauseRequest.store(1);
  d->thread = plat::CreateThread(nullptr, 0, &TheoraDecodeThread, d, 0, &d->threadId);
  if (!d->thread) {
    WriteLog("Theora ムービーデコード用スレッドの作成に失敗しました\n");
    return fail();
  }
  d->decoder = th_decode_alloc(&d->info, d->setup);
  if (!d->decoder) return fail();
  ResetOgg(d);
  d->files.Seek(d->file, 0, 0);

  if (!IndexPages(d) || d->frameCount == 0) return fail();
  d->pages[0].offset = 0;
  CreateTheoraSurface(d, onLoadingThread);
  if (AllocBaseImageXRGB8(d->width, d->height, &d->image) < 0) {
    WriteLog("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
    return fail();
  }
  d->stock = static_cast<TheoraFrameStock*>(
      MemCalloc(static_cast<uint32_t>(sizeof(TheoraFrameStock) * static_cast<size_t>(d->stockCount))));
  if (!d->stock) {
    WriteLog("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    return fail();
  }
  for (int i = 0; i < d->stockCount; ++i) new (&d->stock[i]) TheoraFrameStock{};
  SeekTheoraFrame(d, 0);
  ConvertTheoraFrame(d, 1, 1, onLoadingThread);
  return d;
}

int CloseTheoraMovie(TheoraDecoder* d) {
  if (!d) return 0;
  if (d->thread) {
    d->endRequest.store(1, std::memory_order_release);
    if (!WaitFor([d] { return d->threadState.load(std::memory_order_acquire) == kTheoraEnded; })) {
      // The thread still reads the decoder: leaving it is safer than
      // freeing memory under it.
      LogWaitGaveUp(d, "終了");
      return 0;
    }
    plat::WaitForSingleObject(d->thread, plat::INFINITE);
    plat::CloseHandle(d->thread);
    d->thread = nullptr;
  }
  if (d->stock) {
    for (int i = 0; i < d->stockCount; ++i) {
      MemFree(d->stock[i].y);
      MemFree(d->stock[i].u);
      MemFree(d->stock[i].v);
    }
    MemFree(d->stock);
  }
  ReleaseTheoraSurface(d, IsAsyncLoadThread());
  MemFree(d->pages);
  MemFree(d->keyFrames);
  if (d->image.pixels) FreeBaseImage(&d->image);
  if (d->decoder) th_decode_free(d->decoder);
  if (d->setup) th_setup_free(d->setup);
  th_info_clear(&d->info);
  th_comment_clear(&d->comment);
  if (d->streamReady) ogg_stream_clear(&d->stream);
  ogg_sync_clear(&d->sync);
  d->~TheoraDecoder();
  MemFree(d);
  return 0;
}

int SeekTheoraFrame(TheoraDecoder* d, int frame) {
  if (frame == d->currentFrame.load(std::memory_order_acquire)) return 0;
  d->imageCurrent.store(0);
  d->surfaceCurrent.store(0);
  d->pauseRequest.store(1, std::memory_order_release);
  if (!WaitFor([d] { return d->threadState.load(std::memory_order_acquire) == kTheoraPaused; })) {
    LogWaitGaveUp(d, "一時停止");
    d->pauseRequest.store(0, std::memory_order_release);
    return 0;
  }
  if (frame < 0) frame = 0;
  if (frame > d->frameCount - 1) frame = static_cast<int>(d->frameCount - 1);
  d->seekTarget.store(frame, std::memory_order_release);
  d->currentFrame.store(frame, std::memory_order_release);
  d->seekRequest.store(1, std::memory_order_release);
  d->pauseRequest.store(0, std::memory_order_release);
  return 0;
}

int AdvanceTheoraFrame(TheoraDecoder* d, int n) {
  if (n < 1) return 0;
  int64_t cur = static_cast<int64_t>(d->currentFrame.load(std::memory_order_acquire)) + n;
  if (cur >= d->frameCount) cur %= d->frameCount;
  d->currentFrame.store(static_cast<int>(cur), std::memory_order_release);
  d->imageCurrent.store(0);
  d->surfaceCurrent.store(0);
  return 0;
}

int ConvertTheoraFrame(TheoraDecoder* d, int wantImage, int wantSurface, int onLoadingThread) {
  const bool surfaceDue = wantSurface && (d->surface || d->surfaceLost.load()) && !d->surfaceCurrent.load();
  const bool imageDue = wantImage && !d->imageCurrent.load();
  if (!surfaceDue && !imageDue) return 0;
  if (!WaitFor([d] {
        return !d->seekRequest.load(std::memory_order_acquire) ||
               d->threadState.load(std::memory_order_acquire) == kTheoraEnded;
      })) {
    LogWaitGaveUp(d, "シーク");
    return 0;
  }
  if (d->threadState.load(std::memory_order_acquire) == kTheoraEnded) return 0;
  const int cur = d->currentFrame.load(std::memory_order_acquire);
  TheoraFrameStock* slot = nullptr;
  bool found = WaitFor([&] {
    for (int i = 0; i < d->stockCount; ++i) {
      int ready = kSlotReady;
      // The frame number is read only once the slot is ours: the thread
      // may be refilling a slot that is not.
      if (d->stock[i].state.compare_exchange_strong(ready, kSlotConverting, std::memory_order_acq_rel)) {
        if (d->stock[i].frame == cur) {
          slot = &d->stock[i];
          return true;
        }
        d->stock[i].state.store(kSlotReady, std::memory_order_release);
      }
    }
    return d->endOfStream.load(std::memory_order_acquire) != 0;
  });
  if (!slot) {
    if (!found) LogWaitGaveUp(d, "デコード");
    return 0;
  }
  if (surfaceDue && d->chromaShiftX == 1 && d->chromaShiftY == 1) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (d->surface && !d->surfaceLost.load() && CopySlotToSurface(d, slot, onLoadingThread)) {
        d->surfaceCurrent.store(1);
        break;
      }
      CreateTheoraSurface(d, onLoadingThread);
    }
  }
  if (imageDue) {
    ConvertTheoraPlanesToImage(slot, d->pictureX, d->pictureY, d->width, d->height, d->chromaShiftX, d->chromaShiftY,
                               &d->image);
    d->imageCurrent.store(1);
  }
  slot->state.store(kSlotReady, std::memory_order_release);
  return 1;
}

int GetTheoraInfo(const TheoraDecoder* d, TheoraMovieInfo* info) {
  info->frameRate = static_cast<double>(d->info.fps_numerator) / d->info.fps_denominator;
  info->frameCount = static_cast<int>(d->frameCount);
  info->width = d->width;
  info->height = d->height;
  return 0;
}

int GetTheoraCurrentFrame(const TheoraDecoder* d) { return d->currentFrame.load(std::memory_order_acquire); }
BASEIMAGE* GetTheoraBaseImage(TheoraDecoder* d) { return &d->image; }
plat::IDirect3DSurface9* GetTheoraSurface(TheoraDecoder* d) { return d->surface; }

int MarkTheoraSurfaceLost(TheoraDecoder* d) {
  // A default-pool surface left alive would make the device's reset fail:
  // it goes now, on the main thread that releases the device's objects, and
  // the next surface update makes a new one.
  ReleaseTheoraSurface(d, 0);
  d->surfaceLost.store(1);
  return 0;
}

void CreateTheoraSurface(TheoraDecoder* d, int onLoadingThread) {
  ReleaseTheoraSurface(d, onLoadingThread);
  // Only 4:2:0 frames have a surface layout; the others go through the image.
  if (d->chromaShiftX != 1 || d->chromaShiftY != 1) return;
  if (!WindowCore().screenMode.HardwareRendering || !DeviceCore().d3d.Device) return;
  static const plat::D3DFORMAT kFormats[] = {plat::D3DFMT_YV12, plat::D3DFMT_YUY2, plat::D3DFMT_UYVY};
  for (plat::D3DFORMAT format : kFormats) {
    if (plat::SUCCEEDED(CreateD3DOffscreenSurface(static_cast<UINT>(d->width), static_cast<UINT>(d->height), format,
                                                  plat::D3DPOOL_DEFAULT, &d->surface, nullptr, onLoadingThread))) {
      d->surfaceFormat = format;
      return;
    }
    d->surface = nullptr;
  }
  d->surfaceFormat = static_cast<plat::D3DFORMAT>(0);
}

void ReleaseTheoraSurface(TheoraDecoder* d, int onLoadingThread) {
  d->surfaceLost.store(0);
  d->surfaceCurrent.store(0);
  if (d->surface) ReleaseD3DObject(d->surface, onLoadingThread);
  d->surface = nullptr;
}

}  // namespace zt
