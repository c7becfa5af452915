/*
 * Loads and frees the menu sounds, and loads and animates the menu backdrop. LoadBackdrop sets the
 * start values that DrawBackdrop then advances by one step per call, so drawing is also what moves
 * the lights. Four lights cross the screen down to the right and three up to the left, each
 * waiting off its edge until a random draw starts it.
 */
#include "game/presentation/menu_assets.h"

#include "engine/ZtLib.h"

#include "game/presentation/presentation_core.h"

namespace game {

int LoadMenuSounds() {
  static const char* const kEffects[4] = {"GameData\\Sound\\Menu\\SELECT.ogg", "GameData\\Sound\\Menu\\OK.ogg",
                                          "GameData\\Sound\\Menu\\CANCEL.ogg",
                                          "GameData\\Sound\\Menu\\EngineStart.ogg"};
  for (int i = 0; i < 4; ++i)
    PresentationCore().menuSounds.effects[i] = zt::LoadSoundHandle(kEffects[i], 3, zt::kSoundNoShare);
  PresentationCore().menuSounds.music = zt::LoadSoundHandle("GameData\\Sound\\BGM\\gear.ogg", 3, zt::kSoundNoShare);
  // The loop point belongs to the handle, so it has to be set after each load of the music.
  zt::SetSoundHandleLoopTime(kMenuMusicLoopMs, PresentationCore().menuSounds.music);
  // Clear the requests so that one left from before the load does not play an effect now.
  for (int& r : PresentationCore().menuSounds.request) r = 0;
  return 0;
}

int DeleteMenuSounds() {
  zt::DeleteSoundHandle(PresentationCore().menuSounds.music, 0);
  zt::DeleteSoundHandle(PresentationCore().menuSounds.effects[kCancelSound], 0);
  zt::DeleteSoundHandle(PresentationCore().menuSounds.effects[kEngineStartSound], 0);
  zt::DeleteSoundHandle(PresentationCore().menuSounds.effects[kOkSound], 0);
  zt::DeleteSoundHandle(PresentationCore().menuSounds.effects[kSelectSound], 0);
  return 0;
}

int LoadBackdrop() {
  BackdropState& b = PresentationCore().backdrop;
  b.windowPulse = 255;
  b.windowPulseRising = 0;
  b.helpX = -2000;
  b.helpState = 0;
  b.helpText[0] = '\0';
  for (int k = 0; k < 4; ++k) {
    // The falling lights wait at -100, -200, -300 and -400, so a higher k takes longer to come
    // into view.
    b.fallX[k] = -100 * (k + 1);
    b.fallActive[k] = 0;
  }
  for (int k = 0; k < 3; ++k) {
    // The width is not known here. The first start of a rising light therefore lasts one draw: at
    // -100 it already counts as finished, and DrawBackdrop parks it beyond the right edge for its
    // next run.
    b.riseX[k] = -100;
    b.riseActive[k] = 0;
  }
  b.backImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\VNTLback.png", 1);
  b.windowImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\TITTLEback.png", 1);
  b.maskImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\Mask.png", 1);
  b.lightImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\BackLight.png", 1);
  static const char* const kLamps[6] = {
      "GameData\\Graph\\Race\\KiokuLightLB.png", "GameData\\Graph\\Race\\KiokuLightY.png",
      "GameData\\Graph\\Race\\KiokuLightR.png",  "GameData\\Graph\\Race\\KiokuLightG.png",
      "GameData\\Graph\\Race\\KiokuLightP.png",  "GameData\\Graph\\Race\\KiokuLightB.png"};
  for (int i = 0; i < 6; ++i) b.lampImages[i] = zt::LoadGraphFile(kLamps[i], 1);
  return 0;
}

void DrawBackdrop(int width, int height) {
  BackdropState& b = PresentationCore().backdrop;
  zt::SetBlendModeAndParam(zt::kBlendModeAlpha, 230);
  zt::DrawGraphStretched(0, 0, width, height, b.backImage, 1);
  // Reset the blend mode so that the 230 applies to the backdrop picture alone and not to the
  // lights.
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
  for (int k = 0; k < 4; ++k) {
    if (!b.fallActive[k]) continue;
    // y follows x, which gives a diagonal path; lane 2 at x 300 is drawn at y 500.
    zt::DrawGraphRotated(b.fallX[k], b.fallX[k] + 100 * k, 0.4, 0.0, b.lightImage, 1, 0);
    if (b.fallX[k] < width + 100) b.fallX[k] += 25;
    // With a width of 640, light 0 goes from -100 to 750 in 34 draws, passes the limit of 740 and
    // returns to its waiting place.
    if (b.fallX[k] >= width + 100) {
      b.fallX[k] = -100 * (k + 1);
      b.fallActive[k] = 0;
    }
  }
  // Each idle light has roughly a 0.3 percent chance per call. This runs after the drawing, so a
  // light started here first appears in the next call.
  for (int k = 0; k < 4; ++k)
    if (!b.fallActive[k] && zt::GetRandomUpTo(1000) < 3) b.fallActive[k] = 1;
  for (int k = 0; k < 3; ++k) {
    if (!b.riseActive[k]) continue;
    zt::DrawGraphRotated(b.riseX[k], b.riseX[k] - 100 * k, 0.4, 0.0, b.lightImage, 1, 0);
    if (b.riseX[k] > 0) b.riseX[k] -= 25;
    if (b.riseX[k] <= 0) {
      // For a width of 640 the waiting places are 740, 840 and 940.
      b.riseX[k] = width + 100 * (k + 1);
      b.riseActive[k] = 0;
    }
  }
  for (int k = 0; k < 3; ++k)
    if (!b.riseActive[k] && zt::GetRandomUpTo(1000) < 3) b.riseActive[k] = 1;
}

}  // namespace game
