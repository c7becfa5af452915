// Test knobs of the WinSock family; the program itself never calls them.
#pragma once

#include "platform/winsock/winsock.h"

namespace plat::knobs {

// FD_READ events posted for the socket so far (-1 for no such socket).
int GetReadEventsPosted(SOCKET s);

}  // namespace plat::knobs
