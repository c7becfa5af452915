// The winmm family's MCI part: mciSendCommandA with a MIDI sequencer device
// ("sequencer"), which plays Standard MIDI Files through FluidSynth with a
// General MIDI sound font and mixes the result into the DirectSound
// family's output. Notifications (MM_MCINOTIFY) go to the callback window
// given with MCI_NOTIFY. The family's "winmm.dll" entries join those of the
// kernel family (timers) and the input family (joysticks).
#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace plat {

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;

// Commands.
constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_STOP = 0x0808;
constexpr UINT MCI_STATUS = 0x0814;

// Flags of every command.
constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_TO = 0x00000008;
// MCI_OPEN.
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_ALIAS = 0x00000400;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;
// MCI_STATUS.
constexpr DWORD MCI_STATUS_ITEM = 0x00000100;
constexpr DWORD MCI_STATUS_LENGTH = 0x00000001;
constexpr DWORD MCI_STATUS_POSITION = 0x00000002;
constexpr DWORD MCI_STATUS_MODE = 0x00000004;

// Modes MCI_STATUS_MODE answers.
constexpr DWORD MCI_MODE_NOT_READY = 524;
constexpr DWORD MCI_MODE_STOP = 525;
constexpr DWORD MCI_MODE_PLAY = 526;

// wParam of MM_MCINOTIFY; lParam is the device.
constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr WPARAM MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr WPARAM MCI_NOTIFY_ABORTED = 0x0004;
constexpr WPARAM MCI_NOTIFY_FAILURE = 0x0008;

// Errors (0 is success).
constexpr MCIERROR MCIERR_BASE = 256;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
constexpr MCIERROR MCIERR_OUT_OF_MEMORY = MCIERR_BASE + 8;
constexpr MCIERROR MCIERR_CANNOT_LOAD_DRIVER = MCIERR_BASE + 10;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 19;
constexpr MCIERROR MCIERR_OUTOFRANGE = MCIERR_BASE + 26;
constexpr MCIERROR MCIERR_INVALID_FILE = MCIERR_BASE + 40;

// Parameter blocks (the callback is a window handle in a pointer-wide slot).
struct MCI_GENERIC_PARMS {
  DWORD_PTR dwCallback;
};
struct MCI_OPEN_PARMSA {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;
  const char* lpstrDeviceType;
  const char* lpstrElementName;
  const char* lpstrAlias;
};
struct MCI_PLAY_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwFrom;  // milliseconds
  DWORD dwTo;
};
struct MCI_STATUS_PARMS {
  DWORD_PTR dwCallback;
  DWORD_PTR dwReturn;
  DWORD dwItem;
  DWORD dwTrack;
};

// Sequencer positions and lengths are in milliseconds. MCI_OPEN takes the
// type "sequencer" and the file as the element; the file must be a Standard
// MIDI File (checked before the synthesizer sees it) and the sound font must
// load. MCI_PLAY plays from MCI_FROM or from where it stopped; a play that
// replaces one with a pending notification supersedes it, and MCI_STOP or
// MCI_CLOSE aborts it.
MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters);

// The General MIDI sound font the sequencer loads at MCI_OPEN (a setting,
// by default the one of Debian's timgm6mb-soundfont package). Null restores
// the default.
void SetMidiSoundFontPath(const char* path);

// Adds the family's "winmm.dll" entries (mciSendCommandA).
void RegisterWinmmFamily();

}  // namespace plat
