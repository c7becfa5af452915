/*
 * Binds functions of system DLLs at run time. Load opens one library and stores the addresses of
 * its range of functions in g_libraries; Free closes it and nulls the same range. Both work from
 * two constant tables whose order is tied to the enums in libraries.h. No lock is taken and no
 * users are counted, so one Free undoes any number of loads.
 */
#include "engine/base/libraries.h"

#include <initializer_list>

#include "engine/base/system_state.h"

namespace zt {

// The optional system libraries, a table of their own that every folder
// reads through LibraryFunction; loaded at the start, freed at the end.
OptionalLibraryTable g_libraries;

namespace {

struct LibraryEntry {
  OptionalLibrary library;
  const char* dll;
  LibraryFunction first, last;  // functions looked up, in this order
};

// Rows stand in OptionalLibrary order, because the loaders use the enumerator as the row index; a
// row out of place would load another DLL than the one asked for.
const LibraryEntry kLibraries[] = {
    {kLibWs2_32, "ws2_32.dll", kFnWSAGetLastError, kFnRecv},
    {kLibImm32, "Imm32.dll", kFnImmGetContext, kFnImmSetCompositionStringA},
    {kLibWinmm, "winmm.dll", kFnTimeSetEvent, kFnMciSendCommandA},
    {kLibOle32, "ole32.dll", kFnCoCreateInstance, kFnCoUninitialize},
    {kLibComctl32, "comctl32.dll", kFnInitCommonControls, kFnInitCommonControls},
    {kLibDwmapi, "dwmapi.dll", kFnDwmEnableComposition, kFnDwmEnableComposition},
    {kLibUser32, "User32.dll", kFnWINNLSEnableIME, kFnWINNLSEnableIME},
    {kLibD3d9, "d3d9.dll", kFnDirect3DCreate9, kFnDirect3DCreate9Ex},
};

// Indexed by LibraryFunction, so each name has to sit at its enumerator's position; a swapped pair
// would hand callers the address of a different function.
const char* const kFunctionNames[kLibraryFunctionCount] = {
    // clang-format off
    "WSAGetLastError", "WSAStartup", "WSACleanup", "WSAAsyncSelect", "getaddrinfo", "gethostbyaddr",
    "gethostbyname", "gethostname", "ntohs", "htons", "connect", "socket", "send", "sendto",
    "recvfrom", "accept", "closesocket", "shutdown", "listen", "bind", "inet_addr", "recv",
    "ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmGetConversionStatus", "ImmNotifyIME",
    "ImmSetOpenStatus", "ImmGetCandidateListA", "ImmGetCompositionStringA", "ImmSetCompositionStringA",
    "timeSetEvent", "timeKillEvent", "timeBeginPeriod", "timeEndPeriod", "timeGetTime", "timeGetDevCaps",
    "joyGetPosEx", "joyGetDevCapsA", "mciSendCommandA",
    "CoCreateInstance", "CoTaskMemAlloc", "CoTaskMemFree", "CoInitializeEx", "CoFreeUnusedLibraries",
    "CoUninitialize",
    "InitCommonControls",
    "DwmEnableComposition",
    "WINNLSEnableIME",
    "Direct3DCreate9", "Direct3DCreate9Ex",
    // clang-format on
};

void Load(const LibraryEntry& e) {
  if (g_libraries.module[e.library]) return;
  plat::HMODULE m = plat::LoadLibraryA(e.dll);
  g_libraries.module[e.library] = m;
  if (!m) return;
  // An export the DLL lacks leaves a null entry although the module is loaded, so the function
  // entry, not the module, tells whether a call is possible.
  for (int f = e.first; f <= e.last; ++f) g_libraries.function[f] = plat::GetProcAddress(m, kFunctionNames[f]);
}

void Free(OptionalLibrary library) {
  for (const LibraryEntry& e : kLibraries) {
    if (e.library != library || !g_libraries.module[library]) continue;
    plat::FreeLibrary(g_libraries.module[library]);
    // With the module entry null again, a later Load can open the library anew.
    g_libraries.module[library] = nullptr;
    for (int f = e.first; f <= e.last; ++f) g_libraries.function[f] = nullptr;
  }
}

}  // namespace

void LoadEarlyLibraries() {
  for (int i = kLibWs2_32; i <= kLibComctl32; ++i) Load(kLibraries[i]);
}

void LoadLateLibraries() {
  Load(kLibraries[kLibDwmapi]);
  Load(kLibraries[kLibUser32]);
}

void FreeOptionalLibraries() {
  for (OptionalLibrary l : {kLibDwmapi, kLibUser32, kLibWs2_32, kLibImm32, kLibWinmm, kLibOle32, kLibComctl32}) Free(l);
}

plat::HMODULE LoadOptionalLibrary(OptionalLibrary library) {
  Load(kLibraries[library]);
  return g_libraries.module[library];
}

void FreeOptionalLibrary(OptionalLibrary library) { Free(library); }

}  // namespace zt
