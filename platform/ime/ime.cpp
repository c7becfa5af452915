// Input contexts over SDL's text-editing events.
#include "platform/ime/ime.h"

#include <SDL2/SDL.h>

#include "platform/kernel/codepage.h"
#include "platform/window/family_hooks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

namespace {

// Turns SDL's text-editing and text-input events into IME window messages and answers the Imm32
// queries about them. The hooks TranslateEditing and TakeTextInput update a per-window Context and
// queue messages; the window's handler then reads the strings back through
// ImmGetCompositionStringA, or DefaultImeMessage turns the result into WM_CHAR. One mutex guards
// the contexts, and messages are collected under it but posted once it is released.
// RegisterImeFamily makes both sides reachable by publishing the functions under their module
// names and installing the hooks.
struct Context {
  HWND window = nullptr;
  bool disabled = false;
  bool composing = false;
  std::string composition;  // cp932
  int cursor = 0;           // bytes into the composition
  std::string result;       // the last result string, cp932
};

// The family's whole state, two globals beside the code that uses them: the
// input contexts by window and the lock that guards them.
std::mutex g_mutex;
// The HIMC given to callers is the Context's own address, so an entry must not move while handles
// are in use; the unique_ptr keeps that address fixed.
std::map<HWND, std::unique_ptr<Context>> g_contexts;

// The context of a live window, made on first use (lock held).
Context* ContextOf(HWND window) {
  auto it = g_contexts.find(window);
  // A known window returns here, so IsWindow is asked only when a context would have to be made. A
  // null or dead window never gets an entry.
  if (it != g_contexts.end()) return it->second.get();
  if (!window || !IsWindow(window)) return nullptr;
  auto c = std::make_unique<Context>();
  c->window = window;
  Context* raw = c.get();
  g_contexts.emplace(window, std::move(c));
  return raw;
}

// The context behind a handle, or null (lock held).
Context* FromHandle(HIMC handle) {
  // The handle is only compared with known addresses, never dereferenced, so a stale or made-up
  // one yields null instead of a bad read.
  for (auto& [window, c] : g_contexts)
    if (reinterpret_cast<HIMC>(c.get()) == handle) return c.get();
  return nullptr;
}

// Lossy, as the window family converts typed text.
std::string Utf8ToCp932(const char* text, size_t length) { return Utf8ToCp932Text(std::string(text, length).c_str()); }

// Bytes of the first `characters` code points of a UTF-8 text.
size_t Utf8PrefixBytes(const char* text, int characters) {
  size_t i = 0;
  for (int n = 0; text[i] && n < characters; ++n) {
    // Steps over one lead byte, then over its continuation bytes (10xxxxxx). For "aあb" and 2
    // characters that is 1 + 3 = 4 bytes. A count past the end stops at the terminator.
    ++i;
    while ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Posted after the lock is left.
void PostAll(HWND window, const std::vector<Message>& messages) {
  for (const Message& m : messages) PostMessageA(window, m.message, m.wParam, m.lParam);
}

// Drops a shown composition (lock held).
void EndComposition(Context* c, std::vector<Message>* out) {
  // Without a shown composition nothing is queued, so each end message pairs with an earlier start
  // message. The last result string is left alone.
  if (!c->composing) return;
  c->composing = false;
  c->composition.clear();
  c->cursor = 0;
  out->push_back({WM_IME_ENDCOMPOSITION, 0, 0});
}

constexpr LPARAM kCompositionChange = GCS_COMPSTR | GCS_COMPATTR | GCS_COMPCLAUSE | GCS_CURSORPOS;

}  // namespace

HIMC ImmGetContext(HWND window) {
  std::lock_guard lock(g_mutex);
  return reinterpret_cast<HIMC>(ContextOf(window));
}

BOOL ImmReleaseContext(HWND, HIMC context) {
  std::lock_guard lock(g_mutex);
  // Frees nothing: the context and its strings outlive the get/release pair, and the answer only
  // tells whether the handle is known.
  return FromHandle(context) ? TRUE : FALSE;
}

BOOL ImmGetOpenStatus(HIMC) { return FALSE; }

BOOL ImmSetOpenStatus(HIMC, BOOL) { return FALSE; }

BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence) {
  std::lock_guard lock(g_mutex);
  if (!FromHandle(context)) return FALSE;
  if (conversion) *conversion = 0;
  if (sentence) *sentence = 0;
  return TRUE;
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD) {
  std::vector<Message> posts;
  HWND window;
  {
    std::lock_guard lock(g_mutex);
    Context* c = FromHandle(context);
    if (!c || action != NI_COMPOSITIONSTR || index != CPS_CANCEL) return FALSE;
    // Copied while the lock is held, because the context must not be touched after the block ends.
    window = c->window;
    EndComposition(c, &posts);
  }
  // SDL holds its own copy of the composition, which has to go too. The call stays outside the
  // lock, since g_mutex is not recursive and TranslateEditing takes it.
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ClearComposition();
  PostAll(window, posts);
  return TRUE;
}

DWORD ImmGetCandidateListA(HIMC, DWORD, CANDIDATELIST*, DWORD) { return 0; }

LONG ImmGetCompositionStringA(HIMC context, DWORD index, void* buffer, DWORD bufferLength) {
  std::lock_guard lock(g_mutex);
  Context* c = FromHandle(context);
  if (!c) return IMM_ERROR_GENERAL;
  const std::string* text = nullptr;
  switch (index) {
    case GCS_COMPSTR: text = &c->composition; break;
    case GCS_RESULTSTR: text = &c->result; break;
    case GCS_CURSORPOS: return c->cursor;
    default: return 0;  // clauses, attributes, readings: SDL has none
  }
  if (bufferLength == 0 || !buffer) return static_cast<LONG>(text->size());
  // Copies whole bytes up to the buffer's length and adds no terminating zero; the caller must use
  // the returned count.
  size_t n = std::min<size_t>(text->size(), bufferLength);
  std::memcpy(buffer, text->data(), n);
  return static_cast<LONG>(n);
}

BOOL ImmSetCompositionStringA(HIMC, DWORD, const void*, DWORD, const void*, DWORD) { return FALSE; }

BOOL WINNLSEnableIME(HWND window, BOOL enable) {
  std::vector<Message> posts;
  BOOL previous;
  {
    std::lock_guard lock(g_mutex);
    Context* c = ContextOf(window);
    if (!c) return FALSE;
    previous = c->disabled ? FALSE : TRUE;
    c->disabled = !enable;
    // Disabling in mid-composition still sends the end message, so a window that saw the start is
    // not left waiting. Enabling sends nothing.
    if (c->disabled) EndComposition(c, &posts);
  }
  PostAll(window, posts);
  return previous;
}

namespace ime {

void TranslateEditing(HWND window, const char* utf8, int start) {
  std::vector<Message> posts;
  {
    std::lock_guard lock(g_mutex);
    Context* c = ContextOf(window);
    if (!c || c->disabled || !utf8) return;
    // An empty text is how SDL reports that the composition is gone.
    if (!*utf8) {
      EndComposition(c, &posts);
    } else {
      if (!c->composing) {
        c->composing = true;
        posts.push_back({WM_IME_STARTCOMPOSITION, 0, 0});
      }
      c->composition = Utf8ToCp932(utf8, std::strlen(utf8));
      // SDL's start counts characters, the IME cursor counts cp932 bytes, so the prefix is
      // converted and measured. For "かな" with start 1, 3 UTF-8 bytes become 2 cp932 bytes and the
      // cursor is 2. A negative start counts as 0.
      c->cursor = static_cast<int>(Utf8ToCp932(utf8, Utf8PrefixBytes(utf8, std::max(0, start))).size());
      posts.push_back({WM_IME_COMPOSITION, 0, kCompositionChange});
    }
  }
  PostAll(window, posts);
}

bool TakeTextInput(HWND window, const char* utf8) {
  std::vector<Message> posts;
  {
    std::lock_guard lock(g_mutex);
    Context* c = ContextOf(window);
    if (!c || c->disabled || !c->composing || !utf8) return false;
    // Stored before the message is posted, since the handler fetches it with GCS_RESULTSTR when
    // the message arrives.
    c->result = Utf8ToCp932(utf8, std::strlen(utf8));
    c->composition.clear();
    c->cursor = 0;
    posts.push_back({WM_IME_COMPOSITION, 0, static_cast<LPARAM>(GCS_RESULTSTR)});
    c->composing = false;
    posts.push_back({WM_IME_ENDCOMPOSITION, 0, 0});
  }
  PostAll(window, posts);
  return true;
}

LRESULT DefaultImeMessage(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_IME_COMPOSITION || !(static_cast<uintptr_t>(lParam) & GCS_RESULTSTR)) return 0;
  std::string result;
  {
    std::lock_guard lock(g_mutex);
    Context* c = ContextOf(window);
    if (c) result = c->result;
  }
  // A double-byte character goes out as two messages, lead byte first. The cast keeps bytes of
  // 0x80 and above from being sign-extended in wParam.
  for (char ch : result) PostMessageA(window, WM_CHAR, static_cast<unsigned char>(ch), 1);
  return 0;
}

}  // namespace ime

