#include "game/menus/menu_frame.h"

#include <cstring>

#include "engine/ZtLib.h"
#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/presentation/hud_digits.h"
#include "game/race/drivetrain.h"
#include "game/startup/frame_pacing.h"
#include "game/startup/system_data.h"

namespace game {

GameSelection g_GameSelection;
MenuState g_Menu;
BackdropState g_Backdrop;
MenuSounds g_MenuSounds;
RaceLamps g_RaceLamps = {{-1, -1}, {-1, -1}};

namespace {

constexpr int kBackScreen = -2;
constexpr int kPlayBack = 1, kPlayLoop = 3;

// The help lines the scrolling bar picks from.
const char* const kHelpLines[] = {
    "操作説明　X = アクセル Z = ブレーキ A = ビューチェンジ ←,→ = ステアリング ↑,↓ = ギアダウン、アップ",
};

uint32_t White() { return zt::PackScreenColor(255, 255, 255); }

}  // namespace

void RequestMenuSound(int sound) {
  if (g_MenuSounds.request[sound] == 0) g_MenuSounds.request[sound] = 1;
}

void InitMainMenu() {
  InitModeSelect();
  g_Menu.startRequest = 0;
  g_GameSelection.gameMode = kGrandPrix;
  g_Menu.page = kModePage;
  g_Menu.width = g_SystemData.screenWidth;
  g_Menu.height = g_SystemData.screenHeight;
  g_Menu.selectorPulse = 255;
  g_Menu.selectorFalling = 0;
  g_Menu.font = zt::CreateFontToHandle(nullptr, 16, -1, 3, -1, -1, 0, -1);
  g_Menu.largeFont = zt::CreateFontToHandle(nullptr, 32, -1, 3, -1, -1, 0, -1);
  LoadModeSelectImages();
  g_Menu.selectorImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\typebox.png", 1);
  g_Menu.dimImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\Not.png", 1);
  InitCourseSelect();
  InitCarSelect();
  LoadDigitImages();
}

void EndMainMenu() {
  zt::DeleteFontHandle(g_Menu.font);
  DeleteModeSelectImages();
  zt::DeleteGraphHandle(g_Menu.selectorImage);
  zt::DeleteGraphHandle(g_Menu.dimImage);
  EndCourseSelect();
  EndCarSelect();
  DeleteHudImages();
}

void MainMenuFrame() {
  zt::SetDrawTarget(kBackScreen);
  zt::ClearDrawTarget(nullptr);
  UpdateInput();
  DrawBackdrop(g_Menu.width, g_Menu.height);
  DrawControlsHelp(g_Menu.width);
  switch (g_Menu.page) {
    case kModePage: ModeSelect(); break;
    case kCoursePage: CourseSelect(g_Menu.width, g_Menu.height); break;
    case kCarPage: CarSelect(g_Menu.width, g_Menu.height); break;
    case kStartPage: g_Menu.startRequest = 1; break;
    default: break;
  }
  PlayMenuSounds();
  zt::PresentFrame();
}

void DrawMenuSelector(int offsetX, int offsetY, float scale) {
  int& g = g_Menu.selectorPulse;
  zt::SetBrightnessRGB(255, g, g);
  zt::DrawGraphRotated(g_Menu.width / 2 - offsetX, g_Menu.height / 2 - offsetY, scale, 0.0, g_Menu.selectorImage, 1, 0);
  zt::SetBrightnessRGB(255, 255, 255);
  if (!g_Menu.selectorFalling) {
    if (g < 250) g += 10;
    if (g >= 250) {
      g_Menu.selectorFalling = 1;
      g -= 10;
    }
  } else {
    if (g > 0) g -= 10;
    if (g <= 0) g_Menu.selectorFalling = 0;
  }
}

int LoadMenuSounds() {
  static const char* const kEffects[4] = {
      "GameData\\Sound\\Menu\\SELECT.ogg", "GameData\\Sound\\Menu\\OK.ogg", "GameData\\Sound\\Menu\\CANCEL.ogg",
      "GameData\\Sound\\Menu\\EngineStart.ogg"};
  for (int i = 0; i < 4; ++i) g_MenuSounds.effects[i] = zt::LoadSoundHandle(kEffects[i], 3, -1);
  g_MenuSounds.music = zt::LoadSoundHandle("GameData\\Sound\\BGM\\gear.ogg", 3, -1);
  zt::SetSoundHandleLoopTime(kMenuMusicLoopMs, g_MenuSounds.music);
  for (int& r : g_MenuSounds.request) r = 0;
  return 0;
}

int PlayMenuSounds() {
  for (int h : g_MenuSounds.effects) zt::SetSoundHandleVolume(255, h);
  zt::SetSoundHandleVolume(255, g_MenuSounds.music);
  for (int i = 0; i < 4; ++i) {
    if (g_MenuSounds.request[i] == 1) {
      zt::PlaySoundHandle(g_MenuSounds.effects[i], kPlayBack, 1);
      g_MenuSounds.request[i] = 0;
    }
  }
  if (g_Title.state >= 2 && zt::IsSoundHandlePlaying(g_MenuSounds.music) == 0)
    zt::PlaySoundHandle(g_MenuSounds.music, kPlayLoop, 1);
  return 0;
}

int DeleteMenuSounds() {
  zt::DeleteSoundHandle(g_MenuSounds.music, 0);
  zt::DeleteSoundHandle(g_MenuSounds.effects[kCancelSound], 0);
  zt::DeleteSoundHandle(g_MenuSounds.effects[kEngineStartSound], 0);
  zt::DeleteSoundHandle(g_MenuSounds.effects[kOkSound], 0);
  zt::DeleteSoundHandle(g_MenuSounds.effects[kSelectSound], 0);
  return 0;
}

int LoadBackdrop() {
  BackdropState& b = g_Backdrop;
  b.windowPulse = 255;
  b.windowPulseRising = 0;
  b.helpX = -2000;
  b.helpState = 0;
  b.helpText[0] = '\0';
  for (int k = 0; k < 4; ++k) {
    b.fallX[k] = -100 * (k + 1);
    b.fallActive[k] = 0;
  }
  for (int k = 0; k < 3; ++k) {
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
  BackdropState& b = g_Backdrop;
  zt::SetBlendModeAndParam(1, 230);
  zt::DrawGraphStretched(0, 0, width, height, b.backImage, 1);
  zt::SetBlendModeAndParam(0, 0);
  for (int k = 0; k < 4; ++k) {
    if (!b.fallActive[k]) continue;
    zt::DrawGraphRotated(b.fallX[k], b.fallX[k] + 100 * k, 0.4, 0.0, b.lightImage, 1, 0);
    if (b.fallX[k] < width + 100) b.fallX[k] += 25;
    if (b.fallX[k] >= width + 100) {
      b.fallX[k] = -100 * (k + 1);
      b.fallActive[k] = 0;
    }
  }
  for (int k = 0; k < 4; ++k)
    if (!b.fallActive[k] && zt::GetRandomUpTo(1000) < 3) b.fallActive[k] = 1;
  for (int k = 0; k < 3; ++k) {
    if (!b.riseActive[k]) continue;
    zt::DrawGraphRotated(b.riseX[k], b.riseX[k] - 100 * k, 0.4, 0.0, b.lightImage, 1, 0);
    if (b.riseX[k] > 0) b.riseX[k] -= 25;
    if (b.riseX[k] <= 0) {
      b.riseX[k] = width + 100 * (k + 1);
      b.riseActive[k] = 0;
    }
  }
  for (int k = 0; k < 3; ++k)
    if (!b.riseActive[k] && zt::GetRandomUpTo(1000) < 3) b.riseActive[k] = 1;
}

void DrawControlsHelp(int width) {
  BackdropState& b = g_Backdrop;
  if (b.helpState == 0) {
    const char* line = kHelpLines[zt::GetRandomUpTo(0)];
    std::strncpy(b.helpText, line, sizeof b.helpText - 1);
    b.helpText[sizeof b.helpText - 1] = '\0';
    b.helpState = 1;
  }
  if (b.helpState == 1) {
    zt::DrawRectangle(0, 0, width, 30, zt::PackScreenColor(0, 0, 0), 1);
    zt::DrawFontStringFormat(b.helpX, 5, White(), g_Menu.font, "%s", b.helpText);
    b.helpX -= 2;
    if (b.helpX < -640 - width) {
      b.helpX = width;
      b.helpState = 0;
    }
  }
}

// One lamp set serves every light mode: a warm white, dimmed models.
void SetRaceLights(int /*lightMode*/) {
  g_RaceLampSwitch = 0;
  const zt::FloatColor warm{1.0f, 1.0f, 0.8f, 1.0f};
  for (int light : g_RaceLamps.lights) zt::DeleteLight(light);
  for (int light : g_RaceLamps.lights) {
    zt::SetLightDiffuseColor(light, warm);
    zt::SetLightSpecularColor(light, warm);
  }
}

void SetLampModels(int /*lightMode*/) {
  constexpr float kLampScale = 30.0f;  // the course's scale
  constexpr float kLampDim = 0.1f;
  for (int model : g_RaceLamps.models) {
    zt::MV1SetModelScale(model, zt::Vector3{kLampScale, kLampScale, kLampScale});
    zt::MV1SetModelEmissiveScale(model, kLampDim, kLampDim, kLampDim, 1.0f);
  }
}

}  // namespace game
