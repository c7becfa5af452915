#include "tests/game/game_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "engine/ZtLib.h"
#include "engine/window/window_mode.h"
#include "game/startup/program_entry.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/input/knobs.h"
#include "platform/kernel/knobs.h"
#include "platform/window/knobs.h"
#include "tests/game/game_records.h"

namespace game::harness {

namespace {
// The virtual clock starts here: far from 0 (the game treats a last tick of
// 0 as "no frame yet") and from the 31-bit wrap.
constexpr uint64_t kStartMilliseconds = 10000000;
}  // namespace

GameRun::GameRun(std::optional<std::vector<uint8_t>> systemFile) {
  char tmpl[] = "/tmp/vl_game_XXXXXX";
  folder_ = mkdtemp(tmpl) ? tmpl : "";
  mkdir((folder_ + "/GameData").c_str(), 0755);
  for (const char* archive : {"Graph.vntl", "Model.vntl", "Sound.vntl"}) {
    std::string from = std::string(ZT_GAME_DIR) + "/GameData/" + archive;
    std::string to = folder_ + "/GameData/" + archive;
    if (symlink(from.c_str(), to.c_str()) != 0) folder_.clear();
  }
  if (systemFile) {
    std::ofstream f(folder_ + "/VL_System.dat", std::ios::binary);
    f.write(reinterpret_cast<const char*>(systemFile->data()), static_cast<std::streamsize>(systemFile->size()));
  }
}

GameRun::~GameRun() {
  if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
}

void GameRun::Hook(const plat::knobs::PresentHookCall& call, void* user) {
  if (call.repaint) return;
  auto* run = static_cast<GameRun*>(user);
  plat::HWND window = call.window;
  size_t presentNumber = ++run->presents_;
  if (zt::GetAsyncLoadJobCount() > 0) ++run->loadingPresents_;
  run->window_ = window;
  for (plat::WPARAM key : run->release_) plat::knobs::PushKey(window, key, false);
  run->release_.clear();
  if (run->onPresent) run->onPresent(*run, presentNumber);
  if (presentNumber - run->loadingPresents_ >= run->maxPresents_) plat::knobs::PushWindowClose(window);
}

int GameRun::Run(size_t maxPresents) {
  if (folder_.empty()) return -100;
  char cwd[4096];
  previous_ = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (chdir(folder_.c_str()) != 0) return -100;
  ResetGameRecords();
  // The engine's settings outlive EndEngine in one process (and a run that
  // failed before the engine started never reached EndEngine); a program
  // starts with the engine's defaults. The flag is set as it is: switching
  // to full screen checks display modes that belong to the previous run.
  zt::SetWindowModeFlag(0);
  zt::SetWindowResizable(0, 0);
  maxPresents_ = maxPresents;
  presents_ = 0;
  loadingPresents_ = 0;
  plat::knobs::SetPresentCapture(capturePictures);
  if (!drawFrames) plat::knobs::SetRasterizationSkipped(true);
  plat::knobs::SetPresentHook(&GameRun::Hook, this);
  plat::knobs::StartVirtualTime(kStartMilliseconds);
  int result = WinMain(nullptr, nullptr, nullptr, 0);
  // A key the case held when the run ended is not held by the next player.
  plat::knobs::ReleaseAllKeys();
  plat::knobs::StopVirtualTime();
  plat::knobs::SetPresentHook(nullptr, nullptr);
  plat::knobs::SetPresentCapture(false);
  // A case that skipped rasterisation leaves the next run drawing.
  plat::knobs::SetRasterizationSkipped(false);
  if (chdir(previous_.c_str()) != 0) return -101;
  return result;
}

void GameRun::Press(plat::WPARAM virtualKey) {
  plat::knobs::PushKey(window_, virtualKey, true);
  release_.push_back(virtualKey);
}

void GameRun::Hold(plat::WPARAM virtualKey) { plat::knobs::PushKey(window_, virtualKey, true); }
void GameRun::Release(plat::WPARAM virtualKey) { plat::knobs::PushKey(window_, virtualKey, false); }
void GameRun::Close() { plat::knobs::PushWindowClose(window_); }

bool GameRun::Capture(int* width, int* height, std::vector<uint32_t>* pixels) {
  return plat::knobs::GetPresentCapture(width, height, pixels);
}

std::vector<uint8_t> GameRun::ReadFile(const char* name) const {
  std::ifstream f(folder_ + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool GameRun::FileExists(const char* name) const { return access((folder_ + "/" + name).c_str(), F_OK) == 0; }

unsigned long GameRun::FileIdentity(const char* name) const {
  struct stat st;
  return stat((folder_ + "/" + name).c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

int GameRun::VirtualMilliseconds() const { return zt::GetTickMilliseconds() - static_cast<int>(kStartMilliseconds); }

}  // namespace game::harness
