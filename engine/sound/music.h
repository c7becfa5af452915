// Music (MIDI): the music handles, the MCI sequencer state the window
// procedure's MM_MCINOTIFY drives (a looping song starts again from its
// start, an ending one closes its device), the per-pass play-state poll, and
// the music-from-file slot that engine end empties.
//
// Nothing in the program opens the sequencer; SetMciMusicDevice hands an
// open device to the music state (the tests use it).
#pragma once

#include <cstdint>

#include "engine/sound/sound_system.h"

namespace zt {

// Per pass of the message pump; 0, -1 without sound or music handles.
int UpdateMusicPlayState();
// MM_MCINOTIFY: replays the song from its start when it loops, else closes
// the device once. 0.
int HandleMidiMciNotify();
int StopMusicHandle(int handle);
// Engine end: stops and deletes what the music-from-file slot holds. 0.
int StopMusicFile();
// 1 or 0; -1 for an invalid handle.
int IsMusicHandlePlaying(int handle);

// An open sequencer device that plays (with MCI_NOTIFY to the main window)
// becomes the music state's, with its loop flag.
int SetMciMusicDevice(uint32_t deviceId, int loop);

}  // namespace zt
