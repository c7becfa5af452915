// Text drawing arrives with the engine's text layer; until then the game's
// calls are written against its signature and draw nothing.
#pragma once

namespace zt {
int DrawFontStringFormat(int x, int y, int colour, int font, const char* format, ...);
}
