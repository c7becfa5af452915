// The engine log: "Log.txt" in the start directory, re-created at each start.
// Every line starts with the milliseconds since the log was opened and one tab
// per indentation level; "\n" is written as CRLF; every piece also goes to the
// debugger output. The log switch turns both off.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/base/base_api.h"
#include "engine/base/system_state.h"

namespace zt {

struct LogState {
  char directory[kPathBufferSize];
  char fileName[256];
  int disabled;
  int datedName;
  int noTimeStamp;
  int indent;
  int midLine;
  uint32_t startTime;
};

extern LogState g_log;

// The on-screen log: a font and 80 lines of text, drawn over the screen at
// every presentation while it is shown. Nothing in the engine fills or
// shows it; the graphics layer owns its font and its drawing.
constexpr int kScreenLogLines = 80;
struct ScreenLogState {
  int setUp;
  int shown;
  int fontSize;    // 16
  int font;        // -1 when none
  int fontNeeded;  // 1 when the font has to be made (set again when it is deleted)
  char lines[kScreenLogLines][255];
};
extern ScreenLogState g_screenLog;
int IsScreenLogShown();

int OpenLogFile();
// Tells the load-failure hook (base_api.h) that the file did not load.
void ReportLoadFailure(const char* fileName);
int WriteLogFmtV(const char* format, va_list args);
int WriteLogFmtW(const char16_t* format, ...);
int AddLogIndent();
int SubLogIndent();

// Public setters of the log.
// The folder the log is written to; empty: the start directory.
int SetLogDirectory(const char* directory);

}  // namespace zt
