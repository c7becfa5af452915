/*
 * Joins the graphics layer to the device layer below it and to the movie and model code beside it.
 * InstallGraphicsLayer passes the device layer a table of functions, a graph-termination hook and
 * a white-texture entry, so control comes back up through pointers. The movie and model tables run
 * the other way: their owners store them in GraphicsCore(), and they are read back through
 * GraphMovies() and GraphModels().
 */
#include "engine/graphics/graphics_hooks.h"

#include "engine/device/device_hooks.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/graphics/camera_projection.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_draw.h"
#include "engine/graphics/graph_filter.h"
#include "engine/graphics/graph_restore.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/light_handles.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_log.h"

namespace zt {

void SetGraphMovieHooks(const GraphMovieHooks* hooks) {
  // The table is copied, so the caller's need not outlive the call. Null stores a default table,
  // whose entries are null.
  GraphicsCore().movieHooks = hooks ? *hooks : GraphMovieHooks{};
}
void SetGraphModelHooks(const GraphModelHooks* hooks) {
  GraphicsCore().modelHooks = hooks ? *hooks : GraphModelHooks{};
}
const GraphMovieHooks& GraphMovies() { return GraphicsCore().movieHooks; }
const GraphModelHooks& GraphModels() { return GraphicsCore().modelHooks; }

void InstallGraphicsLayer() {
  // Static because the device layer receives its address; the table must still exist after this
  // function returns.
  static const GraphicsLayerHooks kHooks = {
      .resetDrawSettings = &ResetGraphicsDrawSettings,
      .initFontSystem = [] { InitializeFontSystem(); },
      .termFontSystem = [] { TerminateFontSystem(); },
      .initMaskHandles = [] { InitMaskHandles(); },
      .termMaskHandles = [] { TerminateMaskHandles(); },
      .closeMaskedDraw = &SettleMaskUpdate,
      // The switch the device layer turns off around a draw-target change
      // comes back to it.
      .enableMaskScreen =
          [](int on) {
            // Read before the call, since EnableMaskScreen overwrites Requested; passing the old
            // value back later restores the switch.
            const int was = GraphicsCore().mask.Requested;
            EnableMaskScreen(on);
            return was;
          },
      .maskScreenInUse = [] { return GraphicsCore().mask.Active; },
      .maskRenderSurface = []() -> plat::IDirect3DSurface9* {
        const MaskScreenState& mask = GraphicsCore().mask;
        return mask.Active ? mask.ScreenSurface : nullptr;
      },
      .maskImage = []() -> MEMIMG* {
        MaskScreenState& mask = GraphicsCore().mask;
        // SoftScreen is a member, so its address alone would not tell whether its pixels were
        // made.
        return mask.Active && mask.SoftScreenMade ? &mask.SoftScreen : nullptr;
      },
      .startFrontScreenRefresh = &StartFrontScreenRefresh,
      .resetCameraForTarget = &ResetCameraForTarget,
      .updateCombinedMatrices = &UpdateCombinedMatrices,
      .applyLights = [] { ApplyLights(); },
      .deleteAllLights = [] { TerminateLights(); },
      .markLightsForResend = &MarkLightsForResend,
      .freeUserVertexBuffer = &FreeDrawVerticesScratch,
      .clearDrawTarget = [] { ClearDrawTarget(nullptr); },
      .restoreGraphContents = [] { RestoreGraphics(); },
      .rememberStandardFont = &RememberStandardFont,
      .restoreStandardFont = &RestoreStandardFont,
      .filterInPlaceSelfTest = &RunInPlaceFilterSelfTest,
      .drawScreenLog = [] { DrawScreenLog(); },
  };
  SetGraphicsLayerHooks(&kHooks);
  SetGraphTerminateHook(&TerminateGraphAboveDevice);
  // Read, changed in one entry and written back, so the entries set elsewhere are kept.
  GraphAccess access = GetGraphAccess();
  access.whiteTexture = &WhiteDrawTexture;
  SetGraphAccess(access);
}

}  // namespace zt
