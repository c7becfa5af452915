// Where the graphics layer meets its neighbours. Below it, the device
// layer's start, end, reset, draw-target and draw code call the graph, mask,
// camera, light and font entries InstallGraphicsLayer puts into the device
// layer's GraphicsLayerHooks. Above it, movies fill their own table here in
// their start; beside it, the model runtime's is filled by engine start,
// which sees both (a null entry: the subsystem is not there).
#pragma once

namespace zt {

// The movies' entries (engine/movie, InstallMovieHooks).
struct GraphMovieHooks {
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
};

// The model runtime's entry (engine/model, MV1RestoreTextures; set by engine
// start).
struct GraphModelHooks {
  // After a device reset, once the graphs are back: the model textures.
  int (*restoreModelTextures)() = nullptr;
};

// Each owner sets its whole table (a later call replaces it, null empties it).
void SetGraphMovieHooks(const GraphMovieHooks* hooks);
void SetGraphModelHooks(const GraphModelHooks* hooks);
const GraphMovieHooks& GraphMovies();
const GraphModelHooks& GraphModels();

// The graphics layer's entries in the device layer's hooks and its part of
// deleting a graph.
void InstallGraphicsLayer();

}  // namespace zt
