/*
 * Draws the race display: meter and needle, fuel, tyre grip, laps and times, minimap and the demo
 * overlay. The Load functions fill the handles and InitHud the moving values; the draw functions
 * then read both from PresentationCore(), together with race data from RaceCore().
 * UpdateMeterNeedles works out the needle's angle and records it in a ring that DrawHud shows as a
 * trail, so it belongs before DrawHud in a frame. Lap lines, trail and demo pulse move by a fixed
 * amount per call, whatever time has passed.
 */
#include "game/presentation/hud.h"

#include <algorithm>
#include <cmath>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/count_logos.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/result_screen.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game {

namespace {

int Load(const char* file) { return zt::LoadGraphFile(file, 1); }

// Brightness is a setting of the engine that tints later draws, so each function that changes it
// calls this afterwards.
void White() { zt::SetBrightnessRGB(255, 255, 255); }

uint32_t Colour(int r, int g, int b) { return zt::PackScreenColor(r, g, b); }

// The needle graph turns about its pivot (205, 150), squeezed to the dial.
void DrawNeedle(double angle) {
  const HudState& h = PresentationCore().hud;
  zt::DrawGraphRotatedXY(h.screenWidth - 105, h.screenHeight - 109, 205, 150, 0.5, 0.4, angle,
                         PresentationCore().hudImages.needle, 1, 0);
}

}  // namespace

// Loads the display's pictures and fonts and those of the digits, count logos and result screen.
// The race settings must be filled in first, since game mode, course variant and solo choose among
// the files.
void LoadHudImages(int course) {
  HudImages& m = PresentationCore().hudImages;
  m.meterBase = Load("GameData\\Graph\\Race\\meterbase.png");
  m.meterCover = Load("GameData\\Graph\\Race\\meterbase2.png");
  m.needle = Load("GameData\\Graph\\Race\\meterPointer.png");
  m.badgeAutomatic = Load("GameData\\Graph\\Race\\Gear_AT.png");
  m.badgeManual = Load("GameData\\Graph\\Race\\Gear_MT.png");
  m.fuelBase = Load("GameData\\Graph\\Race\\GasBarBase.png");
  m.fuelBar = Load("GameData\\Graph\\Race\\GasBar.png");
  m.gripBase = Load("GameData\\Graph\\Race\\TireGripBase.png");
  m.grip = Load("GameData\\Graph\\Race\\TireGrip.png");
  m.lapLabel = Load("GameData\\Graph\\Race\\LapCount.png");
  m.timeLeftLabel = Load("GameData\\Graph\\Race\\TimeLeft.png");
  static const char* const kMaps[kCourseCount] = {"GameData\\Graph\\Race\\Beginner.png",
                                                  "GameData\\Graph\\Race\\Advanced.png",
                                                  "GameData\\Graph\\Race\\Expert.png"};
  // A course outside the table gets -1, and DrawMinimap draws nothing for such a course.
  m.courseMap = course >= 0 && course < kCourseCount ? Load(kMaps[course]) : -1;
  m.carMarker = Load("GameData\\Graph\\Race\\PlaPos.png");
  m.titleLogo = Load("GameData\\Graph\\Menu\\VNTL.png");
  m.pressEnter = Load("GameData\\Graph\\Menu\\PRESSENTER.png");

  static const char* const kKept[] = {"GameData\\Graph\\Race\\totaltime.png", "GameData\\Graph\\Race\\ComPos.png",
                                      "GameData\\Graph\\Race\\GO!.png",       "GameData\\Graph\\Race\\Count1.png",
                                      "GameData\\Graph\\Race\\Count2.png",    "GameData\\Graph\\Race\\Count3.png",
                                      "GameData\\Graph\\Race\\REVERSE.png"};
  static const char* const kTimeAttackKept[] = {"GameData\\Graph\\Race\\difference.png",
                                                "GameData\\Graph\\Race\\difference2.png",
                                                "GameData\\Graph\\Race\\SECTIONbase.png"};
  // Seven handles are kept in every mode and three more in Time Attack, so the array needs room
  // for ten. Slots that are not used hold -1.
  std::fill(std::begin(m.kept), std::end(m.kept), -1);
  int n = 0;
  for (const char* f : kKept) m.kept[n++] = Load(f);
  if (RaceCore().settings.gameMode == GameMode::kTimeAttack)
    for (const char* f : kTimeAttackKept) m.kept[n++] = Load(f);

  PresentationCore().hudFont =
      zt::CreateFontToHandle(nullptr, zt::kFontDefault, zt::kFontDefault, zt::kFontTypeAntialiasEdge, zt::kFontDefault,
                             zt::kFontDefault, 0, zt::kFontNewHandle);
  PresentationCore().hudBigFont = zt::CreateFontToHandle(nullptr, 50, 7, zt::kFontTypeAntialiasEdge, zt::kFontDefault,
                                                         zt::kFontDefault, 0, zt::kFontNewHandle);

  LoadCourseHudImages(course);
  LoadDigitImages();
  LoadCountLogos(RaceCore().settings.gameMode);
  LoadResultImages();
}

