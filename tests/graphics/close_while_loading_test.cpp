// Closing the program while the loading threads work. A model with two
// textures, a font, a sound, a graph or a divided graph is loaded as a job
// and held at one stage of its load; then the program closes: the quit
// message, then either the release a game makes when it leaves a scene
// (every graph, then the model, the sounds and the fonts) followed by the
// engine's end, or the engine's end alone. Every close ends cleanly: nothing
// waits for ever, no job is left, a held load goes on only while every
// handle manager is still up (engine end settles the jobs before its first
// step frees anything), the device lets no object outlive it and the
// engine's memory is back to what it was before the start. A load whose file
// is missing fails once it goes on, while the engine ends, and ends as
// cleanly.
//
// The knob that holds a job: a file whose opening on a loading thread first
// asks the main thread for nothing, and the main thread serving requests
// only as far as the stage wants; nothing else serves them until the close
// does. The opening asks only once the main thread has seen it and stopped
// serving: a pass that serves the job's last request may serve the next
// too, when the woken job asks again within the pass.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/async_load.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/files/files.h"
#include "engine/graphics/graphics_api.h"
#include "engine/model/model_api.h"
#include "engine/model/model_core.h"
#include "engine/sound/sound_api.h"
#include "engine/sound/sound_system.h"
#include "tests/graphics/graphics_fixture.h"

