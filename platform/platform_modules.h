// The pseudo-modules every family of the stand-in offers to LoadLibraryA.
#pragma once

namespace plat {
// Called once, on the first module lookup.
void RegisterFamilyModules();
// Called once, on the first CoCreateInstance: the COM classes families serve.
void RegisterFamilyComClasses();
}  // namespace plat
