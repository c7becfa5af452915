// Resources of the Direct3D stand-in: every format's way into OpenGL and back,
// mip levels, the lockability rules, and the copies between resources
// (UpdateSurface, UpdateTexture, StretchRect, GetRenderTargetData, ColorFill)
// against expectations computed on the CPU.
#include <cmath>
#include <functional>

#include "tests/platform/d3d9_fixture.h"

namespace d3dtest {
namespace {

// Layout of a format as the engine sees it in memory.
struct FormatCase {
  D3DFORMAT format;
  // Pixel formats set this and leave blockBytes at 0, while DXT formats do the reverse. RowBytes,
  // Rows and ExpectSame all branch on this field being zero, so a new entry must fill exactly one
  // of the two.
  UINT bytesPerPixel;  // 0: blocks
  UINT blockBytes;
  // Applied pixel by pixel in ExpectSame. The DXT entries can leave it 0 because blocks are
  // compared whole, and for the 16-byte format the mask is too narrow to cover a pixel, so that
  // one is compared whole as well.
  uint64_t keepMask;  // bits of each pixel that must come back (X bits may not)
  int kind;           // 0 integer bits, 1 half floats, 2 floats
  // Decides whether the round-trip test also sends the format through a render-target texture
  // after the dynamic texture.
  bool renderTarget;
};

// Order matters here: the UpdateTexture level test picks A4R4G4B4 as kFormats[3]. Inserting an
// entry before it would silently change which format that test covers.
const FormatCase kFormats[] = {
    {D3DFMT_R5G6B5, 2, 0, 0xFFFF, 0, true},
    {D3DFMT_X1R5G5B5, 2, 0, 0x7FFF, 0, true},
    {D3DFMT_A1R5G5B5, 2, 0, 0xFFFF, 0, true},
    {D3DFMT_A4R4G4B4, 2, 0, 0xFFFF, 0, true},
    {D3DFMT_X8R8G8B8, 4, 0, 0x00FFFFFF, 0, true},
    {D3DFMT_A8R8G8B8, 4, 0, 0xFFFFFFFF, 0, true},
    {D3DFMT_DXT1, 0, 8, 0, 0, false},
    {D3DFMT_DXT2, 0, 16, 0, 0, false},
    {D3DFMT_DXT3, 0, 16, 0, 0, false},
    {D3DFMT_DXT4, 0, 16, 0, 0, false},
    {D3DFMT_DXT5, 0, 16, 0, 0, false},
    {D3DFMT_A16B16G16R16, 8, 0, ~0ull, 0, true},
    {D3DFMT_G16R16, 4, 0, 0xFFFFFFFF, 0, true},
    {D3DFMT_A16B16G16R16F, 8, 0, ~0ull, 1, true},
    {D3DFMT_R16F, 2, 0, 0xFFFF, 1, true},
    {D3DFMT_G16R16F, 4, 0, 0xFFFFFFFF, 1, true},
    {D3DFMT_A32B32G32R32F, 16, 0, ~0ull, 2, true},
    {D3DFMT_R32F, 4, 0, 0xFFFFFFFF, 2, true},
    {D3DFMT_G32R32F, 8, 0, ~0ull, 2, true},
    {D3DFMT_L8, 1, 0, 0xFF, 0, true},
    {D3DFMT_A8L8, 2, 0, 0xFFFF, 0, false},
    {D3DFMT_L16, 2, 0, 0xFFFF, 0, true},
};

// Bytes of one row without padding, where a row of a block format is a row of 4x4 blocks. For DXT1
// at width 16 this is (19 / 4) * 8 = 32 bytes, and at width 4 it is one block of 8.
UINT RowBytes(const FormatCase& f, UINT width) {
  return f.bytesPerPixel ? width * f.bytesPerPixel : ((width + 3) / 4) * f.blockBytes;
}
// Counts rows of pixels or rows of blocks, rounding a partial block up. A DXT level 2 pixels high
// still has (2 + 3) / 4 = 1 row, which the third mip level of the round-trip test relies on.
UINT Rows(const FormatCase& f, UINT height) { return f.bytesPerPixel ? height : (height + 3) / 4; }

// Deterministic content of a level, valid numbers for the float formats.
std::vector<uint8_t> Pattern(const FormatCase& f, UINT width, UINT height, uint32_t seed) {
  // The result is tightly packed, with no pitch padding. Write and ExpectSame index it by
  // RowBytes, so the sizes given to them must be those given here.
  std::vector<uint8_t> bytes(static_cast<size_t>(RowBytes(f, width)) * Rows(f, height));
  // The same seed gives the same bytes again, so tests regenerate the expected data instead of
  // keeping it. The unsigned arithmetic wraps by definition, which makes the sequence the same on
  // each platform.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the generator state, because the low bits of a generator that wraps
    // at a power of two repeat after very short cycles.
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  // The random bytes are overwritten for half floats, since arbitrary bits could form a NaN or
  // infinity, whose exact bits need not survive a conversion.
  if (f.kind == 1) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      // Stays within 0x3000 to 0x3FFF, which as half floats is 0.125 up to just below 2.0:
      // positive, finite and normal, so a bit-exact comparison afterwards is fair.
      uint16_t half = static_cast<uint16_t>(0x3000 + ((i * 37 + seed) % 0x1000));
      std::memcpy(&bytes[i], &half, 2);
    }
  } else if (f.kind == 2) {
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
      // Gives multiples of a quarter from 0 * 0.25 - 7 = -7 up to 96 * 0.25 - 7 = 17. A 32-bit
      // float holds each of them exactly, so no rounding blurs the comparison.
      float v = static_cast<float>((i / 4 + seed) % 97) * 0.25f - 7.0f;
      std::memcpy(&bytes[i], &v, 4);
    }
  }
  return bytes;
}

// Copies packed data into a locked level row by row, because the lock's pitch may be larger than
// the packed row. Bytes between the end of a row and the next pitch step are left as they were.
void Write(const D3DLOCKED_RECT& lr, const FormatCase& f, UINT width, UINT height, const std::vector<uint8_t>& data) {
  UINT row = RowBytes(f, width);
  for (UINT y = 0; y < Rows(f, height); ++y) {
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch,
                &data[static_cast<size_t>(y) * row], row);
  }
}

// Compares what came back with what went in, under the format's mask.
void ExpectSame(const D3DLOCKED_RECT& lr, const FormatCase& f, UINT width, UINT height,
                const std::vector<uint8_t>& data, const char* what) {
  // The fatal assertions below return from this helper alone. The calling test runs on and still
  // unlocks and releases its resource, even after a mismatch.
  UINT row = RowBytes(f, width);
  for (UINT y = 0; y < Rows(f, height); ++y) {
    const uint8_t* got = static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch;
    const uint8_t* want = &data[static_cast<size_t>(y) * row];
    // Rows are compared in one go when every bit counts, when there are no separate pixels
    // (blocks), or when a pixel is wider than the 64-bit values used below. The 16-byte float
    // format needs that last condition.
    if (f.bytesPerPixel == 0 || f.keepMask == ~0ull || f.bytesPerPixel > 8) {
      ASSERT_EQ(std::memcmp(got, want, row), 0) << what << " format " << f.format << " row " << y;
      continue;
    }
    for (UINT x = 0; x < width; ++x) {
      // Both values start at zero because a 2-byte pixel fills just the low bytes. On a
      // little-endian machine those are the bytes keepMask describes, so 0x00FFFFFF for X8R8G8B8
      // drops the fourth byte in memory.
      uint64_t a = 0, b = 0;
      std::memcpy(&a, got + x * f.bytesPerPixel, f.bytesPerPixel);
      std::memcpy(&b, want + x * f.bytesPerPixel, f.bytesPerPixel);
      ASSERT_EQ(a & f.keepMask, b & f.keepMask) << what << " format " << f.format << " at " << x << "," << y;
    }
  }
}

using D3D9Resources = D3DTest;

