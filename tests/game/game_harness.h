// Runs the game's WinMain in the test process, in a scratch folder that links
// the generated archives and holds a chosen "VL_System.dat", on virtual time
// (frames run as fast as the software renderer draws them). At every
// present a script sees the game's records and may push keys, take the
// picture or close the window, through the stand-in's knobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_knobs.h"
#include "platform/window/window.h"

namespace game::harness {

class GameRun {
 public:
  // systemFile: the bytes of "VL_System.dat", or none for no file.
  explicit GameRun(std::optional<std::vector<uint8_t>> systemFile = std::nullopt);
  ~GameRun();

  // Called after every new frame's present with its count (1, 2, ...), on
  // the game's thread; the game's records hold the frame just shown.
  // Repaints of the last frame (answers to the display's expose events) are
  // not frames and are not counted.
  std::function<void(GameRun&, size_t present)> onPresent;
  // Whether each present's picture is kept for Capture (on by default); a
  // case that never looks runs faster without the copies.
  bool capturePictures = true;
  // Whether the frames are rasterised (on by default). Off, every frame
  // still runs all of the game's drawing code, but the renderer draws no
  // pixels: for cases that look at no picture, whose frames then cost the
  // game's own work alone.
  bool drawFrames = true;
  // Runs WinMain to its end; its result. Stops after maxPresents presents
  // (the window is closed) so that a broken script cannot hang the test.
  // Presents made while loading jobs are under way do not count: the
  // loading screen runs as many frames as the loading threads take in real
  // time, which the machine's load decides.
  int Run(size_t maxPresents = 4000);

  // A key that goes down now and up at the next present: the game sees
  // exactly one press.
  void Press(plat::WPARAM virtualKey);
  // A key that stays down until Release.
  void Hold(plat::WPARAM virtualKey);
  void Release(plat::WPARAM virtualKey);
  // The window's close button.
  void Close();
  // The picture of the present just made (A8R8G8B8, top row first).
  bool Capture(int* width, int* height, std::vector<uint32_t>* pixels);

  // The scratch folder the game runs in, to change its data before Run.
  const std::string& Folder() const { return folder_; }
  std::vector<uint8_t> ReadFile(const char* name) const;
  bool FileExists(const char* name) const;
  // The file's inode: a save writes a new file and renames it over the old
  // one, so a rewrite shows even when the bytes stay the same. 0: no file.
  unsigned long FileIdentity(const char* name) const;
  int VirtualMilliseconds() const;
  plat::HWND Window() const { return window_; }
  size_t Presents() const { return presents_; }
  size_t LoadingPresents() const { return loadingPresents_; }

 private:
  static void Hook(const plat::knobs::PresentHookCall& call, void* user);
  std::string folder_;
  std::string previous_;
  plat::HWND window_ = nullptr;
  size_t presents_ = 0;
  size_t loadingPresents_ = 0;
  size_t maxPresents_ = 0;
  std::vector<plat::WPARAM> release_;
};

}  // namespace game::harness
