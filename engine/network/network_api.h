// The public functions of networking (socket side). Part of ZtLib.h.
#pragma once

namespace zt {

int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);

}  // namespace zt
