#include "engine/device/device_core.h"

namespace zt {

DeviceCoreState g_deviceCore;

}  // namespace zt