namespace zt::test {
namespace {

enum class Load { kModel, kFont, kSound, kGraph, kDividedGraph };
enum class Stage {
  kQueued,                   // no loading thread has taken the job
  kOpeningItsFile,           // the model's or the sound's own file
  kWaitingOnTheMainThread,   // with a graph it made (a texture, the glyph cache)
  kOpeningItsSecondTexture,  // the first texture made and filled
  kDone,
};
enum class Close { kGameRelease, kEngineEnd };

// The file name's end that holds a job as it opens the file ("" for none),
// how many opens it has held, and whether one went on after engine end had
// ended a handle manager.
std::string g_heldFile;
std::atomic<int> g_heldOpens{0};
std::atomic<bool> g_holdSeen{false};  // the main thread saw the held open and serves no more
std::atomic<bool> g_wentOnAfterAManagerEnded{false};
FileFunctionTable g_files{};

// The handle managers a load reaches: its own, and those of the records it
// makes (a model's base and textures, a font's glyph graphs).
bool EveryManagerUp() {
  for (const HandleManager* m :
       {&DeviceCore().graphHandles, &DeviceCore().shaderHandles, &GraphicsCore().fonts.manager,
        &ModelCore().system.modelManager, &ModelCore().system.baseManager, &SoundCore().soundHandles})
    if (!m->initialised) return false;
  return true;
}

StreamHandle OpenMaybeHeld(const char* path, int useCache, int unused, int async) {
  const std::string name = path;
  if (IsAsyncLoadThread() && !g_heldFile.empty() && name.size() >= g_heldFile.size() &&
      name.compare(name.size() - g_heldFile.size(), g_heldFile.size(), g_heldFile) == 0) {
    ++g_heldOpens;
    WaitUntil([] { return g_holdSeen.load(); });
    MainThreadRequest nothing{[](MainThreadRequest*) { return 0; }, -1, 0};
    RequestMainThreadCall(&nothing);
    if (!EveryManagerUp()) g_wentOnAfterAManagerEnded = true;
  }
  return g_files.Open(path, useCache, unused, async);
}

// Two objects, each on a material of its own texture.
std::string TwoTextureMqo() {
  std::string s = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";
  s += "Material 2 {\r\n"
       "\t\"first\" shader(3) col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) "
       "tex(\"first.png\")\r\n"
       "\t\"second\" shader(3) col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) "
       "tex(\"second.png\")\r\n}\r\n";
  for (int object = 0; object < 2; ++object) {
    const std::string z = object == 0 ? "0.0000" : "10.0000";
    s += "Object \"part" + std::to_string(object) + "\" {\r\n\tdepth 0\r\n\tvisible 15\r\n\tvertex 3 {\r\n" +
         "\t\t0.0000 0.0000 " + z + "\r\n\t\t10.0000 0.0000 " + z + "\r\n\t\t0.0000 10.0000 " + z +
         "\r\n\t}\r\n\tface 1 {\r\n\t\t3 V(0 2 1) M(" + std::to_string(object) + ") UV(0 0 0 1 1 0)\r\n\t}\r\n}\r\n";
  }
  return s + "Eof\r\n";
}

// One second of 8-bit mono PCM at 8000 Hz.
void WriteWave(const std::string& path) {
  const uint32_t samples = 8000;
  std::vector<uint8_t> b;
  auto text = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  text("RIFF");
  u32(36 + samples);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  text("data");
  u32(samples);
  for (uint32_t i = 0; i < samples; ++i) b.push_back(static_cast<uint8_t>(128 + ((i / 10) % 2 ? 40 : -40)));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class CloseWhileLoadingTest : public GraphicsTest {
 protected:
  void TearDown() override {
    SetFileFunctionTable(nullptr);
    g_heldFile.clear();
    GraphicsTest::TearDown();
  }

  // Serves requests until one waits while `reached` holds: the job is held
  // there, on the main thread, until the close serves it. `reached` is read
  // only while the job waits on a request (it may read what the job
  // writes). A job held at an open makes its request once this thread has
  // seen the open, outside a pass.
  static bool HoldWhere(const std::function<bool()>& reached) {
    return WaitUntil(
        [&] {
          if (g_heldOpens.load() > 0) g_holdSeen = true;
          return GetMainThreadRequestCount() > 0 && reached();
        },
        [&] {
          if (GetMainThreadRequestCount() > 0 && !reached()) ProcessMainThreadRequests();
        });
  }

  // The load's own file, as the engine names it.
  static const char* LoadFile(Load load) {
    switch (load) {
      case Load::kModel: return "load.mqo";
      case Load::kSound: return "load.wav";
      case Load::kGraph:
      case Load::kDividedGraph: return "load.png";
      case Load::kFont: break;
    }
    return "";
  }

  // With `fileMissing` the load's own file is not there: the load fails once
  // it goes on past its opening.
  void CloseAt(Load load, Stage stage, Close close, bool fileMissing = false) {
    WriteImage("first.png", 16, 16, Speckled(16, 16, 1));
    WriteImage("second.png", 16, 16, Speckled(16, 16, 2));
    WriteImage("load.png", 16, 16, Speckled(16, 16, 3));
    std::ofstream(folder_.File("load.mqo"), std::ios::binary) << TwoTextureMqo();
    WriteWave(folder_.File("load.wav"));
    if (fileMissing) {
      ASSERT_EQ(std::remove(folder_.File(LoadFile(load)).c_str()), 0);
    }
    const int memoryBefore = GetAllocatedMemoryCount();
    const size_t leaksBefore = plat::knobs::DeviceLeakReports();
    ASSERT_EQ(Start(), 0);
    g_files = *GetFileFunctionTable();
    FileFunctionTable held = g_files;
    held.Open = &OpenMaybeHeld;
    SetFileFunctionTable(&held);
    g_heldOpens = 0;
    g_holdSeen = false;
    g_wentOnAfterAManagerEnded = false;
    g_heldFile.clear();
    if (stage == Stage::kOpeningItsFile) g_heldFile = std::string("\\") + LoadFile(load);
    if (stage == Stage::kOpeningItsSecondTexture) g_heldFile = "\\second.png";

    // No message waits: the pass that meets the close below has nothing
    // else to do.
    Settle();
    // Queued jobs stay queued while no loading thread runs.
    if (stage == Stage::kQueued) StopAsyncLoadThreads();
    const int graphsBefore = DeviceCore().graphHandles.count;
    SetAsyncLoadFlag(1);
    int model = -1;
    switch (load) {
      case Load::kModel: model = MV1LoadModel(EnginePath("load.mqo").c_str()); break;
      case Load::kFont:
        CreateFontToHandle(nullptr, 24, 6, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
        break;
      case Load::kSound: LoadSoundHandle(EnginePath("load.wav").c_str(), 1, kSoundNoShare); break;
      case Load::kGraph: LoadGraphFile(EnginePath("load.png").c_str(), 0); break;
      case Load::kDividedGraph: {
        int pieces[4];
        LoadGraphFileDivided(EnginePath("load.png").c_str(), 4, 2, 2, 8, 8, pieces, 0);
        break;
      }
    }
    SetAsyncLoadFlag(0);
    ASSERT_EQ(GetAsyncLoadJobCount(), 1);

    bool madeAGraph = false;
    switch (stage) {
      case Stage::kQueued: break;
      case Stage::kOpeningItsFile:
      case Stage::kOpeningItsSecondTexture:
        ASSERT_TRUE(HoldWhere([] { return g_heldOpens.load() == 1; }));
        madeAGraph = stage == Stage::kOpeningItsSecondTexture;
        break;
      case Stage::kWaitingOnTheMainThread:
        ASSERT_TRUE(HoldWhere([&] { return DeviceCore().graphHandles.count > graphsBefore; }));
        madeAGraph = true;
        break;
      case Stage::kDone:
        ASSERT_TRUE(WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessMainThreadRequests(); }));
        break;
    }
    const int heldRequests = GetMainThreadRequestCount();

    // The player closes the window. The pass that meets the close serves no
    // request: from the quit message on, only the close's own waits do.
    plat::knobs::PushWindowClose(WindowCore().run.mainWindow);
    ASSERT_TRUE(WaitUntil([] { return IsQuitRequested() != 0; }, [] { ProcessWindowMessages(); }));
    ASSERT_EQ(GetMainThreadRequestCount(), heldRequests) << "the job moved on before the close";

    if (close == Close::kGameRelease) {
      EXPECT_EQ(DeleteAllGraphHandles(), 0);
      // A job that made a graph has ended before its graphs went.
      if (madeAGraph) {
        EXPECT_EQ(GetAsyncLoadJobCount(), 0) << "the graphs went while the job that made them ran";
      }
      if (model >= 0) {
        EXPECT_EQ(MV1ReleaseModel(model), 0);
      }
      EXPECT_EQ(DeleteAllSoundHandles(), 0);
      EXPECT_EQ(ResetFontHandles(), 0);
      EXPECT_EQ(DeleteAllGraphHandles(), 0);
      // Deleting a handle a job loads into waits until the job lets the
      // handle go, not until the job ends: a sound's job then still returns
      // and its loading thread frees it, in that thread's own time. It asks
      // the main thread for nothing more, and this thread serves nothing
      // while it waits.
      EXPECT_EQ(GetMainThreadRequestCount(), 0);
      EXPECT_TRUE(WaitUntil([] { return GetAsyncLoadJobCount() == 0; })) << "a job outlived the game's release";
    }
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_FALSE(g_wentOnAfterAManagerEnded.load()) << "the load went on after engine end had ended a handle manager";
    EXPECT_EQ(plat::knobs::DeviceLeakReports(), leaksBefore) << plat::knobs::LastDeviceLeakReport();
    EXPECT_EQ(GetAllocatedMemoryCount(), memoryBefore);
    EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
  }
};

struct Row {
  const char* name;
  Load load;
  Stage stage;
};

// clang-format off
const Row kRows[] = {
    {"model queued",                         Load::kModel, Stage::kQueued},
    {"model opening its file",               Load::kModel, Stage::kOpeningItsFile},
    {"model filling its first texture",      Load::kModel, Stage::kWaitingOnTheMainThread},
    {"model opening its second texture",     Load::kModel, Stage::kOpeningItsSecondTexture},
    {"model loaded",                         Load::kModel, Stage::kDone},
    {"font queued",                          Load::kFont,  Stage::kQueued},
    {"font filling its glyph cache",         Load::kFont,  Stage::kWaitingOnTheMainThread},
    {"sound queued",                         Load::kSound, Stage::kQueued},
    {"sound opening its file",               Load::kSound, Stage::kOpeningItsFile},
    {"graph queued",                         Load::kGraph, Stage::kQueued},
    {"graph opening its file",               Load::kGraph, Stage::kOpeningItsFile},
    {"divided graph queued",                 Load::kDividedGraph, Stage::kQueued},
    {"divided graph opening its file",       Load::kDividedGraph, Stage::kOpeningItsFile},
};
// clang-format on

TEST_F(CloseWhileLoadingTest, TheGamesReleaseAndTheEngineEndAtEachStageOfALoad) {
  for (Close close : {Close::kGameRelease, Close::kEngineEnd}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.name) + (close == Close::kGameRelease ? ", the game's release" : ", engine end"));
      CloseAt(row.load, row.stage, close);
      if (HasFatalFailure()) return;
    }
  }
}

// A load held as it opens its missing file fails once engine end lets it go
// on: it clears its handle's pending mark and deletes the handle itself, as
// every failed load does. Engine end lets it go before the first manager
// goes and waits for it to end, so neither step meets a manager ended or
// ending.
TEST_F(CloseWhileLoadingTest, ALoadThatFailsAsTheEngineEndsEndsBeforeAnyManagerGoes) {
  for (Load load : {Load::kModel, Load::kSound, Load::kGraph, Load::kDividedGraph}) {
    SCOPED_TRACE(LoadFile(load));
    CloseAt(load, Stage::kOpeningItsFile, Close::kEngineEnd, true);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zt::test
