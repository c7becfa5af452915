// The source library behind the packs' entries: every entry of the default
// pack runs one of two programs (the mesh vertex program, the mesh pixel
// program) and every entry of the RGBA-mix pack one, the entry telling its
// program what to do through zt_variant. So creating the packs' ~90,000
// entries costs three compiles; an entry's first draw compiles the program
// with its variant built in.
#pragma once

namespace zt {

// Registered with the Direct3D stand-in before the first device.
void RegisterShaderLibraries();

}  // namespace zt
