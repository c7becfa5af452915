// Character input: the ring of typed characters and editing keys that the
// window procedure and the IME fill, and the state of the key-input handles
// (text fields, key_input.h) and of the IME's composition (ime.h). Main
// thread only.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace zt {

constexpr int kCharRingSize = 1025;  // holds at most 1024 bytes
constexpr int kMaxKeyInputs = 256;
constexpr int kCompositionBufferSize = 1024;
constexpr int kClauseBufferSize = 4096;
constexpr int kKeyInputColorCount = 15;
constexpr int32_t kKeyInputTypeBits = 0x24000000;  // handle type 9

// Control codes in the ring.
enum CharControlCode : unsigned char {
  kCharCopy = 0x03,
  kCharBackspace = 0x08,
  kCharTab = 0x09,
  kCharEnter = 0x0D,
  kCharDelete = 0x10,
  kCharPageDown = 0x15,
  kCharPaste = 0x16,
  kCharPageUp = 0x17,
  kCharCut = 0x18,
  kCharEnd = 0x19,
  kCharHome = 0x1A,
  kCharEscape = 0x1B,
  kCharRight = 0x1C,
  kCharLeft = 0x1D,
  kCharUp = 0x1E,
  kCharDown = 0x1F,
};

// The steps of the IME refresh after an activation change, run one after
// another from the key-input update.
enum class ImeRefreshStep : int {
  kIdle = 0,
  kCancelComposition = 1,  // saved first
  kClose = 2,
  kOpen = 3,
  kOpenAndRestore = 4,  // opened again with the saved composition
};

// A text field. Positions are byte offsets into the text.
struct KeyInputRecord {
  int used;
  int checkValue;
  int ended;
  int cancelled;
  int length;
  int maxLength;
  int selectStart;  // -1: no selection
  int selectEnd;
  int firstShown;  // first displayed byte
  int cursor;
  char* text;  // maxLength + 1 bytes
  int escapeCancels;
  int singleByteOnly;
  int digitsOnly;  // '0'-'9', a '-' at position 0 and one '.'
  int doubleByteOnly;
};

struct CharInputState {
  unsigned char ring[kCharRingSize];
  int readIndex;
  int writeIndex;

  int imeEnabled;  // enabled for the main window through the engine
  int imeOpen;     // as last reported by the IME
  int composing;
  char composition[kCompositionBufferSize];
  int compositionCursor;                     // characters
  unsigned char clauses[kClauseBufferSize];  // 32-bit entries
  int clauseCount;
  unsigned char attributes[kCompositionBufferSize];
  int attributeLength;
  void* candidates;  // the IME's candidate-list layout
  int candidateSize;
  ImeRefreshStep imeRefreshStep;
  char savedComposition[kCompositionBufferSize];
  int openStatusHandling;  // the open-status notification is being handled
  // Composition limits (no setter; 0 means compositions are never cut).
  int limitCompositionToRoom;
  int maxCompositionBytes;

  // Drawing of fields, compositions and candidates is not part of the engine;
  // these only keep its settings.
  uint32_t colors[kKeyInputColorCount];
  int blinkInterval;  // ms
  int cursorVisible;
  int blinkStart;  // ms
  int extraColorIndex;

  int activeHandle;  // -1: none
  int nextCheck;
  KeyInputRecord records[kMaxKeyInputs];
};

// The ring.
int InitCharBuffer();
int PushCharBuffer(unsigned char byte);
int IsCharBufferFull();
// Bytes of the next character (0, 1 or 2) into out; take 0 leaves it there.
int PopCharBuffer(unsigned char out[2], int take);
int IsKeyControlCode(unsigned char byte);
int CountCharsInBytes(const char* text, int byteCount);

// The character a key press or a character message puts into the ring, or
// -1 for none.
int CharacterForKeyDown(plat::WPARAM virtualKey);
int CharacterForCharMessage(plat::WPARAM character);

}  // namespace zt
