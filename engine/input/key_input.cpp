// Key-input handles: text fields edited from the character ring.
#include "engine/input/key_input.h"

#include <cstring>
#include "engine/input/ime.h"

#include "engine/base/handle.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/input/char_input.h"
#include "engine/input/input_core.h"
#include "engine/window/main_window.h"

namespace zt {

namespace {

// Turns characters waiting in the shared ring into edits of text fields kept in the slot table of
// InputCore().text. A field is made first, then chosen by SetActiveKeyInput; each UpdateKeyInputs
// call pops the waiting characters and passes them to Edit, until the ring is empty or the field
// ends. Ending a field releases the active handle but keeps its record and text until the handle
// is removed. Cursor, selection and lengths are byte offsets, while movement and deletion go by
// whole characters of the engine's character set.
constexpr int kLeftShift = 0x2A;
constexpr int kRightShift = 0x36;

// The key state the character input reads: IsKeyDown, or a test's stand-in
// (SetKeyDownQuery), a seam beside its one caller.
int (*g_isKeyDown)(int keyCode) = IsKeyDown;

bool IsShiftHeld() { return g_isKeyDown(kLeftShift) || g_isKeyDown(kRightShift); }

// selectStart is the fixed end and selectEnd the one that moves, so start may be the greater;
// users of the range sort the two first.
bool HasSelection(const KeyInputRecord* r) { return r->selectStart != -1 && r->selectEnd != -1; }

void ClearSelection(KeyInputRecord* r) { r->selectStart = r->selectEnd = -1; }

// Bytes of the character that starts at pos, and of the one that ends there.
int WidthAt(const KeyInputRecord* r, int pos) {
  return CharBytesAt(r->text + pos, r->text + r->length, EngineCharSet());
}
int WidthBefore(const KeyInputRecord* r, int pos) {
  // pos - 1 is the last byte of the preceding character. Its value alone may not tell a second
  // byte from a single-byte character, so the check is given the text from its start.
  return pos >= 2 && CheckMultiByteCharPosition(r->text, pos - 1, EngineCharSet()) == 2 ? 2 : 1;
}

// Needs pos + count <= length and leaves the cursor to the caller. Removing 2 bytes at 1 from
// "abcde" moves 5 - 1 - 2 = 2 bytes down and gives "ade".
void RemoveBytes(KeyInputRecord* r, int pos, int count) {
  std::memmove(r->text + pos, r->text + pos + count, static_cast<size_t>(r->length - pos - count));
  r->length -= count;
  r->text[r->length] = '\0';
}

void CopySelection(const KeyInputRecord* r) {
  if (!HasSelection(r)) return;
  int lo = r->selectStart < r->selectEnd ? r->selectStart : r->selectEnd;
  int hi = r->selectStart < r->selectEnd ? r->selectEnd : r->selectStart;
  auto* text = static_cast<char*>(MemAlloc(static_cast<uint32_t>(hi - lo + 1)));
  if (!text) return;
  std::memcpy(text, r->text + lo, static_cast<size_t>(hi - lo));
  text[hi - lo] = '\0';
  WriteClipboardText(text);
  MemFree(text);
}

// The clipboard's text goes into the ring as if typed, as much as it has room
// for. A paste control character in it is dropped: it would paste again and
// again.
void Paste() {
  auto& c = InputCore().text;
  // The indices wrap, so a negative difference means the writer has passed the ring's end. With
  // readIndex 5 and writeIndex 2, used is kCharRingSize - 3 and room is 2: one place stays empty,
  // as equal indices mean an empty ring.
  int used = c.writeIndex - c.readIndex;
  if (used < 0) used += kCharRingSize;
  int room = kCharRingSize - 1 - used;
  char text[kCharRingSize];
  if (room <= 0 || ReadClipboardText(text, room + 1) < 0) return;
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) != kCharPaste) PushCharBuffer(static_cast<unsigned char>(*p));
}

void MoveHorizontally(KeyInputRecord* r, bool right) {
  // Kept from before the move: a selection begun with Shift is anchored where the cursor stood.
  int old = r->cursor;
  if (right && r->cursor < r->length) r->cursor += WidthAt(r, r->cursor);
  if (!right && r->cursor > 0) r->cursor -= WidthBefore(r, r->cursor);
  if (r->cursor > r->length) r->cursor = r->length;
  if (!IsShiftHeld()) {
    ClearSelection(r);
  } else {
    if (!HasSelection(r)) r->selectStart = old;
    r->selectEnd = r->cursor;
  }
}

void MoveToEdge(KeyInputRecord* r, bool end) {
  int target = end ? r->length : 0;
  if (!IsShiftHeld()) {
    ClearSelection(r);
  } else {
    // The anchor must be taken before the cursor jumps to the target below.
    if (!HasSelection(r)) r->selectStart = r->cursor;
    r->selectEnd = target;
  }
  r->cursor = target;
}

