/*
 * Draws the animated words of a race and steps their animation. Each Draw function shows its
 * layers with the values held in PresentationCore().logos and then moves those values on, so a
 * change made in one call is first seen in the next. The motion is counted in calls, which means
 * one call per frame. LoadCountLogos must have filled the image handles and ResetCountLogos the
 * start values before the first draw. The extension logo can start the laps-to-go logo by setting
 * its step; the others run on their own.
 */
#include "game/presentation/count_logos.h"

#include "engine/ZtLib.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"

namespace game {

namespace {

// A test's watch of each layer as it reaches the engine
// (SetLogoLayerObserver): a seam beside its one caller, not the game's
// state, so it is kept out of the presentation record.
LogoLayerObserver g_layerObserver = nullptr;

// The extension logo returns to these values by itself at its end.
constexpr LogoState::Extension kExtensionStart = {0, 0, 0, 0.5f, 0.5f, 0.5f, 0, 0};

// "Up by d to L": below L it grows by d (and may pass L by less than d for
// one frame), otherwise it settles on L. The fade parameters and scales all
// move this way, so a value that overshot is put back on the next frame.
template <typename T>
void UpTo(T& x, T d, T limit) {
  // From 0 by 30 to 255 the value runs up to 240, then 270, then 255. All three arguments share
  // one type, so a float value needs float literals for step and limit.
  if (x < limit)
    x += d;
  else
    x = limit;
}
template <typename T>
void DownTo(T& x, T d, T limit) {
  // The mirror of UpTo: from 255 by 30 to 0 it passes 15 and -15 before it settles on 0, so a
  // blend parameter can be negative for one frame.
  if (x > limit)
    x -= d;
  else
    x = limit;
}

// Runs after the blend mode is set and before the draw, so that an observer can read the settings
// the layer will be drawn with.
void Notify(const LogoLayer& layer) {
  if (g_layerObserver) g_layerObserver(layer);
}

// The graph's centre at (x, y).
void DrawCentred(int graph, int x, int y, float scale, int blend, int param) {
  zt::SetBlendModeAndParam(blend, param);
  Notify(LogoLayer{graph, x, y, -1, -1, scale, scale, -1});
  zt::DrawGraphRotated(x, y, scale, 0.0, graph, 1, 0);
}

// The graph's point (cx, cy) at (x, y), a scale per axis.
void DrawAtPoint(int graph, int x, int y, int cx, int cy, float xScale, float yScale, int blend, int param) {
  zt::SetBlendModeAndParam(blend, param);
  Notify(LogoLayer{graph, x, y, cx, cy, xScale, yScale, -1});
  zt::DrawGraphRotatedXY(x, y, cx, cy, xScale, yScale, 0.0, graph, 1, 0);
}

int Load(const char* path) { return zt::LoadGraphFile(path, 0); }

// One of the three number-and-letters pictures (3, 2, 1), frames base+1 ..
// base+60 of the countdown.
void StepCountPicture(LogoState::Countdown& c, int g) {
  // The caller draws at y1 - 200 from the centre, so the picture drops in from 200 pixels above
  // during the first ten frames, rests, and from frame 40 falls on to 200 below while it fades.
  if (g >= 1 && g <= 19) {
    UpTo(c.c1, 30, 255);
    UpTo(c.y1, 20, 200);
  } else if (g >= 40 && g <= 59) {
    DownTo(c.c1, 30, 0);
    UpTo(c.y1, 20, 400);
  }
  // The glow follows four frames later. From frame 25 it stays in place, fading out as it grows
  // from 0.6 to 1.4.
  if (g >= 5 && g <= 24) {
    UpTo(c.c2, 20, 255);
    UpTo(c.y2, 20, 200);
  } else if (g >= 25 && g <= 59) {
    DownTo(c.c2, 30, 0);
    UpTo(c.s2, 0.1f, 1.4f);
  }
}

// Expects s1 at 0.1 and s2 at 1.4, as left by the last count picture: the word grows and its glow
// shrinks until both meet at 0.6. From frame 280 all layers fade, the word slides down and the
// glows spread.
void StepGo(LogoState::Countdown& c, int f) {
  if (f >= 221 && f <= 239) {
    UpTo(c.c1, 30, 255);
    UpTo(c.s1, 0.1f, 0.6f);
  }
  if (f >= 225 && f <= 249) {
    UpTo(c.c2, 20, 255);
    DownTo(c.s2, 0.1f, 0.6f);
  }
  if (f >= 280 && f <= 399) {
    DownTo(c.c1, 40, 0);
    UpTo(c.y1, 20, 200);
    DownTo(c.c2, 10, 0);
    UpTo(c.s2, 0.05f, 1.3f);
    // The third layer flashes up at 240 on this one frame and loses 15 on each later one, reaching
    // 0 at frame 296. The countdown must not skip 280, or the flash never shows.
    if (f == 280)
      c.c3 = 240;
    else
      DownTo(c.c3, 15, 0);
    UpTo(c.s3, 0.1f, 1.6f);
  }
  if (f == 400) {
    c.s1 = c.s2 = 0.6f;
    c.c1 = c.c2 = 0;
    c.y1 = c.y2 = 0;
  }
}

// Step 1 fades the word in over 16 frames while it shrinks from 2.0 to about 0.6, step 2 lets it
// creep to 0.55 over about 50 frames, and step 3 blows it up while it fades.
void StepFinalLap(LogoState::Laps& l) {
  switch (l.step) {
    case 1:
      UpTo(l.l2, 16, 255);
      if (l.finalScale > 0.6f) l.finalScale -= 0.2f;
      if (l.l2 >= 255 && l.finalScale <= 0.6f) l.step = 2;
      break;
    case 2:
      if (l.finalScale > 0.55f) l.finalScale -= 0.001f;
      if (l.finalScale <= 0.55f) l.step = 3;
      break;
    case 3:
      if (l.l2 > 0) l.l2 -= 50;
      if (l.finalScale < 3.0f) l.finalScale += 0.3f;
      // The fade decides the end: from 256 by 50 it takes six frames to pass 0, when the scale is
      // already above 1.0. The start values are put back for the next showing.
      if (l.l2 <= 0 && l.finalScale >= 1.0f) {
        l.l2 = 0;
        l.finalScale = 2.0f;
        l.step = 0;
      }
      break;
  }
}

// Slides the count left: to -200 while it fades in, slowly on to -210 over about 50 frames, then
// out to -400.
void StepLapsToGo(LogoState::Laps& l) {
  switch (l.step) {
    case 1:
      UpTo(l.l1, 16, 255);
      if (l.xOffset > -200.0f) l.xOffset -= 20.0f;
      if (l.l1 >= 255 && l.xOffset <= -200.0f) l.step = 2;
      break;
    case 2:
      if (l.xOffset > -210.0f) l.xOffset -= 0.2f;
      if (l.xOffset <= -210.0f) l.step = 3;
      break;
    case 3:
      if (l.l1 > 0) l.l1 -= 50;
      if (l.xOffset > -400.0f) l.xOffset -= 20.0f;
      // Here the slide decides the end. The alpha drops below 0 after six frames, but 190 pixels
      // at 20 a frame take about ten.
      if (l.l1 <= 0 && l.xOffset <= -400.0f) {
        l.l1 = 0;
        l.xOffset = 0.0f;
        l.step = 0;
      }
      break;
  }
}

}  // namespace

void SetLogoLayerObserver(LogoLayerObserver observer) { g_layerObserver = observer; }

// Picks the extension pictures by game mode, so the mode must be settled before the call. The
// count pictures are stored in the order 3, 2, 1 because DrawCountdownLogos indexes them by
// elapsed seconds-long blocks of 60 frames.
void LoadCountLogos(GameMode gameMode) {
  CountLogoImages& g = PresentationCore().countLogoImages;
  auto three = [](int* out, const char* a, const char* b, const char* c) {
    out[0] = Load(a);
    out[1] = Load(b);
    out[2] = Load(c);
  };
  three(g.finish, "GameData\\Graph\\Race\\CountLogo\\FINISH!.png", "GameData\\Graph\\Race\\CountLogo\\FINISH!2.png",
        "GameData\\Graph\\Race\\CountLogo\\FINISH!3.png");
  // The extension's second picture serves both of its glowing layers.
  if (gameMode == GameMode::kGrandPrix)
    three(g.extension, "GameData\\Graph\\Race\\CountLogo\\TimeExtension.png",
          "GameData\\Graph\\Race\\CountLogo\\TimeExtension2.png",
          "GameData\\Graph\\Race\\CountLogo\\TimeExtension2.png");
  else
    three(g.extension, "GameData\\Graph\\Race\\CountLogo\\CheckPoint.png",
          "GameData\\Graph\\Race\\CountLogo\\CheckPoint2.png", "GameData\\Graph\\Race\\CountLogo\\CheckPoint3.png");
  three(g.retire, "GameData\\Graph\\Race\\CountLogo\\RETIRE.png", "GameData\\Graph\\Race\\CountLogo\\RETIRE2.png",
        "GameData\\Graph\\Race\\CountLogo\\RETIRE3.png");
  g.lapsToGo = Load("GameData\\Graph\\Race\\CountLogo\\LAPSTOGO.png");
  g.finalLap = Load("GameData\\Graph\\Race\\CountLogo\\FINALLAP.png");
  g.pitIn = Load("GameData\\Graph\\Race\\CountLogo\\PIT IN.png");
  g.pitOut = Load("GameData\\Graph\\Race\\CountLogo\\PIT OUT.png");
  three(g.count, "GameData\\Graph\\Race\\CountLogo\\Count3.png", "GameData\\Graph\\Race\\CountLogo\\Count2.png",
        "GameData\\Graph\\Race\\CountLogo\\Count1.png");
  g.go = Load("GameData\\Graph\\Race\\CountLogo\\GO!.png");
  three(g.youWin, "GameData\\Graph\\Race\\CountLogo\\YOU WIN!.png", "GameData\\Graph\\Race\\CountLogo\\YOU WIN!2.png",
        "GameData\\Graph\\Race\\CountLogo\\YOU WIN!3.png");
  three(g.youLose, "GameData\\Graph\\Race\\CountLogo\\YOU LOSE.png", "GameData\\Graph\\Race\\CountLogo\\YOU LOSE2.png",
        "GameData\\Graph\\Race\\CountLogo\\YOU LOSE3.png");
}

void ResetCountLogos() {
  LogoState& s = PresentationCore().logos;
  // These lists fill the structs by position, so reordering fields in LogoState would silently
  // give them other start values.
  s.finish = {0, 0, 0, 0.9f, 0.9f, 0.9f, 0};
  s.extension = kExtensionStart;
  s.laps = {0, 0, 0, 0.0f, 2.0f};
  s.retire = {0, 0, 0, 0.9f, 0.9f, 0.9f, 0};
  s.countdown = {0, 0, 0, 0.6f, 0.6f, 0.6f, 0, 0, 0};
  s.pitVisible = 0;
}

void DrawCountdownLogos(int w, int h, int countdownFrames) {
  const int f = countdownFrames;
  LogoState::Countdown& c = PresentationCore().logos.countdown;
  const int cx = w / 2, cy = h / 2;
  if (f > 40 && f <= 220) {
    // Frame 41 gives picture 0 and g 1, frame 100 picture 0 and g 60, frame 101 picture 1 and g 1,
    // and frame 220 picture 2 and g 60.
    const int picture = (f - 41) / 60;  // 0: "3", 1: "2", 2: "1"
    const int g = f - 40 - 60 * picture;
    const int graph = PresentationCore().countLogoImages.count[picture];
    DrawCentred(graph, cx, cy + c.y1 - 200, c.s1, zt::kBlendModeAlpha, c.c1);
    DrawCentred(graph, cx, cy + c.y2 - 200, c.s2, zt::kBlendModeAdd, c.c2);
    StepCountPicture(c, g);
    // StepCountPicture moves nothing at g 60, so this frame is free to restore the values for the
    // next picture.
    if (g == 60) {
      // The last picture hands "GO!" its start sizes: it grows from 0.1 and
      // its glow shrinks from 1.4.
      c.s1 = picture == 2 ? 0.1f : 0.6f;
      c.s2 = picture == 2 ? 1.4f : 0.6f;
      c.c1 = c.c2 = 0;
      c.y1 = c.y2 = 0;
    }
  } else if (f > 220 && f <= 400) {
    const int graph = PresentationCore().countLogoImages.go;
    DrawCentred(graph, cx, cy + c.y1, c.s1, zt::kBlendModeAlpha, c.c1);
    DrawCentred(graph, cx, cy + c.y2, c.s2, zt::kBlendModeAdd, c.c2);
    DrawCentred(graph, cx, cy + c.y3, c.s3, zt::kBlendModeAdd, c.c3);
    StepGo(c, f);
  }
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
}

void DrawExtensionLogo(int w, int h, int& checkpointLogo, int lapCrossed) {
  LogoState::Extension& e = PresentationCore().logos.extension;
  // The flag is copied in only while the logo is idle or fading in. From step 2 on the animation
  // runs to its end whatever the flag does.
  if (e.step == 0 || e.step == 1) e.step = checkpointLogo;
  if (e.step >= 1) {
    const int x = w / 2, y = h / 2 - 100;
    DrawCentred(PresentationCore().countLogoImages.extension[0], x, y, e.s1, zt::kBlendModeAlpha, e.e1);
    DrawCentred(PresentationCore().countLogoImages.extension[1], x, y, e.s2, zt::kBlendModeAdd, e.e2);
    DrawCentred(PresentationCore().countLogoImages.extension[2], x, y, e.s3, zt::kBlendModeAdd, e.e3);
    zt::SetBlendModeAndParam(zt::kBlendModeNone, 255);

    bool frameDone = false;
    if (e.step == 1) {
      UpTo(e.e2, 40, 255);
      // The fade-in lasts seven calls, 40 to 280. The eighth goes to step 2 and already does that
      // step's work.
      if (e.e3 < 255) {
        e.e3 += 40;
        frameDone = true;
      } else {
        e.step = 2;
      }
    }
    if (!frameDone && e.step == 2) {
      e.e1 = 255;
      DownTo(e.e2, 30, 0);
      UpTo(e.s2, 0.04f, 0.8f);
      DownTo(e.e3, 40, 0);
      // The second layer is the last to finish: 255 by 30 needs nine calls, more than the growth
      // to 0.7 or the third layer's fade.
      if (e.e2 <= 0 && e.s2 >= 0.7f && e.e3 <= 0) e.step = 3;
    }
    if (!frameDone && e.step == 3) {
      ++e.frames;
      // The word blinks: it goes off at frame 20, on at 25, off at 30, and so on until frame 60.
      if (e.frames >= 17 && e.frames % 5 == 0) e.e1 = e.e1 == 0 ? 255 : 0;
      if (e.frames >= 60) {
        // Step and flag are cleared together; a flag left set would restart the logo on the next
        // call.
        e = kExtensionStart;
        checkpointLogo = 0;
        // Only a counted lap goes on to the laps-to-go count; a checkpoint
        // alone ends here.
        if (lapCrossed == 1 && PresentationCore().logos.laps.step == 0) PresentationCore().logos.laps.step = 1;
      }
    }
  }
  zt::SetBrightnessRGB(255, 255, 255);
}

// The two pictures share step but keep their own alpha and motion. DrawExtensionLogo sets step to
// 1, and the stepper puts it back to 0 when the picture has gone.
void DrawLapsToGoLogo(int w, int h, int lapsToGo) {
  LogoState::Laps& l = PresentationCore().logos.laps;
  if (l.step < 1) return;
  if (lapsToGo >= 2) {
    const int x = static_cast<int>(l.xOffset) + w / 2;
    zt::SetBlendModeAndParam(zt::kBlendModeAlpha, l.l1);
    Notify(LogoLayer{-1, x, h / 2 - 105, -1, -1, 0.8, 0.8, lapsToGo});
    DrawNumberInSet(2, lapsToGo, x, h / 2 - 105, 1);
    DrawCentred(PresentationCore().countLogoImages.lapsToGo, x + 220, h / 2 - 100, 0.5f, zt::kBlendModeAlpha, l.l1);
    StepLapsToGo(l);
  } else {
    DrawCentred(PresentationCore().countLogoImages.finalLap, w / 2, h / 2 - 100, l.finalScale, zt::kBlendModeAlpha,
                l.l2);
    StepFinalLap(l);
  }
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 255);
}

