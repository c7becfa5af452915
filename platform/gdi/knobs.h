// Test knobs of the GDI family; the program itself never calls them. The
// real font code runs under every knob.
#pragma once

namespace plat::knobs {

// The next `count` CreateFontA calls fail (return null), as for a face and
// charset the system cannot make.
void SetFontCreateFailures(int count);

// Fonts made and not yet deleted.
int GetLiveFontCount();

}  // namespace plat::knobs
