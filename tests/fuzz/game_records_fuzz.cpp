// "VL_System.dat" is the player's file: any bytes are loaded, then go through
// what the menus do with them (key look-ups, the best-time table, the digit
// pieces of the time writer), which must stay inside their tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/menus/car_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/presentation/hud_digits.h"
#include "game/race/race_core.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckGlyphs(const game::Glyph* glyphs, int count, int most) {
  Check(count >= 1 && count <= most);
  for (int i = 0; i < count; ++i) {
    Check(glyphs[i].strip == game::GlyphStrip::kDigit || glyphs[i].strip == game::GlyphStrip::kSymbol);
    Check(glyphs[i].piece >= 0 && glyphs[i].piece < (glyphs[i].strip == game::GlyphStrip::kDigit ? 10 : 5));
  }
}

}  // namespace

// The game reads its file from the working directory: each input is played
// in a scratch folder, and the fuzzer's own folder (corpus, crash files) is
// back in place in between. The scratch folder goes when the fuzzer ends
// (a crash leaves it as that input left it).
static char g_folder[] = "/tmp/vl_records_fuzz_XXXXXX";
static char g_home[4096];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!mkdtemp(g_folder) || !getcwd(g_home, sizeof g_home)) std::abort();
  std::atexit([] {
    std::error_code failed;
    std::filesystem::remove_all(g_folder, failed);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (chdir(g_folder) != 0) std::abort();
  if (std::FILE* f = std::fopen(game::kSystemDataFile, "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  game::LoadSystemData();
  for (int& c : game::BaseCore().input.counters) c = 1;
  for (int entry = 0; entry < game::kMenuKeys; ++entry) {
    int k = game::BaseCore().menuKeys[entry];
    Check(game::MenuKeyCount(entry) == (k >= 0 && k < game::kButtonCount ? 1 : 0));
  }
  game::GameSelection& s = game::RaceCore().selection;
  for (int mode = 0; mode < 2; ++mode)
    for (int course = 0; course < 3; ++course)
      for (int lap = 0; lap < 3; ++lap) {
        s.gameMode = static_cast<game::GameMode>(mode);
        s.course = course;
        s.lapSetting = lap;
        s.recordVariant = 0;
        game::UpdateBestTimeTable();
        for (const int* t : game::MenusCore().carPage.bestTime) {
          game::Glyph glyphs[game::kMaxTimeGlyphs];
          for (int style = 0; style <= 4; ++style)
            CheckGlyphs(glyphs, game::LayoutTime(2, t[3], 0, t[1], t[2], style, t[0], glyphs), game::kMaxTimeGlyphs);
        }
      }
  for (int w : {game::BaseCore().systemData.screenWidth, game::BaseCore().systemData.screenHeight,
                game::BaseCore().systemData.fullScreen}) {
    game::Glyph glyphs[game::kMaxNumberGlyphs];
    CheckGlyphs(glyphs, game::LayoutNumber(2, w, 0, glyphs), game::kMaxNumberGlyphs);
  }
  // A damaged file (not 564 bytes long, or a screen size the engine
  // refuses) was moved to the first free kept name, which is always the
  // ".bad" one: removing it each time keeps that so, and every input meets
  // the same folder (a whole file stays and the next input writes over it).
  std::remove(game::kSystemDataBadFile);
  if (chdir(g_home) != 0) std::abort();
  return 0;
}