// Fills courseKept from the front, with two pictures for a solo race and three otherwise. A later
// picture's slot therefore depends on the settings: Lightning1 is at 4 in a solo race and at 5 in
// a versus race on a known course.
void LoadCourseHudImages(int course) {
  HudImages& m = PresentationCore().hudImages;
  std::fill(std::begin(m.courseKept), std::end(m.courseKept), -1);
  int n = 0;
  static const char* const kTitles[kCourseCount] = {"GameData\\Graph\\Race\\Course\\tensenkyo.png",
                                                    "GameData\\Graph\\Race\\Course\\syayogaku.png",
                                                    "GameData\\Graph\\Race\\Course\\ohtarumi.png"};
  if (course >= 0 && course < kCourseCount) m.courseKept[n++] = Load(kTitles[course]);
  m.courseKept[n++] = Load(RaceCore().settings.courseVariant == 1 ? "GameData\\Graph\\Race\\Course\\BackRoute.png"
                                                                  : "GameData\\Graph\\Race\\Course\\NormalRoute.png");
  if (RaceCore().settings.solo == 1) {
    m.courseKept[n++] = Load("GameData\\Graph\\Race\\BestTime.png");
    m.courseKept[n++] = Load("GameData\\Graph\\Race\\carbest.png");
  } else {
    m.courseKept[n++] = Load("GameData\\Graph\\Race\\VS.png");
    m.courseKept[n++] = Load("GameData\\Graph\\Race\\RankUp.png");
    m.courseKept[n++] = Load("GameData\\Graph\\Race\\RankDown.png");
  }
  m.banner = Load("GameData\\Graph\\Race\\HP.png");
  m.courseKept[n++] = Load("GameData\\Graph\\Race\\Lightning1.png");
  m.courseKept[n++] = Load("GameData\\Graph\\Race\\Lightning3.png");
  m.courseKept[n++] = Load("GameData\\Graph\\Menu\\TITTLEBACK2.jpg");
  m.courseKept[n++] = Load("GameData\\Graph\\Menu\\Mask.png");
}

// Copies the screen size that the other functions place things by, so it must run after the system
// data is set and before the first draw.
void InitHud() {
  HudState& h = PresentationCore().hud;
  h.screenWidth = BaseCore().systemData.screenWidth;
  h.screenHeight = BaseCore().systemData.screenHeight;
  h.screenCentreX = h.screenWidth / 2;
  h.screenCentreY = h.screenHeight / 2;
  h.needleDegrees = 0.0;
  h.needleTarget = kNeedleStart;
  // needleShown carries over: the needle eases from where the last race left it.
  h.needleTrail.fill(0.0);
  h.needleTrailIndex = 0;
  h.gripColour[0] = 125;
  h.gripColour[1] = 255;
  h.gripColour[2] = 255;
  // Lap lines start 200 pixels to the left. Steps of 30 bring each to 10 after seven calls of
  // DrawLapTimes.
  h.lapLineOffset.fill(-200);
  h.demoPulse = 250;
  h.demoPulseFalling = 1;
  InitResult();
}

