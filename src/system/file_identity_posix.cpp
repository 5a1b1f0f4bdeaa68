/*
 * Answers questions about a file's identity and status on POSIX. Everything goes through stat, so
 * symbolic links are followed, except in isSymbolicLink, which uses lstat. A file is named by its
 * device and inode numbers. Times are nanoseconds since the epoch from st_mtim, matching
 * currentFileTicks on the realtime clock.
 */
#include <sys/stat.h>

#include <ctime>

#include "file_identity.h"
#include "file_status.h"
#include "file_time.h"

bool identifyFile(const char* path, FileIdentity& identity) {
  struct stat status {};
  if (stat(path, &status) != 0) return false;
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

bool lastWriteTime(const char* path, std::int64_t& ticks) {
  struct stat status {};
  if (stat(path, &status) != 0) return false;
  // Seconds are scaled to nanoseconds and the fraction is added: 2 s and 500 ns give 2000000500.
  ticks = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

bool statusOfFile(const char* path, FileStatus& fileStatus) {
  struct stat status {};
  // Directories and other non-regular files count as having no status.
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  fileStatus.size = static_cast<std::int64_t>(status.st_size);
  fileStatus.writeTicks =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  fileStatus.identity.volume = static_cast<std::uint64_t>(status.st_dev);
  fileStatus.identity.index = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

std::int64_t currentFileTicks() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t fileTicksPerSecond() { return 1000000000; }

bool isSymbolicLink(const char* path) {
  struct stat status {};
  return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}
