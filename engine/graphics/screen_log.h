// The on-screen log's graphics side: its font, made with the engine's font
// cache options and remade after it is deleted, and its lines drawn in
// white with a black edge, one every 16 pixels from the top of the screen.
// The state lives with the log (engine/base/log.h).
#pragma once

namespace zt {

// Needs the DirectDraw object and the main window; 0 or -1.
int InitScreenLog();
int CreateScreenLogFont();
int DrawScreenLog();
// Engine end: the font deleted and the log marked as not set up.
void TerminateScreenLog();

}  // namespace zt
