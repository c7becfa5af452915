// The font system: the font handle manager, the standard font and the
// creation, re-creation and deletion of fonts.
#pragma once

#include "engine/base/async_load.h"
#include "engine/graphics/font_handle.h"

namespace zt {

struct StandardFontSettings {
  char faceName[128];
  int size;
  int thickness;
  int fontType;
  int charSet;
  int edgeSize;
  int italic;
  int extraSpacing;
  int handle;  // the standard font, -1 when there is none
};

struct FontSystemState {
  int started;
  HandleManager manager;
  StandardFontSettings standard;
  FontCacheOptions options;
};

int InitializeFontSystem();
int TerminateFontSystem();
int ResetFontSystem(int keepNone);
int RecreateAllFonts();
int ApplyStandardFontSettings();
int CreateFontToHandleWithParams(const FontCacheOptions* options, const char* faceName, int size, int thickness,
                                 int fontType, int charSet, int edgeSize, int italic, int wantedHandle, int async);
// The loading thread's side of an asynchronous font creation.
void CreateFontToHandleJob(AsyncLoadJob* job);
int SetupFontHandle(int edgeSize, const FontCacheOptions* options, int handle, const char* faceName, int size,
                    int thickness, int fontType, int charSet, int italic, int acceptPending);
int SetFontExtraSpacing(int value, int font);
FontRecord* GetFontRecord(int font);
int SetupFontCache(int font, int acceptPending);
int ResetFontCache(int font, int acceptPending);

// The standard font's face, size and thickness carried across a screen-mode
// change, which ends and restarts the font system.
struct KeptStandardFont {
  bool kept;
  char faceName[256];
  int size;
  int thickness;
};

// A screen-mode change keeps the standard font: remembered before, set again after.
void RememberStandardFont();
void RestoreStandardFont();

}  // namespace zt
