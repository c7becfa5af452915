// Where the graphics layer meets its neighbours. Below it, the device
// layer's start, end, reset, draw-target and draw code call the graph, mask,
// camera and light entries InstallGraphicsLayer puts into its hooks. Above
// it, movies and the model runtime are reached through GraphLayerHooks,
// which engine start installs with those subsystems (a null entry: the
// subsystem is not there).
#pragma once

namespace zt {

struct GraphLayerHooks {
  // Opens a movie file to show in a graph: the movie handle with its frame
  // size, whether its frames carry alpha (colour in the left half, alpha in
  // the right) and whether it is a Theora movie; -1 when it cannot be opened.
  int (*openMovieFile)(int openSetting, const char* fileName, int option, int fromLoadingThread, int* width,
                       int* height, int* alphaFrames, int* theora) = nullptr;
  // The movie's frames go into the graph from now on.
  int (*setMovieFrameGraph)(int movie, int graph) = nullptr;
  int (*deleteMovie)(int movie) = nullptr;
  // Brings the movie's picture up to its clock before its graph is drawn.
  int (*refreshMovie)(int movie) = nullptr;
  // After a device reset, once the graphs are back: the model textures.
  int (*restoreModelTextures)() = nullptr;
};

// Non-null entries replace the installed ones; null clears them all.
void SetGraphLayerHooks(const GraphLayerHooks* hooks);
const GraphLayerHooks& GraphLayer();

// The graphics layer's entries in the device layer's hooks and its part of
// deleting a graph.
void InstallGraphicsLayer();

}  // namespace zt