void DrawPitLogo(int w, int h, int frameIndex, PitState pitState) {
  // Toggled every tenth frame of the second: 10 frames shown, 10 hidden.
  if (frameIndex % 10 == 0) PresentationCore().logos.pitVisible = PresentationCore().logos.pitVisible ? 0 : 1;
  // The toggle above runs even with no pit sign due. Six toggles in 60 frames bring it back to the
  // same phase each second.
  if (PresentationCore().logos.pitVisible != 1 || pitState == PitState::kOff) return;
  // Relies on the order of PitState: kExit and every later value show the pit-out sign.
  const int graph = pitState >= PitState::kExit ? PresentationCore().countLogoImages.pitOut
                                                : PresentationCore().countLogoImages.pitIn;
  DrawCentred(graph, w / 2, h / 2, 0.5f, zt::kBlendModeNone, 255);
}

void DrawFinishLogo(int w, int h) {
  LogoState::Finish& f = PresentationCore().logos.finish;
  const int x = w / 2, y = h / 2;
  DrawCentred(PresentationCore().countLogoImages.finish[0], x, y, f.s1, zt::kBlendModeAlpha, f.f1);
  DrawAtPoint(PresentationCore().countLogoImages.finish[1], x, y, 325, 98, f.s2, f.s2, zt::kBlendModeAdd, f.f2);
  DrawAtPoint(PresentationCore().countLogoImages.finish[2], x, y, 325, 98, f.s3, f.s3, zt::kBlendModeAdd, f.f3);
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 255);

  // Step 0 fades in the two glows for seven calls. Step 1 then shows the word at full strength
  // while the glows fade and the first of them grows; nothing here leaves step 1, so the word
  // stays until ResetCountLogos.
  if (f.step == 0) {
    UpTo(f.f2, 40, 255);
    if (f.f3 < 255) {
      f.f3 += 40;
      return;
    }
    f.step = 1;
  }
  if (f.step == 1) {
    f.f1 = 255;
    DownTo(f.f2, 20, 0);
    UpTo(f.s2, 0.04f, 1.4f);
    DownTo(f.f3, 40, 0);
  }
}

