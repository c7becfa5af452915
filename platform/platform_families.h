// Registration of every family of the stand-in: the pseudo-modules
// LoadLibraryA answers for and the COM classes CoCreateInstance creates.
// Engine start calls it first; programs and tests that use the families
// without the engine call it themselves. Nothing is registered on its own,
// so a program that uses only the kernel family links none of the others.
#pragma once

namespace plat {

// Registers every family once; later calls do nothing.
void RegisterPlatformFamilies();

}  // namespace plat
