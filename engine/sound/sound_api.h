// The public functions of sound: sound handles loaded from WAVE and Ogg
// Vorbis files, played once, looped or waited for, and tuned. Part of
// ZtLib.h.
//
// Volumes on the 0..255 scale map to trunc(1000 * log10(volume / 255))
// hundredths of a decibel (255 and above: full, 0 and below: silent); raw
// volumes run 0..10000 (10000 full), pans -10000 (left) to 10000 (right),
// frequencies in Hz (kSoundOwnFrequency: the data's own rate). Every function answers -1 for
// an invalid handle, one a loading job still owns, or while the sound system
// is not running.
#pragma once

namespace zt {

// The shareHandle of LoadSoundHandle: the sound's data is its own.
constexpr int kSoundNoShare = -1;
// bufferCount (1..10) buffers play the sound in turn, so that many plays of
// it can overlap. shareHandle: kSoundNoShare.
int LoadSoundHandle(const char* file, int bufferCount, int shareHandle);
// Play types.
constexpr int kPlayTypeWait = 0;  // plays once and returns when the sound has ended
constexpr int kPlayTypeBack = 1;  // plays once and returns at once
constexpr int kPlayTypeLoop = 3;  // loops, from the loop point when one is set
// topPosition: kPlayFromTheTop starts the next buffer from the beginning
// (stopping it first if it plays); kPlayResume goes on where the last buffer
// stood and leaves a buffer that plays as it is.
constexpr int kPlayResume = 0;
constexpr int kPlayFromTheTop = 1;
int PlaySoundHandle(int handle, int playType, int topPosition);
int StopSoundHandle(int handle);
// 1 while any buffer plays, else 0.
int IsSoundHandlePlaying(int handle);
int SetSoundHandleVolume(int volume, int handle);
int SetSoundHandleVolumeRaw(int volume, int handle);
int SetSoundHandlePan(int pan, int handle);
constexpr int kSoundOwnFrequency = -1;
int SetSoundHandleFrequency(int frequency, int handle);
// Byte offset of the play cursor.
int SetSoundHandlePosition(int byteOffset, int handle);
// The point a looped play resumes from after each end; kSoundNoLoopPoint
// clears it. A
// sound with a loop point plays as a stream-like sound (same handle value).
// Both answer -1 when the sound cannot become stream-like (it then plays on
// as it was); the samples form also for a point outside the sound.
constexpr int kSoundNoLoopPoint = -1;
int SetSoundHandleLoopTime(int milliseconds, int handle);
int SetSoundHandleLoopSamples(int sample, int handle);
int GetSoundHandleTotalSamples(int handle);
int GetSoundHandleTotalTime(int handle);
int GetSoundHandlePosition(int handle);
int GetSoundHandleTime(int handle);
int GetSoundHandleVolumeRaw(int handle);
int GetSoundHandlePan(int handle);
int GetSoundHandleFrequency(int handle);
// The second argument is ignored.
int DeleteSoundHandle(int handle, int unused);
int DeleteAllSoundHandles();

}  // namespace zt
