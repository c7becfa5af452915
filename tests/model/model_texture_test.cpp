// Model textures on files made by ImageMagick: alpha companions, sizes,
// normal maps, DXT, the 32-bit BMP alpha check per decode, the default
// textures and the rebuild after a device reset, with the graph layer stood
// in for by hooks that keep what they were asked to make.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "engine/base/memory.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"
#include "tests/image/image_test_util.h"
#include "tests/model/model_fixture.h"
#include "tests/model/mv1_test_support.h"
#include "tests/model_desc/mv1_writer.h"

namespace zt::test {
namespace {

// A graph layer of records: each graph keeps the pixels it was made from.
struct StubGraphs {
  // References into the map stay good while other graphs are added, but end when their own entry
  // is erased.
  struct Graph {
    RgbaPixels color;
    bool alpha = false;
    int colorKey = 0;
    uint32_t transparent = 0;
    int fullMipChain = 0;
  };
  // Static because the hooks are plain functions without an object; the state therefore outlives
  // each test, and Install() has to reset it.
  static std::map<int, Graph> graphs;
  // made counts successful creations, remakes included. failNext is a one-shot switch for the next
  // Create(), and maxTexture is what the size hook answers.
  static int next, made, deleted, failNext, maxTexture;
  static int Create(const ModelTextureGraphRequest* r) {
    // The switch clears itself, so exactly one creation fails and the next one works again.
    if (failNext) {
      failNext = 0;
      return -1;
    }
    // A reuse handle of 0 or more is kept, which is how a remake lands in its old handle even when
    // its entry is gone from the map. Otherwise handles run 100, 101 and so on.
    int handle = r->reuseGraph >= 0 ? r->reuseGraph : next++;
    Graph& g = graphs[handle];
    g.color = ImagePixels(r->color);
    g.alpha = r->alpha != nullptr;
    g.colorKey = r->colorKey;
    g.transparent = r->transparentColor;
    g.fullMipChain = r->fullMipChain;
    ++made;
    return handle;
  }
  static int Delete(int graph) {
    // Counts calls, not graphs: deleting an unknown handle also raises it, though the answer is
    // then -1.
    ++deleted;
    return graphs.erase(graph) ? 0 : -1;
  }
  static int Size(int graph, int* w, int* h) {
    auto it = graphs.find(graph);
    // find() instead of operator[], which would add an empty graph for an unknown handle and then
    // report its size.
    if (it == graphs.end()) return -1;
    *w = it->second.color.width;
    *h = it->second.color.height;
    return 0;
  }
  static int MaxTexture() { return maxTexture; }
  static void Install() {
    graphs.clear();
    next = 100;
    made = deleted = failNext = maxTexture = 0;
    // Static because only the address is handed over: the table has to stay alive after this
    // function returns.
    static const ModelGraphHooks hooks = {&Create, &Delete, &Size, &MaxTexture};
    SetModelGraphHooks(&hooks);
  }
};
std::map<int, StubGraphs::Graph> StubGraphs::graphs;
int StubGraphs::next, StubGraphs::made, StubGraphs::deleted, StubGraphs::failNext, StubGraphs::maxTexture;

class ModelTextureTest : public ModelSystemTest {
 protected:
  void SetUp() override {
    ModelSystemTest::SetUp();
    // When this fails, SetUp() returns before the hooks are installed; googletest then skips the
    // test body but still runs TearDown().
    ASSERT_TRUE(HaveTool("convert")) << "ImageMagick is needed (scripts/install-deps.sh)";
    StubGraphs::Install();
  }
  void TearDown() override {
    // The hooks go before the base class tears down, the reverse of the order in SetUp().
    SetModelGraphHooks(nullptr);
    ModelSystemTest::TearDown();
  }
  // Makes a file with ImageMagick in the folder.
  void Convert(const std::string& arguments, const std::string& name) {
    // The arguments reach the shell as they are, so a caller quotes what the shell would
    // interpret, such as rgb(...). A failure here ends only this helper: the test is marked failed
    // but runs on.
    ASSERT_TRUE(RunCommand("convert " + arguments + " '" + folder_.File(name) + "'")) << arguments;
  }
  std::u16string Path(const std::string& name) const { return Widen(folder_.windows() + "\\" + name); }
  // Widens char by char without decoding UTF-8, which is right for ASCII names only.
  static std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  // Loads one texture; the outputs stay the caller's to free.
  int Load(const std::string& color, ModelTextureFiles* out, const char* alpha = nullptr, int bump = 0,
           float bumpScale = 1.0f, int turn = 0, int bmpCheck = 0) {
    // The request holds bare pointers, so these strings have to live until the load returns. A
    // null alpha is passed on as null and leaves the search for a companion to the loader.
    std::u16string c = Path(color), a = alpha ? Path(alpha) : u"", f = Widen(folder_.windows());
    ModelTextureLoadRequest r = {
        c.c_str(), alpha ? a.c_str() : nullptr, f.c_str(), bump, bumpScale, turn, bmpCheck, nullptr, 0, 0};
    return MV1LoadTextureFiles(&r, out);
  }
  static void Free(ModelTextureFiles* f) {
    // The load hands over four blocks and a graph. Deleting the graph goes through the hooks, so
    // this belongs before TearDown(), and it ends every reference got from GraphOf().
    MemFree(f->colorImage);
    MemFree(f->alphaImage);
    MemFree(f->colorPath);
    MemFree(f->alphaPath);
    MV1DeleteTextureGraph(&f->graph);
  }
  // operator[] adds an empty graph for a handle the map doesn't hold, so use this only after a
  // successful load.
  const StubGraphs::Graph& GraphOf(const ModelTextureFiles& f) { return StubGraphs::graphs[f.graph]; }

