// Divided graphs: one image cut into a grid of graphs that share its
// textures. The image is first made into a whole-image graph, the pieces
// are derived from it, and then the whole-image graph goes; the pieces keep
// the shared image and one shared restore record, so that a restore decodes
// the file once for all of them.
#pragma once

#include "engine/graphics/graph_create.h"

namespace zt {

// The handles go to the params' array. 0 or -1; on failure no new handle
// is left.
int CreateDivGraph(GraphCreateParams* params, int async);
int CreateDivGraphCore(GraphCreateParams* params, int fromLoadingThread);
void CreateDivGraphJob(AsyncLoadJob* job);
int CreateDivGraphFromGraphImage(const GraphCreateSettings* settings, int reuse, int wholeImageGraph, BASEIMAGE* color,
                                 BASEIMAGE* alpha, int total, int across, int down, int width, int height, int* handles,
                                 int textureFlag, int reverse, int fromLoadingThread);
int LoadGraphFileDividedWithSettings(const GraphLoadSettings* settings, int reuse, const char* fileName, int total,
                                     int across, int down, int width, int height, int* handles, int textureFlag,
                                     int reverse, int async);

}  // namespace zt