void DrawRetireLogo(int w, int h) {
  LogoState::Retire& r = PresentationCore().logos.retire;
  const int x = w / 2, y = h / 2;
  zt::SetBrightnessRGB(255, 255, 255);
  DrawCentred(PresentationCore().countLogoImages.retire[0], x, y, r.x1, zt::kBlendModeAlpha, r.r1);
  // Takes x1 across and y2 down, so as y2 grows this layer stretches in height only.
  DrawAtPoint(PresentationCore().countLogoImages.retire[1], x, y, 375, 80, r.x1, r.y2, zt::kBlendModeAlpha, r.r2);
  DrawAtPoint(PresentationCore().countLogoImages.retire[2], x, y, 375, 80, r.s3, r.s3, zt::kBlendModeAlpha, r.r3);
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 255);
  zt::SetBrightnessRGB(255, 255, 255);

  if (r.step == 0) {
    // 51 calls of 5 bring this layer to 255. The next call makes the plain word solid and starts
    // the fade.
    if (r.r2 < 255) {
      r.r2 += 5;
      return;
    }
    r.r2 = 255;
    r.step = 1;
  }
  r.r1 = 255;
  DownTo(r.r2, 10, 0);
  UpTo(r.y2, 0.01f, 1.5f);
  UpTo(r.s3, 0.01f, 1.5f);
  if (r.step == 1) {
    if (r.r3 < 255) {
      r.r3 += 40;
    } else {
      r.step = 2;
      // The third layer rises to 280 in seven calls; the eighth turns it round at 215, which is
      // 255 less one step of 40.
      r.r3 = 215;
    }
  } else {
    DownTo(r.r3, 40, 0);
  }
}

}  // namespace game