bool Accepts(const KeyInputRecord* r, const unsigned char* ch, int n) {
  if (r->digitsOnly) {
    if (n != 1) return false;
    bool digit = ch[0] >= '0' && ch[0] <= '9';
    bool minus = ch[0] == '-' && r->cursor == 0;
    // The whole text is searched, so a second point is refused wherever the cursor is.
    bool point = ch[0] == '.' && !std::memchr(r->text, '.', static_cast<size_t>(r->length));
    if (!digit && !minus && !point) return false;
  }
  if (r->singleByteOnly && n != 1) return false;
  if (r->doubleByteOnly && n != 2) return false;
  return true;
}

void Insert(KeyInputRecord* r, const unsigned char* ch, int n) {
  // Goes first so that Accepts judges the text that will remain: with all of "1.5" selected, a
  // typed point is accepted because the old one is already gone.
  if (HasSelection(r)) DeleteKeyInputSelection(r);
  if (!Accepts(r, ch, n) || n > r->maxLength) return;
  // The last character gives way to the new one.
  while (r->length + n > r->maxLength && r->length > 0) {
    // Noted before the removal shortens the text. With maxLength 4 and "abcd", typing X at the end
    // gives "abcX"; with the cursor at 1 it gives "aXbc".
    bool atEnd = r->cursor == r->length;
    RemoveBytes(r, r->length - WidthBefore(r, r->length), WidthBefore(r, r->length));
    if (atEnd || r->cursor > r->length) r->cursor = r->length;
  }
  // The extra byte carries the terminator along. The loop above has ensured length + n <=
  // maxLength, and the buffer holds maxLength + 1 bytes.
  std::memmove(r->text + r->cursor + n, r->text + r->cursor, static_cast<size_t>(r->length - r->cursor + 1));
  std::memcpy(r->text + r->cursor, ch, static_cast<size_t>(n));
  r->length += n;
  r->cursor += n;
}

void Edit(KeyInputRecord* r, const unsigned char* ch, int n) {
  auto& c = InputCore().text;
  switch (ch[0]) {
    case kCharCopy: CopySelection(r); break;
    case kCharBackspace:
      if (HasSelection(r)) {
        DeleteKeyInputSelection(r);
      } else if (r->cursor > 0) {
        int w = WidthBefore(r, r->cursor);
        r->cursor -= w;
        RemoveBytes(r, r->cursor, w);
      }
      break;
    // Consumed without effect, so they do not reach Insert as text.
    case kCharTab:
    case kCharUp:
    case kCharDown: break;
    case kCharEnter:
      r->ended = 1;
      c.activeHandle = -1;
      break;
    case kCharDelete:
      if (HasSelection(r)) {
        // Shift with Delete works as a cut; without a selection Shift makes no difference.
        if (IsShiftHeld()) CopySelection(r);
        DeleteKeyInputSelection(r);
      } else if (r->cursor < r->length) {
        RemoveBytes(r, r->cursor, WidthAt(r, r->cursor));
      }
      break;
    // Only queues the text; the loop in UpdateKeyInputs then pops it, so pasted characters meet
    // the same Accepts and length rules as typed ones.
    case kCharPaste: Paste(); break;
    case kCharCut:
      if (HasSelection(r)) {
        CopySelection(r);
        DeleteKeyInputSelection(r);
      }
      break;
    case kCharEnd: MoveToEdge(r, true); break;
    case kCharHome: MoveToEdge(r, false); break;
    case kCharEscape:
      // Without escapeCancels the key is swallowed. A cancelled field also counts as ended, and
      // its text is left as edited.
      if (r->escapeCancels) {
        r->cancelled = 1;
        r->ended = 1;
        c.activeHandle = -1;
      }
      break;
    case kCharRight: MoveHorizontally(r, true); break;
    case kCharLeft: MoveHorizontally(r, false); break;
    default: Insert(r, ch, n); break;
  }
}

int SlotOf(int handle) { return handle & 0xFFFF; }

}  // namespace

void SetKeyDownQuery(int (*isKeyDown)(int keyCode)) { g_isKeyDown = isKeyDown ? isKeyDown : IsKeyDown; }

KeyInputRecord* GetKeyInputRecord(int handle) {
  if (handle < 0 || (handle & kHandleTypeMask) != kKeyInputTypeBits) return nullptr;
  int slot = SlotOf(handle);
  if (slot >= kMaxKeyInputs) return nullptr;
  KeyInputRecord* r = &InputCore().text.records[slot];
  // A reused slot carries a newer check value, so a handle to its former field yields null until
  // the check values have come round again.
  if (!r->used || ((handle & kHandleCheckMask) >> kHandleCheckShift) != r->checkValue) return nullptr;
  return r;
}

