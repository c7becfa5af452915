// The IME: the composition, its clauses, attributes and candidates as the IME
// messages report them, and the refresh that restores a composition after the
// window was reactivated.
#include "engine/input/ime.h"

#include <cstring>
#include "engine/input/key_input.h"

#include "engine/base/fatal.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/input/char_input.h"
#include "engine/input/input_core.h"
#include "engine/window/message_loop.h"
#include "engine/window/system_info.h"
#include "engine/window/window_state.h"
#include "platform/ime/ime.h"

namespace zt {

namespace {

using plat::HIMC;
using plat::HWND;
using plat::LPARAM;
using plat::WPARAM;

constexpr uint64_t kOpenStatusWait = 2000;  // µs

// The Imm32 entry points, null without "Imm32.dll".
struct Imm {
  HIMC (*getContext)(HWND) = LibraryFn<HIMC (*)(HWND)>(kFnImmGetContext);
  plat::BOOL (*releaseContext)(HWND, HIMC) = LibraryFn<plat::BOOL (*)(HWND, HIMC)>(kFnImmReleaseContext);
  plat::BOOL (*getOpenStatus)(HIMC) = LibraryFn<plat::BOOL (*)(HIMC)>(kFnImmGetOpenStatus);
  plat::BOOL (*setOpenStatus)(HIMC, plat::BOOL) = LibraryFn<plat::BOOL (*)(HIMC, plat::BOOL)>(kFnImmSetOpenStatus);
  plat::BOOL (*notify)(HIMC, plat::DWORD, plat::DWORD, plat::DWORD) =
      LibraryFn<plat::BOOL (*)(HIMC, plat::DWORD, plat::DWORD, plat::DWORD)>(kFnImmNotifyIME);
  plat::DWORD (*getCandidates)(HIMC, plat::DWORD, plat::CANDIDATELIST*, plat::DWORD) =
      LibraryFn<plat::DWORD (*)(HIMC, plat::DWORD, plat::CANDIDATELIST*, plat::DWORD)>(kFnImmGetCandidateListA);
  plat::LONG (*getString)(HIMC, plat::DWORD, void*, plat::DWORD) =
      LibraryFn<plat::LONG (*)(HIMC, plat::DWORD, void*, plat::DWORD)>(kFnImmGetCompositionStringA);
  plat::BOOL (*setString)(HIMC, plat::DWORD, const void*, plat::DWORD, const void*, plat::DWORD) =
      LibraryFn<plat::BOOL (*)(HIMC, plat::DWORD, const void*, plat::DWORD, const void*, plat::DWORD)>(
          kFnImmSetCompositionStringA);

  // Covers the three functions that OnComposition calls without further checks. The others are
  // optional and are tested where they are used.
  bool Usable() const { return getContext && releaseContext && getString; }
};

// The input context of a window for the length of one handling.
class ContextOf {
 public:
  // The context is obtained through imm, so imm has to stay declared before context_: members are
  // initialised in the order of their declaration, not in the order written here.
  explicit ContextOf(HWND window) : window_(window), context_(imm.getContext ? imm.getContext(window) : nullptr) {}
  ~ContextOf() {
    // A context has to be given back with the window it came from. Copying is deleted so that this
    // happens once per context.
    if (context_ && imm.releaseContext) imm.releaseContext(window_, context_);
  }
  ContextOf(const ContextOf&) = delete;
  ContextOf& operator=(const ContextOf&) = delete;
  HIMC get() const { return context_; }
  Imm imm;