void RegisterImeFamily() {
  // Imm32: input contexts over SDL's text-editing events.
  const ModuleExport imm32[] = {
      {"ImmGetContext", ExportOf(&ImmGetContext)},
      {"ImmReleaseContext", ExportOf(&ImmReleaseContext)},
      {"ImmGetOpenStatus", ExportOf(&ImmGetOpenStatus)},
      {"ImmGetConversionStatus", ExportOf(&ImmGetConversionStatus)},
      {"ImmNotifyIME", ExportOf(&ImmNotifyIME)},
      {"ImmSetOpenStatus", ExportOf(&ImmSetOpenStatus)},
      {"ImmGetCandidateListA", ExportOf(&ImmGetCandidateListA)},
      {"ImmGetCompositionStringA", ExportOf(&ImmGetCompositionStringA)},
      {"ImmSetCompositionStringA", ExportOf(&ImmSetCompositionStringA)},
  };
  RegisterPseudoModule("Imm32.dll", imm32, std::size(imm32));
  // User32: only the IME switch is looked up by name.
  const ModuleExport user32[] = {
      {"WINNLSEnableIME", ExportOf(&WINNLSEnableIME)},
  };
  RegisterPseudoModule("User32.dll", user32, std::size(user32));
  // Static, because the window family is given its address and the table must outlive this call.
  static const TextInputHooks kHooks = {
      .translateEditing = &ime::TranslateEditing,
      .takeTextInput = &ime::TakeTextInput,
      .defaultImeMessage = &ime::DefaultImeMessage,
  };
  SetTextInputHooks(&kHooks);
}

}  // namespace plat
