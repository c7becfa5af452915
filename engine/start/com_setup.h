// COM for the engine's thread: started before the main window, ended after it.
#pragma once

namespace zt {

int InitializeCom();
int TerminateCom();

}  // namespace zt
