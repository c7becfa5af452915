// The settings-and-records block and its file "VL_System.dat": best times
// per car, lap setting and course, the screen size, the full-screen switch
// and the menus' key table, 141 little-endian words with no header.
#pragma once

#include <cstdint>

namespace game {

constexpr int kSystemDataWords = 141;
constexpr int kSystemDataBytes = kSystemDataWords * 4;  // 564
constexpr int kBestTimeEntries = 15;                    // car + 5 x lap setting
constexpr int kMenuKeys = 12;

// fullScreen's value for a window.
constexpr int32_t kWindowedScreen = 0;

// In file order; each field is read and written word by word.
struct SystemData {
  int32_t timeAttackBest[2][3][kBestTimeEntries];  // [course variant][course][entry], ms
  int32_t grandPrixBest[2][kBestTimeEntries];      // [course variant][entry], ms
  int32_t screenWidth;
  int32_t screenHeight;
  int32_t fullScreen;        // kWindowedScreen, anything else full screen
  int32_t reservedWords[6];  // kept as read
  int32_t keyTable[kMenuKeys];
};

// What the program knows of the file beside the block: whether the block was
// read whole from it, whether this run must leave it alone, whether the last
// save failed, and the failure last told on stderr (a save that fails again
// the same way, as the retry at program end does, says nothing new; a save
// that works forgets it).
struct SystemFileState {
  int readWhole;  // 1: the file's bytes are the block's as it was read
  // Set when the file could not be read at start (anything but "no such
  // file"), or was damaged and could not be moved aside: the records in it
  // may be whole, so this run writes nothing over it. The text says why.
  const char* leftAlone;
  int unsaved;  // 1 while a save failed and no later one succeeded
  const char* toldStep;
  uint32_t toldError;
};

extern const char kSystemDataFile[];     // "VL_System.dat"
extern const char kSystemDataNewFile[];  // "VL_System.dat.new", the save in progress
extern const char kSystemDataBadFile[];  // "VL_System.dat.bad", a damaged file kept aside

// Damaged files are kept as "VL_System.dat.bad", ".bad.1", ... ".bad.9":
// each one found goes to the first free name, or over the oldest kept one
// when all ten are taken, so a second damaged file never costs the first.
constexpr int kSystemDataBadFiles = 10;
// The kept name of a slot (0 is "VL_System.dat.bad").
void SystemDataBadFileName(int slot, char name[64]);

// Reads the file into the block. Only a missing file means there are no
// records yet: it gives the defaults. A file that is damaged (not 564 bytes
// long, or a screen size the engine refuses) is kept aside first (see above;
// one line on stderr names where) and gives the defaults. Any other failure
// (the file cannot be opened or read, a folder stands in its place, or a
// damaged file cannot be moved aside) gives the defaults for this run, says
// so in one line on stderr with the system's reason, and leaves the file as
// it is: no save of this run writes over it. A ".new" left by an interrupted
// save is removed. Always 0.
int LoadSystemData();
void SetDefaultSystemData();

// Whether the engine takes the screen size: width and height from 1 to the
// largest screen the engine opens, the screen-mode setter's own rule. A file
// with another one is damaged.
bool IsScreenSizeAccepted(int32_t width, int32_t height);

// The block as the file holds it, and back.
void EncodeSystemData(const SystemData& data, uint8_t out[kSystemDataBytes]);
void DecodeSystemData(const uint8_t in[kSystemDataBytes], SystemData* data);

// Game mode 1 reads the Time Attack table of the variant and course, any
// other mode the Grand Prix table of the variant.
int GetBestTime(int gameMode, int lapSetting, int car, int courseVariant, int course);
// Writes time into the same entry (the race passes its total or the Grand
// Prix total).
int StoreBestTime(int gameMode, int lapSetting, int car, int courseVariant, int course, int time);

// Writes the whole block: into "VL_System.dat.new", flushed, renamed over
// "VL_System.dat", so that the file always holds either the old block or the
// new one. 0, or -1 with one line on stderr naming the file, the step and
// the system's text for the reason (not repeated while the saves keep
// failing the same way); the block then counts as unsaved and is written
// again by the next save or at program end. While the run leaves the file
// alone (SystemDataLeftAlone) nothing is written: -1, and the first such
// save says so, since the records of this run are then lost.
int SaveSystemData();
// 1 while a save failed and no later one succeeded.
int IsSystemDataUnsaved();
// 1 when LoadSystemData read the whole block from the file: the file's bytes
// are then the block's as it was read.
int SystemDataReadWhole();
// 1 when this run leaves the file as it found it (LoadSystemData above).
int SystemDataLeftAlone();

}  // namespace game
