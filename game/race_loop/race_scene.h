// The race's scene: the loaded course scaled, gridded, lit and fogged, the
// race screens, the lamps and the camera's start; the course's set-up at
// each start, and the release of the course with its screens.
#pragma once

namespace game {

// After the loads: lap count and guide chain length, light and fog, model
// scales, collision grids and the offscreen screens.
int InitRaceScene();
// Before every start: clip range, the camera's start values, the default
// light and the dimmed lit features.
int SetupCourse();
// When the race is left: every course model and the race's screens, and the
// car's shadow models with their copies.
int DeleteCourse();

// The race scene's two lamp lights and two lamp models. Nothing in the game
// makes them, so they stay -1 and the engine refuses every call on them;
// their set-up still turns the headlamp switch off at each race.
struct RaceLamps {
  int lights[2];
  int models[2];
};

// Called by the race scene's set-up with the race's light mode.
void SetRaceLights(int lightMode);
void SetLampModels(int lightMode);

}  // namespace game
