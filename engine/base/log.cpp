#include "engine/base/log.h"

#include <atomic>
#include <cstring>

#include "engine/base/libraries.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/text.h"
#include "platform/kernel/kernel.h"

namespace zt {

// The log's settings and the on-screen log are records of their own: the
// log writes before the engine starts and after it ends, and the game sets
// its folder and name before the start.
LogState g_log;
ScreenLogState g_screenLog{};

int IsScreenLogShown() { return g_screenLog.shown; }

namespace {

constexpr int kFormatBufferSize = 1024;

// The program's hook (SetLoadFailureHook), beside its one caller as every
// hook is; set by the program on the main thread, read by every loading
// thread.
std::atomic<LoadFailureHook> g_loadFailureHook{nullptr};

// The full path of the log file; false when it does not fit a path buffer.
bool LogFilePath(char* path) {
  size_t dir = std::strlen(g_log.directory);
  size_t name = std::strlen(g_log.fileName);
  bool slash = dir > 0 && g_log.directory[dir - 1] != '\\';
  if (dir + (slash ? 1 : 0) + name + 1 > kPathBufferSize) return false;
  std::memcpy(path, g_log.directory, dir);
  if (slash) path[dir++] = '\\';
  std::memcpy(path + dir, g_log.fileName, name + 1);
  return true;
}

void WritePiece(plat::HANDLE file, const char* text) {
  plat::DWORD written;
  plat::WriteFile(file, text, static_cast<plat::DWORD>(std::strlen(text)), &written, nullptr);
  plat::OutputDebugStringA(text);
}

}  // namespace

int OpenLogFile() {
  if (g_log.disabled) return 0;
  if (g_log.datedName) {
    int t[6];
    GetLocalDateTime(t);
    char part[16];
    CopyText(g_log.fileName, "Log");
    for (int i = 0; i < 6; ++i) {
      if (i > 0) AppendText(g_log.fileName, "_");
      AppendText(g_log.fileName, ConvertIntToText(t[i], part, 10));
    }
    AppendText(g_log.fileName, ".txt");
  } else {
    CopyText(g_log.fileName, "Log.txt");
  }
  char path[kPathBufferSize];
  if (LogFilePath(path)) {
    plat::DeleteFileA(path);
    plat::HANDLE f = plat::CreateFileA(path, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_NEW,
                                       plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(f);
  }
  g_log.indent = 0;
  g_log.midLine = 0;
  g_log.startTime = CallTimeGetTime();
  return 0;
}

int WriteLog(const char* text) {
  if (!LibraryFn<plat::DWORD (*)()>(kFnTimeGetTime) || !text) return -1;

  // Line feeds become CRLF, unless the text already uses CRLF: from the first
  // line feed found behind a carriage return on, the text is copied as it is.
  size_t length = std::strlen(text);
  char stackBuffer[512];
  char* converted = stackBuffer;
  if (length > 255) {
    converted = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length * 2 + 1)));
    if (!converted) return -1;
  }
  char* out = converted;
  const char* pos = text;
  for (;;) {
    const char* lf = FindChar(pos, '\n');
    if (!lf || (lf != text && lf[-1] == '\r')) {
      size_t rest = std::strlen(pos);
      std::memcpy(out, pos, rest + 1);
      out += rest;
      break;
    }
    std::memcpy(out, pos, static_cast<size_t>(lf - pos));
    out += lf - pos;
    *out++ = '\r';
    *out++ = '\n';
    pos = lf + 1;
  }
  *out = 0;

  char path[kPathBufferSize];
  if (!g_log.disabled && g_log.directory[0] && LogFilePath(path)) {
    plat::HANDLE f = plat::CreateFileA(path, plat::GENERIC_WRITE, 0, nullptr, plat::OPEN_ALWAYS,
                                       plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != plat::INVALID_HANDLE_VALUE) {
      plat::SetFilePointer(f, 0, nullptr, plat::FILE_END);
      if (!g_log.midLine) {
        if (!g_log.noTimeStamp) {
          char stamp[16];
          FormatText(stamp, sizeof stamp, "%d:", static_cast<int>(CallTimeGetTime() - g_log.startTime));
          WritePiece(f, stamp);
        }
        if (g_log.indent > 0) {
          char tabs[64];
          int n = g_log.indent < 63 ? g_log.indent : 63;
          std::memset(tabs, '\t', static_cast<size_t>(n));
          tabs[n] = 0;
          WritePiece(f, tabs);
        }
      }
      WritePiece(f, converted);
      g_log.midLine = (out == converted || out[-1] != '\n') ? 1 : 0;
      plat::CloseHandle(f);
    }
  }
  if (converted != stackBuffer) MemFree(converted);
  return -1;
}

int WriteLogFmtV(const char* format, va_list args) {
  char buffer[kFormatBufferSize];
  // Room is kept for the line break; longer texts are cut.
  FormatTextV(buffer, sizeof buffer - 1, format, args);
  AppendText(buffer, "\n");
  return WriteLog(buffer);
}

int WriteLogFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFmtV(format, args);
  va_end(args);
  return -1;
}

int WriteLogFmtW(const char16_t* format, ...) {
  char16_t wide[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  FormatTextVW(wide, kFormatBufferSize - 1, format, args);
  va_end(args);
  AppendTextW(wide, u"\n");
  char buffer[kFormatBufferSize];
  int n = plat::WideCharToMultiByte(932, 0, wide, -1, buffer, kFormatBufferSize, nullptr, nullptr);
  if (n == 0) {
    // Too long for the buffer once converted: cut the wide text until it fits.
    size_t len = static_cast<size_t>(GetTextLenW(wide));
    while (n == 0 && len > 1) {
      len = len * 3 / 4;
      wide[len - 1] = u'\n';
      wide[len] = 0;
      n = plat::WideCharToMultiByte(932, 0, wide, -1, buffer, kFormatBufferSize, nullptr, nullptr);
    }
    if (n == 0) return -1;
  }
  return WriteLog(buffer);
}

int AddLogIndent() {
  g_log.indent++;
  return 0;
}

int SubLogIndent() {
  if (g_log.indent > 0) g_log.indent--;
  return 0;
}

int SetLogFileOutput(int enable) {
  g_log.disabled = enable ? 0 : 1;
  return 0;
}

int SetLoadFailureHook(LoadFailureHook hook) {
  g_loadFailureHook.store(hook, std::memory_order_release);
  return 0;
}

void ReportLoadFailure(const char* fileName) {
  if (LoadFailureHook hook = g_loadFailureHook.load(std::memory_order_acquire); hook && fileName) hook(fileName);
}

int SetLogDirectory(const char* directory) {
  if (!directory) directory = "";
  if (std::strlen(directory) >= sizeof g_log.directory) return WriteLogFmt("ログの出力先フォルダ名が長すぎます");
  CopyText(g_log.directory, directory);
  return 0;
}

}  // namespace zt
