// Graph images on a device: the pieces an image is cut into on devices with
// and without the power-of-two and square rules, the views of graphs over
// several pieces, derived graphs sharing an image, and the refusal of a
// split the piece table cannot hold.
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "tests/device/graph_fixture.h"

namespace zt::test {
namespace {

struct PieceShape {
  int x, y, textureWidth, textureHeight, usedWidth, usedHeight;
};

void ExpectPieces(const GraphImage* image, const std::vector<PieceShape>& shapes, const char* name) {
  ASSERT_NE(image, nullptr) << name;
  ASSERT_EQ(image->PieceCount, static_cast<int>(shapes.size())) << name;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const GraphImagePiece& p = image->Pieces[i];
    const PieceShape& s = shapes[i];
    EXPECT_EQ(p.X, s.x) << name << " piece " << i;
    EXPECT_EQ(p.Y, s.y) << name << " piece " << i;
    EXPECT_EQ(p.TextureWidth, s.textureWidth) << name << " piece " << i;
    EXPECT_EQ(p.TextureHeight, s.textureHeight) << name << " piece " << i;
    EXPECT_EQ(p.UsedWidth, s.usedWidth) << name << " piece " << i;
    EXPECT_EQ(p.UsedHeight, s.usedHeight) << name << " piece " << i;
    ASSERT_NE(p.Texture, nullptr) << name << " piece " << i;
    plat::D3DSURFACE_DESC desc{};
    p.Texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, static_cast<plat::UINT>(s.textureWidth)) << name << " piece " << i;
    EXPECT_EQ(desc.Height, static_cast<plat::UINT>(s.textureHeight)) << name << " piece " << i;
  }
}

int EmptyGraph(const GraphCreateSettings& settings, int width, int height) {
  int graph = NewGraphHandle();
  return BuildGraphImage(&settings, graph, width, height, 0, 0, 0, 0, -1, 0) == 0 ? graph : -1;
}

TEST_F(GraphTest, PiecesOnAPowerOfTwoDeviceAndTheViewsOfAGraphOverNine) {
  plat::knobs::SetTextureSizeRule(plat::knobs::TextureSizeRule::Pow2Only);
  plat::knobs::SetMaxTextureSize(2048, 2048);
  ASSERT_EQ(StartWindowed(256, 256, 16), 0);

  int plain = EmptyGraph(settings_, 300, 300);
  ExpectPieces(ImageOf(plain), {{0, 0, 512, 512, 300, 300}}, "not drawable 300 x 300");
  int width, height;
  EXPECT_EQ(GetGraphFirstTextureSize(plain, &width, &height), 0);
  EXPECT_EQ(width, 512);
  int tiny = EmptyGraph(settings_, 5, 3);
  ExpectPieces(ImageOf(tiny), {{0, 0, 8, 8, 5, 3}}, "5 x 3");

  GraphCreateSettings drawable = settings_;
  drawable.words[kGraphWordDrawable] = 1;
  int graph = EmptyGraph(drawable, 300, 300);
  std::vector<PieceShape> shapes;
  const int starts[] = {0, 256, 288}, sizes[] = {256, 32, 16}, used[] = {256, 32, 12};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) shapes.push_back({starts[k], starts[r], sizes[k], sizes[r], used[k], used[r]});
  ExpectPieces(ImageOf(graph), shapes, "drawable 300 x 300");
  EXPECT_EQ(ImageOf(graph)->NeedsOwnDepthSurface, 0);  // its first texture is no larger than the screen
  EXPECT_EQ(ImageOf(graph)->Pieces[0].DepthSurface, nullptr);
  int large = EmptyGraph(drawable, 512, 300);  // wider than the screen: a depth surface of its own
  ASSERT_GE(large, 0);
  EXPECT_EQ(ImageOf(large)->NeedsOwnDepthSurface, 1);
  EXPECT_NE(ImageOf(large)->Pieces[0].DepthSurface, nullptr);

  // Nine views do not fit the record: it was enlarged, and holds them all.
  GraphRecord* record = GetGraphRecord(graph, 0);
  ASSERT_EQ(record->ViewCount, 9);
  EXPECT_EQ(record->Header.recordSize, GraphRecordSize(9));
  const GraphPieceView& middle = GraphViews(record)[4];  // piece (256, 256), 32 x 32
  EXPECT_EQ(middle.DestX, 256);
  EXPECT_EQ(middle.TextureX, 0);
  EXPECT_EQ(middle.Width, 32);
  EXPECT_EQ(middle.Piece, &ImageOf(graph)->Pieces[4]);
  const GraphPieceView& corner = GraphViews(record)[8];  // piece (288, 288): 12 of its 16 pixels
  EXPECT_EQ(corner.Width, 12);
  EXPECT_FLOAT_EQ(corner.Corners[kCornerBottomRight].X, 300.0f);
  EXPECT_FLOAT_EQ(corner.Corners[kCornerBottomRight].U, 12.0f / 16.0f);
  // Corners on or above the diagonal from (0, 300) to (300, 0).
  const GraphPieceView& first = GraphViews(record)[0];
  EXPECT_EQ(first.AboveDiagonal[kCornerTopLeft], 1);
  EXPECT_EQ(first.AboveDiagonal[kCornerTopRight], 1);     // (256, 0)
  EXPECT_EQ(first.AboveDiagonal[kCornerBottomLeft], 1);   // (0, 256)
  EXPECT_EQ(first.AboveDiagonal[kCornerBottomRight], 0);  // (256, 256)
  EXPECT_EQ(GetGraphHandleSize(kDrawTargetBack, &width, &height), 0);
  EXPECT_EQ(width, 256);
}

