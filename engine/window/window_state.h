// The main window's settings and run state in one record, reached through
// WindowCore(): what the game set before the start (title, icon, mode,
// style, size, position, menu), what message processing learns while the
// window lives, the screen mode and display-mode list, and the tables the
// layers above fill. The engine's own run state and the system facts are base's
// record (SystemCore()).
#pragma once

#include <cstdint>

#include "engine/base/system_state.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "platform/window/window.h"

namespace zt {

struct WindowState {
  // Pre-start settings, kept across the reset at window creation. Only the
  // window-mode flag, title, icon, resizable and no-stretch flags are set by
  // the game; every other one keeps its default (0; the zoom rates read 0 as
  // 1.0).
  int windowMode;  // as the game set it (IsWindowMode returns it)
  char windowTitle[256];
  char className[kPathBufferSize];
  int iconId;            // 0: resource 32512
  int runWhileInactive;  // as the game set it (IsBackgroundRunEnabled returns it)
  bool modeChangeAllowed;
  void (*modeChangeCallback)(void* user);
  void* modeChangeUser;
  plat::HACCEL accelerator;
  plat::HMENU menu;
  bool menuInUse;
  bool menuHidden;
  bool menuAlwaysShown;
  int styleIndex;  // row of the window style tables
  bool visibleStyle;
  int resizable;  // as the game passed it
  int noStretch;  // 1: the drawing is not scaled to the client area
  bool fixedSize;
  int fixedWidth, fixedHeight;
  bool explicitPosition;
  int positionX, positionY;
  double zoomX, zoomY;
  bool doubleStartAllowed;
  bool hiddenWindow;
  bool layeredWindow;
  bool closeBlocked;
  bool clipCursorWanted;
  bool userWindow;  // the game's own window is the main window
  plat::HWND userWindowHandle;
  bool systemKeyLock;
  char hookLibraryName[kPathBufferSize];
  bool noQuitMessage;
  bool backgroundColorSet;
  int backgroundRed, backgroundGreen, backgroundBlue;

  // Run state kept across the reset.
  bool fixedSizeClearDeferred;

  // The screen size, colour bits and rendering flags: the graphics layer owns
  // and changes them, the window code reads them.
  ScreenModeSettings screenMode;
  DisplayModeList displayModes;       // built on first use, freed with Direct3D
  GraphicsWindowHooks graphicsHooks;  // engine start installs them
  MessageProcessingHooks messageHooks;

  // Everything from here on is zeroed when the main window is created.
  struct Run {
    plat::HINSTANCE module;
    plat::HWND mainWindow;
    plat::WNDPROC userWindowProc;
    plat::RECT windowRect;
    plat::RECT clientRect;  // in screen coordinates
    int captionHeight;

    int quit;
    int closeRequested;
    int closeHeld;  // a close asked for while the engine started: served once the start ends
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

WindowState& WindowCore();

}  // namespace zt
