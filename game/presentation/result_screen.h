// The end-of-race state that the race frame, camera, drawing and sounds
// read. The result, game-over and credits sequences that advance it are not
// built yet: until they are, the state stays as the race start leaves it
// (no result screen running) and a race is ended by the lap judge and the
// race clock alone.
#pragma once

namespace game {

struct ResultScreen {
  int step;            // 0 while no result screen runs
  int finishShown;     // 1 in the first frame of the finish word
  int panelAdvanced;   // 1 when a result panel was advanced this frame
  int gameOverFrames;  // frames the game-over picture has been shown
};
extern ResultScreen g_ResultScreen;

}  // namespace game