int MakeKeyInput(int maxLength, int escapeCancels, int singleByteOnly, int digitsOnly, int doubleByteOnly) {
  auto& c = InputCore().text;
  if (maxLength <= 0) return -1;
  for (int slot = 0; slot < kMaxKeyInputs; ++slot) {
    KeyInputRecord* r = &c.records[slot];
    if (r->used) continue;
    // Allocated before the record or nextCheck changes, so a failure leaves the slot free.
    // maxLength counts bytes without the terminator.
    auto* text = static_cast<char*>(MemCalloc(static_cast<uint32_t>(maxLength) + 1));
    if (!text) return -1;
    std::memset(r, 0, sizeof *r);
    r->used = 1;
    r->checkValue = c.nextCheck;
    c.nextCheck = (c.nextCheck + 1) % kHandleCheckCycle;
    r->maxLength = maxLength;
    r->text = text;
    ClearSelection(r);
    r->escapeCancels = escapeCancels;
    r->singleByteOnly = singleByteOnly;
    r->digitsOnly = digitsOnly;
    r->doubleByteOnly = doubleByteOnly;
    return kKeyInputTypeBits | (r->checkValue << kHandleCheckShift) | slot;
  }
  return -1;
}

// An invalid handle leaves the present field active. A valid one can resume an ended field: the
// end flags are cleared, while text, cursor and selection stay.
int SetActiveKeyInput(int handle) {
  if (handle == -1) {
    InputCore().text.activeHandle = -1;
    return 0;
  }
  KeyInputRecord* r = GetKeyInputRecord(handle);
  if (!r) return -1;
  r->ended = 0;
  r->cancelled = 0;
  InputCore().text.activeHandle = handle;
  ResetKeyInputCursorBlink();
  return 0;
}

int UpdateKeyInputs() {
  auto& c = InputCore().text;
  if (c.imeRefreshStep != ImeRefreshStep::kIdle) RunImeRefresh();
  if (c.activeHandle == -1) return 0;
  KeyInputRecord* r = GetKeyInputRecord(c.activeHandle);
  if (!r) return -1;
  if (r->ended) return 0;
  LimitComposition(r);
  // Edit may end the field midway; characters behind the Enter or Escape then stay in the ring.
  while (!r->ended) {
    unsigned char ch[2];
    int n = PopCharBuffer(ch, 1);
    if (n == 0) break;
    ResetKeyInputCursorBlink();
    Edit(r, ch, n);
  }
  return 0;
}

int DeleteKeyInputSelection(KeyInputRecord* r) {
  if (!HasSelection(r)) return 0;
  // Sorted and clamped to the text, then the cursor lands on the lower end: start 5, end 2 in 6
  // bytes removes 3 and leaves the cursor at 2.
  int lo = r->selectStart < r->selectEnd ? r->selectStart : r->selectEnd;
  int hi = r->selectStart < r->selectEnd ? r->selectEnd : r->selectStart;
  if (lo < 0) lo = 0;
  if (hi > r->length) hi = r->length;
  if (hi > lo) RemoveBytes(r, lo, hi - lo);
  r->cursor = lo;
  ClearSelection(r);
  if (r->firstShown > r->length) r->firstShown = r->length;
  return 0;
}

int ResetKeyInputCursorBlink() {
  InputCore().text.cursorVisible = 1;
  InputCore().text.blinkStart = GetTickMilliseconds();
  return 0;
}

int RemoveKeyInputHandle(int handle) {
  auto& c = InputCore().text;
  KeyInputRecord* r = GetKeyInputRecord(handle);
  if (!r) return -1;
  if (r->text) MemFree(r->text);
  // Zeroing clears used, which frees the slot for MakeKeyInput; the text must be released before
  // its pointer is lost here.
  std::memset(r, 0, sizeof *r);
  if (c.activeHandle == handle) c.activeHandle = -1;
  for (const KeyInputRecord& other : c.records)
    if (other.used) return 0;
  // Reached only when no field is left in use, so IME input stays untouched while another field
  // exists.
  EnableImeInput(0);
  return 0;
}

int RemoveAllKeyInputs() {
  auto& c = InputCore().text;
  for (int slot = 0; slot < kMaxKeyInputs; ++slot) {
    KeyInputRecord& r = c.records[slot];
    // The handle is rebuilt from slot and check value so that each field takes the normal removal
    // path, including the IME step after the last one.
    if (r.used) RemoveKeyInputHandle(kKeyInputTypeBits | (r.checkValue << kHandleCheckShift) | slot);
  }
  c.activeHandle = -1;
  return 0;
}

}  // namespace zt
