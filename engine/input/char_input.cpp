// The character ring.
#include "engine/input/char_input.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/input/input_core.h"

namespace zt {

namespace {

struct Rgb {
  int red, green, blue;
};
// Colours of the parts of a field, its composition and its candidates.
constexpr Rgb kKeyInputColors[kKeyInputColorCount] = {
    // clang-format off
    {255, 255, 255}, {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {255, 255, 255},
    {255, 0, 0},     {255, 255, 20},  {0, 0, 0},     {0, 0, 0},     {0, 0, 0},
    {255, 255, 0},   {0, 0, 0},       {255, 255, 255}, {0, 0, 0},   {128, 128, 128},
    // clang-format on
};
constexpr int kBlinkInterval = 500;

// X8R8G8B8 until the graphics layer packs colours for the screen's format
// (PackScreenColor).
uint32_t PackColor(const Rgb& c) {
  // Red lands in bits 16 to 23, so {255, 255, 20} becomes 0xFFFF14 and the top byte stays 0.
  return (static_cast<uint32_t>(c.red) << 16) | (static_cast<uint32_t>(c.green) << 8) | static_cast<uint32_t>(c.blue);
}

// Wraps from the last slot, 1024, to 0.
int Advance(int index) { return index + 1 == kCharRingSize ? 0 : index + 1; }

}  // namespace

int InitCharBuffer() {
  WriteLog("文字コードバッファの初期化を行います... ");
  std::memset(&InputCore().text, 0, sizeof InputCore().text);
  for (int i = 0; i < kKeyInputColorCount; ++i) InputCore().text.colors[i] = PackColor(kKeyInputColors[i]);
  InputCore().text.blinkInterval = kBlinkInterval;
  InputCore().text.cursorVisible = 1;
  InputCore().text.extraColorIndex = -1;
  // The memset left 0 here, but none is -1, so this has to come after it.
  InputCore().text.activeHandle = -1;
  WriteLog("完了しました\n");
  return 0;
}

// One slot stays empty, since equal indexes already mean an empty ring. With readIndex 0 and
// writeIndex 1024 the next step would reach 0, so the ring counts as full at 1024 bytes.
int IsCharBufferFull() { return Advance(InputCore().text.writeIndex) == InputCore().text.readIndex ? 1 : 0; }

int PushCharBuffer(unsigned char byte) {
  auto& c = InputCore().text;
  if (IsCharBufferFull()) return -1;
  c.ring[c.writeIndex] = byte;
  c.writeIndex = Advance(c.writeIndex);
  return 0;
}

int PopCharBuffer(unsigned char out[2], int take) {
  auto& c = InputCore().text;
  if (c.readIndex == c.writeIndex) return 0;
  int index = c.readIndex;
  unsigned char first = c.ring[index];
  index = Advance(index);
  int count = 1;
  char lead = static_cast<char>(first);
  // Control codes are tested first so that an editing key is taken as one byte, whatever the
  // character set says about lead bytes.
  if (!IsKeyControlCode(first) && IsMultiByteLead(&lead, EngineCharSet())) {
    if (index == c.writeIndex) return 0;  // the trail byte has not arrived yet
    out[1] = c.ring[index];
    index = Advance(index);
    count = 2;
  }
  out[0] = first;
  // readIndex moves past the whole character at once, so a two-byte character is not split between
  // calls.
  if (take) c.readIndex = index;
  return count;
}

// Tells the editing keys from text; other codes, such as Enter and Backspace, give 0.
int IsKeyControlCode(unsigned char byte) {
  switch (byte) {
    // clang-format off
    case kCharDelete: case kCharLeft: case kCharRight: case kCharUp: case kCharDown:
    case kCharHome: case kCharEnd: case kCharPageUp: case kCharPageDown:
      return 1;
      // clang-format on
    default: return 0;
  }
}

int CountCharsInBytes(const char* text, int byteCount) {
  int count = 0;
  // A character counts if it starts before byteCount: with two-byte characters and byteCount 3,
  // those at offsets 0 and 2 both count. A terminator ends the count early.
  for (int i = 0; i < byteCount && text[i]; i += CharBytesAt(text + i)) ++count;
  return count;
}

namespace {

struct KeyCharacter {
  plat::WPARAM virtualKey;
  int character;
};
// Keys that put a control character into the character buffer.
constexpr KeyCharacter kKeyCharacters[] = {
    // clang-format off
    {plat::VK_DELETE, 0x10}, {plat::VK_LEFT, 0x1D}, {plat::VK_RIGHT, 0x1C},
    {plat::VK_UP, 0x1E},     {plat::VK_DOWN, 0x1F}, {plat::VK_HOME, 0x1A},
    {plat::VK_END, 0x19},    {plat::VK_PRIOR, 0x17}, {plat::VK_NEXT, 0x15},
    {0, 0},
    // clang-format on
};

}  // namespace

int CharacterForKeyDown(plat::WPARAM virtualKey) {
  // The entry with virtual key 0 ends the table, so new keys go before it.
  for (const KeyCharacter* k = kKeyCharacters; k->virtualKey != 0; ++k)
    if (k->virtualKey == virtualKey) return k->character;
  return -1;
}

int CharacterForCharMessage(plat::WPARAM character) {
  // A line feed is stored as the Enter code.
  if (character == 10) return 13;
  if (character >= 0x20) return static_cast<int>(character);
  // Below 0x20 just these codes pass; others, such as 2, give -1.
  switch (character) {
    // clang-format off
    case 1: case 3: case 8: case 9: case 13: case 0x10: case 0x16: case 0x18: case 0x1B:
      return static_cast<int>(character);
      // clang-format on
    default: return -1;
  }
}

}  // namespace zt