TEST_F(GraphTest, ExactTexturesWithoutThePowerOfTwoRuleAndSquaresOnASquareOnlyDevice) {
  plat::knobs::SetSquareTexturesOnly(true);
  ASSERT_EQ(StartWindowed(), 0);
  GraphCreateSettings drawable = settings_;
  drawable.words[kGraphWordDrawable] = 1;
  int exact = EmptyGraph(drawable, 300, 300);
  ExpectPieces(ImageOf(exact), {{0, 0, 300, 300, 300, 300}}, "drawable 300 x 300");

  // A 512 x 256 texture is two squares side by side.
  int wide = EmptyGraph(settings_, 512, 256);
  ExpectPieces(ImageOf(wide), {{0, 0, 256, 256, 256, 256}, {256, 0, 256, 256, 256, 256}}, "512 x 256");
  EXPECT_EQ(GetGraphRecord(wide, 0)->ViewCount, 2);
  // A tall one: squares down the longer side, after every piece of the grid.
  int tall = EmptyGraph(settings_, 64, 200);
  ExpectPieces(ImageOf(tall),
               {{0, 0, 64, 64, 64, 64}, {0, 64, 64, 64, 64, 64}, {0, 128, 64, 64, 64, 64}, {0, 192, 64, 64, 64, 8}},
               "64 x 200");
}

TEST_F(GraphTest, ASplitBeyondThePieceTableIsRefusedAndLeavesNoHandle) {
  ASSERT_EQ(StartWindowed(), 0);
  GraphCreateSettings limited = settings_;
  limited.words[kGraphWordSizeLimit] = 8;
  const size_t objects = plat::knobs::LiveObjectCount();
  int graph = NewGraphHandle();
  EXPECT_EQ(BuildGraphImage(&limited, graph, 200, 8, 0, 0, 0, 0, -1, 0), -1);  // 25 textures across
  EXPECT_EQ(IsGraphLoadPending(graph), -1);
  EXPECT_NE(Log().find("画像が大きすぎてテクスチャに分割できません( 200 x 8 )"), std::string::npos);
  graph = NewGraphHandle();
  EXPECT_EQ(BuildGraphImage(&limited, graph, 40, 40, 0, 0, 0, 0, -1, 0), -1);  // 5 x 5 pieces
  EXPECT_EQ(IsGraphLoadPending(graph), -1);
  EXPECT_EQ(plat::knobs::LiveObjectCount(), objects);
  graph = NewGraphHandle();
  EXPECT_EQ(BuildGraphImage(&limited, graph, 32, 32, 0, 0, 0, 0, -1, 0), 0);  // 4 x 4 pieces: the table's size
  EXPECT_EQ(ImageOf(graph)->PieceCount, 16);
  EXPECT_EQ(GetGraphRecord(graph, 0)->ViewCount, 16);
}

