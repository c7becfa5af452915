// The public side of movies. A program shows a movie by loading its file as
// a graph (LoadGraph on an Ogg Theora file): the graph shows the movie's
// first frame and draws its newest frame from then on. Movie handles
// themselves have no public functions. Part of ZtLib.h.
#pragma once

namespace zt {}  // namespace zt
