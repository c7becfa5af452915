#include "engine/device/device_hooks.h"

#include "engine/device/render_state.h"

namespace zt {

namespace {

// The hook tables the layers above fill in their starts: they belong to
// those layers, so they stay here beside their setters and not in the
// device's record, whose reset must not empty them.
GraphicsLayerHooks g_graphicsLayer{};
ModelRuntimeHooks g_modelRuntime{};
MovieDeviceHooks g_movies{};
EngineStartHooks g_engineStart{};

struct ResourceHandler {
  void (*release)();
  void (*recreate)();
};
constexpr int kMaxResourceHandlers = 16;
// The handlers each holder of device objects adds in its start, hooks like
// the tables above.
ResourceHandler g_handlers[kMaxResourceHandlers];
int g_handlerCount = 0;

template <class T>
void Set(T& table, const T* hooks) {
  table = hooks ? *hooks : T{};
}

}  // namespace

void SetGraphicsLayerHooks(const GraphicsLayerHooks* hooks) { Set(g_graphicsLayer, hooks); }
void SetModelRuntimeHooks(const ModelRuntimeHooks* hooks) { Set(g_modelRuntime, hooks); }
void SetMovieDeviceHooks(const MovieDeviceHooks* hooks) { Set(g_movies, hooks); }
void SetEngineStartHooks(const EngineStartHooks* hooks) { Set(g_engineStart, hooks); }

void ClearDeviceHooks() {
  g_graphicsLayer = {};
  g_modelRuntime = {};
  g_movies = {};
  g_engineStart = {};
}

template <>
const GraphicsLayerHooks& HookTable<GraphicsLayerHooks>() {
  return g_graphicsLayer;
}
template <>
const ModelRuntimeHooks& HookTable<ModelRuntimeHooks>() {
  return g_modelRuntime;
}
template <>
const MovieDeviceHooks& HookTable<MovieDeviceHooks>() {
  return g_movies;
}
template <>
const EngineStartHooks& HookTable<EngineStartHooks>() {
  return g_engineStart;
}

int AddDeviceResourceHandler(void (*release)(), void (*recreate)()) {
  for (int i = 0; i < g_handlerCount; ++i)
    if (g_handlers[i].release == release && g_handlers[i].recreate == recreate) return 0;
  if (g_handlerCount == kMaxResourceHandlers) return -1;
  g_handlers[g_handlerCount++] = {release, recreate};
  return 0;
}

int RemoveDeviceResourceHandler(void (*release)(), void (*recreate)()) {
  for (int i = 0; i < g_handlerCount; ++i) {
    if (g_handlers[i].release != release || g_handlers[i].recreate != recreate) continue;
    for (int j = i + 1; j < g_handlerCount; ++j) g_handlers[j - 1] = g_handlers[j];
    --g_handlerCount;
    return 0;
  }
  return -1;
}

void ReleaseDeviceResources() {
  for (int i = g_handlerCount - 1; i >= 0; --i)
    if (g_handlers[i].release) g_handlers[i].release();
}

void RecreateDeviceResources() {
  for (int i = 0; i < g_handlerCount; ++i)
    if (g_handlers[i].recreate) g_handlers[i].recreate();
}

}  // namespace zt
