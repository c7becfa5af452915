// ZtLib: the engine's public interface. Every engine service is a free
// function over plain values and integer handles; 0 (or a handle) means
// success and -1 failure.
//
// Each engine folder declares its public functions once, in its own
// "<folder>_api.h"; this header gathers them. The engine's own headers
// include those files instead of declaring the functions again.
#pragma once

#include "engine/base/base_api.h"
#include "engine/device/device_api.h"
#include "engine/files/files_api.h"
#include "engine/graphics/graphics_api.h"
#include "engine/input/input_api.h"
#include "engine/math/math_api.h"
#include "engine/model/model_api.h"
#include "engine/movie/movie_api.h"
#include "engine/network/network_api.h"
#include "engine/sound/sound_api.h"
#include "engine/start/start_api.h"
#include "engine/window/window_api.h"
