// IME family of the platform stand-in: input contexts, the composition string
// and the switch that enables the IME for a window (Imm32 and WINNLSEnableIME).
//
// The system IME is reached through SDL2: its text-editing events give the
// composition string and cursor, its text-input events the result. SDL knows
// nothing of clauses, attributes, candidate lists or the open status, so these
// read as empty (0 bytes) and closed, and the calls that would change them on
// the system IME are refused. Texts are cp932.
#pragma once

#include "platform/window/window.h"

namespace plat {

struct HIMC__;
using HIMC = HIMC__*;

// WM_IME_COMPOSITION lParam bits and ImmGetCompositionStringA indices.
constexpr DWORD GCS_COMPREADSTR = 0x0001;
constexpr DWORD GCS_COMPSTR = 0x0008;
constexpr DWORD GCS_COMPATTR = 0x0010;
constexpr DWORD GCS_COMPCLAUSE = 0x0020;
constexpr DWORD GCS_CURSORPOS = 0x0080;
constexpr DWORD GCS_RESULTSTR = 0x0800;
constexpr DWORD GCS_RESULTCLAUSE = 0x1000;

constexpr LONG IMM_ERROR_NODATA = -1;
constexpr LONG IMM_ERROR_GENERAL = -2;

// WM_IME_NOTIFY codes.
constexpr WPARAM IMN_CLOSESTATUSWINDOW = 0x0001;
constexpr WPARAM IMN_OPENSTATUSWINDOW = 0x0002;
constexpr WPARAM IMN_CHANGECANDIDATE = 0x0003;
constexpr WPARAM IMN_CLOSECANDIDATE = 0x0004;
constexpr WPARAM IMN_OPENCANDIDATE = 0x0005;
constexpr WPARAM IMN_SETCONVERSIONMODE = 0x0006;
constexpr WPARAM IMN_SETSENTENCEMODE = 0x0007;
constexpr WPARAM IMN_SETOPENSTATUS = 0x0008;
constexpr WPARAM IMN_SETCANDIDATEPOS = 0x0009;

// ImmNotifyIME actions and values; ImmSetCompositionStringA index.
constexpr DWORD NI_COMPOSITIONSTR = 0x0015;
constexpr DWORD CPS_COMPLETE = 0x0001;
constexpr DWORD CPS_CONVERT = 0x0002;
constexpr DWORD CPS_REVERT = 0x0003;
constexpr DWORD CPS_CANCEL = 0x0004;
constexpr DWORD SCS_SETSTR = GCS_COMPREADSTR | GCS_COMPSTR;

// The candidate-list layout (offsets from the start of the block).
struct CANDIDATELIST {
  DWORD dwSize;
  DWORD dwStyle;
  DWORD dwCount;
  DWORD dwSelection;
  DWORD dwPageStart;
  DWORD dwPageSize;
  DWORD dwOffset[1];
};

// The input context of a window (one per window, never null for a live
// window); ImmReleaseContext gives it back.
HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
// Always FALSE: the open status of the system IME is unknown to SDL.
BOOL ImmGetOpenStatus(HIMC context);
// Refused (FALSE): SDL cannot open or close the system IME.
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence);
// NI_COMPOSITIONSTR with CPS_CANCEL drops the composition (the window gets
// WM_IME_ENDCOMPOSITION); the other actions are refused.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// 0: no candidate list is ever known.
DWORD ImmGetCandidateListA(HIMC context, DWORD index, CANDIDATELIST* list, DWORD bufferLength);
// Bytes of the composition (GCS_COMPSTR) or result (GCS_RESULTSTR) string,
// the cursor position in bytes (GCS_CURSORPOS, returned, nothing copied), and
// 0 bytes for the clauses and attributes. A buffer length of 0 asks for the
// size; a shorter buffer gets what fits.
LONG ImmGetCompositionStringA(HIMC context, DWORD index, void* buffer, DWORD bufferLength);
// Refused (FALSE): SDL cannot set the system IME's composition.
BOOL ImmSetCompositionStringA(HIMC context, DWORD index, const void* composition, DWORD compositionLength,
                              const void* reading, DWORD readingLength);
// Enables or disables the IME for a window and returns the previous state.
// A disabled window gets no composition messages: typed text reaches it as
// WM_CHAR only. Windows start enabled.
BOOL WINNLSEnableIME(HWND window, BOOL enable);

// "Imm32.dll" and the IME switch of "User32.dll", and the IME's part of the
// window family's pump and default handling (RegisterPlatformFamilies calls
// it).
void RegisterImeFamily();

namespace ime {
// The window family's pump hands SDL's text events here first. An editing
// event for an enabled window becomes WM_IME_STARTCOMPOSITION,
// WM_IME_COMPOSITION and WM_IME_ENDCOMPOSITION; text typed while a
// composition is shown is its result (WM_IME_COMPOSITION with GCS_RESULTSTR)
// and TakeTextInput returns true, so the window family posts no WM_CHAR for it.
void TranslateEditing(HWND window, const char* utf8, int start);
bool TakeTextInput(HWND window, const char* utf8);
// DefWindowProcA of the IME messages: a result string becomes WM_CHAR bytes.
LRESULT DefaultImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}  // namespace ime

}  // namespace plat
