// File watches on Windows: ReadDirectoryChangesW on each folder, overlapped, all waited on at
// once with the event Ctrl-C and Ctrl-Break set while any watch exists.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "folder_watch.h"
#include "folder_watch_parts.h"
#include "wide_text.h"

namespace {

// How often the files of folders that cannot be watched are polled.
constexpr int kFallbackPollMilliseconds = 500;
// Larger buffers are refused for folders on network shares.
constexpr DWORD kChangeBufferBytes = 64 * 1024;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;
// One wait takes MAXIMUM_WAIT_OBJECTS handles: the stop event and this many folders. The files of
// any further folder are polled.
constexpr std::size_t kMostNotifiedFolders = MAXIMUM_WAIT_OBJECTS - 1;
// A file written in place is reported at each write, not when its writer is done: changes that
// follow within this quiet time are taken into the same wake, up to the longest settle.
constexpr int kQuietMilliseconds = 50;
constexpr int kLongestSettleMilliseconds = 500;

// --- Ctrl-C and Ctrl-Break ---------------------------------------------------------------------
//
// While a watch exists they set an event that the wait takes, instead of ending the process. The
// event outlives the watches: the handler runs on a thread of its own and may still be running
// as the last watch goes.

HANDLE stopEvent = nullptr;
int watchesHoldingStops = 0;  // watches live on one thread: a plain count

BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(stopEvent);
  return TRUE;
}

bool holdStops() {
  if (stopEvent == nullptr) {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) return false;
  }
  if (watchesHoldingStops++ == 0) SetConsoleCtrlHandler(&onConsoleControl, TRUE);
  return true;
}

void releaseStops() {
  if (--watchesHoldingStops > 0) return;
  SetConsoleCtrlHandler(&onConsoleControl, FALSE);
  // A stop asked for after the last wait is answered by the watch's end.
  ResetEvent(stopEvent);
}

// --- The files and their folders ---------------------------------------------------------------

std::wstring upperCase(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

struct WatchedFolder {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;  // while its changes are read; else its files are polled
  OVERLAPPED overlapped{};
  std::unique_ptr<DWORD[]> buffer;  // DWORD-aligned, as the changes' records must be
  std::vector<std::size_t> files;
  // Names in the folder, in upper case: Windows does not tell them apart by case.
  std::unordered_map<std::wstring, std::vector<std::size_t>> filesByLeaf;

  WatchedFolder() = default;
  WatchedFolder(const WatchedFolder&) = delete;
  WatchedFolder& operator=(const WatchedFolder&) = delete;
  ~WatchedFolder();
};

bool isNotified(const WatchedFolder& folder) { return folder.handle != INVALID_HANDLE_VALUE; }

// Asks for the next changes; false when the folder can no longer be read.
bool readChanges(WatchedFolder& folder) {
  ResetEvent(folder.overlapped.hEvent);
  return ReadDirectoryChangesW(folder.handle, folder.buffer.get(), kChangeBufferBytes, FALSE,
                               kNotifyFilter, nullptr, &folder.overlapped, nullptr) != 0;
}

void stopNotifying(WatchedFolder& folder) {
  if (isNotified(folder)) {
    CancelIoEx(folder.handle, &folder.overlapped);
    DWORD ignored = 0;
    // The buffer is the system's until the cancelled read has ended.
    GetOverlappedResult(folder.handle, &folder.overlapped, &ignored, TRUE);
    CloseHandle(folder.handle);
    folder.handle = INVALID_HANDLE_VALUE;
  }
  if (folder.overlapped.hEvent != nullptr) CloseHandle(folder.overlapped.hEvent);
  folder.overlapped = OVERLAPPED{};
}

WatchedFolder::~WatchedFolder() { stopNotifying(*this); }

void startNotifying(WatchedFolder& folder) {
  const std::wstring wide = widePath(folder.path);
  if (wide.empty()) return;
  folder.handle = CreateFileW(
      wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (!isNotified(folder)) return;
  folder.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!folder.buffer) folder.buffer.reset(new DWORD[kChangeBufferBytes / sizeof(DWORD)]);
  if (folder.overlapped.hEvent == nullptr || !readChanges(folder)) stopNotifying(folder);
}

}  // namespace

