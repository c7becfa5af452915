#include "game/presentation/text_pending.h"

namespace zt {
// Weak: the engine's own definition replaces it once it is linked in.
__attribute__((weak)) int DrawFontStringFormat(int, int, int, int, const char*, ...) { return 0; }
}  // namespace zt
