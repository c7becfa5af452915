/*
 * Ties graph handles to their records and to the life of the images behind them. Handles resolve
 * through the generic manager in DeviceCore().graphHandles, and the query functions read sizes and
 * flags from the record or the image it points to. InitGraphHandleManager has to run first: it
 * sets up that manager and gives the draw-state code the two callbacks it uses to look at a graph.
 * Deletion comes back through TerminateGraphHandle, where the graph gives up its reference, and
 * the image is freed with the last one.
 */
#include "engine/device/graph_record.h"

#include <cstddef>

#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_image.h"
#include "engine/device/present.h"
#include "engine/device/restore_data.h"

namespace zt {

namespace {

// The graphics layer's hook (SetGraphTerminateHook), beside its one caller
// as every hook is.
GraphTerminateHook g_terminateHook = nullptr;

}  // namespace

GraphCreateSettings DefaultGraphCreateSettings() {
  // The braces zero every word and switch, so whatever is not set below means 0: black as the
  // transparent colour, one mip level, the device's own texture size limit.
  GraphCreateSettings settings{};
  settings.words[kGraphWordAlphaTest] = 1;
  settings.words[kGraphWordManaged] = 1;
  return settings;
}

GraphPieceView* GraphViews(GraphRecord* record) {
  return reinterpret_cast<GraphPieceView*>(reinterpret_cast<char*>(record) + offsetof(GraphRecord, InlineViews));
}

uint32_t GraphRecordSize(int views) {
  // Counts below four are raised to four, so a size never falls short of the declared array: 2
  // views ask for room for 4, and 6 views for 6.
  if (views < kGraphInlineViews) views = kGraphInlineViews;
  return static_cast<uint32_t>(offsetof(GraphRecord, InlineViews) + sizeof(GraphPieceView) * views);
}

namespace {

// What the draw-state code asks of a graph: its first piece's texture and
// surfaces (the piece its first view shows), or its software view.
int QueryGraphForDrawing(int graph, GraphDrawInfo* info) {
  GraphRecord* record = GetGraphRecord(graph, 1);
  if (!record || !record->Image) return -1;
  const GraphImage& image = *record->Image;
  // A graph still loading is found too, but reported as not ready.
  info->ready = PendingLoads(&record->Header) > 0 ? 0 : 1;
  info->drawable = image.Flags[kImageDrawable];
  info->width = record->Width;
  info->height = record->Height;
  // Software graphs end here; the texture and surface fields stay as the caller left them.
  if (image.Flags[kImageSoftware]) {
    info->image = &record->SoftView;
    return 0;
  }
  // A derived graph may not touch piece 0 at all, so the piece of its first view comes first.
  // Piece 0 serves only while no views are built.
  const GraphImagePiece* piece = record->ViewCount > 0 ? GraphViews(record)[0].Piece : nullptr;
  if (!piece && image.PieceCount > 0) piece = &image.Pieces[0];
  if (!piece) return 0;
  info->texture = piece->Texture;
  info->textureWidth = piece->TextureWidth;
  info->textureHeight = piece->TextureHeight;
  info->multisampled = piece->RenderTarget != nullptr;
  info->targetSurface = piece->RenderTarget ? piece->RenderTarget : piece->Surface;
  info->depthSurface = piece->DepthSurface;
  return 0;
}

// Before a multisampled graph is read, what was drawn into its multisample
// surfaces goes into its textures: every piece that has one, not only the
// first piece that draws bind.
void ResolveGraphForDrawing(int graph) {
  GraphRecord* record = GetGraphRecord(graph, 1);
  if (!record || !record->Image || !record->Image->Flags[kImageInTextures]) return;
  GraphImage& image = *record->Image;
  for (int i = 0; i < image.PieceCount; ++i)
    if (image.Pieces[i].RenderTarget) ResolveGraphRenderTarget(&image.Pieces[i]);
}

}  // namespace

int InitGraphHandleManager() {
  // The current table is read, changed in two entries and written back, so entries set by others
  // survive.
  GraphAccess access = GetGraphAccess();
  access.query = &QueryGraphForDrawing;
  access.resolveRenderTarget = &ResolveGraphForDrawing;
  SetGraphAccess(access);
  return InitHandleManager(&DeviceCore().graphHandles, HandleTypeBits(kHandleGraph), sizeof(GraphRecord),
                           kMaxGraphHandles, &InitGraphHandle, &TerminateGraphHandle, "グラフィック");
}

int TermGraphHandleManager() { return TermHandleManager(&DeviceCore().graphHandles); }

int InitGraphHandle(HandleHeader* record) {
  reinterpret_cast<GraphRecord*>(record)->MovieHandle = -1;
  return 0;
}

// The hook runs first, while the record still has its image and restore data. The owner's lost
// flag is raised last, once both are dropped.
int TerminateGraphHandle(HandleHeader* header) {
  auto* record = reinterpret_cast<GraphRecord*>(header);
  if (g_terminateHook) g_terminateHook(record);
  DropGraphImage(record);
  DropGraphRestoreData(record);
  if (record->LostFlag) *record->LostFlag = 1;
  return 0;
}

void SetGraphTerminateHook(GraphTerminateHook hook) { g_terminateHook = hook; }

// Leaves the record without image or views, so a second call finds a null image and does nothing
// more. With two graphs on one image, the first drop takes RefCount from 2 to 1 and returns; the
// second reaches 0 and frees everything.
void DropGraphImage(GraphRecord* record) {
  ReleaseMemImg(&record->SoftView);
  // The views point at pieces stored inside the image, so they must not outlive it.
  record->ViewCount = 0;
  GraphImage* image = record->Image;
  record->Image = nullptr;
  if (!image || --image->RefCount > 0) return;
  if (image->Flags[kImageInTextures]) {
    ReleaseGraphImageTextures(image);
  } else {
    ReleaseMemImg(&image->SoftImage);
  }
  MemFree(image);
}

int NewGraphHandle() { return CreateHandle(&DeviceCore().graphHandles); }

int DeleteGraphHandle(int graph) { return DeleteHandle(&DeviceCore().graphHandles, graph); }

int DeleteAllGraphHandles() {
  DeleteAllHandles(&DeviceCore().graphHandles);
  return 0;
}

GraphRecord* GetGraphRecord(int graph, int acceptPending) {
  HandleHeader* header = acceptPending ? GetHandleRecord(&DeviceCore().graphHandles, graph)
                                       : GetReadyHandleRecord(&DeviceCore().graphHandles, graph);
  return reinterpret_cast<GraphRecord*>(header);
}

int IsGraphLoadPending(int graph) {
  // Looked up without the ready check, which would turn away the very graphs this has to report as
  // pending.
  HandleHeader* header = GetHandleRecord(&DeviceCore().graphHandles, graph);
  if (!header) return -1;
  return PendingLoads(header) > 0 ? 1 : 0;
}

int IsGraphHandleUsable(int graph) { return GetGraphRecord(graph, 0) ? 1 : 0; }

int AddGraphAsyncCount(int graph, int jobIndex) {
  return AddHandleAsyncCount(&DeviceCore().graphHandles, graph, jobIndex);
}

int SubGraphAsyncCount(int graph) { return SubHandleAsyncCount(&DeviceCore().graphHandles, graph); }

int BindGraphLostFlag(int graph, int* flag) {
  GraphRecord* record = GetGraphRecord(graph, 0);
  if (!record) return -1;
  // The pointer itself is kept and written through on deletion, so the int must outlive the graph
  // or be unbound with null. A graph holds one flag; a later bind replaces the earlier one.
  record->LostFlag = flag;
  if (flag) *flag = 0;
  return 0;
}

int GetGraphHandleSize(int graph, int* width, int* height) {
  int w, h;
  // The screen targets have no record, so they are told apart before the lookup.
  if (graph == kDrawTargetBack || graph == kDrawTargetFront) {
    GetDeviceScreenSize(&w, &h);
  } else {
    GraphRecord* record = GetGraphRecord(graph, 1);
    if (!record) return -1;
    w = record->Width;
    h = record->Height;
  }
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

int GetGraphFirstTextureSize(int graph, int* width, int* height) {
  GraphRecord* record = GetGraphRecord(graph, 0);
  if (!record || !record->Image) return -1;
  const GraphImage* image = record->Image;
  // Software images, and images without pieces, answer with the graph's own size instead.
  bool textures = image->Flags[kImageInTextures] && image->PieceCount > 0;
  if (width) *width = textures ? image->Pieces[0].TextureWidth : record->Width;
  if (height) *height = textures ? image->Pieces[0].TextureHeight : record->Height;
  return 0;
}

int IsGraphMultisampled(int graph) {
  GraphRecord* record = GetGraphRecord(graph, 0);
  if (!record || !record->Image) return 0;
  return record->Image->Flags[kImageInTextures] && record->Image->Flags[kImageMultiSample] != 0 ? 1 : 0;
}

int ResolveGraphRenderTarget(GraphImagePiece* piece) {
  // Null rectangles copy the whole surface. Pieces without a render target are skipped and still
  // count as success.
  if (DeviceCore().d3d.Device && piece && piece->RenderTarget && piece->Surface)
    DeviceCore().d3d.Device->StretchRect(piece->RenderTarget, nullptr, piece->Surface, nullptr, plat::D3DTEXF_NONE);
  return 0;
}

}  // namespace zt