// Sets a target angle from speed or throttle, moves the shown angle part of the way there and
// returns it in radians. In the speed branch gearTop is a divisor, so it must not be 0.
double UpdateMeterNeedles(int course, double displaySpeed, RunState runState, double gearTop, bool drifting) {
  HudState& h = PresentationCore().hud;
  // Course 0 follows the speed even before the start; a drift goes to the throttle branch on any
  // course.
  if ((runState != RunState::kBeforeStart || course == 0) && !drifting) {
    // The needle follows the speed within the gear: up at once, down 3 degrees a frame.
    double v = 140.0 / gearTop * displaySpeed;
    // At the gear's top speed v is 140. With gearTop 100 and speed 50, v is 70 and the target 25
    // degrees, since the dial's zero lies at -45.
    if (h.needleDegrees <= v) {
      h.needleDegrees = v;
      h.needleTarget = (v - 45.0) * kDegreesToRadians;
      // Beyond 140 the shown angle is set as well as the target, so the needle jumps to the stop
      // without easing.
      if (v - 45.0 > 95.0) {
        h.needleTarget = kNeedleTop;
        h.needleShown = kNeedleTop;
      }
      if (v < 0.0) h.needleTarget = kNeedleRest;
    } else {
      // After a shift into a taller gear v drops at once, and the needle sinks towards it by 3 a
      // call. It may pass v by less than 3; the next call then puts it back on v.
      h.needleDegrees -= 3.0;
      h.needleTarget = (h.needleDegrees - 45.0) * kDegreesToRadians;
    }
  } else {
    // Before the start and in a drift the needle follows the throttle.
    h.needleDegrees += ButtonCount(RaceCore().settings.raceKeys[4]) > 0 ? 3.0 : -3.0;
    // With the throttle held the needle climbs to 180, is thrown back to 170 and climbs again, so
    // it keeps bouncing between 170 and 179.
    if (h.needleDegrees >= 180.0) h.needleDegrees -= 10.0;
    if (h.needleDegrees <= 0.0) h.needleDegrees = 0.0;
    h.needleTarget = (h.needleDegrees - 45.0) * kDegreesToRadians;
  }
  // Each call closes 40 percent of the gap: a gap of 10 degrees becomes 6, then 3.6. The needle
  // never overshoots, so only one of these two lines acts in a call.
  if (h.needleShown < h.needleTarget) h.needleShown += (h.needleTarget - h.needleShown) / 2.5;
  if (h.needleTarget < h.needleShown) h.needleShown -= (h.needleShown - h.needleTarget) / 2.5;
  h.needleTrail[h.needleTrailIndex] = h.needleShown;
  // The index now points at the oldest entry, which the next call overwrites. NeedleTrailSlot
  // counts back from here.
  h.needleTrailIndex = (h.needleTrailIndex + 1) % 10;
  return h.needleShown;
}

// Age 0 is the newest angle and age 9 the oldest. With writeIndex 0 and age 0 the inner remainder
// is -1, because % keeps the sign; adding 10 turns it into slot 9.
int NeedleTrailSlot(int writeIndex, int age) { return ((writeIndex - 1 - age) % 10 + 10) % 10; }

// Runs from pale cyan through green and yellow to red: 100 gives (120, 255, 240), 70 gives (0,
// 255, 0), 50 gives (255, 250, 0) and 1 gives (255, 5, 0). Above 101 the blue part passes 255, so
// DrawHud clamps the values before it uses them.
void SetTireGripColor(int grip) {
  int* c = PresentationCore().hud.gripColour;
  if (grip > 70) {
    c[0] = 4 * grip - 280, c[1] = 255, c[2] = 8 * grip - 560;
  } else if (grip > 50) {
    c[0] = (70 - grip) * 12, c[1] = 255, c[2] = 0;
  } else if (grip > 0) {
    c[0] = 255, c[1] = 5 * grip, c[2] = 0;
  }
  // A worn-out tyre (0 or less) keeps the lamp's last colour.
}

// Draws nothing once there is a result. The needle and its trail go between the meter's base and
// its cover, so the cover hides the pivot.
void DrawHud(ResultCode resultCode, int fuel, int grip) {
  if (resultCode != ResultCode::kNone) return;
  const HudState& h = PresentationCore().hud;
  const HudImages& m = PresentationCore().hudImages;
  const int w = h.screenWidth, ht = h.screenHeight;
  zt::DrawGraphRotated(w - 120, ht - 120, 0.47, 0.0, m.meterBase, 1, 0);
  DrawNeedle(h.needleShown);
  // While the needle is still moving it leaves a fading trail of its last ten angles.
  if (std::fabs(h.needleTarget - h.needleShown) > 0.01) {
    // The newest angle is drawn at 225 and each older one 25 weaker, so the tenth has an alpha of
    // 0.
    for (int k = 0; k < 10; ++k) {
      zt::SetBlendModeAndParam(zt::kBlendModeAlpha, 225 - 25 * k);
      DrawNeedle(h.needleTrail[NeedleTrailSlot(h.needleTrailIndex, k)]);
    }
    zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
  }
  zt::DrawGraphRotated(w - 120, ht - 120, 0.47, 0.0, m.meterCover, 1, 0);

  zt::DrawGraphRotated(w - 140, ht - 300, 0.4, 0.0, m.fuelBase, 1, 0);
  // The bar keeps its right edge at w - 30 and grows to the left by 2 pixels per unit: fuel 100 is
  // 200 pixels wide.
  if (fuel >= 1)
    zt::DrawGraphStretched(w - (2 * fuel + 30), ht - 310, w - 30, ht - 282, m.fuelBar, 1);
  else
    zt::DrawFontStringFormat(w - 155, ht - 305, Colour(255, 0, 0), PresentationCore().hudFont, "EMPTY");

  zt::DrawGraphRotated(w - 100, ht - 400, 0.3, 0.0, m.gripBase, 1, 0);
  // Writes gripColour through PresentationCore(); h refers to the same record, so the brightness
  // call below sees the new values.
  SetTireGripColor(grip);
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  zt::SetBrightnessRGB(clamp(h.gripColour[0]), clamp(h.gripColour[1]), clamp(h.gripColour[2]));
  zt::DrawGraphRotated(w - 100, ht - 400, 0.3, 0.0, m.grip, 1, 0);
  White();
}

