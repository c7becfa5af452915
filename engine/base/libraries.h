// Optional system libraries, loaded by name at engine start and reached only
// through this table; a null entry means the facility is absent.
#pragma once

#include "platform/kernel/kernel.h"

namespace zt {

enum OptionalLibrary {
  kLibWs2_32,
  kLibImm32,
  kLibWinmm,
  kLibOle32,
  kLibComctl32,
  kLibDwmapi,
  kLibUser32,
  kLibD3d9,  // loaded by the graphics start, freed when Direct3D ends
  kLibraryCount
};

enum LibraryFunction {
  // ws2_32.dll
  // clang-format off
  kFnWSAGetLastError, kFnWSAStartup, kFnWSACleanup, kFnWSAAsyncSelect, kFnGetaddrinfo, kFnGethostbyaddr,
  kFnGethostbyname, kFnGethostname, kFnNtohs, kFnHtons, kFnConnect, kFnSocket, kFnSend, kFnSendto,
  kFnRecvfrom, kFnAccept, kFnClosesocket, kFnShutdown, kFnListen, kFnBind, kFnInetAddr, kFnRecv,
  // Imm32.dll
  kFnImmGetContext, kFnImmReleaseContext, kFnImmGetOpenStatus, kFnImmGetConversionStatus, kFnImmNotifyIME,
  kFnImmSetOpenStatus, kFnImmGetCandidateListA, kFnImmGetCompositionStringA, kFnImmSetCompositionStringA,
  // winmm.dll
  kFnTimeSetEvent, kFnTimeKillEvent, kFnTimeBeginPeriod, kFnTimeEndPeriod, kFnTimeGetTime, kFnTimeGetDevCaps,
  kFnJoyGetPosEx, kFnJoyGetDevCapsA, kFnMciSendCommandA,
  // ole32.dll
  kFnCoCreateInstance, kFnCoTaskMemAlloc, kFnCoTaskMemFree, kFnCoInitializeEx, kFnCoFreeUnusedLibraries,
  // clang-format on
  kFnCoUninitialize,
  // comctl32.dll
  kFnInitCommonControls,
  // dwmapi.dll
  kFnDwmEnableComposition,
  // User32.dll
  kFnWINNLSEnableIME,
  // d3d9.dll
  kFnDirect3DCreate9,
  kFnDirect3DCreate9Ex,
  kLibraryFunctionCount
};

struct OptionalLibraryTable {
  plat::HMODULE module[kLibraryCount];
  plat::FARPROC function[kLibraryFunctionCount];
};

extern OptionalLibraryTable g_libraries;

// The function as its own type, or null when absent.
template <class F>
F LibraryFn(LibraryFunction f) {
  return reinterpret_cast<F>(g_libraries.function[f]);
}

// Start step: "ws2_32.dll", "Imm32.dll", "winmm.dll", "ole32.dll", "comctl32.dll".
void LoadEarlyLibraries();
// Start step after the system information: "dwmapi.dll" and "User32.dll".
void LoadLateLibraries();
// End step: frees every loaded library and clears its entries.
void FreeOptionalLibraries();
// One library loaded or freed on its own (the graphics start and end load
// and free "d3d9.dll"); the module, or null when it cannot be loaded.
plat::HMODULE LoadOptionalLibrary(OptionalLibrary library);
void FreeOptionalLibrary(OptionalLibrary library);

// winmm's millisecond clock through the table; 0 when winmm is absent.
inline plat::DWORD CallTimeGetTime() {
  auto fn = LibraryFn<plat::DWORD (*)()>(kFnTimeGetTime);
  return fn ? fn() : 0;
}

}  // namespace zt
