#include "platform/platform_families.h"

#include <mutex>

#include "platform/acm/acm.h"
#include "platform/com/com.h"
#include "platform/d3d9/d3d9.h"
#include "platform/ddraw/ddraw.h"
#include "platform/dshow/dshow.h"
#include "platform/dsound/dsound.h"
#include "platform/gdi/gdi.h"
#include "platform/ime/ime.h"
#include "platform/input/input.h"
#include "platform/kernel/kernel.h"
#include "platform/winmm/winmm.h"
#include "platform/winsock/winsock.h"

namespace plat {

void RegisterPlatformFamilies() {
  // The registrations run once, whoever asks first.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterKernelFamily();
    RegisterComFamily();
    RegisterImeFamily();
    RegisterWinsockFamily();
    RegisterGdiFamily();
    RegisterDirectDrawFamily();
    RegisterD3d9Family();
    RegisterDirectSoundFamily();
    RegisterAcmFamily();
    RegisterDirectShowFamily();
    // "winmm.dll" gathers the kernel family's timers, the MCI sequencer and
    // (below) the input family's joysticks.
    RegisterWinmmFamily();
    // The input family follows key events from here on, before any window
    // exists.
    RegisterInputFamily();
  });
}

}  // namespace plat
