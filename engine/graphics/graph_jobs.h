// The loading jobs of graph loads. A job holds everything it reads: the
// parameter block, the path made absolute when the load was asked for (a
// relative path must not resolve against a later current folder), the
// handle array of a divided load, and private copies of the caller's
// encoded bytes and images. The caller may free or change its data as soon
// as the load returns.
#pragma once

#include "engine/base/async_load.h"
#include "engine/graphics/graph_create.h"

namespace zt {

// The packed job (entry set, not queued), or null when the path cannot be
// made absolute or the job cannot be allocated. withHandles: a divided
// load's handle array (params->Total entries) goes along.
AsyncLoadJob* PackGraphLoadJob(const GraphCreateParams* params, int withHandles, AsyncLoadEntry entry);
// The block as it was packed, its pointers pointing into the job.
void UnpackGraphLoadJob(AsyncLoadJob* job, GraphCreateParams* params, int withHandles);

}  // namespace zt