// Each format makes one trip through a dynamic texture with three levels, and renderable formats
// make a second one through a render target. Both trips compare against patterns computed on the
// CPU, so an error that cancels out between two textures is still limited to the upload and
// read-back pair.
TEST_F(D3D9Resources, EveryFormatGoesToOpenGLAndComesBackUnchanged) {
  MakeDevice();
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(testing::Message() << "format " << f.format);
    // A dynamic default-pool texture: unlocking uploads, locking again reads
    // the level back from OpenGL.
    IDirect3DTexture9* texture = nullptr;
    // The levels are 16x8, 8x4 and 4x2. The last is lower than a 4x4 block, so the DXT formats are
    // also tested with a level that fills its block only partly.
    ASSERT_EQ(device_->CreateTexture(16, 8, 3, D3DUSAGE_DYNAMIC, f.format, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    for (UINT level = 0; level < 3; ++level) {
      D3DSURFACE_DESC desc;
      ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
      ASSERT_EQ(desc.Width, 16u >> level);
      ASSERT_EQ(desc.Height, 8u >> level);
      // Every level gets its own seed, so data that ends up on the wrong level is noticed even
      // where the sizes would allow it.
      std::vector<uint8_t> data = Pattern(f, desc.Width, desc.Height, level + 1);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(texture->LockRect(level, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
      // The pitch may exceed the packed row but must not be smaller, or the rows that Write copies
      // would overlap.
      ASSERT_GE(static_cast<UINT>(lr.Pitch), RowBytes(f, desc.Width));
      Write(lr, f, desc.Width, desc.Height, data);
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }
    // Reading starts after all levels are written. An upload of one level that disturbed another
    // would pass unnoticed if each level were read straight after its own write.
    for (UINT level = 0; level < 3; ++level) {
      UINT w = 16u >> level, h = 8u >> level;
      std::vector<uint8_t> data = Pattern(f, w, h, level + 1);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(texture->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      ExpectSame(lr, f, w, h, data, "dynamic texture");
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }
    texture->Release();

    if (!f.renderTarget) continue;
    // System memory -> render-target texture -> system memory.
    IDirect3DTexture9* source = nullptr;
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 4, 1, 0, f.format, D3DPOOL_SYSTEMMEM, &source, nullptr), D3D_OK);
    // A render-target texture cannot be locked, so its content has to arrive through UpdateTexture
    // and leave through GetRenderTargetData, with a system-memory resource at each end.
    ASSERT_EQ(device_->CreateTexture(8, 4, 1, D3DUSAGE_RENDERTARGET, f.format, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    std::vector<uint8_t> data = Pattern(f, 8, 4, 9);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
    Write(lr, f, 8, 4, data);
    source->UnlockRect(0);
    ASSERT_EQ(device_->UpdateTexture(source, target), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 4, f.format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(device_->GetRenderTargetData(level, copy), D3D_OK);
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    ExpectSame(lr, f, 8, 4, data, "render target");
    copy->UnlockRect();
    copy->Release();
    level->Release();
    source->Release();
    target->Release();
  }
}

TEST_F(D3D9Resources, LocksASubRectangleWithItsPitch) {
  MakeDevice();
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(10, 6, 1, D3DUSAGE_DYNAMIC, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(lr.Pitch, 20);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      // With ten columns, y * 16 + x is different for each pixel and shows both coordinates. Pixel
      // (6, 4), for instance, holds 70, so a wrong row and a wrong column give different failures.
      uint16_t v = static_cast<uint16_t>(y * 16 + x);
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 2, &v, 2);
    }
  }
  texture->UnlockRect(0);
  // Right and bottom are exclusive, so this is 4 pixels by 3 rows. The lock's pointer starts at
  // (3, 2), and the last pixel lies 2 rows and 3 pixels further on, at (6, 4).
  RECT r{3, 2, 7, 5};
  ASSERT_EQ(texture->LockRect(0, &lr, &r, D3DLOCK_READONLY), D3D_OK);
  uint16_t first = 0, last = 0;
  std::memcpy(&first, lr.pBits, 2);
  std::memcpy(&last, static_cast<uint8_t*>(lr.pBits) + 2 * lr.Pitch + 3 * 2, 2);
  EXPECT_EQ(first, 2 * 16 + 3);
  EXPECT_EQ(last, 4 * 16 + 6);
  texture->UnlockRect(0);
  // The right edge, 11, is one past the width of 10. The call must refuse the rectangle and not
  // clip it.
  RECT outside{8, 0, 11, 2};
  EXPECT_EQ(texture->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  texture->Release();

  // Block formats lock whole blocks only.
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // The left edge, 2, falls inside the first 4x4 block, and a block cannot be handed out in part.
  RECT unaligned{2, 0, 8, 4};
  EXPECT_EQ(texture->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
  RECT aligned{4, 4, 12, 8};
  ASSERT_EQ(texture->LockRect(0, &lr, &aligned, 0), D3D_OK);
  // This managed texture hands out the pitch of the whole level, 4 blocks of 8 bytes, although the
  // rectangle is 2 blocks wide. The box locks tested further down differ: there the pitch is that
  // of the box.
  EXPECT_EQ(lr.Pitch, 4 * 8);
  texture->UnlockRect(0);
  texture->Release();
  // ...and sizes in whole blocks.
  EXPECT_EQ(device_->CreateTexture(6, 8, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
}

// One row of the lock table. The callable creates its own resource, tries the lock, cleans up and
// returns the first failing result, so rows do not depend on each other.
struct LockRule {
  const char* what;
  std::function<HRESULT(IDirect3DDevice9*, D3DLOCKED_RECT*)> lock;
  HRESULT expected;
};

// Returns the creation error if there is one, otherwise the result of the lock. The table
// therefore says that a combination is refused, but not whether creation or locking refused it.
HRESULT LockTexture(IDirect3DDevice9* d, DWORD usage, D3DPOOL pool, DWORD flags, D3DLOCKED_RECT* lr) {
  IDirect3DTexture9* t = nullptr;
  HRESULT hr = d->CreateTexture(8, 8, 1, usage, D3DFMT_A8R8G8B8, pool, &t, nullptr);
  if (FAILED(hr)) return hr;
  hr = t->LockRect(0, lr, nullptr, flags);
  // Unlocks after a successful lock only, since an unlock without a lock is itself an error. Its
  // result is dropped so that the caller sees the result of the lock.
  if (hr == D3D_OK) t->UnlockRect(0);
  t->Release();
  return hr;
}

// Takes over the caller's reference to the surface and releases it whether or not the lock works.
// With a failed creation it returns at once and leaves the pointer alone.
HRESULT LockSurface(IDirect3DSurface9* s, HRESULT created, D3DLOCKED_RECT* lr) {
  if (FAILED(created)) return created;
  HRESULT hr = s->LockRect(lr, nullptr, 0);
  if (hr == D3D_OK) s->UnlockRect();
  s->Release();
  return hr;
}

TEST_F(D3D9Resources, LocksWhatDirect3DLetsLockAndRefusesTheRest) {
  MakeDevice();
  const LockRule rules[] = {
      // clang-format off
      {"default texture", [](auto* d, auto* lr) { return LockTexture(d, 0, D3DPOOL_DEFAULT, 0, lr); }, D3DERR_INVALIDCALL},
      {"dynamic texture", [](auto* d, auto* lr) { return LockTexture(d, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, 0, lr); }, D3D_OK},
      {"dynamic discard",
       [](auto* d, auto* lr) { return LockTexture(d, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, D3DLOCK_DISCARD, lr); }, D3D_OK},
      {"render-target texture",
       [](auto* d, auto* lr) { return LockTexture(d, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, 0, lr); },
       D3DERR_INVALIDCALL},
      {"managed texture", [](auto* d, auto* lr) { return LockTexture(d, 0, D3DPOOL_MANAGED, 0, lr); }, D3D_OK},
      {"managed discard", [](auto* d, auto* lr) { return LockTexture(d, 0, D3DPOOL_MANAGED, D3DLOCK_DISCARD, lr); },
       D3DERR_INVALIDCALL},
      {"system-memory texture",
       [](auto* d, auto* lr) { return LockTexture(d, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, D3DLOCK_NOSYSLOCK, lr); },
       D3D_OK},
      {"scratch texture", [](auto* d, auto* lr) { return LockTexture(d, 0, D3DPOOL_SCRATCH, 0, lr); }, D3D_OK},
      {"dynamic managed texture",
       [](auto* d, auto* lr) { return LockTexture(d, D3DUSAGE_DYNAMIC, D3DPOOL_MANAGED, 0, lr); }, D3DERR_INVALIDCALL},
      {"managed render target",
       [](auto* d, auto* lr) { return LockTexture(d, D3DUSAGE_RENDERTARGET, D3DPOOL_MANAGED, 0, lr); },
       D3DERR_INVALIDCALL},
      {"render target",
       [](auto* d, auto* lr) {
         IDirect3DSurface9* s = nullptr;
         return LockSurface(s, d->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                            lr);
       },
       D3DERR_INVALIDCALL},
      {"lockable render target",
       [](auto* d, auto* lr) {
         IDirect3DSurface9* s = nullptr;
         return LockSurface(s, d->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr),
                            lr);
       },
       D3D_OK},
      {"depth surface",
       [](auto* d, auto* lr) {
         IDirect3DSurface9* s = nullptr;
         return LockSurface(s, d->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr),
                            lr);
       },
       D3DERR_INVALIDCALL},
      {"default off-screen",
       [](auto* d, auto* lr) {
         IDirect3DSurface9* s = nullptr;
         return LockSurface(s, d->CreateOffscreenPlainSurface(8, 8, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &s, nullptr), lr);
       },
       D3D_OK},
      {"system-memory off-screen",
       [](auto* d, auto* lr) {
         IDirect3DSurface9* s = nullptr;
         return LockSurface(s, d->CreateOffscreenPlainSurface(8, 8, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &s, nullptr), lr);
       },
       D3D_OK},
      {"back buffer",
       [](auto* d, auto* lr) {
         IDirect3DSurface9* s = nullptr;
         return LockSurface(s, d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s), lr);
       },
       D3DERR_INVALIDCALL},
      {"level of a default texture",
       [](auto* d, auto* lr) {
         IDirect3DTexture9* t = nullptr;
         d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr);
         IDirect3DSurface9* s = nullptr;
         HRESULT created = t->GetSurfaceLevel(0, &s);
         // The texture's reference goes before the lock is tried, so from here on the level's own
         // reference has to keep the storage alive.
         t->Release();
         return LockSurface(s, created, lr);
       },
       D3DERR_INVALIDCALL},
      // clang-format on
  };
  // Uses a non-fatal check, so one wrong rule does not hide the results of the rules after it.
  for (const LockRule& r : rules) {
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(r.lock(device_, &lr), r.expected) << r.what;
  }
  // A lock does not nest; an unlock needs a lock.
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // The refused second lock must leave the first one in place, which the successful unlock on the
  // next line shows.
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->UnlockRect(0), D3D_OK);
  // The texture was created with a single level, so level 1 does not exist.
  EXPECT_EQ(t->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  t->Release();
}

TEST_F(D3D9Resources, LockableBackBufferReadsWhatWasCleared) {
  D3DPRESENT_PARAMETERS pp = Parameters(8, 4);
  // Without this flag the back buffer refuses the lock, as the rule table above expects.
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  ASSERT_EQ(MakeDevice(pp), D3D_OK);
  D3DRECT r{0, 0, 4, 2};
  ASSERT_EQ(device_->Clear(1, &r, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0), D3D_OK);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DLOCKED_RECT lr;
  // The rectangle straddles the corner of the cleared area: it covers columns 2 to 5 and rows 1
  // and 2, while the clear covered columns 0 to 3 and rows 0 and 1. Both a sideways shift and an
  // upside-down read change the pixels checked.
  RECT part{2, 1, 6, 3};
  ASSERT_EQ(bb->LockRect(&lr, &part, D3DLOCK_READONLY), D3D_OK);
  uint32_t p[2][4];
  for (int y = 0; y < 2; ++y) std::memcpy(p[y], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, 16);
  bb->UnlockRect();
  EXPECT_EQ(Rgb(p[0][0]), 0x336699u);  // (2, 1)
  EXPECT_EQ(Rgb(p[0][1]), 0x336699u);  // (3, 1)
  // Relies on a new back buffer holding black outside the cleared rectangle, as nothing else has
  // drawn to it.
  EXPECT_EQ(Rgb(p[0][2]), 0u);         // (4, 1)
  EXPECT_EQ(Rgb(p[1][0]), 0u);         // (2, 2)
  EXPECT_EQ(device_->SetDialogBoxMode(TRUE), D3D_OK);
  bb->Release();
}

// ---------------------------------------------------------------- box locks
// Lockable images whose pixels live in OpenGL: a lock of a box hands out the
// box alone, at its own pitches, and uploads it again on unlock. Each image is
// filled and read whole by other paths (system memory through UpdateSurface
// or UpdateTexture; the level read knob or GetRenderTargetData), so that what
// a box lock read and wrote is checked against them.
enum class Kind { DynamicTexture, RenderTarget, BackBuffer, Offscreen, Volume };

// Describes one image in units, where a unit is a pixel or a 4x4 block, so that the same loops
// serve both kinds of format. The tight sizes describe the test's own packed copy, while LockPitch
// is what a lock should report.
struct BoxLockCase {
  const char* what;
  Kind kind;
  D3DFORMAT format;
  UINT width, height, depth;
  UINT unitBytes;   // bytes of a pixel, or of a 4x4 block
  UINT unitSide;    // 1, or 4 for blocks
  bool keepsAlpha;  // false: an X8 format, whose fourth byte may come back changed
  // For a DXT image 40 pixels wide this is (40 + 3) / 4 = 10 blocks. With unitSide 1 the formula
  // gives the width unchanged.
  UINT UnitsWide() const { return (width + unitSide - 1) / unitSide; }
  UINT UnitsHigh() const { return (height + unitSide - 1) / unitSide; }
  // Has no padding, unlike LockPitch: 37 pixels of 2 bytes are 74 bytes here but 76 in a lock.
  // Using one in place of the other shears the image row by row.
  UINT TightPitch() const { return UnitsWide() * unitBytes; }
  size_t TightSlice() const { return static_cast<size_t>(TightPitch()) * UnitsHigh(); }
  // The rows of a box `units` wide rounded up to four bytes, as Direct3D 9
  // lays a level of that width out.
  UINT LockPitch(UINT units) const { return (units * unitBytes + 3) & ~3u; }
};

// Bytes of the whole image, rows of units without padding, slice after slice.
std::vector<uint8_t> TightPattern(const BoxLockCase& c, uint32_t seed) {
  // Covers all slices, for example 9 * 7 * 5 voxels of 4 bytes = 1260 bytes for the volume case.
  std::vector<uint8_t> bytes(c.TightSlice() * c.depth);
  uint32_t x = seed * 2654435761u + 99;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Without alpha just the first 3 bytes are compared, so a case may set keepsAlpha to false for a
// 4-byte pixel format but not for a narrower one or for blocks.
bool SameUnit(const BoxLockCase& c, const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, c.keepsAlpha ? c.unitBytes : 3) == 0;
}

// Hides the differences between textures, surfaces and volumes behind fill, lock, unlock and read.
// Exactly one of the three interface pointers is set, according to the kind, and the other methods
// pick their path by the kind or by that pointer. Each object gives its reference back once, in
// the destructor, so pass it by reference and do not copy it.
class BoxLockImage {
 public:
  BoxLockImage(IDirect3DDevice9* device, const BoxLockCase& c) : device_(device), c_(c) {
    switch (c.kind) {
      case Kind::DynamicTexture:
        created_ = device->CreateTexture(c.width, c.height, 1, D3DUSAGE_DYNAMIC, c.format, D3DPOOL_DEFAULT, &texture_,
                                         nullptr);
        break;
      case Kind::RenderTarget:
        created_ =
            device->CreateRenderTarget(c.width, c.height, c.format, D3DMULTISAMPLE_NONE, 0, TRUE, &surface_, nullptr);
        break;
      // Takes the device's existing back buffer, so the size and format in the case are not
      // applied here. They must agree with the parameters the device was made with, or the copies
      // in Fill and ReadWhole will not fit.
      case Kind::BackBuffer: created_ = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface_); break;
      case Kind::Offscreen:
        created_ =
            device->CreateOffscreenPlainSurface(c.width, c.height, c.format, D3DPOOL_DEFAULT, &surface_, nullptr);
        break;
      case Kind::Volume:
        created_ = device->CreateVolumeTexture(c.width, c.height, c.depth, 1, D3DUSAGE_DYNAMIC, c.format,
                                               D3DPOOL_DEFAULT, &volume_, nullptr);
        break;
    }
  }
  ~BoxLockImage() {
    if (texture_) texture_->Release();
    if (surface_) surface_->Release();
    if (volume_) volume_->Release();
  }
  // The constructor cannot return a result, so a test must check this before it calls any other
  // method; those use the interface pointer without testing it.
  HRESULT created() const { return created_; }

  // Every byte of the image, through a system-memory copy: no lock of the
  // image itself.
  void Fill(const std::vector<uint8_t>& tight) {
    // Fatal assertions in here leave only Fill, so the caller has to check HasFatalFailure before
    // it relies on the content.
    if (c_.kind == Kind::DynamicTexture) {
      IDirect3DTexture9* source = nullptr;
      ASSERT_EQ(device_->CreateTexture(c_.width, c_.height, 1, 0, c_.format, D3DPOOL_SYSTEMMEM, &source, nullptr),
                D3D_OK);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
      CopyIn(tight, lr.pBits, lr.Pitch, 0);
      source->UnlockRect(0);
      // UpdateTexture copies just the dirty region of its source. The staging texture is new and
      // therefore dirty all over, so the whole image is transferred.
      EXPECT_EQ(device_->UpdateTexture(source, texture_), D3D_OK);
      source->Release();
    } else if (c_.kind == Kind::Volume) {
      IDirect3DVolumeTexture9* source = nullptr;
      ASSERT_EQ(device_->CreateVolumeTexture(c_.width, c_.height, c_.depth, 1, 0, c_.format, D3DPOOL_SYSTEMMEM, &source,
                                             nullptr),
                D3D_OK);
      D3DLOCKED_BOX lb;
      ASSERT_EQ(source->LockBox(0, &lb, nullptr, 0), D3D_OK);
      CopyIn(tight, lb.pBits, lb.RowPitch, lb.SlicePitch);
      source->UnlockBox(0);
      EXPECT_EQ(device_->UpdateTexture(source, volume_), D3D_OK);
      source->Release();
    } else {
      IDirect3DSurface9* source = nullptr;
      ASSERT_EQ(
          device_->CreateOffscreenPlainSurface(c_.width, c_.height, c_.format, D3DPOOL_SYSTEMMEM, &source, nullptr),
          D3D_OK);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(source->LockRect(&lr, nullptr, 0), D3D_OK);
      CopyIn(tight, lr.pBits, lr.Pitch, 0);
      source->UnlockRect();
      // The null rectangle and null point mean the whole source placed at the origin. This branch
      // serves render targets, the back buffer and off-screen surfaces alike.
      EXPECT_EQ(device_->UpdateSurface(source, nullptr, surface_, nullptr), D3D_OK);
      source->Release();
    }
  }

  // A lock of the box (null: the whole image); a surface's has no slice pitch.
  HRESULT Lock(const D3DBOX* box, DWORD flags, D3DLOCKED_BOX* out) {
    // Volumes take the box as it is. For the other kinds it is reduced to a rectangle, and Front
    // and Back are ignored.
    if (c_.kind == Kind::Volume) return volume_->LockBox(0, out, box, flags);
    RECT rect{};
    if (box) {
      rect = {static_cast<LONG>(box->Left), static_cast<LONG>(box->Top), static_cast<LONG>(box->Right),
              static_cast<LONG>(box->Bottom)};
    }
    // Zeroed because it is copied to the output whatever the lock returns, so a refused lock that
    // writes nothing yields a null pointer and zero pitches.
    D3DLOCKED_RECT lr{};
    HRESULT hr = texture_ ? texture_->LockRect(0, &lr, box ? &rect : nullptr, flags)
                          : surface_->LockRect(&lr, box ? &rect : nullptr, flags);
    *out = {lr.Pitch, 0, lr.pBits};
    return hr;
  }
  HRESULT Unlock() {
    if (texture_) return texture_->UnlockRect(0);
    if (volume_) return volume_->UnlockBox(0);
    return surface_->UnlockRect();
  }

  // The whole image as it holds now: textures through the level read knob,
  // render targets and the back buffer through GetRenderTargetData; an
  // off-screen plain surface and a volume, which have neither, through a
  // read-only lock of the whole.
  std::vector<uint8_t> ReadWhole() {
    std::vector<uint8_t> tight(c_.TightSlice() * c_.depth);
    if (c_.kind == Kind::DynamicTexture) {
      std::vector<uint8_t> level;
      UINT pitch = 0;
      // Reads the level without locking it, so an error in the lock path cannot hide itself by
      // affecting both the write and the check.
      EXPECT_TRUE(knobs::ReadTextureLevel(texture_, 0, &level, &pitch));
      CopyOut(level.data(), pitch, 0, &tight);
    } else if (c_.kind == Kind::RenderTarget || c_.kind == Kind::BackBuffer) {
      IDirect3DSurface9* copy = nullptr;
      // The copy has the same size and format as the image, which keeps GetRenderTargetData a
      // plain transfer with no conversion to account for.
      EXPECT_EQ(device_->CreateOffscreenPlainSurface(c_.width, c_.height, c_.format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                D3D_OK);
      EXPECT_EQ(device_->GetRenderTargetData(surface_, copy), D3D_OK);
      D3DLOCKED_RECT lr;
      EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      CopyOut(lr.pBits, lr.Pitch, 0, &tight);
      copy->UnlockRect();
      copy->Release();
    } else {
      D3DLOCKED_BOX whole;
      EXPECT_EQ(Lock(nullptr, D3DLOCK_READONLY, &whole), D3D_OK);
      CopyOut(whole.pBits, whole.RowPitch, whole.SlicePitch, &tight);
      Unlock();
    }
    return tight;
  }

 private:
  // Spreads the packed bytes over a locked resource, one row of units at a time. Flat images pass
  // a slice pitch of 0, which is harmless because their depth is 1 and z stays 0.
  void CopyIn(const std::vector<uint8_t>& tight, void* to, INT pitch, INT slicePitch) {
    for (UINT z = 0; z < c_.depth; ++z)
      for (UINT y = 0; y < c_.UnitsHigh(); ++y)
        std::memcpy(static_cast<uint8_t*>(to) + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * pitch,
                    &tight[z * c_.TightSlice() + static_cast<size_t>(y) * c_.TightPitch()], c_.TightPitch());
  }
  // The reverse of CopyIn: drops the padding of each row and slice, so the result can be indexed
  // with TightPitch and TightSlice and compared with a TightPattern.
  void CopyOut(const void* from, UINT pitch, UINT slicePitch, std::vector<uint8_t>* tight) {
    for (UINT z = 0; z < c_.depth; ++z)
      for (UINT y = 0; y < c_.UnitsHigh(); ++y)
        std::memcpy(
            &(*tight)[z * c_.TightSlice() + static_cast<size_t>(y) * c_.TightPitch()],
            static_cast<const uint8_t*>(from) + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * pitch,
            c_.TightPitch());
  }

  // Borrowed without taking a reference, so the device has to outlive this object.
  IDirect3DDevice9* device_;
  BoxLockCase c_;
  // Starts as a failure and is replaced by the result of whichever creation call the switch runs.
  HRESULT created_ = E_FAIL;
  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DSurface9* surface_ = nullptr;
  IDirect3DVolumeTexture9* volume_ = nullptr;
};

// For each image and box the test fills the image, locks the box, compares what it sees,
// overwrites it, unlocks, and then reads the whole image back. The first comparison covers the
// download, and the last covers both the upload and the pixels that should not have changed.
TEST_F(D3D9Resources, BoxLocksReadAndWriteTheirBoxAlone) {
  // Must match the size given for the back buffer in the table below, since that image is the
  // device's own.
  D3DPRESENT_PARAMETERS pp = Parameters(37, 21);
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  ASSERT_EQ(MakeDevice(pp), D3D_OK);
  // 37 x 21: rows of 2-byte pixels padded to four bytes; the back buffer is
  // the device's.
  const BoxLockCase cases[] = {
      // clang-format off
      {"dynamic A8R8G8B8 texture", Kind::DynamicTexture, D3DFMT_A8R8G8B8, 37, 21, 1, 4, 1, true},
      {"dynamic R5G6B5 texture",   Kind::DynamicTexture, D3DFMT_R5G6B5,   37, 21, 1, 2, 1, true},
      {"lockable render target",   Kind::RenderTarget,   D3DFMT_A8R8G8B8, 37, 21, 1, 4, 1, true},
      {"lockable back buffer",     Kind::BackBuffer,     D3DFMT_X8R8G8B8, 37, 21, 1, 4, 1, false},
      {"default off-screen",       Kind::Offscreen,      D3DFMT_R5G6B5,   37, 21, 1, 2, 1, true},
      {"dynamic DXT1 texture",     Kind::DynamicTexture, D3DFMT_DXT1,     40, 24, 1, 8, 4, true},
      {"dynamic DXT5 texture",     Kind::DynamicTexture, D3DFMT_DXT5,     40, 24, 1, 16, 4, true},
      {"dynamic volume texture",   Kind::Volume,         D3DFMT_A8R8G8B8,  9,  7, 5, 4, 1, true},
      // clang-format on
  };
  // A box in the middle, one touching the right and bottom edges, one pixel
  // (for blocks: one block; for volumes: a range of slices, the last slice,
  // one voxel); null locks the whole image.
  const D3DBOX flat[] = {{9, 5, 27, 15, 0, 1}, {30, 14, 37, 21, 0, 1}, {17, 10, 18, 11, 0, 1}};
  // All edges are multiples of 4, as block formats demand. The first box, for example, is 20 by 12
  // pixels, or 5 by 3 blocks.
  const D3DBOX blocks[] = {{8, 4, 28, 16, 0, 1}, {32, 16, 40, 24, 0, 1}, {20, 12, 24, 16, 0, 1}};
  // The fields are Left, Top, Right, Bottom, Front, Back. The first box is thus 5 by 5 voxels over
  // slices 1 to 3, with slice 4 excluded.
  const D3DBOX volume[] = {{2, 1, 7, 6, 1, 4}, {0, 0, 9, 7, 4, 5}, {8, 6, 9, 7, 2, 3}};
  // The complete set runs twice, so that both ways of reading a box back from OpenGL must give the
  // same pixels and pitches.
  for (bool withheld : {false, true}) {
    knobs::WithholdSubImageReads(withheld);
    for (const BoxLockCase& c : cases) {
      const D3DBOX* set = c.kind == Kind::Volume ? volume : c.unitSide == 4 ? blocks : flat;
      // The cast gives all four list elements the same type; a bare nullptr would stop the
      // compiler from deducing it.
      for (const D3DBOX* box : {static_cast<const D3DBOX*>(nullptr), &set[0], &set[1], &set[2]}) {
        const D3DBOX b = box ? *box : D3DBOX{0, 0, c.width, c.height, 0, c.depth};
        SCOPED_TRACE(testing::Message() << c.what << (withheld ? ", whole-level reads" : "") << ", box " << b.Left
                                        << "," << b.Top << "," << b.Front << " to " << b.Right << "," << b.Bottom << ","
                                        << b.Back);
        // A new image for each box, so no earlier write carries over. The back buffer is the same
        // surface each time and depends on the Fill below to reset it.
        BoxLockImage image(device_, c);
        ASSERT_EQ(image.created(), D3D_OK);
        // Different seeds, so a unit left unwritten and a unit written by mistake can be told
        // apart from the correct content.
        const std::vector<uint8_t> before = TightPattern(c, 1), written = TightPattern(c, 2);
        image.Fill(before);
        ASSERT_FALSE(HasFatalFailure());

        // The box's own pitches: its rows of units, and their rows.
        const UINT x0 = b.Left / c.unitSide, y0 = b.Top / c.unitSide;
        // Converts the pixel box to units with the end rounded up. The block box from 20 to 24
        // becomes the single unit 5, with an exclusive end of 6.
        const UINT x1 = (b.Right + c.unitSide - 1) / c.unitSide, y1 = (b.Bottom + c.unitSide - 1) / c.unitSide;
        D3DLOCKED_BOX locked{};
        ASSERT_EQ(image.Lock(box, 0, &locked), D3D_OK);
        // The pitch follows the width of the box, not that of the image. For R5G6B5 the box from 9
        // to 27 gives 18 * 2 = 36 bytes, the one from 30 to 37 gives 14 rounded up to 16, and a
        // single pixel gives 2 rounded up to 4.
        EXPECT_EQ(static_cast<UINT>(locked.RowPitch), c.LockPitch(x1 - x0));
        if (c.kind == Kind::Volume) {
          EXPECT_EQ(static_cast<UINT>(locked.SlicePitch), c.LockPitch(x1 - x0) * (y1 - y0));
        }
        // The box's units as the lock hands them out: what the image held,
        // then overwritten.
        for (UINT z = b.Front; z < b.Back; ++z)
          for (UINT y = y0; y < y1; ++y)
            for (UINT x = x0; x < x1; ++x) {
              // The lock's pointer stands at the corner of the box, so the box's origin is
              // subtracted on each axis. The packed offset below counts from the corner of the
              // whole image and uses the unchanged coordinates.
              uint8_t* at = static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(z - b.Front) * locked.SlicePitch +
                            static_cast<size_t>(y - y0) * locked.RowPitch + static_cast<size_t>(x - x0) * c.unitBytes;
              const size_t tight = z * c.TightSlice() + static_cast<size_t>(y) * c.TightPitch() + x * c.unitBytes;
              // The check has to come before the overwrite below, which destroys the only view of
              // what the lock read back.
              ASSERT_TRUE(SameUnit(c, at, &before[tight])) << "read at " << x << "," << y << "," << z;
              std::memcpy(at, &written[tight], c.unitBytes);
            }
        ASSERT_EQ(image.Unlock(), D3D_OK);

        // The box holds what was written, the rest what it held.
        const std::vector<uint8_t> got = image.ReadWhole();
        for (UINT z = 0; z < c.depth; ++z)
          for (UINT y = 0; y < c.UnitsHigh(); ++y)
            for (UINT x = 0; x < c.UnitsWide(); ++x) {
              // All limits are in units, with exclusive ends, matching the loop variables. With
              // the null box this is true everywhere, so the whole image must have changed.
              const bool inside = z >= b.Front && z < b.Back && y >= y0 && y < y1 && x >= x0 && x < x1;
              const size_t tight = z * c.TightSlice() + static_cast<size_t>(y) * c.TightPitch() + x * c.unitBytes;
              ASSERT_TRUE(SameUnit(c, &got[tight], inside ? &written[tight] : &before[tight]))
                  << (inside ? "written" : "kept") << " at " << x << "," << y << "," << z;
            }
      }
    }
  }
  // The knob is global and would otherwise still be in force for the call counts below.
  knobs::WithholdSubImageReads(false);

  // A discarding lock reads nothing back from OpenGL; a lock that keeps the
  // contents reads its box.
  BoxLockImage image(device_, cases[0]);
  ASSERT_EQ(image.created(), D3D_OK);
  D3DLOCKED_BOX locked{};
  // The count is taken right before the lock and compared right after it. The upload done by the
  // unlock therefore stays out of the comparison, and the count is taken afresh for the second
  // lock.
  uint64_t calls = knobs::GetGLCallStats().calls;
  ASSERT_EQ(image.Lock(&flat[0], D3DLOCK_DISCARD, &locked), D3D_OK);
  EXPECT_EQ(knobs::GetGLCallStats().calls, calls);
  ASSERT_EQ(image.Unlock(), D3D_OK);
  calls = knobs::GetGLCallStats().calls;
  ASSERT_EQ(image.Lock(&flat[0], D3DLOCK_READONLY, &locked), D3D_OK);
  EXPECT_GT(knobs::GetGLCallStats().calls, calls);
  ASSERT_EQ(image.Unlock(), D3D_OK);
}

// Fills a system-memory A8R8G8B8 surface with a pattern of its coordinates.
IDirect3DSurface9* PatternSurface(IDirect3DDevice9* d, UINT w, UINT h) {
  IDirect3DSurface9* s = nullptr;
  // Reports failure as null, which the caller has to check. On success the caller owns the
  // reference.
  if (d->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr) != D3D_OK) return nullptr;
  D3DLOCKED_RECT lr;
  s->LockRect(&lr, nullptr, 0);
  for (UINT y = 0; y < h; ++y) {
    for (UINT x = 0; x < w; ++x) {
      // Puts x in red and y in green with a fixed blue, so pixel (3, 2) is 0xFF03025A and a wrong
      // pixel shows where it came from. Coordinates must stay below 256 or they spill into the
      // next channel.
      uint32_t v = 0xFF000000u | (x << 16) | (y << 8) | 0x5A;
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
    }
  }
  s->UnlockRect();
  return s;
}

// Has to stay the same formula as in PatternSurface, because tests use it to predict the pixels
// copied from such a surface.
uint32_t PatternAt(int x, int y) { return 0xFF000000u | (x << 16) | (y << 8) | 0x5A; }

TEST_F(D3D9Resources, UpdateSurfaceCopiesARectangleToAPoint) {
  MakeDevice();
  IDirect3DSurface9* src = PatternSurface(device_, 8, 8);
  ASSERT_NE(src, nullptr);
  IDirect3DSurface9* dst = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dst, nullptr), D3D_OK);
  // A background whose alpha is not 0xFF, so the check outside the rectangle covers the alpha
  // channel too.
  ASSERT_EQ(device_->ColorFill(dst, nullptr, 0x11223344u), D3D_OK);
  RECT r{2, 1, 6, 7};
  POINT at{5, 3};
  ASSERT_EQ(device_->UpdateSurface(src, &r, dst, &at), D3D_OK);
  std::vector<uint32_t> got = ReadPixels(dst);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 5 && x < 9 && y >= 3 && y < 9;
      // Maps a target pixel back to its source by undoing the target point and adding the
      // rectangle's corner: (5, 3) comes from (2, 1), and (8, 8) from (5, 6).
      uint32_t want = inside ? PatternAt(x - 5 + 2, y - 3 + 1) : 0x11223344u;
      ASSERT_EQ(got[y * 16 + x], want) << x << "," << y;
    }
  }
  // Only system memory to the default pool, rectangles that fit.
  EXPECT_EQ(device_->UpdateSurface(dst, nullptr, src, nullptr), D3DERR_INVALIDCALL);
  POINT far{14, 0};
  // The rectangle is 4 wide, so placed at x = 14 it would end at 18 in a surface 16 wide.
  EXPECT_EQ(device_->UpdateSurface(src, &r, dst, &far), D3DERR_INVALIDCALL);
  src->Release();
  dst->Release();
}

