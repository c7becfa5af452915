// Path helpers, written once for multibyte and UTF-16 text.
#include "engine/files/path.h"

#include <string>

#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/files.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

// Declared without a body, so using the helpers with another character type fails to compile.
template <class C>
struct Chars;

template <>
struct Chars<char> {
  // Units the character at p takes: 2 for a double-byte character.
  static int Width(const char* p) { return CharBytesAt(p); }
  // A result of 0 means that a character starts at the index; anything else means the index is
  // inside one.
  static int Position(const char* text, int index) { return CheckMultiByteCharPosition(text, index, EngineCharSet()); }
  static int CurrentDir(char* buffer) { return FileGetCurrentDir(buffer); }
};

template <>
struct Chars<char16_t> {
  // A high surrogate right before the terminator counts as one unit, so a walk by width cannot
  // step over the end of the text.
  static int Width(const char16_t* p) { return (IsUtf16HighSurrogate(*p) && p[1]) ? 2 : 1; }
  static int Position(const char16_t* text, int index) { return CheckUtf16CharPosition(text, index); }
  // The file functions report the directory as multibyte text only, so it is converted here with
  // the engine's code page, or the system's when none is set.
  static int CurrentDir(char16_t* buffer) {
    char multibyte[kPathBufferSize];
    if (FileGetCurrentDir(multibyte) < 0) return -1;
    plat::UINT cp = SystemCore().codePage ? static_cast<plat::UINT>(SystemCore().codePage) : plat::CP_ACP;
    // Length -1 converts the terminator as well, so the buffer ends properly. A result that does
    // not fit gives 0, which becomes -1.
    int n = plat::MultiByteToWideChar(cp, 0, multibyte, -1, buffer, kPathBufferSize);
    return n == 0 ? -1 : 0;
  }
};

