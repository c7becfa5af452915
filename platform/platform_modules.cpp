#include "platform/platform_modules.h"

#include "platform/com/com.h"
#include "platform/d3d9/d3d9.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ime/ime.h"
#include "platform/input/input.h"
#include "platform/kernel/kernel.h"
#include "platform/winsock/winsock.h"

namespace plat {

namespace {
template <class F>
FARPROC Export(F* function) {
  return reinterpret_cast<FARPROC>(function);
}
}  // namespace

void RegisterFamilyModules() {
  // winmm: the timer and joystick functions. The MCI entries belong to the
  // sound family and are absent until it exists.
  const ModuleExport winmm[] = {
      {"timeGetTime", Export(&timeGetTime)},
      {"timeBeginPeriod", Export(&timeBeginPeriod)},
      {"timeEndPeriod", Export(&timeEndPeriod)},
      {"timeGetDevCaps", Export(&timeGetDevCaps)},
      {"joyGetPosEx", Export(&joyGetPosEx)},
      {"joyGetDevCapsA", Export(&joyGetDevCapsA)},
  };
  RegisterPseudoModule("winmm.dll", winmm, sizeof winmm / sizeof winmm[0]);

  // ole32: apartments, the task allocator and object creation.
  const ModuleExport ole32[] = {
      {"CoCreateInstance", Export(&CoCreateInstance)},
      {"CoTaskMemAlloc", Export(&CoTaskMemAlloc)},
      {"CoTaskMemFree", Export(&CoTaskMemFree)},
      {"CoInitializeEx", Export(&CoInitializeEx)},
      {"CoFreeUnusedLibraries", Export(&CoFreeUnusedLibraries)},
      {"CoUninitialize", Export(&CoUninitialize)},
  };
  RegisterPseudoModule("ole32.dll", ole32, sizeof ole32 / sizeof ole32[0]);

  // Imm32: input contexts over SDL's text-editing events.
  const ModuleExport imm32[] = {
      {"ImmGetContext", Export(&ImmGetContext)},
      {"ImmReleaseContext", Export(&ImmReleaseContext)},
      {"ImmGetOpenStatus", Export(&ImmGetOpenStatus)},
      {"ImmGetConversionStatus", Export(&ImmGetConversionStatus)},
      {"ImmNotifyIME", Export(&ImmNotifyIME)},
      {"ImmSetOpenStatus", Export(&ImmSetOpenStatus)},
      {"ImmGetCandidateListA", Export(&ImmGetCandidateListA)},
      {"ImmGetCompositionStringA", Export(&ImmGetCompositionStringA)},
      {"ImmSetCompositionStringA", Export(&ImmSetCompositionStringA)},
  };
  RegisterPseudoModule("Imm32.dll", imm32, sizeof imm32 / sizeof imm32[0]);

  // User32: only the IME switch is looked up by name.
  const ModuleExport user32[] = {
      {"WINNLSEnableIME", Export(&WINNLSEnableIME)},
  };
  RegisterPseudoModule("User32.dll", user32, sizeof user32 / sizeof user32[0]);

  // ws2_32: BSD sockets with the asynchronous selection emulated by polling.
  const ModuleExport ws2_32[] = {
      {"WSAGetLastError", Export(&WSAGetLastError)},
      {"WSAStartup", Export(&WSAStartup)},
      {"WSACleanup", Export(&WSACleanup)},
      {"WSAAsyncSelect", Export(&WSAAsyncSelect)},
      {"getaddrinfo", Export(&getaddrinfo)},
      {"freeaddrinfo", Export(&freeaddrinfo)},
      {"gethostbyaddr", Export(&gethostbyaddr)},
      {"gethostbyname", Export(&gethostbyname)},
      {"gethostname", Export(&gethostname)},
      {"ntohs", Export(&ntohs)},
      {"htons", Export(&htons)},
      {"connect", Export(&connect)},
      {"socket", Export(&socket)},
      {"send", Export(&send)},
      {"sendto", Export(&sendto)},
      {"recvfrom", Export(&recvfrom)},
      {"accept", Export(&accept)},
      {"closesocket", Export(&closesocket)},
      {"shutdown", Export(&shutdown)},
      {"listen", Export(&listen)},
      {"bind", Export(&bind)},
      {"inet_addr", Export(&inet_addr)},
      {"recv", Export(&recv)},
  };
  RegisterPseudoModule("ws2_32.dll", ws2_32, sizeof ws2_32 / sizeof ws2_32[0]);

  // d3d9: only the plain entry point (no Direct3DCreate9Ex).
  const ModuleExport d3d9[] = {
      {"Direct3DCreate9", Export(&Direct3DCreate9)},
  };
  RegisterPseudoModule("d3d9.dll", d3d9, sizeof d3d9 / sizeof d3d9[0]);

  // The input family follows key events from here on, before any window
  // exists.
  RegisterInputFamily();
}

void RegisterFamilyComClasses() {
  RegisterComClass(CLSID_DirectDraw7, &CreateDirectDrawObject);
  RegisterComClass(CLSID_DirectDraw, &CreateDirectDrawObject);
  RegisterInputFamily();  // DirectInput 7 and 8
}

}  // namespace plat
