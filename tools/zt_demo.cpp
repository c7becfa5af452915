// The engine demo: starts the engine in window mode with a titled window,
// processes window messages for a few seconds (3, or the number given as the
// first argument) or until the window is closed, ends the engine and prints
// the log it wrote (converted to UTF-8). Runs headless under xvfb-run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ZtLib.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/path.h"

using namespace zt;

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (seconds < 0) seconds = 0;

  ChangeWindowMode(1);
  SetWindowTitle("ZtLib デモ");
  if (InitEngine() < 0) {
    std::fprintf(stderr, "zt_demo: the engine did not start (see Log.txt)\n");
    return 1;
  }
  int start = GetTickMilliseconds();
  int frames = 0;
  while (ProcessWindowMessages() == 0 && GetTickMilliseconds() - start < seconds * 1000) {
    ++frames;
    plat::Sleep(16);
  }
  WriteLogFmt("ZtLib demo: %d frames", frames);
  EndEngine();

  std::FILE* f = std::fopen("Log.txt", "rb");
  if (!f) return 1;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::string utf8;
    std::fputs(plat::Cp932ToUtf8(line, utf8) ? utf8.c_str() : line, stdout);
  }
  std::fclose(f);
  return 0;
}
