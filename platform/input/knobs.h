// Test knobs of the input family; the program itself never calls them.
// Joypads for tests come from SDL's virtual joysticks
// (SDL_JoystickAttachVirtualEx, with a rumble callback to see the motors),
// keys from the window family's PushKey.
#pragma once

namespace plat::knobs {

// Whether CoCreateInstance can make the DirectInput 7 and DirectInput 8
// objects (both can by default); a refused one reports its class as not
// registered.
void SetDirectInputAvailable(bool version7, bool version8);

// Every key up, as a keyboard nobody touches: a test that held a key while
// its window went away does not leave it down for the next window (toggle
// states are kept).
void ReleaseAllKeys();
// A key held (or let go) with no window to receive it, as a player holding it
// while the program starts: the key states read it at once.
void SetKeyHeld(unsigned virtualKey, bool down);

}  // namespace plat::knobs