struct FileWatch {
  std::vector<std::string> files;
  std::vector<WatchedFileState> states;
  std::vector<char> marks;
  std::vector<std::unique_ptr<WatchedFolder>> folders;  // their reads point into them: never moved
  bool notifications = false;
  int pollMilliseconds = kFallbackPollMilliseconds;
  WaitDeadline nextPoll;
};

namespace {

bool anyPolled(const FileWatch& watch) {
  for (const auto& folder : watch.folders) {
    if (!isNotified(*folder)) return true;
  }
  return false;
}

std::size_t notifiedCount(const FileWatch& watch) {
  std::size_t count = 0;
  for (const auto& folder : watch.folders) count += isNotified(*folder) ? 1 : 0;
  return count;
}

// The folders without notifications: each is watched again if it can be now, then its files
// compared, so that a change made before its watch began is not missed.
void pollUnwatchedFolders(FileWatch& watch) {
  std::size_t notified = notifiedCount(watch);
  for (auto& folder : watch.folders) {
    if (isNotified(*folder)) continue;
    if (watch.notifications && notified < kMostNotifiedFolders) {
      startNotifying(*folder);
      notified += isNotified(*folder) ? 1 : 0;
    }
    markChangedStates(watch.files, folder->files, watch.states, watch.marks);
  }
}

void markChangedNames(FileWatch& watch, const WatchedFolder& folder, DWORD bytes) {
  const char* records = reinterpret_cast<const char*>(folder.buffer.get());
  for (DWORD at = 0; at < bytes;) {
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records + at);
    const std::wstring name(record->FileName, record->FileNameLength / sizeof(WCHAR));
    const auto named = folder.filesByLeaf.find(upperCase(name));
    if (named != folder.filesByLeaf.end()) {
      for (std::size_t index : named->second) watch.marks[index] = 1;
    }
    if (record->NextEntryOffset == 0) break;
    at += record->NextEntryOffset;
  }
}

enum class FolderRead { kRead, kLost };

// Takes a folder's completed read and asks for the next. kLost: the system dropped changes.
FolderRead takeChanges(FileWatch& watch, WatchedFolder& folder) {
  DWORD bytes = 0;
  if (!GetOverlappedResult(folder.handle, &folder.overlapped, &bytes, FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return FolderRead::kRead;
    if (error == ERROR_NOTIFY_ENUM_DIR) {
      if (!readChanges(folder)) stopNotifying(folder);
      return FolderRead::kLost;
    }
    // The folder went (removed, or its volume): its files are polled until it is back.
    stopNotifying(folder);
    markChangedStates(watch.files, folder.files, watch.states, watch.marks);
    return FolderRead::kRead;
  }
  // Nothing read: the changes overflowed the buffer.
  const FolderRead result = bytes == 0 ? FolderRead::kLost : FolderRead::kRead;
  if (bytes > 0) markChangedNames(watch, folder, bytes);
  if (!readChanges(folder)) {
    stopNotifying(folder);
    markChangedStates(watch.files, folder.files, watch.states, watch.marks);
  }
  return result;
}

// Every folder whose read has completed; false when the system dropped changes.
bool takeAllChanges(FileWatch& watch) {
  bool complete = true;
  for (auto& folder : watch.folders) {
    if (!isNotified(*folder) || WaitForSingleObject(folder->overlapped.hEvent, 0) != WAIT_OBJECT_0)
      continue;
    if (takeChanges(watch, *folder) == FolderRead::kLost) complete = false;
  }
  // The states polling compares follow what was reported, so that it does not report it again.
  for (std::size_t i = 0; i < watch.files.size(); ++i) {
    if (watch.marks[i] || !complete) watch.states[i] = currentState(watch.files[i]);
  }
  return complete;
}

void fillHandles(const FileWatch& watch, std::vector<HANDLE>& handles) {
  handles.assign(1, stopEvent);
  for (const auto& folder : watch.folders) {
    if (isNotified(*folder)) handles.push_back(folder->overlapped.hEvent);
  }
}

// After a change is seen: the changes that follow it closely, for one wake. False when the
// system dropped changes meanwhile.
WatchWake settle(FileWatch& watch, std::vector<HANDLE>& handles) {
  const WaitDeadline longest = deadlineAfter(kLongestSettleMilliseconds);
  while (!hasPassed(longest)) {
    fillHandles(watch, handles);
    const DWORD woken =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               static_cast<DWORD>(soonerWait(kQuietMilliseconds, longest)));
    if (woken == WAIT_TIMEOUT || woken == WAIT_FAILED) break;
    if (woken == WAIT_OBJECT_0) {
      ResetEvent(stopEvent);
      return WatchWake::kInterrupted;
    }
    if (!takeAllChanges(watch)) return WatchWake::kRescan;
  }
  return WatchWake::kChanged;
}

}  // namespace

