// Path helpers: full, relative and split paths in the engine's multibyte
// text and in UTF-16. A relative path is taken from the current folder of the
// file-function table.
#pragma once

#include <cstddef>

namespace zt {

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
inline bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The walk of MakeFullPath without its buffer: path made absolute against
// base, "." and ".." resolved; -1 (without a log line) when the result and its
// terminator do not fit destinationSize bytes.
int ResolveFullPath(const char* path, const char* base, char* destination, size_t destinationSize);

// Paths. Destinations hold kPathBufferSize bytes (or units); a result that
// does not fit gives -1 and a log line.
int MakeFullPath(const char* path, char* destination, const char* base = nullptr);
int MakeFullPathW(const char16_t* path, char16_t* destination, const char16_t* base = nullptr);
int SplitFilePath(const char* path, char* fileName, char* folder);
int SplitFilePathW(const char16_t* path, char16_t* fileName, char16_t* folder);
int GetPathRoot(const char* path, char* destination);
int GetPathRootW(const char16_t* path, char16_t* destination);
int GetPathComponent(const char* path, char* destination);
int GetPathComponentW(const char16_t* path, char16_t* destination);
int MakeRelativePath(const char* filePath, const char* baseFolder, char* destination);
int MakeRelativePathW(const char16_t* filePath, const char16_t* baseFolder, char16_t* destination);

}  // namespace zt
