// Test knobs of the GDI family; the program itself never calls them. The
// real font code runs under every knob.
#pragma once

namespace plat::knobs {

// The next `count` CreateFontA calls fail (return null), as for a face and
// charset the system cannot make.
void SetFontCreateFailures(int count);

// The next `count` GetGlyphOutlineA calls fail with GDI_ERROR, as for a
// character whose outline cannot be read.
void SetGlyphOutlineFailures(int count);
// GetGlyphOutlineA reports a black box 0 pixels high (the bitmap and its
// size stay), as a broken font may.
void SetZeroBlackBoxHeights(bool on);

// Fonts made and not yet deleted.
int GetLiveFontCount();

}  // namespace plat::knobs