 private:
  HWND window_;
  HIMC context_;
};

// Reads one of the composition strings into a buffer, terminated; the byte count.
int ReadString(const ContextOf& c, plat::DWORD index, void* buffer, int size, bool terminate) {
  if (!c.imm.getString) return 0;
  // With termination one byte is kept back for the zero: a buffer of 1024 bytes is offered to the
  // IME as 1023, and n can be 1023 at most when the zero is written.
  int limit = terminate ? size - 1 : size;
  plat::LONG n = c.imm.getString(c.get(), index, buffer, static_cast<plat::DWORD>(limit));
  // Negative results are Imm32 error codes and are treated as an empty string.
  if (n < 0) n = 0;
  if (n > limit) n = limit;
  if (terminate) static_cast<char*>(buffer)[n] = '\0';
  return n;
}

// Resets pointer and size together, so a repeated call finds nothing to free.
void FreeCandidates() {
  auto& s = InputCore().text;
  if (s.candidates) MemFree(s.candidates);
  s.candidates = nullptr;
  s.candidateSize = 0;
}

plat::LRESULT OnComposition(HWND window, LPARAM lParam) {
  auto& s = InputCore().text;
  ContextOf c(window);
  if (!c.get() || !c.imm.Usable()) return 0;
  // The bits tell which parts of the composition changed; parts without their bit keep the values
  // of earlier messages.
  auto bits = static_cast<plat::DWORD>(lParam);
  if (bits & plat::GCS_COMPSTR) ReadString(c, plat::GCS_COMPSTR, s.composition, kCompositionBufferSize, true);
  if (bits & plat::GCS_RESULTSTR) {
    char result[kCompositionBufferSize];
    int n = ReadString(c, plat::GCS_RESULTSTR, result, sizeof result, false);
    // Finished text enters the same ring as typed characters, byte by byte, so its readers need
    // not know that it came from the IME.
    for (int i = 0; i < n; ++i) PushCharBuffer(static_cast<unsigned char>(result[i]));
    // The finished text has left the composition, so the old copy is dropped and the string read
    // again; what remains, if anything, is the part still being composed.
    s.composition[0] = '\0';
    ReadString(c, plat::GCS_COMPSTR, s.composition, kCompositionBufferSize, true);
  }
  if (bits & plat::GCS_CURSORPOS) {
    plat::LONG position = c.imm.getString(c.get(), plat::GCS_CURSORPOS, nullptr, 0);
    // The IME gives the cursor in bytes while compositionCursor counts characters: behind two
    // double-byte characters a position of 4 becomes 2. The composition must therefore be read
    // before this step.
    s.compositionCursor = CountCharsInBytes(s.composition, position < 0 ? 0 : position);
  }
  // The clause data consists of 32-bit offsets, so 12 bytes give a count of 3.
  if (bits & plat::GCS_COMPCLAUSE)
    s.clauseCount = ReadString(c, plat::GCS_COMPCLAUSE, s.clauses, kClauseBufferSize, false) / 4;
  if (bits & plat::GCS_COMPATTR)
    s.attributeLength = ReadString(c, plat::GCS_COMPATTR, s.attributes, kCompositionBufferSize, false);
  return 0;
}

plat::LRESULT OnCandidatesChanged(HWND window) {
  auto& s = InputCore().text;
  ContextOf c(window);
  // The first call, without a buffer, asks for the size; the second one, below, fetches the list.
  plat::DWORD size = c.imm.getCandidates ? c.imm.getCandidates(c.get(), 0, nullptr, 0) : 0;
  if (size == 0) {
    WriteLogFmt("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.get())));
    return 0;
  }
  // Done only after a size was reported, so the size 0 case above leaves the previous list in
  // place.
  FreeCandidates();
  s.candidates = MemAlloc(size);
  if (!s.candidates)
    ExitWithFatalErrorFmt("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                          static_cast<int>(size));
  if (c.imm.getCandidates(c.get(), 0, static_cast<plat::CANDIDATELIST*>(s.candidates), size) == 0) {
    // Drops the unfilled buffer, so that candidates stays null unless it holds a list that was
    // really read.
    FreeCandidates();
    WriteLogFmt("漢字変換候補の取得に失敗しました  BufSize:%d\n", static_cast<int>(size));
    return 0;
  }
  s.candidateSize = static_cast<int>(size);
  return 0;
}

// The open status changed: let the system act on it, pump for a moment, then
// read the status.
void OnOpenStatusChanged(HWND window, WPARAM wParam, LPARAM lParam) {
  auto& s = InputCore().text;
  // The message pump below can deliver another open-status notification while this one is still
  // being handled; the flag makes the nested call return at once instead of pumping again.
  if (s.openStatusHandling) return;
  s.openStatusHandling = 1;
  plat::DefWindowProcA(window, plat::WM_IME_NOTIFY, wParam, lParam);
  uint64_t start = GetHiResCount(1);
  // Pumps until the message loop returns nonzero or 2000 µs have passed, whichever comes first.
  while (ProcessWindowMessagesUnlocked() == 0 && GetHiResCount(1) - start < kOpenStatusWait) {
  }
  ContextOf c(window);
  // Read after the pumping, so that the status is the one the system has settled on. Without a
  // context imeOpen keeps its value.
  if (c.get() && c.imm.getOpenStatus) s.imeOpen = c.imm.getOpenStatus(c.get()) ? 1 : 0;
  s.openStatusHandling = 0;
}

plat::LRESULT OnNotify(HWND window, WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case plat::IMN_CHANGECANDIDATE:
    case plat::IMN_OPENCANDIDATE:
    case plat::IMN_SETCANDIDATEPOS: return OnCandidatesChanged(window);
    case plat::IMN_CLOSECANDIDATE: FreeCandidates(); return 0;
    case plat::IMN_SETOPENSTATUS: OnOpenStatusChanged(window, wParam, lParam); return 0;
    default: return plat::DefWindowProcA(window, plat::WM_IME_NOTIFY, wParam, lParam);
  }
}

// Leads from kCancelComposition through kClose and kOpen to kOpenAndRestore and then to kIdle. The
// steps advance by adding 1, so their enum values must stay consecutive.
ImeRefreshStep NextRefreshStep(ImeRefreshStep step) {
  return step == ImeRefreshStep::kOpenAndRestore ? ImeRefreshStep::kIdle
                                                 : static_cast<ImeRefreshStep>(static_cast<int>(step) + 1);
}

}  // namespace

int EnableImeInput(int flag) {
  auto& s = InputCore().text;
  if (flag == s.imeEnabled) return 0;
  // Without the system function only the engine's own flag changes.
  if (auto enable = LibraryFn<plat::BOOL (*)(HWND, plat::BOOL)>(kFnWINNLSEnableIME))
    enable(WindowCore().run.mainWindow, flag ? plat::TRUE : plat::FALSE);
  s.imeEnabled = flag;
  // Disabling also forgets the composition and its candidates, since s.composing would otherwise
  // stay set if no end message follows.
  if (!flag) {
    FreeCandidates();
    s.composition[0] = '\0';
    s.composing = 0;
  }
  return 0;
}

plat::LRESULT HandleImeMessage(HWND window, plat::UINT message, WPARAM wParam, LPARAM lParam) {
  auto& s = InputCore().text;
  ResetKeyInputCursorBlink();
  switch (message) {
    case plat::WM_IME_COMPOSITION: return OnComposition(window, lParam);
    case plat::WM_IME_STARTCOMPOSITION:
      s.compositionCursor = 0;
      s.composing = 1;
      // From Windows Vista on, the start and the end of a composition also switch imeOpen; on
      // older systems it changes only with the open-status notification.
      if (SystemCore().osCode >= kOsWindowsVista && s.imeOpen == 0) s.imeOpen = 1;
      return 0;
    case plat::WM_IME_ENDCOMPOSITION:
      s.composition[0] = '\0';
      s.composing = 0;
      if (SystemCore().osCode >= kOsWindowsVista && s.imeOpen == 1) s.imeOpen = 0;
      return 0;
    // An lParam of 0 clears the display bits, so the system does not show its own composition and
    // candidate windows.
    case plat::WM_IME_SETCONTEXT: return plat::DefWindowProcA(window, message, wParam, 0);
    case plat::WM_IME_NOTIFY: return OnNotify(window, wParam, lParam);
    default: return 0;
  }
}

void RequestImeRefresh() {
  // Only notes the first step; RunImeRefresh does the work later.
  if (InputCore().text.imeEnabled && InputCore().text.imeOpen)
    InputCore().text.imeRefreshStep = ImeRefreshStep::kCancelComposition;
}

void RunImeRefresh() {
  auto& s = InputCore().text;
  ContextOf c(WindowCore().run.mainWindow);
  for (; s.imeRefreshStep != ImeRefreshStep::kIdle; s.imeRefreshStep = NextRefreshStep(s.imeRefreshStep)) {
    // Without an input context the refresh is given up: the line after the loop sets kIdle, so the
    // steps are not tried again until the next request.
    if (!c.get()) break;
    switch (s.imeRefreshStep) {
      case ImeRefreshStep::kIdle: break;
      case ImeRefreshStep::kCancelComposition:
        // Cancelling can lead to an end message that empties s.composition, so the copy has to be
        // made before it.
        CopyText(s.savedComposition, s.composition);
        if (c.imm.notify) c.imm.notify(c.get(), plat::NI_COMPOSITIONSTR, plat::CPS_CANCEL, 0);
        break;
      case ImeRefreshStep::kClose:
        if (c.imm.setOpenStatus) c.imm.setOpenStatus(c.get(), plat::FALSE);
        break;
      case ImeRefreshStep::kOpen:
      case ImeRefreshStep::kOpenAndRestore:
        if (c.imm.setOpenStatus) c.imm.setOpenStatus(c.get(), plat::TRUE);
        if (s.imeRefreshStep == ImeRefreshStep::kOpenAndRestore && c.imm.setString)
          c.imm.setString(c.get(), plat::SCS_SETSTR, s.savedComposition,
                          static_cast<plat::DWORD>(std::strlen(s.savedComposition)), nullptr, 0);
        break;
    }
  }
  s.imeRefreshStep = ImeRefreshStep::kIdle;
}

void LimitComposition(const KeyInputRecord* record) {
  auto& s = InputCore().text;
  if (!s.limitCompositionToRoom && s.maxCompositionBytes <= 0) return;
  // The smaller limit wins: with maxLength 20, length 14 and maxCompositionBytes 4, the room is 6
  // and the limit becomes 4.
  int limit = s.limitCompositionToRoom ? record->maxLength - record->length : kCompositionBufferSize;
  if (s.maxCompositionBytes > 0 && s.maxCompositionBytes < limit) limit = s.maxCompositionBytes;
  if (static_cast<int>(std::strlen(s.composition)) <= limit) return;
  int cut = 0;
  // Cuts between characters: with double-byte characters and a limit of 5, cut stops at 4, because
  // 4 + 2 exceeds 5.
  while (s.composition[cut]) {
    int width = CharBytesAt(s.composition + cut);
    if (cut + width > limit) break;
    cut += width;
  }
  s.composition[cut] = '\0';
  ContextOf c(WindowCore().run.mainWindow);
  // The IME holds its own copy of the text and has to be given the shortened one, or it would
  // still have the longer composition.
  if (c.get() && c.imm.setString)
    c.imm.setString(c.get(), plat::SCS_SETSTR, s.composition, static_cast<plat::DWORD>(cut), nullptr, 0);
}

}  // namespace zt