TEST_F(GraphTest, DerivedGraphsShareTheImageAndAreCutAtTheSourcesEdge) {
  plat::knobs::SetTextureSizeRule(plat::knobs::TextureSizeRule::Pow2Only);
  ASSERT_EQ(StartWindowed(), 0);
  int source = GraphOf(Picture(60, 40, 1), settings_);
  ASSERT_GE(source, 0);
  EXPECT_EQ(CreateDerivedGraph(-1, 0, 10, 10, source), -1);
  EXPECT_EQ(CreateDerivedGraph(60, 0, 10, 10, source), -1);  // starts outside
  EXPECT_EQ(CreateDerivedGraph(0, 40, 10, 10, source), -1);
  // While drawing is suppressed a set-up does nothing, not even its checks,
  // and succeeds.
  DeviceCore().drawSettings.DrawingSuppressed = 1;
  const int blank = NewGraphHandle();
  EXPECT_EQ(SetupDerivedGraph(blank, -1, 0, 10, 10, source, 0), 0);
  EXPECT_EQ(SetupDerivedGraph(blank, 8, 8, 10, 10, source, 0), 0);
  EXPECT_EQ(GetGraphRecord(blank, 0)->Image, nullptr);
  EXPECT_EQ(ImageOf(source)->RefCount, 1);
  DeviceCore().drawSettings.DrawingSuppressed = 0;
  EXPECT_EQ(DeleteGraphHandle(blank), 0);
  const size_t objects = plat::knobs::LiveObjectCount();
  int part = CreateDerivedGraph(48, 8, 32, 50, source);
  ASSERT_GE(part, 0);
  int width, height;
  GetGraphHandleSize(part, &width, &height);
  EXPECT_EQ(width, 12);  // cut at the source's right edge
  EXPECT_EQ(height, 32);
  GraphRecord* record = GetGraphRecord(part, 0);
  EXPECT_EQ(record->Image, ImageOf(source));
  EXPECT_EQ(record->Image->RefCount, 2);
  ASSERT_EQ(record->ViewCount, 1);
  EXPECT_EQ(GraphViews(record)[0].TextureX, 48);
  EXPECT_EQ(GraphViews(record)[0].TextureY, 8);
  EXPECT_FLOAT_EQ(GraphViews(record)[0].Corners[kCornerTopLeft].U, 48.0f / 64.0f);
  // The corners on the diagonal of the 12 x 32 graph count as above it.
  EXPECT_EQ(GraphViews(record)[0].AboveDiagonal[kCornerTopRight], 1);
  EXPECT_EQ(GraphViews(record)[0].AboveDiagonal[kCornerBottomLeft], 1);
  EXPECT_EQ(GraphViews(record)[0].AboveDiagonal[kCornerBottomRight], 0);
  // Nothing to resolve without a multisampled render target.
  plat::knobs::SetCallRecording(true);
  EXPECT_EQ(ResolveGraphRenderTarget(GraphViews(record)[0].Piece), 0);
  EXPECT_EQ(plat::knobs::RecordedCallCount("StretchRect"), 0u);
  plat::knobs::SetCallRecording(false);
  EXPECT_EQ(IsGraphMultisampled(part), 0);
  // In image coordinates a transfer through the part writes the whole image.
  ASSERT_EQ(TransferBaseImageToTextures(Picture(60, 40, 2), 0, part, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                                        nullptr, 0, 1, 1, 0),
            0);
  EXPECT_EQ(Mismatches(ReadLevel(FirstTexture(source), 0), 60, 40, [](int x, int y) { return Pattern(x, y, 2); }), 0);
  // A graph derived from a derived graph adds both positions.
  int inner = CreateDerivedGraph(2, 2, 4, 4, part);
  EXPECT_EQ(GetGraphRecord(inner, 0)->ImageX, 50);
  EXPECT_EQ(plat::knobs::LiveObjectCount(), objects);  // no texture of their own

  // The image goes with the last graph that shows it.
  EXPECT_EQ(DeleteGraphHandle(source), 0);
  EXPECT_EQ(DeleteGraphHandle(inner), 0);
  EXPECT_EQ(plat::knobs::LiveObjectCount(), objects);
  int lost = 5;
  EXPECT_EQ(BindGraphLostFlag(part, &lost), 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(DeleteGraphHandle(part), 0);
  EXPECT_EQ(lost, 1);
  EXPECT_LT(plat::knobs::LiveObjectCount(), objects);
  EXPECT_EQ(GetGraphHandleSize(part, &width, &height), -1);
}

// A read lock on a graph reads that graph's own texture, whatever its
// format: a plain 16-bit graph as well as the 32-bit ones.
TEST_F(GraphTest, AReadLockReadsAPlainSixteenBitGraph) {
  ASSERT_EQ(StartWindowed(640, 480, 16), 0);
  DeviceCore().d3dSettings.BackBufferLockUsed = 1;
  settings_.words[kGraphWordColorBits] = 16;
  settings_.words[kGraphWordAlphaTest] = 0;
  const int graph = GraphOf(Picture(20, 10, 3, false), settings_);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(ImageOf(graph)->FormatIndex, kTexFormat16);
  BASEIMAGE locked{};
  const plat::RECT rect{2, 3, 12, 8};
  ASSERT_EQ(LockDrawSurfaceRead(&rect, &locked, graph, 1, 0), 0);
  EXPECT_EQ(locked.width, 10);
  EXPECT_EQ(locked.height, 5);
  EXPECT_EQ(locked.format.bitsPerPixel, 16);
  BASEIMAGE argb{};
  ASSERT_EQ(AllocBaseImageARGB8(10, 5, &argb), 0);
  ASSERT_EQ(BlitBaseImageRect(0, 0, 10, 5, 0, 0, &locked, &argb), 0);
  // Five or six bits a channel survive: compare their top bits.
  int wrong = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x)
      wrong += (GetBaseImagePixelPacked(&argb, x, y) & 0xF8F8F8u) != (Pattern(x + 2, y + 3, 3) & 0xF8F8F8u);
  EXPECT_EQ(wrong, 0);
  FreeBaseImage(&argb);
  EXPECT_EQ(UnlockDrawSurfaceRead(), 0);
}

}  // namespace
}  // namespace zt::test
