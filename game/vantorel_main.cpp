// The program: the game's entry point with the arguments it never reads.
#include "game/startup/program_entry.h"

int main() { return game::WinMain(nullptr, nullptr, nullptr, 0); }
