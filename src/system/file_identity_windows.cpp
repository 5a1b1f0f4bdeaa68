/*
 * Answers the same identity and status questions on Windows, through a handle opened with no
 * access rights, following links. A file is named by its volume serial number and its 64-bit file
 * index. Times are FILETIME ticks of 100 ns, the clock GetSystemTimeAsFileTime also reads, so
 * write times and currentFileTicks compare directly.
 */
#include <windows.h>

#include <string>

#include "file_identity.h"
#include "file_status.h"
#include "file_time.h"
#include "wide_text.h"

namespace {

// The file at `path`, links followed, opened for its information alone: no access is asked
// for, so no sharing mode is in the way. INVALID_HANDLE_VALUE when it cannot be found.
HANDLE openForInformation(const char* path) {
  const std::wstring wide = widePath(path);
  // An empty wide path opens nothing and is reported as not found.
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  // Backup semantics lets CreateFileW open a directory as well. Sharing read, write and delete
  // keeps this brief open from blocking other writers, renamers or deleters.
  return CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What the system knows of the file at `path`, links followed. False when it cannot be found.
bool informationOf(const char* path, BY_HANDLE_FILE_INFORMATION& information) {
  HANDLE handle = openForInformation(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The handle is closed whether or not the query worked.
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool identifyFile(const char* path, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!informationOf(path, information)) return false;
  identity.volume = information.dwVolumeSerialNumber;
  // The high and low halves are joined into one value: high 1 and low 2 give 0x100000002.
  identity.index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

bool lastWriteTime(const char* path, std::int64_t& ticks) {
  HANDLE handle = openForInformation(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME written{};
  const bool known = GetFileTime(handle, nullptr, nullptr, &written) != 0;
  CloseHandle(handle);
  if (!known) return false;
  // The two halves of the FILETIME are joined in the same way, giving a count of 100 ns ticks.
  ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) |
                                    written.dwLowDateTime);
  return true;
}

bool statusOfFile(const char* path, FileStatus& status) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!informationOf(path, information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  status.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  status.writeTicks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
      information.ftLastWriteTime.dwLowDateTime);
  status.identity.volume = information.dwVolumeSerialNumber;
  status.identity.index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

std::int64_t currentFileTicks() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                   now.dwLowDateTime);
}

std::int64_t fileTicksPerSecond() { return 10000000; }

bool isSymbolicLink(const char* path) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // Any reparse point counts, not only symbolic links. A path whose attributes cannot be read
  // gives false.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