TEST_F(D3D9Resources, UpdateTextureFillsEveryLevelFromTheMatchingSourceLevel) {
  MakeDevice();
  const FormatCase& f = kFormats[3];  // A4R4G4B4
  IDirect3DTexture9* src = nullptr;
  IDirect3DTexture9* dst = nullptr;
  // A level count of 0 asks for the full chain: 32, 16, 8, 4, 2 and 1, which makes the 6 levels
  // checked next.
  ASSERT_EQ(device_->CreateTexture(32, 32, 0, 0, f.format, D3DPOOL_SYSTEMMEM, &src, nullptr), D3D_OK);
  ASSERT_EQ(src->GetLevelCount(), 6u);
  ASSERT_EQ(device_->CreateTexture(16, 16, 4, D3DUSAGE_DYNAMIC, f.format, D3DPOOL_DEFAULT, &dst, nullptr), D3D_OK);
  for (UINT level = 0; level < 6; ++level) {
    UINT s = 32u >> level;
    D3DLOCKED_RECT lr;
    ASSERT_EQ(src->LockRect(level, &lr, nullptr, 0), D3D_OK);
    Write(lr, f, s, s, Pattern(f, s, s, 100 + level));
    src->UnlockRect(level);
  }
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  for (UINT level = 0; level < 4; ++level) {
    UINT s = 16u >> level;
    D3DLOCKED_RECT lr;
    ASSERT_EQ(dst->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Levels are matched by size and not by number. The 16x16 target level 0 must hold source
    // level 1, hence the seed one higher than the target's own level would give.
    ExpectSame(lr, f, s, s, Pattern(f, s, s, 100 + level + 1), "updated level");
    dst->UnlockRect(level);
  }
  // A destination larger than every source level cannot be filled.
  IDirect3DTexture9* big = nullptr;
  ASSERT_EQ(device_->CreateTexture(64, 64, 1, 0, f.format, D3DPOOL_DEFAULT, &big, nullptr), D3D_OK);
  EXPECT_EQ(device_->UpdateTexture(src, big), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->UpdateTexture(dst, src), D3DERR_INVALIDCALL);
  big->Release();
  src->Release();
  dst->Release();
}

// A staging texture reused for a partial transfer: UpdateTexture copies the
// dirty region only (locked rectangles and AddDirtyRect, scaled per level),
// so the stale rest of the staging texture never reaches the target.
TEST_F(D3D9Resources, UpdateTextureCopiesTheDirtyRegionOnly) {
  MakeDevice();
  IDirect3DTexture9* src = nullptr;
  IDirect3DTexture9* dst = nullptr;
  ASSERT_EQ(device_->CreateTexture(32, 32, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateTexture(32, 32, 2, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr),
            D3D_OK);
  // Fills a rectangle of a source level (null: all) with one colour.
  auto fill = [&](UINT level, const RECT* r, uint32_t colour, DWORD flags) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(src->LockRect(level, &lr, r, flags), D3D_OK);
    UINT size = 32u >> level;
    RECT whole{0, 0, static_cast<LONG>(size), static_cast<LONG>(size)};
    const RECT& area = r ? *r : whole;
    for (LONG y = 0; y < area.bottom - area.top; ++y) {
      // A lock of a rectangle points at that rectangle's first pixel, so rows and columns count
      // from 0 here and not from the rectangle's position.
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
      for (LONG x = 0; x < area.right - area.left; ++x) row[x] = colour;
    }
    src->UnlockRect(level);
  };
  // What the target holds on a level, as the rectangle that is `inside`
  // (everything else must be `outside`).
  auto expect = [&](UINT level, RECT in, uint32_t inside, uint32_t outside) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(dst->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    UINT size = 32u >> level;
    for (UINT y = 0; y < size; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
      for (UINT x = 0; x < size; ++x) {
        // An empty rectangle covers no pixel, so a call with RECT{} requires the whole level to
        // have the outside colour.
        bool covered = static_cast<LONG>(x) >= in.left && static_cast<LONG>(x) < in.right &&
                       static_cast<LONG>(y) >= in.top && static_cast<LONG>(y) < in.bottom;
        ASSERT_EQ(row[x], covered ? inside : outside) << "level " << level << " at " << x << "," << y;
      }
    }
    dst->UnlockRect(level);
  };
  const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, stale = 0xFF123456u, blue = 0xFF0000FFu;
  // Both levels are filled before the first update, because that update copies the whole chain and
  // level 1 is compared with red later.
  fill(0, nullptr, red, 0);
  fill(1, nullptr, red, 0);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);  // a new texture is dirty all over
  expect(0, RECT{}, 0, red);
  // Stale pixels written without marking, then one rectangle written.
  fill(0, nullptr, stale, D3DLOCK_NO_DIRTY_UPDATE);
  fill(1, nullptr, stale, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);  // nothing dirty: nothing copied
  expect(0, RECT{}, 0, red);
  RECT part{8, 4, 13, 10};
  // An ordinary lock marks its rectangle as dirty. This is the one mark that the next update has
  // to work from.
  fill(0, &part, green, 0);
  RECT half{4, 2, 7, 5};  // the same rectangle on level 1, rounded outwards
  // Level 1 is written without a mark, and still it must be copied: the mark of level 0 scales
  // down to it. Halving 8, 4, 13, 10 gives 4, 2, 6.5, 5, and the right edge is rounded up to 7.
  fill(1, &half, green, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  // The surroundings must be red from the first update. The stale colour would mean that more than
  // the marked region was copied.
  expect(0, part, green, red);
  expect(1, half, green, red);
  // AddDirtyRect marks without a lock; the marks are the union's bounding box.
  fill(0, nullptr, blue, D3DLOCK_NO_DIRTY_UPDATE);
  RECT a{0, 0, 2, 2}, b{30, 30, 32, 32};
  ASSERT_EQ(src->AddDirtyRect(&a), D3D_OK);
  ASSERT_EQ(src->AddDirtyRect(&b), D3D_OK);
  RECT bad{0, 0, 33, 1};
  EXPECT_EQ(src->AddDirtyRect(&bad), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  // The two marked corners span the full 32x32 level, so blue must arrive everywhere, including
  // the pixels neither rectangle named. The outside colour plays no part, as the rectangle covers
  // the level.
  expect(0, RECT{0, 0, 32, 32}, blue, 0);
  src->Release();
  dst->Release();
}

TEST_F(D3D9Resources, VolumeTexturesLockUpdateAndReadBack) {
  MakeDevice();
  IDirect3DVolumeTexture9* src = nullptr;
  IDirect3DVolumeTexture9* dst = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateVolumeTexture(4, 4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr),
            D3D_OK);
  D3DLOCKED_BOX box;
  ASSERT_EQ(src->LockBox(0, &box, nullptr, 0), D3D_OK);
  EXPECT_EQ(box.RowPitch, 16);
  EXPECT_EQ(box.SlicePitch, 64);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // Stores x, y and z in the red, green and blue bytes, so one voxel's value names its
        // position on all three axes.
        uint32_t v = (x << 16) | (y << 8) | z;
        std::memcpy(static_cast<uint8_t*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + x * 4, &v, 4);
      }
  src->UnlockBox(0);
  ASSERT_EQ(device_->UpdateTexture(src, dst), D3D_OK);
  D3DBOX part{1, 2, 3, 4, 2, 3};
  ASSERT_EQ(dst->LockBox(0, &box, &part, D3DLOCK_READONLY), D3D_OK);
  uint32_t v = 0;
  // The box starts at (1, 2, 2), so one row and one voxel further on is (2, 3, 2), the position
  // the next check spells out in the colour.
  std::memcpy(&v, static_cast<uint8_t*>(box.pBits) + 1 * box.RowPitch + 1 * 4, 4);
  EXPECT_EQ(Rgb(v), (2u << 16) | (3u << 8) | 2u);
  dst->UnlockBox(0);
  D3DBOX bad{0, 0, 5, 1, 0, 1};
  EXPECT_EQ(dst->LockBox(0, &box, &bad, 0), D3DERR_INVALIDCALL);
  IDirect3DVolume9* volume = nullptr;
  ASSERT_EQ(dst->GetVolumeLevel(0, &volume), D3D_OK);
  D3DVOLUME_DESC desc;
  ASSERT_EQ(volume->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Depth, 4u);
  // Dirty boxes must lie inside the volume, in every direction.
  const D3DBOX outside[3] = {{0, 0, 5, 1, 0, 1}, {0, 0, 1, 5, 0, 1}, {0, 0, 1, 1, 0, 5}};
  for (const D3DBOX& box : outside) EXPECT_EQ(src->AddDirtyBox(&box), D3DERR_INVALIDCALL);
  // Ends are exclusive, so an edge of 4 on a volume of size 4 is still inside.
  const D3DBOX inside{1, 1, 4, 4, 2, 4};
  EXPECT_EQ(src->AddDirtyBox(&inside), D3D_OK);
  volume->Release();
  src->Release();
  dst->Release();
}

