// The pieces of a file watch that every platform shares: the files' states compared when they
// are polled, and paths split into the folder to watch and the name to look for in it. For the
// folder_watch files only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_identity.h"

// What polling compares: a file saved in place changes its size or write time, one renamed over
// it its identity, and one created or removed its existence.
struct WatchedFileState {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t written = 0;
  FileIdentity identity;
};

WatchedFileState currentState(const std::string& path);
bool sameState(const WatchedFileState& a, const WatchedFileState& b);
// The platform's part of currentState: false when the file cannot be found.
bool readFileSize(const char* path, std::uint64_t& size);

// The paths once each, in the order first given.
std::vector<std::string> distinctPaths(const std::vector<std::string>& paths);

// The folder that holds `path`, as the system takes it ("." for a bare name), and the name of the
// entry in it.
std::string folderOfPath(const std::string& path);
std::string leafOfPath(const std::string& path);

// Marks in `marks` each of `files` at `indices` whose state is no longer the one in `states`,
// which it takes as the new state.
void markChangedStates(const std::vector<std::string>& files,
                       const std::vector<std::size_t>& indices,
                       std::vector<WatchedFileState>& states, std::vector<char>& marks);

// The marked files into `changed`, in order, and the marks cleared; false when none was.
bool takeMarked(const std::vector<std::string>& files, std::vector<char>& marks,
                std::vector<std::string>& changed);

// A wait's end: none for -1, and the milliseconds left until it, rounded up so that a wait never
// ends early.
struct WaitDeadline {
  bool unlimited = true;
  std::chrono::steady_clock::time_point at;
};
WaitDeadline deadlineAfter(int milliseconds);
bool hasPassed(const WaitDeadline& deadline);
// -1 for an unlimited deadline.
int millisecondsUntil(const WaitDeadline& deadline);
// The sooner of a wait in milliseconds (-1: none) and another deadline.
int soonerWait(int milliseconds, const WaitDeadline& deadline);

// --- The system's notifications of changes in folders (POSIX) ------------------------------------
//
// inotify on Linux; elsewhere there are none, and every file is polled.

// A descriptor to wait on, or -1 (errno set) when the system has no notifications.
int openFolderNotifier();
void closeFolderNotifier(int notifier);
// A watch id, or -1 (errno set) when the folder cannot be watched. Two names of one folder may
// give the same id.
int notifyFolder(int notifier, const std::string& folder);
void stopNotifyingFolder(int notifier, int id);

struct FolderEvent {
  enum class Kind { kEntry, kFolderGone, kOverflow };
  Kind kind = Kind::kEntry;
  int id = -1;
  std::string leaf;      // kEntry: the name in the folder
  bool created = false;  // kEntry: the entry was made, and nothing else is known yet
};

// Appends the events queued, without waiting; false (errno set) when reading fails.
bool readFolderEvents(int notifier, std::vector<FolderEvent>& events);
