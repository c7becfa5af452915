// What the PMD and PMX importers share, run over both formats: the caps on
// bones and bodies, every failed allocation released with its line, and the
// rigid bodies with and without joints.
#include <functional>
#include <string>
#include <vector>

#include "engine/model/model_core.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/mmd_test_util.h"

namespace zt::test {
namespace {

using MmdFormatsTest = ImportTest;

TEST_F(MmdFormatsTest, ModelsPastTheCapsAreRefusedWithTheirLine) {
  const std::vector<RefusedChange> changes = {
      {"1,025 bones",
       [](MmdModel* m) {
         while (m->bones.size() < 1025) m->bones.push_back({"extra", 1, {0, 0, 0}});
       },
       "ボーンの数( 1025 )が対応数を超えています"},
      {"2,049 bodies",
       [](MmdModel* m) {
         while (m->bodies.size() < 2049) m->bodies.push_back(m->bodies[1]);
       },
       "剛体の数( 2049 )が対応数を超えています"},
  };
  for (const MmdFormat* f : {&kPmdFormat, &kPmxFormat}) ExpectRefused(*f, changes);
}

// Every allocation of a load made to fail in turn: each failure leaves no
// block and no base behind, and the line of every allocation is reached on
// the way to the first load that succeeds.
TEST_F(MmdFormatsTest, AFailedAllocationAnywhereReleasesEverything) {
  // The lines both readers write, then each one's own.
  // clang-format off
  const std::vector<const char*> shared = {
      "ファイルパスを保存する", "読み込み処理用ＩＫ情報を格納する", "フレームオブジェクトの追加に失敗", "読み込み処理用ボーン情報を格納する",
      "メッシュオブジェクトの追加に失敗", "面情報を保存する", "頂点座標を保存する", "頂点法線を保存する", "頂点テクスチャ座標を保存する",
      "スキニングメッシュウエイト値を格納する", "物理演算情報配列を格納する", "物理演算ジョイント情報を格納する",
      "物理計算用剛体情報の追加に失敗", "物理計算用剛体接合情報の追加に失敗", "No.0 の Material オブジェクトの追加に失敗",
      "No.0 の トゥーン用テクスチャオブジェクトの作成に失敗", "No.0 の テクスチャオブジェクトの作成に失敗",
      "スキンメッシュオブジェクトの追加に失敗", "一時保存用の頂点データを格納する", "表情データの面情報を保存する",
      "表情データの頂点座標を保存する", "表情データの頂点法線を保存する", "表情データの頂点テクスチャ座標を保存する",
      "表情データ用スキニングメッシュウエイト値"};
  struct Case {
    const MmdFormat* format;
    std::vector<const char*> ownLines;
    int jointCount;  // -1: not checked
  };
  const Case cases[] = {
      {&kPmdFormat, {"シェイプオブジェクトの追加に失敗", "シェイプ頂点データを格納する"}, 1},
      {&kPmxFormat, {"頂点データの一時記憶領域", "面データの一時記憶領域", "テクスチャデータの一時記憶領域",
               "マテリアルデータの一時記憶領域", "ボーンデータの一時記憶領域", "モーフデータの一時記憶領域",
               "頂点モーフデータの一時記憶領域", "剛体データの一時記憶領域", "ジョイントデータの一時記憶領域",
               "モーフオブジェクトの追加に失敗", "モーフ頂点データを格納する"}, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format->name);
    const std::vector<unsigned char> data = c.format->write(c.format->character());
    LogCapture log;
    const int blocks = GetAllocatedMemoryCount();
    int handle = -1;
    for (long successes = 0; handle < 0 && successes < 4000; ++successes) {
      plat::knobs::SetHeapFailAfter(successes);
      handle = LoadMmd(c.format->load, data, 2);
      plat::knobs::SetHeapFailAfter(-1);
      if (handle < 0) {
        EXPECT_EQ(GetAllocatedMemoryCount(), blocks) << successes;
        EXPECT_EQ(ModelCore().system.baseManager.count, 0) << successes;
      }
    }
    ASSERT_GE(handle, 0);
    const ModelBaseRecord& b = *GetModelBaseRecord(handle);
    EXPECT_EQ(b.rigidBodyCount, 2);
    if (c.jointCount >= 0) {
      EXPECT_EQ(b.jointCount, c.jointCount);
    }
    EXPECT_EQ(b.shapeCount, 2);
    MV1DeleteModelBaseHandle(handle);
    std::vector<const char*> lines = shared;
    lines.insert(lines.end(), c.ownLines.begin(), c.ownLines.end());
    for (const char* line : lines)
      EXPECT_NE(log.text().find(std::string(c.format->prefix) + line), std::string::npos) << line;
  }
}

// The character's two rigid bodies with its joint or without it, baked
// (physics mode 0) or kept for run-time physics (mode 2), in both formats,
// through the whole load. A PMD file's bodies stand on their own; a PMX
// file's take their bones from the physics records, which need a joint.
TEST_F(MmdFormatsTest, RigidBodiesWithAndWithoutJointsInBothFormats) {
  struct Case {
    bool pmx;
    int joints;
    int physicsMode;
    int bodiesKept, jointsKept;
  };
  const Case cases[] = {
      {false, 1, 0, 0, 0}, {false, 0, 0, 0, 0}, {false, 1, 2, 2, 1}, {false, 0, 2, 2, 0},
      {true, 1, 0, 0, 0},  {true, 0, 0, 0, 0},  {true, 1, 2, 2, 1},  {true, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pmx ? "PMX" : "PMD") << ", " << c.joints << " joint(s), physics mode "
                                    << c.physicsMode);
    MmdModel m = c.pmx ? MmdModel::PmxCharacter() : MmdModel::Character();
    ASSERT_EQ(m.bodies.size(), 2u);
    m.joints.resize(static_cast<size_t>(c.joints));
    const int handle =
        c.pmx ? LoadMmd(&LoadPmxModel, m.Pmx(), c.physicsMode) : LoadMmd(&LoadPmdModel, m.Pmd(), c.physicsMode);
    ASSERT_GE(handle, 0);
    const ModelBaseRecord& base = *GetModelBaseRecord(handle);
    EXPECT_EQ(base.rigidBodyCount, c.bodiesKept);
    EXPECT_EQ(base.jointCount, c.jointsKept);
    MV1DeleteModelBaseHandle(handle);
  }
}

}  // namespace
}  // namespace zt::test
