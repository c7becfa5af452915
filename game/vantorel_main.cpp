// The program: the game's entry point with the arguments it never reads.
// Its first act makes SIGTERM and SIGINT a quit like the window's close
// button from then on, while the game checks its data and reads its records
// as much as later.
#include "game/startup/program_entry.h"
#include "platform/kernel/kernel.h"

int main() {
  plat::TakeQuitSignals();
  return game::WinMain(nullptr, nullptr, nullptr, 0);
}