// The x of the total lap count by its number of digits: 5 laps give 90, 12 give 125 and 120 give
// 150.
int LapCounterX(int lapCount) { return lapCount > 99 ? 150 : lapCount > 9 ? 125 : 90; }

void DrawGearSpeedLaps(int gear, float speed) {
  const HudState& h = PresentationCore().hud;
  const HudImages& m = PresentationCore().hudImages;
  const int w = h.screenWidth, ht = h.screenHeight;
  DrawNumberInSet(0, gear, w - 100, ht - 115, 1);
  // The cast drops the fraction, so 99.9 shows as 99.
  DrawNumberInSet(2, static_cast<int>(speed), w - 150, ht - 240, 1);
  if (RaceCore().car.gearbox == Gearbox::kAutomatic)
    zt::DrawGraphRotated(w - 100, ht - 80, 0.25, 0.0, m.badgeAutomatic, 1, 0);
  if (RaceCore().car.gearbox == Gearbox::kManual)
    zt::DrawGraphRotated(w - 100, ht - 80, 0.25, 0.0, m.badgeManual, 1, 0);
  zt::DrawGraphRotated(130, 60, 0.4, 0.0, m.lapLabel, 1, 0);
  // Before the first crossing of the line the car is on lap 1 all the same.
  const int lap = RaceCore().car.lap;
  if (lap <= 0)
    zt::DrawGraphRotated(93, 80, 0.8, 0.0, PresentationCore().digitImages.set2[1], 1, 0);
  else
    DrawNumberInSet(2, lap, 25, 80, 2);
  DrawNumberInSet(2, RaceCore().lapCount, LapCounterX(RaceCore().lapCount), 80, 2);
}

void DrawLapTimes(GameMode mode, int lap) {
  HudState& h = PresentationCore().hud;
  const RaceTiming& t = RaceCore().timing;
  const int w = h.screenWidth;
  // The reset relies on lapCrossed being 1 for a single frame. If it stayed set, the line would be
  // sent back on every call and never arrive.
  auto& offset = h.lapLineOffset;
  // From lap 8 on the list scrolls: the newest line slides in again at the bottom.
  if (lap >= 8 && RaceCore().car.lapCrossed == 1) offset[7] = -200;
  // Draws one row: slot 1 to 7 picks the height (110 to 230), the slide offset and the stored
  // time, while number is the lap shown.
  auto line = [&](int slot, int number, bool best) {
    int y = 110 + 20 * (slot - 1);
    zt::DrawFontStringFormat(offset[slot] + 10, y, Colour(255, 255, 0), PresentationCore().hudFont, "%d", number);
    // SplitMilliseconds writes to one shared record, so the parts must be used before the next
    // split. Hours are not shown in this list.
    SplitMilliseconds(t.lapTimes[slot]);
    const TimeParts& p = PresentationCore().timeParts;
    zt::DrawFontStringFormat(offset[slot] + 40, y, best ? Colour(255, 0, 0) : Colour(255, 255, 255),
                             PresentationCore().hudFont, "%02d'%02d'%03d", p.minutes, p.seconds, p.milliseconds);
  };
  if (lap <= 7) {
    // The best lap is red only from the second lap on, when there is something to compare it with.
    for (int i = 1; i <= lap; ++i) line(i, i, lap > 1 && i == t.bestLapNumber);
  } else {
    // On lap 10 the rows show laps 4 to 10, still read from slots 1 to 7, so lapTimes must hold
    // the last seven laps by then.
    for (int k = 1; k <= 7; ++k) line(k, lap - 7 + k, lap - 7 + k == t.bestLapNumber);
  }
  White();
  // Only the newest line moves, and it moves after it is drawn.
  if (lap >= 1 && lap <= 7 && offset[lap] < 0) offset[lap] += 30;
  if (lap >= 8 && offset[7] < 0) offset[7] += 30;

  if (mode == GameMode::kGrandPrix) {
    zt::DrawGraphRotated(w / 2, 15, 0.3, 0.0, PresentationCore().hudImages.timeLeftLabel, 1, 0);
    const int left = t.timeLimit;
    // The start moves right as digits drop away, which keeps the number near the middle. The last
    // branch, in red, takes 9 seconds and less, negative values included.
    if (left > 99) {
      DrawNumber(2, left, w / 2 - 35, 50);
    } else if (left > 9) {
      DrawNumber(1, left, w / 2 - 20, 50);
    } else {
      zt::SetBrightnessRGB(255, 0, 0);
      DrawNumber(0, left, w / 2 - 3, 50);
      White();
    }
  } else if (mode == GameMode::kTimeAttack) {
    zt::DrawGraphRotated(w - 90, 30, 0.2, 0.0, PresentationCore().resultImages.totalTimeLabel, 1, 0);
    SplitMilliseconds(t.totalTime);
    const TimeParts& p = PresentationCore().timeParts;
    DrawTime(2, p.milliseconds, 70, w - 320, p.minutes, p.seconds, 0, p.hours);
  }
}

