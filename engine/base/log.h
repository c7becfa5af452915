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

extern LogState g_Log;

int OpenLogFile();
int WriteLogFmtV(const char* format, va_list args);
int WriteLogFmtW(const char16_t* format, ...);
int AddLogIndent();
int SubLogIndent();

// Public setters of the log.
// The folder the log is written to; empty: the start directory.
int SetLogDirectory(const char* directory);

}  // namespace zt
