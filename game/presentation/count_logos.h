// The big animated words of a race: countdown and start signal, time
// extension or checkpoint, laps to go and final lap, pit signs, finish and
// retire. Each logo is a few layered pictures at the screen centre whose
// blend parameters, scales and offsets a small state machine steps once a
// frame, after drawing them with the values it had.
#pragma once

#include "game/race/car_catalogue.h"
#include "game/race/race_settings.h"

namespace game {

// Graph handles, loaded once per race by LoadCountLogos.
struct CountLogoImages {
  int finish[3];
  int extension[3];  // time extension (Grand Prix) or checkpoint (Time Attack)
  int retire[3];
  int lapsToGo;
  int finalLap;
  int pitIn, pitOut;
  int count[3];  // "3", "2", "1"
  int go;
  int youWin[3];  // loaded, drawn nowhere
  int youLose[3];
};

// The logos' layer values and steps; ResetCountLogos gives every field its
// start value before each race.
struct LogoState {
  struct Finish {
    int f1, f2, f3;
    float s1, s2, s3;
    int step;
  } finish;
  struct Extension {
    int e1, e2, e3;
    float s1, s2, s3;
    int step;
    int frames;
  } extension;
  struct Laps {
    int l1;    // laps-to-go number and word
    int l2;    // final-lap word
    int step;  // shared by both pictures
    float xOffset;
    float finalScale;
  } laps;
  struct Retire {
    int r1, r2, r3;
    float x1, y2, s3;
    int step;
  } retire;
  struct Countdown {
    int c1, c2, c3;
    float s1, s2, s3;
    int y1, y2, y3;
  } countdown;
  int pitVisible;
};

// The Grand Prix loads the time-extension pictures, Time Attack the
// checkpoint ones. A picture that fails to load leaves an invalid handle
// and its layer simply does not show; the race's delete-all releases them.
void LoadCountLogos(GameMode gameMode);
void ResetCountLogos();

// w and h are the screen size. countdownFrames is the race sequence's
// countdown frame count: nothing shows outside 41..400.
void DrawCountdownLogos(int w, int h, int countdownFrames);
// checkpointLogo is the lap judge's flag; the logo clears it at its end and,
// when lapCrossed is 1, hands over to the laps-to-go logo.
void DrawExtensionLogo(int w, int h, int& checkpointLogo, int lapCrossed);
// lapsToGo = lap count - lap + 1; 2 or more slides the count, fewer shows
// the final-lap word.
void DrawLapsToGoLogo(int w, int h, int lapsToGo);
// frameIndex 0..59 of the frame clock; pitState of the lap judge.
void DrawPitLogo(int w, int h, int frameIndex, PitState pitState);
void DrawFinishLogo(int w, int h);
void DrawRetireLogo(int w, int h);

// One layer as it is handed to the engine, for whoever watches the logos
// being drawn (the tests read the engine's draw settings at that moment).
// A number layer is a DrawNumberInSet call: graph is -1 and number >= 0.
struct LogoLayer {
  int graph;
  int x, y;
  int cx, cy;  // the graph's own point placed at (x, y); -1, -1: its centre
  double xScale, yScale;
  int number;  // -1 for a picture
};
using LogoLayerObserver = void (*)(const LogoLayer& layer);
// Called for every layer just before it is drawn; nullptr stops watching.
void SetLogoLayerObserver(LogoLayerObserver observer);

}  // namespace game
