// What a build log keeps of a file to tell, without reading it, that it has not changed since it
// was read: its size, when it was last written and which file it is (git's index does the same).
// Its files are file_identity's: all ask the system the same question of a file.
#pragma once

#include <cstdint>

#include "file_identity.h"

struct FileStatus {
  std::int64_t size = 0;
  std::int64_t writeTicks = 0;  // as lastWriteTime gives it
  FileIdentity identity;
};

inline bool sameStatus(const FileStatus& a, const FileStatus& b) {
  return a.size == b.size && a.writeTicks == b.writeTicks && sameFile(a.identity, b.identity);
}

// The status of the regular file at `path`, links followed. False when there is none.
bool statusOfFile(const char* path, FileStatus& status);

// The time now, on the clock file write times are given by, in the same ticks; and how many of
// those make a second.
std::int64_t currentFileTicks();
std::int64_t fileTicksPerSecond();

// True when `path` itself is a symbolic link (or, on Windows, any reparse point), whatever it
// leads to.
bool isSymbolicLink(const char* path);