TEST_F(D3D9Resources, StretchRectCopiesAndScalesWithTopRowsFirst) {
  MakeDevice();
  IDirect3DSurface9* pattern = PatternSurface(device_, 16, 16);
  IDirect3DSurface9* src = nullptr;
  IDirect3DSurface9* dst = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &src, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dst, nullptr), D3D_OK);
  // The source is not lockable, so its content comes from system memory. Its pixels are then known
  // by coordinate through PatternAt.
  ASSERT_EQ(device_->UpdateSurface(pattern, nullptr, src, nullptr), D3D_OK);

  // 1:1 from one rectangle into another.
  ASSERT_EQ(device_->ColorFill(dst, nullptr, 0xFF000000u), D3D_OK);
  // Both rectangles are 8 by 4, with the target shifted by 3 on each axis. Target pixel (5, 6)
  // therefore comes from (2, 3), which is the x - 3, y - 3 in the check.
  RECT from{2, 3, 10, 7}, to{5, 6, 13, 10};
  ASSERT_EQ(device_->StretchRect(src, &from, dst, &to, D3DTEXF_NONE), D3D_OK);
  std::vector<uint32_t> got = ReadPixels(dst);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 5 && x < 13 && y >= 6 && y < 10;
      ASSERT_EQ(got[y * 16 + x], inside ? PatternAt(x - 3, y - 3) : 0xFF000000u) << x << "," << y;
    }

  // Twice the size with point sampling: every source pixel becomes 2x2.
  RECT small{4, 4, 8, 8}, large{0, 0, 8, 8};
  ASSERT_EQ(device_->StretchRect(src, &small, dst, &large, D3DTEXF_POINT), D3D_OK);
  got = ReadPixels(dst);
  // Halving with integer division picks the source pixel: target (5, 3) comes from (4 + 2, 4 + 1)
  // = (6, 5).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(got[y * 16 + x], PatternAt(4 + x / 2, 4 + y / 2)) << x << "," << y;

  // Into a texture's level (the way a multisampled picture is resolved).
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(
      device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
      D3D_OK);
  IDirect3DSurface9* level = nullptr;
  texture->GetSurfaceLevel(0, &level);
  ASSERT_EQ(device_->StretchRect(src, nullptr, level, nullptr, D3DTEXF_NONE), D3D_OK);
  got = ReadPixels(level);
  // A single pixel away from the middle row suffices to catch a vertical flip: a flipped copy
  // would have row 12 here and so a different green value.
  EXPECT_EQ(got[3 * 16 + 11], PatternAt(11, 3));

  // What Direct3D refuses.
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            D3D_OK);
  IDirect3DTexture9* ordinary = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &ordinary, nullptr), D3D_OK);
  IDirect3DSurface9* ordinaryLevel = nullptr;
  ordinary->GetSurfaceLevel(0, &ordinaryLevel);
  // The right edge, 17, lies one past the 16-pixel surface.
  RECT outside{8, 8, 17, 12};
  EXPECT_EQ(device_->StretchRect(pattern, nullptr, dst, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);  // system memory
  EXPECT_EQ(device_->StretchRect(src, nullptr, src, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->StretchRect(src, nullptr, plain, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->StretchRect(depth, nullptr, dst, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->StretchRect(ordinaryLevel, nullptr, dst, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->StretchRect(src, &outside, dst, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
  // An off-screen surface in the default pool is accepted as a source for a render target,
  // although the same surface was refused as a target above.
  EXPECT_EQ(device_->StretchRect(plain, nullptr, dst, nullptr, D3DTEXF_NONE), D3D_OK);

  for (IUnknown* u :
       std::initializer_list<IUnknown*>{pattern, src, dst, level, texture, plain, depth, ordinaryLevel, ordinary}) {
    u->Release();
  }
}

TEST_F(D3D9Resources, GetRenderTargetDataAndColorFillFollowTheRules) {
  MakeDevice(16, 8);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  RECT r{3, 1, 9, 4};
  ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xFF202020u), D3D_OK);
  ASSERT_EQ(device_->ColorFill(bb, &r, 0xFFFF8000u), D3D_OK);
  std::vector<uint32_t> got = ReadPixels(bb);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 3 && x < 9 && y >= 1 && y < 4;
      // Compares colour without alpha, because the back buffer's fourth byte carries no defined
      // value.
      ASSERT_EQ(Rgb(got[y * 16 + x]), inside ? 0xFF8000u : 0x202020u) << x << "," << y;
    }

  // A 16-bit off-screen surface takes the colour in its own format.
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  ASSERT_EQ(device_->ColorFill(plain, nullptr, 0xFFFF00FFu), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(plain->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  uint16_t v = 0;
  std::memcpy(&v, lr.pBits, 2);
  // Full red and full blue in 5-6-5 layout are 31 << 11 | 0 << 5 | 31 = 0xF81F.
  EXPECT_EQ(v, 0xF81Fu);
  plain->UnlockRect();

  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  IDirect3DSurface9* smaller = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &smaller, nullptr), D3D_OK);
  EXPECT_EQ(device_->ColorFill(sys, nullptr, 0), D3DERR_INVALIDCALL);
  // The copy is 8 pixels wide and the back buffer 16, and the sizes must agree.
  EXPECT_EQ(device_->GetRenderTargetData(bb, smaller), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->GetRenderTargetData(plain, sys), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->GetRenderTargetData(bb, sys), D3D_OK);
  for (IUnknown* u : std::initializer_list<IUnknown*>{bb, plain, sys, smaller}) u->Release();
}

TEST_F(D3D9Resources, BuffersLockRangesAndKeepTheirDescription) {
  MakeDevice();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(
      device_->CreateVertexBuffer(256, D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_DEFAULT, &vb, nullptr),
      D3D_OK);
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Size, 256u);
  EXPECT_EQ(desc.FVF, D3DFVF_XYZ | D3DFVF_DIFFUSE);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  void* p = nullptr;
  void* q = nullptr;
  // Offset 0 with size 0 locks the whole buffer.
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  ASSERT_EQ(vb->Lock(64, 32, &q, 0), D3D_OK);  // buffers may be locked more than once
  // Both locks must point into the same memory, so the second pointer lies exactly its offset of
  // 64 bytes after the first.
  EXPECT_EQ(static_cast<uint8_t*>(q) - static_cast<uint8_t*>(p), 64);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  // Locks are counted: two locks allow two unlocks, and the third has nothing to release.
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  // The range would end at 250 + 16 = 266, past the 256 bytes of the buffer.
  EXPECT_EQ(vb->Lock(250, 16, &p, 0), D3DERR_INVALIDCALL);
  vb->Release();

  IDirect3DIndexBuffer9* ib = nullptr;
  EXPECT_EQ(device_->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &ib, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->CreateIndexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib,
                                       nullptr),
            D3D_OK);
  ASSERT_EQ(ib->Lock(0, 64, &p, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(ib->Unlock(), D3D_OK);
  EXPECT_EQ(device_->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_INVALIDCALL);
  ib->Release();
}

TEST_F(D3D9Resources, TextureSizesFollowTheCaps) {
  // The caps knobs are set before the device is made, and each later change of rule in this test
  // is followed by a new device.
  knobs::SetTextureSizeRule(knobs::TextureSizeRule::Pow2Only);
  knobs::SetMaxTextureSize(512, 512);
  MakeDevice();
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(device_->CreateTexture(300, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  // Both sides are powers of two, so the maximum of 512 is what refuses this one.
  EXPECT_EQ(device_->CreateTexture(1024, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->CreateTexture(512, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  t->Release();
  device_->Release();
  // Cleared after the release so that the fixture is left without a dangling pointer before the
  // next device is made.
  device_ = nullptr;

  knobs::SetTextureSizeRule(knobs::TextureSizeRule::NonPow2Conditional);
  MakeDevice();
  // A level count of 0 asks for a full mip chain, which this rule refuses for a size that is no
  // power of two. The same size with one level passes on the next line.
  EXPECT_EQ(device_->CreateTexture(300, 200, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->CreateTexture(300, 200, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  t->Release();
  device_->Release();
  device_ = nullptr;

  knobs::ResetCaps();
  knobs::SetSquareTexturesOnly(true);
  MakeDevice();
  // The size has two powers of two and was accepted under the first rule, so here it is refused
  // for not being square.
  EXPECT_EQ(device_->CreateTexture(512, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  // YUV surfaces, when the device offers none.
  knobs::RefuseYuvSurfaces(true);
  IDirect3DSurface9* yuv = nullptr;
  EXPECT_EQ(device_->CreateOffscreenPlainSurface(64, 32, D3DFMT_YV12, D3DPOOL_DEFAULT, &yuv, nullptr),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device_->CreateOffscreenPlainSurface(64, 32, D3DFMT_YUY2, D3DPOOL_DEFAULT, &yuv, nullptr),
            D3DERR_NOTAVAILABLE);
  knobs::RefuseYuvSurfaces(false);
}

// YUV off-screen surfaces: each layout written through its lock with its own
// pitches and read by StretchRect onto a render target, against the BT.601
// formula in floating point (within 1: the device works in fixed point).
TEST_F(D3D9Resources, YuvSurfacesConvertThroughStretchRect) {
  MakeDevice();
  const int w = 7, h = 5;  // odd sizes: the last chroma sample serves one column or row
  // The ranges are chosen to fit a byte without wrapping. The largest luma, at x = 7 and y = 4, is
  // 20 + 210 + 20 = 250; U reaches at most 190, and V falls no lower than 70.
  auto lumaAt = [](int x, int y) { return 20 + 30 * x + 5 * y; };
  auto uAt = [](int cx, int cy) { return 60 + 30 * cx + 10 * cy; };
  auto vAt = [](int cx, int cy) { return 200 - 30 * cx - 10 * cy; };
  auto expected = [&](int x, int y, bool halfRows) {
    // The planar layout shares a chroma row between two picture rows, while the packed layouts
    // have one for each row. Columns are shared in pairs in all three.
    const int cy = halfRows ? y / 2 : y;
    const double yy = 1.164 * (lumaAt(x, y) - 16), u = uAt(x / 2, cy) - 128.0, v = vAt(x / 2, cy) - 128.0;
    // Clamps and then truncates. Pixel (0, 0) has luma 20, U 60 and V 200: red is 4.656 + 1.596 *
    // 72 = 119.6, which becomes 119, while green and blue come out negative and become 0.
    auto c = [](double f) { return static_cast<uint32_t>(f < 0 ? 0 : f > 255 ? 255 : static_cast<int>(f)); };
    return 0xFF000000u | c(yy + 1.596 * v) << 16 | c(yy - 0.391 * u - 0.813 * v) << 8 | c(yy + 2.018 * u);
  };
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
            D3D_OK);
  for (D3DFORMAT format : {D3DFMT_YV12, D3DFMT_YUY2, D3DFMT_UYVY}) {
    SCOPED_TRACE(static_cast<int>(format));
    IDirect3DSurface9* yuv = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, &yuv, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(yuv->LockRect(&locked, nullptr, 0), D3D_OK);
    auto* bits = static_cast<uint8_t*>(locked.pBits);
    const int pitch = locked.Pitch;
    if (format == D3DFMT_YV12) {
      EXPECT_EQ(pitch % 8, 0);
      // Rounds up, so the 7x5 picture has 4 by 3 chroma samples, and the last column and row have
      // a sample of their own.
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      // In this layout the V plane comes directly after the luma and the U plane after that, each
      // with half the luma pitch. Swapping the two would exchange red and blue shifts in the
      // picture.
      uint8_t* vPlane = bits + pitch * h;
      uint8_t* uPlane = vPlane + (pitch / 2) * ch;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bits[y * pitch + x] = static_cast<uint8_t>(lumaAt(x, y));
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          vPlane[y * (pitch / 2) + x] = static_cast<uint8_t>(vAt(x, y));
          uPlane[y * (pitch / 2) + x] = static_cast<uint8_t>(uAt(x, y));
        }
    } else {
      const bool yuy2 = format == D3DFMT_YUY2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w + 1; x += 2) {
          uint8_t* p = bits + y * pitch + x * 2;
          // For the last pair, x is 6 and the second luma belongs to column 7, outside the
          // picture. It is written because a pair always takes four bytes, and no expected pixel
          // uses it.
          const uint8_t y0 = static_cast<uint8_t>(lumaAt(x, y)), y1 = static_cast<uint8_t>(lumaAt(x + 1, y));
          const uint8_t u = static_cast<uint8_t>(uAt(x / 2, y)), v = static_cast<uint8_t>(vAt(x / 2, y));
          // YUY2 stores luma, U, luma, V, and UYVY stores the same four samples as U, luma, V,
          // luma.
          const uint8_t bytes[4] = {yuy2 ? y0 : u, yuy2 ? u : y0, yuy2 ? y1 : v, yuy2 ? v : y1};
          std::memcpy(p, bytes, 4);
        }
    }
    ASSERT_EQ(yuv->UnlockRect(), D3D_OK);
    ASSERT_EQ(device_->StretchRect(yuv, nullptr, target, nullptr, D3DTEXF_NONE), D3D_OK);
    const std::vector<uint32_t> got = ReadPixels(target);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t want = expected(x, y, format == D3DFMT_YV12);
        // Steps through blue, green and red at shifts 0, 8 and 16. Alpha is left out of the
        // comparison.
        for (int c = 0; c < 24; c += 8)
          worst = std::max(
              worst, std::abs(static_cast<int>((got[y * w + x] >> c) & 0xFF) - static_cast<int>((want >> c) & 0xFF)));
      }
    // Checks the largest error of the whole picture once, instead of reporting each pixel.
    EXPECT_LE(worst, 1);
    // Only render targets receive YUV pictures.
    IDirect3DSurface9* plain = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
    EXPECT_EQ(device_->StretchRect(yuv, nullptr, plain, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    plain->Release();
    yuv->Release();
  }
  // The knob refuses them, so that movies take their image path.
  plat::knobs::RefuseYuvSurfaces(true);
  IDirect3DSurface9* refused = nullptr;
  EXPECT_EQ(device_->CreateOffscreenPlainSurface(w, h, D3DFMT_YV12, D3DPOOL_DEFAULT, &refused, nullptr),
            D3DERR_NOTAVAILABLE);
  plat::knobs::RefuseYuvSurfaces(false);
  target->Release();
}

}  // namespace
}  // namespace d3dtest
