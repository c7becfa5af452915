// Soft sounds: players that stream PCM queued by the program out through one
// buffer, topped up by the software mixer on every sound-thread pass (or
// every message-pump pass with one processor), and the output capture, which
// writes what the output plays into a WAVE file (44100 Hz, 16-bit stereo).
//
// The program creates no player and starts no capture; the internal hooks
// below make both for whoever needs them (the tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/sound/sound_system.h"

namespace zt {

// Tops the player's buffer up from its queue (silence when the queue runs
// dry, with the place the data ended marked); 0, -1 without sound.
int MixSoftSoundPlayer(SoftSoundHandleRecord* player);
// Every active player; -1 without sound.
int MixAllSoftSoundPlayers();
// Writes the capture file's header with the frame count and closes it; -1
// when no capture runs.
int FinishOutputCapture();

// The capture file's 46-byte header for `frames` frames.
void BuildOutputCaptureHeader(unsigned char header[46], uint32_t frames);

// ---------------------------------------------------------------- internal hooks
// A player of `format` with an output buffer of `bufferBytes` that keeps
// `leadBytes` queued ahead of the play cursor (at most half the buffer).
int CreateSoftSoundPlayer(const plat::WAVEFORMATEX* format, int bufferBytes, int leadBytes);
SoftSoundHandleRecord* GetSoftSoundRecord(int handle);
// Appends whole frames to the player's queue.
int QueueSoftSoundPlayerFrames(int handle, const void* frames, int count);
// The mixer serves the player from now on and its buffer plays.
int StartSoftSoundPlayer(int handle);
// Opens the capture file with room for its header; the caller hands every
// output frame to WriteOutputCapture.
int StartOutputCapture(const char* path);
void WriteOutputCapture(const void* bytes, size_t size);

}  // namespace zt
