// The public functions of the file layer. Part of ZtLib.h.
#pragma once

namespace zt {

// The extension of archives that stand in for folders ("ZTA" unless set);
// given before engine start.
int SetArchiveFileExtension(const char* extension);

// ---------------------------------------------------------------- data folders
// What stands for a folder of data files.
enum class DataFolderState : int {
  kArchive,            // the archive "<folder>.<extension>": it opens and its member list reads whole
  kFolder,             // no archive that opens; the folder itself, which can be listed
  kMissing,            // neither the archive nor the folder is there
  kArchiveUnreadable,  // the archive is there but the system refuses to open it (no folder instead)
  kArchiveDamaged,     // the archive is there but does not open as one, or its member list does not read whole
  kFolderUnreadable,   // no archive; the folder is there but cannot be listed
};

struct DataFolderCheck {
  DataFolderState state;
  // The unreadable states: the system's text for why; kArchiveDamaged: what
  // is wrong; else "".
  char reason[256];
};

// Looks at what the file functions would read for the files under `folder`
// (a path without a trailing separator): the archive in the folder's place
// (opened and its whole member list read, as lookups read it) or, when no
// archive opens, the folder itself. Archives that stand for a folder
// further up the path are not looked for. 0 when the files can be read
// (kArchive, kFolder), -1 otherwise; `check` (may be null) says which. A
// damaged or unreadable archive beside a folder that can be listed counts
// as the folder, since the file functions then read the folder.
int CheckDataFolder(const char* folder, DataFolderCheck* check);

}  // namespace zt