// Turns a world position into a pixel of the course map. An x of 35080 gives 655, and 14350 less
// gives 555; a z of -47470 gives 709, and a larger z a smaller cy.
void MinimapPivot(double x, double z, int* cx, int* cy) {
  // Every course map is drawn at one scale of the world: these numbers put
  // the map's pixels under the course's x and z.
  *cx = static_cast<int>(655.0 - (35080 - static_cast<int>(x)) / 143.5);
  *cy = static_cast<int>(709.0 - (static_cast<int>(z) + 47470) / 143.8);
}

// For an unknown course it returns false and leaves both outputs untouched, so they may be read
// only after true.
bool MinimapPlacement(int course, int* screenX, double* scale) {
  switch (course) {
    case 0: *screenX = 110, *scale = 0.7; return true;
    case 1: *screenX = 70, *scale = 0.4; return true;
    case 2: *screenX = 70, *scale = 0.3; return true;
    default: return false;
  }
}

void DrawMinimap(double x, double z, double heading, int course) {
  int screenX = 0;
  double scale = 0.0;
  if (!MinimapPlacement(course, &screenX, &scale)) return;
  int cx = 0, cy = 0;
  // The car's own map pixel becomes the pivot and is pinned to one screen point. The map thus
  // shifts as the car drives, while the marker's point (60, 60) stays put.
  MinimapPivot(x, z, &cx, &cy);
  const int y = PresentationCore().hud.screenHeight - 140;
  // The map turns under the car, so the marker always points up.
  zt::DrawGraphRotatedAbout(screenX, y, cx, cy, scale, -heading, PresentationCore().hudImages.courseMap, 1, 0);
  zt::DrawGraphRotatedAbout(screenX, y, 60, 60, 1.0, -heading, PresentationCore().hudImages.carMarker, 1, 0);
}

// Swings the pulse by 10 a call. The two tests are not alternatives: the call that reaches 250
// also takes 10 off again, so after the first fade the brightest value shown is 240, held for two
// calls.
void StepDemoPulse() {
  HudState& h = PresentationCore().hud;
  if (h.demoPulseFalling == 0) {
    if (h.demoPulse < 250) h.demoPulse += 10;
    if (h.demoPulse >= 250) h.demoPulseFalling = 1;
  }
  if (h.demoPulseFalling == 1) {
    if (h.demoPulse > 0) h.demoPulse -= 10;
    if (h.demoPulse <= 0) h.demoPulseFalling = 0;
  }
}

void DrawDemoOverlay() {
  const HudState& h = PresentationCore().hud;
  const HudImages& m = PresentationCore().hudImages;
  zt::DrawGraphRotated(180, h.screenHeight - 130, 0.6, 0.0, m.titleLogo, 1, 0);
  const int p = h.demoPulse;
  zt::SetBrightnessRGB(p, p, p);
  zt::DrawGraphRotated(180, h.screenHeight - 30, 1.0, 0.0, m.pressEnter, 1, 0);
  // The pulse dims only the press-enter picture; without this the banner would flicker with it.
  White();
  StepDemoPulse();
  zt::DrawGraphRotated(h.screenWidth / 2, 40, 1.0, 0.0, m.banner, 1, 0);
}

}  // namespace game