bool readFileSize(const char* path, std::uint64_t& size) {
  const std::wstring wide = widePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return false;
  }
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void std::default_delete<FileWatch>::operator()(FileWatch* watch) const {
  delete watch;
  releaseStops();
}

WatchStart watchFiles(const std::vector<std::string>& files, int pollMilliseconds) {
  WatchStart start;
  if (!holdStops()) {
    start.error = static_cast<int>(GetLastError());
    return start;
  }
  start.watch.reset(new FileWatch);
  FileWatch& watch = *start.watch;
  watch.files = distinctPaths(files);
  watch.marks.assign(watch.files.size(), 0);
  watch.states.reserve(watch.files.size());
  for (const std::string& file : watch.files) watch.states.push_back(currentState(file));
  watch.notifications = pollMilliseconds <= 0;
  if (pollMilliseconds > 0) watch.pollMilliseconds = pollMilliseconds;
  std::unordered_map<std::string, std::size_t> folderIndex;
  for (std::size_t i = 0; i < watch.files.size(); ++i) {
    const std::string folderPath = folderOfPath(watch.files[i]);
    const auto added = folderIndex.emplace(folderPath, watch.folders.size());
    if (added.second) {
      watch.folders.push_back(std::make_unique<WatchedFolder>());
      watch.folders.back()->path = folderPath;
    }
    WatchedFolder& folder = *watch.folders[added.first->second];
    folder.files.push_back(i);
    folder.filesByLeaf[upperCase(widePath(leafOfPath(watch.files[i])))].push_back(i);
  }
  if (watch.notifications) {
    std::size_t notified = 0;
    for (auto& folder : watch.folders) {
      if (notified == kMostNotifiedFolders) break;
      startNotifying(*folder);
      notified += isNotified(*folder) ? 1 : 0;
    }
  }
  watch.nextPoll = deadlineAfter(watch.pollMilliseconds);
  return start;
}

WatchWake waitForChange(FileWatch& watch, int timeoutMilliseconds,
                        std::vector<std::string>& changed) {
  changed.clear();
  const WaitDeadline deadline = deadlineAfter(timeoutMilliseconds);
  std::vector<HANDLE> handles;
  for (;;) {
    // A stop asked for while the caller was busy comes first.
    if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
      ResetEvent(stopEvent);
      return WatchWake::kInterrupted;
    }
    const bool polling = anyPolled(watch);
    if (polling && hasPassed(watch.nextPoll)) {
      pollUnwatchedFolders(watch);
      watch.nextPoll = deadlineAfter(watch.pollMilliseconds);
      if (takeMarked(watch.files, watch.marks, changed)) return WatchWake::kChanged;
    }
    int wait = millisecondsUntil(deadline);
    if (polling) wait = soonerWait(wait, watch.nextPoll);
    fillHandles(watch, handles);
    const DWORD woken =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               wait < 0 ? INFINITE : static_cast<DWORD>(wait));
    if (woken == WAIT_FAILED) return WatchWake::kFailed;
    if (woken == WAIT_OBJECT_0) continue;  // the stop, taken at the top
    if (woken != WAIT_TIMEOUT) {
      WatchWake wake = takeAllChanges(watch) ? WatchWake::kChanged : WatchWake::kRescan;
      if (wake == WatchWake::kChanged &&
          std::count(watch.marks.begin(), watch.marks.end(), 1) > 0) {
        wake = settle(watch, handles);
      }
      if (wake != WatchWake::kChanged) {
        std::fill(watch.marks.begin(), watch.marks.end(), 0);
        return wake;
      }
      if (takeMarked(watch.files, watch.marks, changed)) return WatchWake::kChanged;
    }
    if (hasPassed(deadline)) return WatchWake::kTimedOut;
  }
}
