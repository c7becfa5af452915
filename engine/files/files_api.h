// The public functions of the file layer. Part of ZtLib.h.
#pragma once

namespace zt {

// The extension of archives that stand in for folders ("ZTA" unless set);
// given before engine start.
int SetArchiveFileExtension(const char* extension);

}  // namespace zt
