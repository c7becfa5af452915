// The engine's platform state block. Members owned by other parts of the core
// (the log, the memory manager) keep their own blocks and survive the reset
// of this one at window creation.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace zt {

constexpr int kPathBufferSize = 260;  // every engine path buffer holds this many bytes

struct WindowSystemState {
  // Pre-start settings.
  int windowMode;
  int asyncLoad;
  int plainFiles;
  int noWindow, noGraphics, noSound, noInput;
  // Character set of the multibyte text functions (kCharSet*, text.h) and
  // the code page it stands for.
  int charSet;
  int codePage;

  // Run state.
  int initialised;
  int initialising;
  int ending;
  char startDirectory[kPathBufferSize];

  // System facts.
  int processorCount;
  int mmxAvailable;
  int64_t performanceFrequency;
  int performanceCounterAvailable;
  int processorClockAvailable;
  uint64_t processorClock;  // time-stamp counter ticks per second

  // ---- main window, message processing and system facts ----

  // Pre-start settings, kept across the reset at window creation. Only the
  // window-mode flag, title, icon, resizable and no-stretch flags are set by
  // the game; every other one keeps its default (0; the zoom rates read 0 as
  // 1.0).
  char windowTitle[256];
  char className[kPathBufferSize];
  int iconId;  // 0: resource 32512
  int runWhileInactive;
  int modeChangeAllowed;
  void (*modeChangeCallback)(void* user);
  void* modeChangeUser;
  plat::HACCEL accelerator;
  plat::HMENU menu;
  int menuInUse;
  int menuHidden;
  int menuAlwaysShown;
  int styleIndex;  // row of the window style tables
  int visibleStyle;
  int resizable;
  int noStretch;  // 1: the drawing is not scaled to the client area
  int fixedSize;
  int fixedWidth, fixedHeight;
  int explicitPosition;
  int positionX, positionY;
  double zoomX, zoomY;
  int doubleStartAllowed;
  int hiddenWindow;
  int layeredWindow;
  int closeBlocked;
  int clipCursorWanted;
  int userWindow;
  plat::HWND userWindowHandle;
  int systemKeyLock;
  char hookLibraryName[kPathBufferSize];
  int noQuitMessage;
  int backgroundColorSet;
  int backgroundRed, backgroundGreen, backgroundBlue;

  // Run state kept across the reset.
  int comInitialised;
  int fixedSizeClearDeferred;

  // Facts recorded by the system information log (kept across the reset).
  int osCode;  // kOs* (system_info.h)
  char osText[256];
  char processorName[256];
  int processorSpeedMHz;
  int sseAvailable;
  int sse2Available;
  uint32_t directXVersion;

  // Everything from here on is zeroed when the main window is created.
  struct Run {
    plat::HINSTANCE module;
    plat::HWND mainWindow;
    unsigned int mainThreadId;
    plat::WNDPROC userWindowProc;
    plat::RECT windowRect;
    plat::RECT clientRect;  // in screen coordinates
    int captionHeight;

    int quit;
    int closeRequested;
    int windowDestroyed;
    int active;
    int minimised;
    int modeChangeRequest;
    int modeChangeInProgress;
    int windowCreation;
    int insideMessageProcessing;
    int repaintPending;
    int lastRepaintTime;
    int painting;
    int cursorWish;
    int cursorShown;
    int menuAttached;
    int menuInArea;  // the mouse is in the top 60 pixels in full screen
    int lastMenuShown;
    int clipDone;
    int keyInputUpdating;  // re-entry guard of the key-input update in the pump
    int compositionOff;

    // Activation changes that arrived during message processing.
    struct DeferredActivation {
      uint32_t wParam;
      uint32_t fromActivateApp;
    };
    static constexpr int kDeferredCapacity = 512;
    DeferredActivation deferred[kDeferredCapacity];
    int deferredRead, deferredWrite, deferredCount;

    // Windows whose messages are pumped too (none are registered).
    plat::HWND dialogWindow;
    plat::HWND extraWindows[8];
    int extraWindowCount;

    // Hooks of the system-key lock (never set up here).
    plat::HMODULE hookLibrary;
    void* keyboardHook;
    void* messageHooks[2];

    // The saved screen image: nothing captures one, so it stays empty.
    void* savedScreenPixels;
    int savedScreenGraph;

    char** droppedFiles;
    int droppedFileCount;

    uint64_t totalPhysicalMemory;
    uint64_t availablePhysicalMemory;
    int desktopWidth, desktopHeight, desktopBits;
    unsigned int timerPeriod;
    plat::FARPROC updateLayeredWindow;
  } run;
};

extern WindowSystemState g_WinSys;

// The character set index the text functions use (Shift-JIS rules while unset).
inline int EngineCharSet() { return g_WinSys.charSet; }

}  // namespace zt
