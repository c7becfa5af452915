/*
 * Translates paths between the Windows form and the host's, one component at a time. Going to the
 * host, a path is checked for its drive, split, and rebuilt from the left, so that each component
 * is looked up in the folder already resolved before it. An exact name is tried first; only when
 * that is absent does a case-insensitive search go through the cached folder listings, which one
 * mutex guards. The way back needs no lookup, only a conversion of each component.
 */
#include "platform/kernel/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace plat {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folds ASCII letters only; the bytes of a multibyte UTF-8 character are all above 0x7F and pass
// unchanged.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Folder listings, checked against the folder's change time on each use.
struct Listing {
  timespec modified{};
  std::vector<std::string> names;
};
// The name lookup's record: the listings by folder and the lock that guards
// them. Never destroyed: a thread still running at exit may still open a file.
struct ListingCache {
  std::mutex mutex;
  std::map<std::string, Listing> listings;
};

ListingCache& Listings() {
  static auto* cache = new ListingCache();
  return *cache;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The name on disk that matches `name` case-insensitively, or empty.
std::string FindNoCase(const std::string& folder, const std::string& name) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  ListingCache& cache = Listings();
  std::lock_guard lock(cache.mutex);
  Listing& listing = cache.listings[folder];
  // An empty list means a new entry or a folder that could not be opened, so it is read again; a
  // folder read successfully normally holds at least "." and "..".
  if (!SameTime(listing.modified, st.st_mtim) || listing.names.empty()) {
    listing.names.clear();
    // This time was taken before the read, so a change made during the read normally shows as a
    // newer time at the next lookup.
    listing.modified = st.st_mtim;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d)) listing.names.emplace_back(e->d_name);
      closedir(d);
    }
    // Fixes which name wins when several differ only in case: "DATA" sorts before "Data", whatever
    // order readdir gave.
    std::sort(listing.names.begin(), listing.names.end());
  }
  for (const std::string& candidate : listing.names)
    if (EqualNoCase(candidate, name)) return candidate;
  return {};
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder == "/") return "/" + name;
  return folder + "/" + name;
}

}  // namespace

bool ResolveHostPath(const char* windowsPath, std::string& hostPath, DWORD* error) {
  auto fail = [&](DWORD code) {
    if (error) *error = code;
    SetLastError(code);
    return false;
  };
  if (!windowsPath || !*windowsPath) return fail(ERROR_PATH_NOT_FOUND);
  const char* p = windowsPath;
  std::string result;  // empty: relative to the current directory
  bool absolute = false;
  if (IsSeparator(p[0]) && IsSeparator(p[1])) return fail(ERROR_PATH_NOT_FOUND);  // network path
  if (p[0] && p[1] == ':' && !IsCp932Lead(static_cast<unsigned char>(p[0]))) {
    if (AsciiUpper(p[0]) != kDriveLetter) return fail(ERROR_PATH_NOT_FOUND);
    // What follows decides the base: "Z:\a" starts at "/", while "Z:a" stays relative to the
    // current directory.
    p += 2;
  }
  if (IsSeparator(*p)) {
    absolute = true;
    result = "/";
  }

  // Split by the cp932 rule: a trail byte is never a separator.
  std::vector<std::string> components;
  std::string current;
  for (size_t bytes; *p; p += bytes) {
    bytes = Cp932CharBytes(p);
    if (bytes == 2) {
      current.append(p, 2);
      continue;
    }
    if (IsSeparator(*p)) {
      if (!current.empty()) components.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(*p);
  }
  if (!current.empty()) components.push_back(current);

  for (const std::string& component : components) {
    std::string utf8;
    if (!Cp932ToUtf8(component, utf8)) return fail(ERROR_PATH_NOT_FOUND);
    if (utf8 == "." || utf8 == "..") {
      // Dots are kept for the file system to follow: "a\..\b" becomes "a/../b".
      result = Join(result, utf8);
      continue;
    }
    std::string candidate = Join(result, utf8);
    struct stat st;
    // lstat also accepts a symbolic link whose target is missing.
    if (lstat(candidate.c_str(), &st) != 0) {
      std::string found = FindNoCase(result.empty() ? std::string(".") : result, utf8);
      if (!found.empty()) candidate = Join(result, found);
    }
    result = candidate;
  }
  if (result.empty()) result = absolute ? "/" : ".";
  hostPath = result;
  return true;
}

bool HostToWindowsPath(const std::string& hostPath, std::string& windowsPath) {
  std::string out;
  out.push_back(kDriveLetter);
  out.push_back(':');
  size_t i = 0;
  while (i < hostPath.size()) {
    while (i < hostPath.size() && hostPath[i] == '/') ++i;
    size_t end = hostPath.find('/', i);
    if (end == std::string::npos) end = hostPath.size();
    // Repeated or trailing slashes add nothing: "/home//me/" gives "Z:\home\me".
    if (end > i) {
      std::string cp932;
      if (!Utf8ToCp932(hostPath.substr(i, end - i), cp932)) return false;
      out.push_back('\\');
      out += cp932;
    }
    i = end;
  }
  if (out.size() == 2) out.push_back('\\');
  windowsPath = out;
  return true;
}

void FlushPathCache() {
  ListingCache& cache = Listings();
  std::lock_guard lock(cache.mutex);
  cache.listings.clear();
}

}  // namespace plat