template <class C>
size_t Length(const C* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Copies a result into a path buffer, or logs and fails when it does not fit.
template <class C>
int Store(const std::basic_string<C>& text, C* destination) {
  // The extra 1 is for the terminator.
  if (text.size() + 1 > static_cast<size_t>(kPathBufferSize)) {
    WriteLogFmt("パスが長すぎます( %d 文字 )", static_cast<int>(text.size()));
    return -1;
  }
  // With a null destination only the length check is made.
  if (destination) std::copy(text.c_str(), text.c_str() + text.size() + 1, destination);
  return 0;
}

// Cuts the last component of a result: back to the previous "\" or "/" (cut
// there) or ":" (kept), stepping over double-byte characters.
template <class C>
void RemoveLastComponent(std::basic_string<C>& r) {
  for (int i = static_cast<int>(r.size()) - 1; i >= 0; --i) {
    // The second byte of a double-byte character can have the value of "\" (as in Shift-JIS), so
    // only a unit that starts a character may count as a separator.
    if (Chars<C>::Position(r.c_str(), i) != 0) continue;
    if (IsPathSeparator(r[i])) {
      r.resize(static_cast<size_t>(i));
      return;
    }
    if (r[i] == C(':')) {
      // Keeping the colon means ".." cannot climb above a drive: "C:\a" becomes "C:", and cutting
      // "C:" again leaves "C:".
      r.resize(static_cast<size_t>(i) + 1);
      return;
    }
  }
  r.clear();
}

// The path made absolute against base, with "." and ".." resolved, in any
// length.
template <class C>
std::basic_string<C> ResolveFullPathT(const C* path, const C* base) {
  // The result is kept without a trailing separator, and each component is added with one in
  // front. "..\x.txt" against "C:\a\b" first cuts to "C:\a" and then gives "C:\a\x.txt".
  std::basic_string<C> r;
  const C* p = path;
  if (IsPathSeparator(p[0]) && p[1] == p[0]) {  // network path
    // One "\" is enough here; the first component brings the second one, so "\\srv" comes out
    // whole.
    r.push_back(C('\\'));
    p += 2;
  } else if (IsPathSeparator(p[0])) {  // the base's drive
    // "\x" against "D:\w" takes "D:" and becomes "D:\x". A base shorter than two units is taken
    // whole.
    r.assign(base, Length(base) < 2 ? Length(base) : 2);
    p += 1;
  } else if (p[0] && Chars<C>::Width(p) == 1 && p[1] == C(':')) {  // a drive of its own
    // "C:x" is treated like "C:\x": the base plays no part once a drive is given.
    r.assign(p, 2);
    p += 2;
    if (IsPathSeparator(*p)) ++p;
  } else {  // relative to the base
    r = base;
    // A base such as "C:\" loses its separator, otherwise joining would double it. The position
    // test spares a double-byte character that ends in the same byte.
    if (!r.empty() && IsPathSeparator(r.back()) && Chars<C>::Position(r.c_str(), static_cast<int>(r.size()) - 1) == 0)
      r.pop_back();
  }

  std::basic_string<C> component;
  auto endComponent = [&] {
    // Doubled separators produce empty components, which vanish here.
    if (component.empty()) return;
    if (component.size() == 1 && component[0] == C('.')) {
    } else if (component.size() == 2 && component[0] == C('.') && component[1] == C('.')) {
      RemoveLastComponent(r);
    } else {
      r.push_back(C('\\'));
      r += component;
    }
    component.clear();
  };
  while (*p) {
    int w = Chars<C>::Width(p);
    // Both units are taken together, so the second one is never mistaken for a separator.
    if (w == 2) {
      component.append(p, 2);
      p += 2;
    } else if (IsPathSeparator(*p)) {
      endComponent();
      ++p;
    } else {
      component.push_back(*p++);
    }
  }
  // A last component without a separator behind it is taken as it is.
  if (!component.empty()) {
    r.push_back(C('\\'));
    r += component;
  }
  return r;
}

template <class C>
int MakeFullPathT(const C* path, C* destination, const C* base) {
  C current[kPathBufferSize];
  // A null base means the current directory as the installed file functions report it.
  if (!base) {
    if (Chars<C>::CurrentDir(current) < 0) return -1;
    base = current;
  }
  // A null path asks for the base itself, which is copied as it is.
  if (!path) return Store(std::basic_string<C>(base), destination);
  return Store(ResolveFullPathT(path, base), destination);
}

// Index of the last "\", "/" or ":" (-1 when none).
template <class C>
int LastSeparator(const C* path) {
  // Scans from the start, because in double-byte text the character boundaries are only certain
  // when walking forward.
  int found = -1;
  for (int i = 0; path[i];) {
    int w = Chars<C>::Width(path + i);
    if (w == 1 && (IsPathSeparator(path[i]) || path[i] == C(':'))) found = i;
    i += w;
  }
  return found;
}

template <class C>
int SplitFilePathT(const C* path, C* fileName, C* folder) {
  // The separator goes to neither part: "C:\a\b.txt" gives "b.txt" and "C:\a". Without a separator
  // the whole text is the name and the folder is empty. Either output may be null.
  int sep = LastSeparator(path);
  std::basic_string<C> name = sep < 0 ? std::basic_string<C>(path) : std::basic_string<C>(path + sep + 1);
  std::basic_string<C> dir = sep < 0 ? std::basic_string<C>() : std::basic_string<C>(path, static_cast<size_t>(sep));
  if (fileName && Store(name, fileName) < 0) return -1;
  if (folder && Store(dir, folder) < 0) return -1;
  return 0;
}

// Appends the characters up to the next separator (double-byte characters whole).
template <class C>
const C* CopyComponent(const C* p, std::basic_string<C>& out) {
  while (*p && !IsPathSeparator(*p)) {
    int w = Chars<C>::Width(p);
    out.append(p, static_cast<size_t>(w));
    p += w;
  }
  // Points at the separator or the terminator that stopped the copy, so the caller can carry on
  // from there.
  return p;
}

template <class C>
int StoreLength(const std::basic_string<C>& r, C* destination) {
  if (Store(r, destination) < 0) return -1;
  // The length also tells a caller how far to step in the source, as MakeRelativePathT does with
  // the roots.
  return static_cast<int>(r.size());
}

template <class C>
int GetPathRootT(const C* path, C* destination) {
  std::basic_string<C> r;
  const C* p = path;
  // Up to two leading units are taken before the component, so "\\srv\share" gives "\\srv", length
  // 5, while "C:\a" gives "C:", length 2.
  if (IsPathSeparator(p[0])) {
    r.push_back(p[0]);
    if (p[1]) r.push_back(p[1]);
    p += p[1] ? 2 : 1;
  }
  CopyComponent(p, r);
  return StoreLength(r, destination);
}

template <class C>
int GetPathComponentT(const C* path, C* destination) {
  std::basic_string<C> r;
  // A path that starts with a separator gives an empty text and length 0.
  CopyComponent(path, r);
  return StoreLength(r, destination);
}

// Reads the next component behind separators; false at the end.
template <class C>
bool NextComponent(const C*& p, std::basic_string<C>& component) {
  while (IsPathSeparator(*p)) ++p;
  // At the end the component keeps its previous text, so callers must look at the result first.
  if (!*p) return false;
  component.clear();
  p = CopyComponent(p, component);
  return true;
}

template <class C>
int MakeRelativePathT(const C* filePath, const C* baseFolder, C* destination) {
  // Both paths are made absolute first, so relative inputs are measured from the same current
  // directory. The file name is split off, and only folders are compared.
  C full[kPathBufferSize], name[kPathBufferSize], folder[kPathBufferSize], base[kPathBufferSize];
  if (MakeFullPathT<C>(filePath, full, nullptr) < 0 || SplitFilePathT<C>(full, name, folder) < 0 ||
      MakeFullPathT<C>(baseFolder, base, nullptr) < 0)
    return -1;
  size_t baseLength = Length(base);
  if (baseLength > 0 && IsPathSeparator(base[baseLength - 1]) &&
      Chars<C>::Position(base, static_cast<int>(baseLength) - 1) == 0)
    base[baseLength - 1] = 0;

  C folderRoot[kPathBufferSize], baseRoot[kPathBufferSize];
  int folderRootLength = GetPathRootT<C>(folder, folderRoot);
  int baseRootLength = GetPathRootT<C>(base, baseRoot);
  if (folderRootLength < 0 || baseRootLength < 0) return -1;
  // No relative path leads from one root to another, so the absolute path is the answer. The
  // comparison is exact: "c:" and "C:" count as different roots.
  if (std::basic_string<C>(folderRoot) != std::basic_string<C>(baseRoot))
    return Store(std::basic_string<C>(full), destination);

  const C* f = folder + folderRootLength;
  const C* b = base + baseRootLength;
  std::basic_string<C> fc, bc;
  // Walks both folders in step while their components match. For "C:\a\b\f.txt" seen from
  // "C:\a\c", "a" matches and "b" against "c" ends the walk with "..\b\f.txt".
  for (;;) {
    // NextComponent moves the pointers on, so the places before this component are kept for
    // building the result.
    const C* fBefore = f;
    const C* bBefore = b;
    bool fHas = NextComponent(f, fc);
    bool bHas = NextComponent(b, bc);
    // Both folders ended together, so the file lies directly in the base and its name is enough.
    if (!fHas && !bHas) return Store(std::basic_string<C>(name), destination);
    std::basic_string<C> r;
    if (!bHas) {  // the base ended first
      while (IsPathSeparator(*fBefore)) ++fBefore;
      // The file is deeper than the base: "C:\a\b\f.txt" from "C:\a" gives "b\f.txt".
      r = fBefore;
      r.push_back(C('\\'));
      r += name;
      return Store(r, destination);
    }
    if (!fHas || fc != bc) {
      // Counting starts before the component that differs, so that one needs a step up too: with
      // "c\d" left in the base, two "..\" are written.
      const C* rest = bBefore;
      std::basic_string<C> skipped;
      while (NextComponent(rest, skipped)) {
        r.push_back(C('.'));
        r.push_back(C('.'));
        r.push_back(C('\\'));
      }
      while (IsPathSeparator(*fBefore)) ++fBefore;
      r += fBefore;
      r.push_back(C('\\'));
      r += name;
      return Store(r, destination);
    }
  }
}

}  // namespace

