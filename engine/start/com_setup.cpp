/*
 * Looks the COM functions up in the engine's library table at run time; comInitialised pairs them,
 * so a repeated start or an unmatched end returns -1.
 */
#include "engine/start/com_setup.h"

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"

namespace zt {

int InitializeCom() {
  if (SystemCore().comInitialised) return -1;
  WriteLog("ＣＯＭの初期化... ");
  auto coInitializeEx = LibraryFn<plat::HRESULT (*)(void*, plat::DWORD)>(kFnCoInitializeEx);
  // Zero asks for the multithreaded apartment; S_FALSE is not negative and so passes.
  if (!coInitializeEx || coInitializeEx(nullptr, 0) < 0) return WriteLog("ＣＯＭの初期化に失敗しました\n");
  WriteLog("成功しました\n");
  SystemCore().comInitialised = true;
  return 0;
}

int TerminateCom() {
  if (!SystemCore().comInitialised) return -1;
  if (auto coUninitialize = LibraryFn<void (*)()>(kFnCoUninitialize)) coUninitialize();
  WriteLog("ＣＯＭを終了... 完了\n");
  SystemCore().comInitialised = false;
  return 0;
}

}  // namespace zt
