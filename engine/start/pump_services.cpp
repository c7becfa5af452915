/*
 * Runs the periodic work of sound, loading, network and input from the message pump, on the thread
 * that pumps. A parked pass keeps only sound, network and main-thread requests going; the frame
 * tail adds music, keyboard and pad updates, then key inputs last.
 */
#include "engine/start/pump_services.h"

#include "engine/base/async_load.h"
#include "engine/base/system_state.h"
#include "engine/input/input.h"
#include "engine/input/key_input.h"
#include "engine/network/network.h"
#include "engine/sound/music.h"
#include "engine/sound/soft_sound.h"
#include "engine/sound/sound_stream.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

// Without a sound thread (one processor) the pump keeps the streams and the
// soft-sound players fed.
void ServeSoundWithoutThread() {
  if (SystemCore().processorCount > 1) return;
  RefillAllStreamSounds();
  MixAllSoftSoundPlayers();
}

}  // namespace

void ServeParkedPass() {
  ProcessNetWorkMessage(1);
  ServeSoundWithoutThread();
  ProcessMainThreadRequests();
}

void ServeFrameTail() {
  auto& r = WindowCore().run;
  ServeSoundWithoutThread();
  // Once quit is set, loading requests are no longer served from here.
  if (!r.quit) ProcessMainThreadRequests();
  UpdateMusicPlayState();
  UpdateKeyboardState(0);
  UpdatePadRumble();
  ProcessNetWorkMessage(1);
  r.keyInputUpdating = 1;
  UpdateKeyInputs();
  r.keyInputUpdating = 0;
}

}  // namespace zt