  TempFolder folder_{"zt_model_texture"};
};

TEST_F(ModelTextureTest, AMissingColourFileDrawsAsOpaqueWhiteAfterOneLine) {
  LogCapture log;
  ModelTextureFiles f;
  // A missing colour file is no failure: the load answers 0 and puts the built-in image in its
  // place.
  ASSERT_EQ(Load("nothing.png", &f), 0);
  EXPECT_EQ(f.colorSize, 84);
  EXPECT_EQ(std::memcmp(f.colorImage, kDefaultWhiteTga, 84), 0);
  const StubGraphs::Graph& g = GraphOf(f);
  ASSERT_EQ(g.color.width, 8);
  ASSERT_EQ(g.color.height, 8);
  // Covers the alpha bytes as well as the three colours.
  for (uint8_t c : g.color.rgba) EXPECT_EQ(c, 255);
  EXPECT_EQ(g.fullMipChain, 1);
  EXPECT_EQ(f.semiTransparent, 0);
  EXPECT_EQ(f.width, 8);
  size_t first = log.text().find("Load Texture Error");
  EXPECT_NE(first, std::string::npos);
  // Searching on from just past the first hit shows that the line was written once, not once per
  // attempt.
  EXPECT_EQ(log.text().find("Load Texture Error", first + 1), std::string::npos) << log.text();
  Free(&f);
}

TEST_F(ModelTextureTest, AlphaCompanionsAreFoundBesideTheColourFile) {
  Convert("-size 16x16 xc:red", "wood.png");
  Convert("-size 16x16 gradient:", "wood_a.png");
  ModelTextureFiles f;
  // No alpha name is given, so the loader itself has to derive wood_a.png from wood.png by putting
  // _a before the extension.
  ASSERT_EQ(Load("wood.png", &f), 0);
  EXPECT_NE(f.alphaImage, nullptr);
  EXPECT_TRUE(GraphOf(f).alpha);
  EXPECT_EQ(f.semiTransparent, 1);
  Free(&f);
  // A name without extension in a folder whose name has a dot.
  ASSERT_EQ(mkdir(folder_.File("dir.v2").c_str(), 0700), 0);
  Convert("-size 16x16 xc:blue", "dir.v2/stone.png");
  // ImageMagick picks the format from the extension, so the image is written as .png first and
  // then renamed.
  ASSERT_TRUE(RunCommand("mv '" + folder_.File("dir.v2/stone.png") + "' '" + folder_.File("dir.v2/stone") + "'"));
  Convert("-size 16x16 xc:gray", "dir.v2/stone_a.png");
  ASSERT_TRUE(RunCommand("mv '" + folder_.File("dir.v2/stone_a.png") + "' '" + folder_.File("dir.v2/stone_a") + "'"));
  ASSERT_EQ(Load("dir.v2\\stone", &f), 0);
  EXPECT_NE(f.alphaImage, nullptr);
  Free(&f);
  // Without a companion there is no alpha and no line.
  LogCapture log;
  Convert("-size 16x16 xc:red", "plain.png");
  ASSERT_EQ(Load("plain.png", &f), 0);
  EXPECT_EQ(f.alphaImage, nullptr);
  EXPECT_EQ(f.semiTransparent, 0);
  EXPECT_EQ(log.text().find("Load Texture Error"), std::string::npos);
  Free(&f);
}

TEST_F(ModelTextureTest, SidesBecomePowersOfTwoWithinHalfTheLargestTexture) {
  Convert("-size 300x200 xc:green", "wide.png");
  Convert("-size 600x600 xc:green", "big.png");
  Convert("-size 256x256 xc:green", "pow.png");
  struct Case {
    const char* file;
    int maxTexture, width, height;
  };
  // 300x200 goes up to 512x256, with a maximum of 0 setting no limit. 600x600 would need 1024 but
  // stops at 256, half of 512. 256x256 already has power-of-two sides and keeps them, although
  // half of 128 is only 64.
  const Case cases[] = {{"wide.png", 0, 512, 256}, {"big.png", 512, 256, 256}, {"pow.png", 128, 256, 256}};
  for (const Case& c : cases) {
    StubGraphs::maxTexture = c.maxTexture;
    ModelTextureFiles f;
    ASSERT_EQ(Load(c.file, &f), 0) << c.file;
    EXPECT_EQ(f.width, c.width) << c.file;
    EXPECT_EQ(f.height, c.height) << c.file;
    Free(&f);
  }
}

TEST_F(ModelTextureTest, TheSmallerOfColourAndAlphaIsStretchedToTheOther) {
  Convert("-size 256x256 xc:red", "c256.png");
  Convert("-size 128x128 xc:white", "a128.png");
  Convert("-size 128x128 xc:red", "c128.png");
  Convert("-size 256x256 xc:white", "a256.png");
  // One pair has the larger colour image, the other the larger alpha, so both directions of the
  // stretch are run. The smaller image grows; the larger one never shrinks.
  for (auto pair : {std::make_pair("c256.png", "a128.png"), std::make_pair("c128.png", "a256.png")}) {
    BASEIMAGE color, alpha;
    Bytes c = ReadWholeFile(folder_.File(pair.first)), a = ReadWholeFile(folder_.File(pair.second));
    ASSERT_EQ(MV1ComposeTextureImages(&color, &alpha, c.data(), static_cast<int>(c.size()), a.data(),
                                      static_cast<int>(a.size()), 0, 1.0f, 0, 0),
              0);
    EXPECT_EQ(color.width, 256);
    EXPECT_EQ(alpha.width, 256);
    EXPECT_EQ(color.height, 256);
    EXPECT_EQ(alpha.height, 256);
    // Composing fills two images that the caller owns; no graph is made on this path.
    FreeBaseImage(&color);
    FreeBaseImage(&alpha);
  }
}

TEST_F(ModelTextureTest, HeightMapsBecomeNormalMaps) {
  Convert("-size 8x8 xc:'rgb(90,10,200)'", "flat.png");
  // 256 rows from white down to black: each row one step darker.
  Convert("-size 4x256 gradient:white-black", "slope.png");
  ModelTextureFiles f;
  // Scales out of a model file: any, including one that is not a number.
  for (float scale : {3.0f, NAN, 1e30f, -2.0f}) {
    ASSERT_EQ(Load("flat.png", &f, nullptr, 1, scale), 0);
    for (int i = 0; i < 64; ++i) {
      const uint8_t* p = &GraphOf(f).color.rgba[4 * i];
      EXPECT_EQ(p[0], 127) << scale;
      EXPECT_EQ(p[1], 127) << scale;
      EXPECT_EQ(p[2], 255) << scale;
    }
    Free(&f);
  }
  ASSERT_EQ(Load("slope.png", &f, nullptr, 1, 2.0f), 0);
  // gy = -1 / 255 on every row but the last, which wraps to the top.
  const float s = 2.0f, gy = -1.0f / 255.0f;
  // With s = 2 the vector is (0, 0.00784, 4) before it is normalised, and its length is just above
  // 4. Green becomes 127.75, cut to 127; blue becomes 254.9998, cut to 254, one less than on the
  // flat map.
  float length = std::sqrt(s * gy * s * gy + s * s * s * s);
  int expectedG = static_cast<int>((-s * gy / length + 1.0f) * 127.5f);
  int expectedB = static_cast<int>((s * s / length + 1.0f) * 127.5f);
  const RgbaPixels& map = GraphOf(f).color;
  for (int y = 0; y < 255; ++y) {
    // A row has one height throughout, so there is no slope along x and red stays at the middle
    // value.
    EXPECT_EQ(map.At(1, y)[0], 127) << y;
    EXPECT_EQ(map.At(1, y)[1], expectedG) << y;
    EXPECT_EQ(map.At(1, y)[2], expectedB) << y;
  }
  Free(&f);
}

TEST_F(ModelTextureTest, SemiTransparencyByFormat) {
  Convert("-size 8x8 xc:'rgba(255,0,0,0.5)'", "half.png");
  Convert("-size 8x8 xc:red -alpha on", "opaque.png");
  Convert("-size 8x8 xc:red", "rgb.png");
  Convert("-size 8x8 xc:'rgba(255,0,0,0.5)' -define dds:compression=dxt1", "dxt1.dds");
  Convert("-size 8x8 xc:red -alpha on -define dds:compression=dxt3", "dxt3.dds");
  struct Case {
    const char* file;
    int semiTransparent;
  };
  // For PNG the pixels decide: opaque.png has an alpha channel but counts as opaque. For DXT the
  // format decides: DXT1 gives 0 in spite of its half alpha, and DXT3 gives 1 although its pixels
  // are opaque.
  for (const Case& c :
       {Case{"half.png", 1}, Case{"opaque.png", 0}, Case{"rgb.png", 0}, Case{"dxt1.dds", 0}, Case{"dxt3.dds", 1}}) {
    ModelTextureFiles f;
    ASSERT_EQ(Load(c.file, &f), 0) << c.file;
    EXPECT_EQ(f.semiTransparent, c.semiTransparent) << c.file;
    Free(&f);
  }
}

TEST_F(ModelTextureTest, TheBmpAlphaCheckIsEachDecodesOwn) {
  // A 32-bit BMP whose fourth bytes are all 0.
  ASSERT_TRUE(RunCommand(
      "convert -size 4x4 xc:'rgba(128,64,32,0)' -define bmp3:alpha=true 'BMP3:" + folder_.File("zero.bmp") + "'"));
  Bytes bmp = ReadWholeFile(folder_.File("zero.bmp"));
  // A 14-byte file header, a 40-byte info header and 4 * 4 pixels of 4 bytes. Another size would
  // mean that ImageMagick chose a different header or depth, and the test would not be about
  // 32-bit pixels.
  ASSERT_EQ(bmp.size(), 54u + 64u);
  // Answers the alpha width of the decoded format: with the check on, an alpha channel of zeros is
  // dropped and the width is 0; with it off, the channel stays.
  auto semi = [&](int check) {
    BASEIMAGE c, a;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns an
    // int.
    EXPECT_EQ(MV1ComposeTextureImages(&c, &a, bmp.data(), static_cast<int>(bmp.size()), nullptr, 0, 0, 1, 0, check), 0);
    int alphaWidth = c.format.alphaWidth;
    FreeBaseImage(&c);
    return alphaWidth;
  };
  // The process-wide switch does not reach a decode that carries its own.
  SetBmpAlphaCheck(1);
  EXPECT_GT(semi(0), 0);
  SetBmpAlphaCheck(0);
  EXPECT_EQ(semi(1), 0);
  // Loads on two threads with opposite switches never see each other's.
  std::atomic<int> wrong{0};
  auto run = [&](int check) {
    for (int i = 0; i < 200; ++i)
      if ((semi(check) == 0) != (check == 1)) ++wrong;
  };
  std::thread with(run, 1), without(run, 0);
  with.join();
  without.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(ModelTextureTest, FailuresLeaveNothingBehind) {
  LogCapture log;
  WriteWholeFile(folder_.File("text.png"), Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  Convert("-size 8x8 xc:red", "red.png");
  // Taken after the input files are made, so that only blocks of the two loads can change the
  // count.
  int blocks = GetAllocatedMemoryCount();
  ModelTextureFiles f;
  EXPECT_EQ(Load("text.png", &f), -1);
  EXPECT_NE(log.text().find("Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました"), std::string::npos);
  EXPECT_EQ(f.colorImage, nullptr);
  EXPECT_EQ(f.graph, -1);
  // This time the image decodes and the graph creation fails, so the blocks already made have to
  // be released on the way out.
  StubGraphs::failNext = 1;
  EXPECT_EQ(Load("red.png", &f), -1);
  EXPECT_EQ(f.colorImage, nullptr);
  // Free() is not called after either load: a failed load has to clean up by itself.
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
  EXPECT_TRUE(StubGraphs::graphs.empty());
}

TEST_F(ModelTextureTest, AUserLoaderReadsAndGetsItsDataBack) {
  Convert("-size 8x8 xc:blue", "blue.png");
  struct Loader {
    Bytes data;
    std::string asked;
    int released = 0;
  } state{ReadWholeFile(folder_.File("blue.png")), "", 0};
  // Lambdas without captures turn into the plain function pointers of the loader table; the state
  // comes in through the context pointer instead.
  ModelUserFileLoader loader = {[](const char* name, void** data, int* size, void* context) {
                                  auto* s = static_cast<Loader*>(context);
                                  s->asked = name;
                                  // Refuses the alpha companion, so the load has to carry on with
                                  // colour alone.
                                  if (std::string(name).find("_a") != std::string::npos) return -1;
                                  *data = s->data.data();
                                  *size = static_cast<int>(s->data.size());
                                  return 0;
                                },
                                [](void*, void* context) {
                                  static_cast<Loader*>(context)->released++;
                                  return 0;
                                },
                                &state};
  std::u16string path = u"Z:\\virtual\\blue.png";
  ModelTextureLoadRequest r = {path.c_str(), nullptr, u"Z:\\virtual", 0, 1.0f, 0, 0, &loader, 1, 0};
  ModelTextureFiles f;
  ASSERT_EQ(MV1LoadTextureFiles(&r, &f), 0);
  // One release for the one successful read; the refused companion handed out nothing to give
  // back.
  EXPECT_EQ(state.released, 1);
  EXPECT_EQ(f.colorSize, static_cast<int>(state.data.size()));
  // The result is the load's own copy, since the loader has already got its buffer back.
  EXPECT_NE(f.colorImage, state.data.data());
  // The stored path is relative to the folder given in the request, Z:\virtual.
  EXPECT_STREQ(f.colorPath, "blue.png");
  EXPECT_EQ(GraphOf(f).color.At(0, 0)[2], 255);
  Free(&f);
}

TEST_F(ModelTextureTest, DefaultTexturesFromTheirImages) {
  int white = MV1MakeDefaultWhiteTexture(-1);
  ASSERT_GE(white, 0);
  const StubGraphs::Graph& w = StubGraphs::graphs[white];
  EXPECT_EQ(w.color.width, 8);
  for (uint8_t c : w.color.rgba) EXPECT_EQ(c, 255);
  EXPECT_EQ(w.colorKey, 1);
  EXPECT_EQ(w.transparent, 0xFF00FFu);
  int diffuse = MV1MakeDefaultDiffuseGradient(-1);
  const StubGraphs::Graph& d = StubGraphs::graphs[diffuse];
  ASSERT_EQ(d.color.width, 256);
  ASSERT_EQ(d.color.height, 8);
  // Four flat bands of 64 pixels: x = 63 gives 0, 64 gives 85, 128 gives 170 and 192 gives 255.
  // The columns tested are the two edges of each band.
  for (int x : {0, 63, 64, 127, 128, 191, 192, 255}) EXPECT_EQ(d.color.At(x, 7)[1], (x / 64) * 85) << x;
  EXPECT_EQ(d.colorKey, 0);
  int specular = MV1MakeDefaultSpecularGradient();
  const StubGraphs::Graph& s = StubGraphs::graphs[specular];
  // A plain ramp in which the value equals the column.
  for (int x : {0, 1, 128, 255}) EXPECT_EQ(s.color.At(x, 3)[0], x);
  EXPECT_EQ(MV1RemakeDefaultSpecularGradient(specular), specular);

  // A reset makes all three again into their handles; a graph of -1 is
  // nothing to delete.
  ModelCore().defaultTextures = {white, diffuse, specular};
  // Ends w, d and s, which refer to erased entries from here on. The restore has to fill the same
  // three keys again.
  StubGraphs::graphs.clear();
  ASSERT_EQ(MV1RestoreTextures(), 0);
  EXPECT_EQ(StubGraphs::graphs[white].color.width, 8);
  EXPECT_EQ(StubGraphs::graphs[diffuse].color.At(255, 0)[0], 255);
  EXPECT_EQ(StubGraphs::graphs[specular].color.At(128, 0)[0], 128);
  // Takes the handles out of the core again, so that nothing later acts on graphs of this test.
  ModelCore().defaultTextures = {-1, -1, -1};
  int none = -1;
  MV1DeleteTextureGraph(&none);
  EXPECT_EQ(StubGraphs::deleted, 0);
}

TEST_F(ModelTextureTest, ATurnedTextureIsStillTurnedAfterADeviceReset) {
  // One red pixel in the top left corner shows the turn: turned by half, it lands at (3, 3) and
  // (0, 0) is black.
  Convert("-size 4x4 xc:black -fill red -draw 'point 0,0'", "corner.png");
  ScratchCurrentDir here;
  // The model names its texture without a folder, so a copy goes into the scratch current folder.
  ASSERT_TRUE(RunCommand("cp '" + folder_.File("corner.png") + "' '" + here.host() + "/corner.png'"));
  modeldesc::ModelDescription d = SmallTree();
  d.textures[0].colorFile = "corner.png";
  d.textures[0].turn = true;
  int base = ReadMv1Bytes(modeldesc::WriteMv1(d));
  ASSERT_GE(base, 0);
  int graph = GetModelBaseRecord(base)->textures[0].graph;
  ASSERT_GE(graph, 0);
  // Looks the graph up on each call, so the same lambda reads the pixels before and after the
  // restore.
  auto red = [&](int x, int y) { return StubGraphs::graphs[graph].color.At(x, y)[0]; };
  EXPECT_EQ(red(3, 3), 255);
  EXPECT_EQ(red(0, 0), 0);
  // The reset: the graph's contents are gone; the restore makes them again
  // from the kept file into the same handle.
  StubGraphs::graphs[graph] = {};
  int made = StubGraphs::made;
  ASSERT_EQ(MV1RestoreTextures(), 0);
  // Exactly one creation: the model's single graph is made again, once.
  EXPECT_EQ(StubGraphs::made, made + 1);
  EXPECT_EQ(red(3, 3), 255);
  EXPECT_EQ(red(0, 0), 0);
  MV1DeleteModelBaseHandle(base);
  // count() and not operator[], which would add the entry whose absence is tested.
  EXPECT_EQ(StubGraphs::graphs.count(graph), 0u);
}

}  // namespace
}  // namespace zt::test
