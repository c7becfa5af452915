#include "engine/start/pump_services.h"

#include "engine/base/async_load.h"
#include "engine/base/system_state.h"
#include "engine/input/input.h"
#include "engine/input/key_input.h"
#include "engine/network/network.h"

namespace zt {

void ServeParkedPass() {
  ProcessNetWorkMessage(1);
  // With one processor: RefillAllStreamSounds and MixAllSoftSoundPlayers
  // (stream and soft sounds, not built yet).
  ProcessMainThreadRequests();
}

void ServeFrameTail() {
  auto& r = g_WinSys.run;
  // With one processor: RefillAllStreamSounds and MixAllSoftSoundPlayers
  // (stream and soft sounds, not built yet).
  if (!r.quit) ProcessMainThreadRequests();
  // UpdateMusicPlayState (music, not built yet).
  UpdateKeyboardState(0);
  UpdatePadRumble();
  ProcessNetWorkMessage(1);
  r.keyInputUpdating = 1;
  UpdateKeyInputs();
  r.keyInputUpdating = 0;
}

}  // namespace zt
