#include "engine/graphics/graph_divide.h"

#include <cstdint>
#include <vector>

#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/graph_views.h"
#include "engine/device/restore_data.h"
#include "engine/graphics/graph_jobs.h"
#include "engine/graphics/graph_upload.h"
#include "engine/window/message_loop.h"

namespace zt {

namespace {

// A grid the caller can mean: pieces of some size, at least one of them,
// and no more than the grid holds.
bool ValidGrid(const GraphCreateParams* p) {
  return p->Handles && p->Total > 0 && p->Across > 0 && p->Down > 0 && p->PieceWidth > 0 && p->PieceHeight > 0 &&
         p->Total <= static_cast<int64_t>(p->Across) * p->Down;
}

// The image holds every cell of the grid.
bool CoversGrid(const BASEIMAGE* image, int across, int down, int width, int height) {
  return static_cast<int64_t>(across) * width <= image->width && static_cast<int64_t>(down) * height <= image->height;
}

// The new handles of a failed or finished divided load.
void DeletePieces(GraphCreateParams* p) {
  for (int i = 0; i < p->Total; ++i) {
    if (p->Handles[i] > 0) DeleteGraphAnyThread(p->Handles[i]);
    p->Handles[i] = -1;
  }
}

}  // namespace

int LoadGraphFileDividedWithSettings(const GraphLoadSettings* settings, int reuse, const char* fileName, int total,
                                     int across, int down, int width, int height, int* handles, int textureFlag,
                                     int reverse, int async) {
  if (!fileName) return -1;
  GraphCreateParams p{};
  p.Settings = *settings;
  p.Reuse = reuse;
  p.Graph = -1;
  p.WholeImageGraph = -1;
  p.FileName = fileName;
  p.Total = total;
  p.Across = across;
  p.Down = down;
  p.PieceWidth = width;
  p.PieceHeight = height;
  p.Handles = handles;
  p.TextureFlag = textureFlag;
  p.Reverse = reverse;
  return CreateDivGraph(&p, async);
}

int LoadGraphFileDivided(const char* fileName, int total, int across, int down, int width, int height, int* handles,
                         int flag) {
  return LoadGraphFileDividedEx(fileName, total, across, down, width, height, handles, !flag, 0);
}

int LoadGraphFileDividedEx(const char* fileName, int total, int across, int down, int width, int height, int* handles,
                           int textureFlag, int reverse) {
  GraphLoadSettings settings;
  InitGraphLoadSettings(&settings);
  return LoadGraphFileDividedWithSettings(&settings, 0, fileName, total, across, down, width, height, handles,
                                          textureFlag, reverse, GetAsyncLoadFlag());
}

int CreateDivGraph(GraphCreateParams* p, int async) {
  WaitWhileInactive();
  if (!ValidGrid(p)) return -1;
  const int n = p->Total;
  if (!p->Reuse) {
    for (int i = 0; i < n; ++i) p->Handles[i] = 0;
    for (int i = 0; i < n; ++i) {
      p->Handles[i] = NewGraphHandle();
      if (p->Handles[i] == -1) {
        DeletePieces(p);
        return -1;
      }
    }
    p->WholeImageGraph = NewGraphHandle();
    if (p->WholeImageGraph == -1) {
      DeletePieces(p);
      return -1;
    }
  } else {
    p->WholeImageGraph = -1;
    for (int i = 0; i < n; ++i)
      if (IsGraphLoadPending(p->Handles[i]) > 0) return -1;
  }

  bool done;
  if (async) {
    AsyncLoadJob* job = PackGraphLoadJob(p, 1, &CreateDivGraphJob);
    done = job != nullptr;
    if (done) {
      // Every piece and the whole-image graph wait for the one job.
      std::vector<int> owned(p->Handles, p->Handles + n);
      if (!p->Reuse) owned.push_back(p->WholeImageGraph);
      AddAsyncLoadJobForHandles(job, "CreateDivGraph", &DeviceCore().graphHandles, owned.data(),
                                static_cast<int>(owned.size()));
      return 0;
    }
  } else {
    done = CreateDivGraphCore(p, 0) == 0;
  }
  if (!p->Reuse) {
    DeleteGraphHandle(p->WholeImageGraph);  // the pieces keep the shared image
    if (!done) DeletePieces(p);
  }
  return done ? 0 : -1;
}

void CreateDivGraphJob(AsyncLoadJob* job) {
  GraphCreateParams p;
  UnpackGraphLoadJob(job, &p, 1);
  const bool failed = CreateDivGraphCore(&p, 1) < 0;
  // Images go while the job still owns the graphs (see DeleteGraphAnyThread).
  if (!p.Reuse) {
    if (GraphRecord* whole = GetGraphRecord(p.WholeImageGraph, 1)) DropGraphImage(whole);
    for (int i = 0; failed && i < p.Total; ++i)
      if (GraphRecord* piece = GetGraphRecord(p.Handles[i], 1)) DropGraphImage(piece);
    SubGraphAsyncCount(p.WholeImageGraph);
  }
  for (int i = 0; i < p.Total; ++i) SubGraphAsyncCount(p.Handles[i]);
  // Without their marks the graphs are the main thread's to delete at any
  // moment, their images gone already: the job deletes them through the
  // handle manager alone, under its lock.
  if (!p.Reuse) {
    DeleteGraphHandle(p.WholeImageGraph);
    for (int i = 0; failed && i < p.Total; ++i) DeleteGraphHandle(p.Handles[i]);
  }
}

int CreateDivGraphCore(GraphCreateParams* p, int fromLoadingThread) {
  GraphSourceImages images;
  if (LoadGraphSourceImages(&images, p) < 0) {
    if (p->FileName) {
      WriteLogFmt("画像ファイル %s のロードに失敗しました", p->FileName);
      ReportLoadFailure(p->FileName);
    }
    return -1;
  }
  const int result = CreateDivGraphFromGraphImage(
      &p->Settings.Create, p->Reuse, p->WholeImageGraph, images.Color, images.Alpha, p->Total, p->Across, p->Down,
      p->PieceWidth, p->PieceHeight, p->Handles, p->TextureFlag, p->Reverse, fromLoadingThread);
  if (result == 0) {
    // The first piece keeps the record, every further piece shares it.
    for (int i = 0; i < p->Total; ++i)
      StoreGraphRestoreData(&p->Settings.NoRestoreData, p->Handles[i], p->FileName, nullptr, nullptr, nullptr,
                            p->MemoryImage, p->MemoryImageSize, p->AlphaMemoryImage, p->AlphaMemoryImageSize,
                            images.Color, images.Alpha, p->Reverse, i == 0 ? -1 : p->Handles[0], fromLoadingThread);
  }
  FreeGraphSourceImages(&images, p);
  return result;
}

int CreateDivGraphFromGraphImage(const GraphCreateSettings* settings, int reuse, int wholeImageGraph, BASEIMAGE* color,
                                 BASEIMAGE* alpha, int total, int across, int down, int width, int height, int* handles,
                                 int textureFlag, int reverse, int fromLoadingThread) {
  if (!reuse) {
    // Pieces beyond the image would come out cut short or not at all.
    if (!CoversGrid(color, across, down, width, height) ||
        CreateGraphFromBaseImagesCore(settings, 0, wholeImageGraph, color, alpha, textureFlag, fromLoadingThread) < 0) {
      WriteLog("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
      return -1;
    }
    for (int i = 0; i < total; ++i) {
      const int column = i % across, row = i / across;
      const int x = (reverse ? across - 1 - column : column) * width;
      if (SetupDerivedGraph(handles[i], x, row * height, width, height, wholeImageGraph, fromLoadingThread) < 0) {
        WriteLog("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
        return -1;
      }
    }
    return 0;
  }
  UpdateColorFormatUnusedMask(&color->format);
  if (alpha) UpdateColorFormatUnusedMask(&alpha->format);
  if (GetGraphHandleSize(handles[0], nullptr, nullptr) < 0 || !CoversGrid(color, across, down, width, height) ||
      (alpha && (alpha->width != color->width || alpha->height != color->height)))
    return -1;
  // The transparent colour of existing graphs is their image's; taking it
  // from the first pixel changes nothing that a transfer reads.
  return TransferImageToDivGraphs(nullptr, nullptr, nullptr, 0, color, alpha, total, across, down, width, height,
                                  handles, reverse, settings->transparentColorOff ? 0 : 1, fromLoadingThread);
}

}  // namespace zt
