// The files' whole state in one record, reached through FilesCore(): the
// engine's file function table, the "ファイル" handle manager and the archive
// manager (archive_manager.h), each part kept by its own file (files.cpp,
// archive_manager.cpp). The handle manager and the archive manager carry their
// own locks.
//
// Not in it: the constant function sets (the direct set, the archive-aware
// set, the memory set) and the stream tables, which never change.
#pragma once

#include "engine/base/handle.h"
#include "engine/files/archive_manager.h"
#include "engine/files/files.h"

namespace zt {

struct FilesCoreState {
  // What FileOpen and the other forwarders call: the archive-aware set from
  // program start, until SetFileFunctionTable replaces it.
  FileFunctionTable functions = {
      // clang-format off
      ArchiveFileOpen,          ArchiveFileClose,     ArchiveFileTell,     ArchiveFileSeek,
      ArchiveFileRead,          ArchiveFileEof,       ArchiveFileIdleCheck, ArchiveFileSetCurrentDir,
      ArchiveFileGetCurrentDir, ArchiveFileFindFirst, ArchiveFileFindNext, ArchiveFileFindClose,
      // clang-format on
  };
  HandleManager fileHandles{};     // the "ファイル" handles (InitFileHandles, TermFileHandles)
  ArchiveManagerState archives{};  // archive settings, open archives and members, the last archive found
};

FilesCoreState& FilesCore();

}  // namespace zt