// Unlike MakeFullPath, it is bounded by the caller's buffer size instead of kPathBufferSize, logs
// nothing when the result is too long, and needs a base that is not null.
int ResolveFullPath(const char* path, const char* base, char* destination, size_t destinationSize) {
  std::string r = ResolveFullPathT(path, base);
  if (r.size() + 1 > destinationSize) return -1;
  std::copy(r.c_str(), r.c_str() + r.size() + 1, destination);
  return 0;
}

// Destination buffers of this and the following functions must hold kPathBufferSize units, since
// that is the only limit Store checks.
int MakeFullPath(const char* path, char* destination, const char* base) {
  return MakeFullPathT<char>(path, destination, base);
}
int MakeFullPathW(const char16_t* path, char16_t* destination, const char16_t* base) {
  return MakeFullPathT<char16_t>(path, destination, base);
}
int SplitFilePath(const char* path, char* fileName, char* folder) {
  return SplitFilePathT<char>(path, fileName, folder);
}
int SplitFilePathW(const char16_t* path, char16_t* fileName, char16_t* folder) {
  return SplitFilePathT<char16_t>(path, fileName, folder);
}
// Returns the length without the terminator, or -1 when the result does not fit.
int GetPathRoot(const char* path, char* destination) { return GetPathRootT<char>(path, destination); }
int GetPathRootW(const char16_t* path, char16_t* destination) { return GetPathRootT<char16_t>(path, destination); }
int GetPathComponent(const char* path, char* destination) { return GetPathComponentT<char>(path, destination); }
int GetPathComponentW(const char16_t* path, char16_t* destination) {
  return GetPathComponentT<char16_t>(path, destination);
}
int MakeRelativePath(const char* filePath, const char* baseFolder, char* destination) {
  return MakeRelativePathT<char>(filePath, baseFolder, destination);
}
int MakeRelativePathW(const char16_t* filePath, const char16_t* baseFolder, char16_t* destination) {
  return MakeRelativePathT<char16_t>(filePath, baseFolder, destination);
}

}  // namespace zt
