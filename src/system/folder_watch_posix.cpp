// File watches on POSIX: the folders' notifications where the system has them (folder_watch_linux),
// polling elsewhere, and the stop signals held while any watch exists.
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "folder_watch.h"
#include "folder_watch_parts.h"

namespace {

// How often the files of folders that cannot be watched are polled, and every file where the
// system has no notifications.
constexpr int kFallbackPollMilliseconds = 500;

// --- The stop signals ----------------------------------------------------------------------------
//
// While a watch exists they are blocked on the thread that waits, and let through only inside
// its wait, where a handler notes them. A signal that comes while the program is busy (building)
// stays pending until the next wait, which it then ends at once; a file being written meanwhile
// is finished, since the handler that would remove it (safe_file_posix.cpp) never runs on a
// thread that blocks the signal. That writer puts its own handler in place and back around a
// write: the one it puts back is this one.

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

volatile sig_atomic_t stopAsked = 0;
int watchesHoldingSignals = 0;  // watches live on one thread: a plain count
sigset_t heldSignals;
sigset_t maskBefore;
struct sigaction actionsBefore[kStopSignalCount];
bool handledSignal[kStopSignalCount];

void onStopSignal(int) { stopAsked = 1; }

void holdStopSignals() {
  if (watchesHoldingSignals++ > 0) return;
  sigemptyset(&heldSignals);
  for (int i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &actionsBefore[i]);
    // A signal the program was told to ignore (nohup) stays ignored.
    handledSignal[i] = actionsBefore[i].sa_handler != SIG_IGN;
    if (handledSignal[i]) sigaddset(&heldSignals, kStopSignals[i]);
  }
  pthread_sigmask(SIG_BLOCK, &heldSignals, &maskBefore);
  struct sigaction action {};
  action.sa_handler = &onStopSignal;
  action.sa_mask = heldSignals;
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (handledSignal[i]) sigaction(kStopSignals[i], &action, nullptr);
  }
}

void releaseStopSignals() {
  if (--watchesHoldingSignals > 0) return;
  // A stop asked for since the last wait is delivered to the handler here, and so answered.
  pthread_sigmask(SIG_UNBLOCK, &heldSignals, nullptr);
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (handledSignal[i]) sigaction(kStopSignals[i], &actionsBefore[i], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  stopAsked = 0;
}

bool takeStop() {
  if (!stopAsked) return false;
  stopAsked = 0;
  return true;
}

enum class Woken { kReady, kNothing, kStop, kFailed };

// Sleeps until `descriptor` (-1: none) has something to read, a stop signal comes or
// `milliseconds` (-1: no limit) pass, with the stop signals let through only meanwhile.
Woken sleepUntilReady(int descriptor, int milliseconds) {
  if (takeStop()) return Woken::kStop;
  sigset_t during;
  pthread_sigmask(SIG_SETMASK, nullptr, &during);
  for (int signalNumber : kStopSignals) {
    if (sigismember(&heldSignals, signalNumber)) sigdelset(&during, signalNumber);
  }
  struct timespec limit {};
  limit.tv_sec = milliseconds / 1000;
  limit.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  const struct timespec* limitOrNone = milliseconds < 0 ? nullptr : &limit;
#ifdef __linux__
  struct pollfd ready {};
  ready.fd = descriptor;
  ready.events = POLLIN;
  const int result = ppoll(&ready, descriptor >= 0 ? 1 : 0, limitOrNone, &during);
#else
  fd_set readable;
  FD_ZERO(&readable);
  if (descriptor >= 0) FD_SET(descriptor, &readable);
  const int result = pselect(descriptor + 1, descriptor >= 0 ? &readable : nullptr, nullptr,
                             nullptr, limitOrNone, &during);
#endif
  if (result < 0) {
    if (errno != EINTR) return Woken::kFailed;
    return takeStop() ? Woken::kStop : Woken::kNothing;
  }
  return result > 0 ? Woken::kReady : Woken::kNothing;
}

// --- The files and their folders ---------------------------------------------------------------

struct WatchedFolder {
  std::string path;
  int id = -1;  // its notifications' watch; -1: its files are polled
  std::vector<std::size_t> files;
  std::unordered_map<std::string, std::vector<std::size_t>> filesByLeaf;
};

}  // namespace

struct FileWatch {
  std::vector<std::string> files;
  std::vector<WatchedFileState> states;
  std::vector<char> marks;
  std::vector<WatchedFolder> folders;
  std::unordered_multimap<int, std::size_t> foldersById;
  int notifier = -1;
  int pollMilliseconds = kFallbackPollMilliseconds;
  WaitDeadline nextPoll;
  std::vector<FolderEvent> events;

  FileWatch() = default;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch() { closeFolderNotifier(notifier); }
};

namespace {

bool anyPolled(const FileWatch& watch) {
  for (const WatchedFolder& folder : watch.folders) {
    if (folder.id < 0) return true;
  }
  return false;
}

void startNotifying(FileWatch& watch, std::size_t folderIndex) {
  WatchedFolder& folder = watch.folders[folderIndex];
  folder.id = notifyFolder(watch.notifier, folder.path);
  if (folder.id >= 0) watch.foldersById.emplace(folder.id, folderIndex);
}

// The folders without notifications: each is watched again if it can be now (it was made, or a
// watch was freed), then its files compared, so that a change made before its watch began is
// not missed.
void pollUnwatchedFolders(FileWatch& watch) {
  for (std::size_t i = 0; i < watch.folders.size(); ++i) {
    if (watch.folders[i].id >= 0) continue;
    if (watch.notifier >= 0) startNotifying(watch, i);
    markChangedStates(watch.files, watch.folders[i].files, watch.states, watch.marks);
  }
}

void forgetFolderWatch(FileWatch& watch, int id) {
  const auto range = watch.foldersById.equal_range(id);
  for (auto at = range.first; at != range.second; ++at) {
    WatchedFolder& folder = watch.folders[at->second];
    folder.id = -1;
    markChangedStates(watch.files, folder.files, watch.states, watch.marks);
  }
  watch.foldersById.erase(id);
  stopNotifyingFolder(watch.notifier, id);  // when only renamed, the folder's watch goes on
}

// A regular file with one name, just made: its maker opened it to write, and its closing will
// tell when it is complete.
bool isBeingWritten(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) != 0 || (S_ISREG(status.st_mode) && status.st_nlink == 1);
}

void markEntry(FileWatch& watch, const FolderEvent& event) {
  const auto range = watch.foldersById.equal_range(event.id);
  for (auto at = range.first; at != range.second; ++at) {
    const WatchedFolder& folder = watch.folders[at->second];
    const auto named = folder.filesByLeaf.find(event.leaf);
    if (named == folder.filesByLeaf.end()) continue;
    for (std::size_t index : named->second) {
      if (event.created && isBeingWritten(watch.files[index])) continue;
      watch.marks[index] = 1;
    }
  }
}

// Applies the events read; false when the system lost some.
bool applyEvents(FileWatch& watch) {
  bool complete = true;
  for (const FolderEvent& event : watch.events) {
    switch (event.kind) {
      case FolderEvent::Kind::kOverflow:
        complete = false;
        break;
      case FolderEvent::Kind::kFolderGone:
        forgetFolderWatch(watch, event.id);
        break;
      case FolderEvent::Kind::kEntry:
        markEntry(watch, event);
        break;
    }
  }
  // The states polling compares follow what was reported, so that it does not report it again.
  for (std::size_t i = 0; i < watch.files.size(); ++i) {
    if (watch.marks[i] || !complete) watch.states[i] = currentState(watch.files[i]);
  }
  return complete;
}

}  // namespace

bool readFileSize(const char* path, std::uint64_t& size) {
  struct stat status {};
  if (stat(path, &status) != 0) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

void std::default_delete<FileWatch>::operator()(FileWatch* watch) const {
  delete watch;
  releaseStopSignals();
}

WatchStart watchFiles(const std::vector<std::string>& files, int pollMilliseconds) {
  holdStopSignals();
  WatchStart start;
  start.watch.reset(new FileWatch);
  FileWatch& watch = *start.watch;
  watch.files = distinctPaths(files);
  watch.marks.assign(watch.files.size(), 0);
  watch.states.reserve(watch.files.size());
  for (const std::string& file : watch.files) watch.states.push_back(currentState(file));
  if (pollMilliseconds > 0) {
    watch.pollMilliseconds = pollMilliseconds;
  } else {
    // Without notifications (none on this system, or its limit reached) every file is polled.
    watch.notifier = openFolderNotifier();
  }
  std::unordered_map<std::string, std::size_t> folderIndex;
  for (std::size_t i = 0; i < watch.files.size(); ++i) {
    const std::string folderPath = folderOfPath(watch.files[i]);
    const auto added = folderIndex.emplace(folderPath, watch.folders.size());
    if (added.second) {
      watch.folders.emplace_back();
      watch.folders.back().path = folderPath;
    }
    WatchedFolder& folder = watch.folders[added.first->second];
    folder.files.push_back(i);
    folder.filesByLeaf[leafOfPath(watch.files[i])].push_back(i);
  }
  if (watch.notifier >= 0) {
    for (std::size_t i = 0; i < watch.folders.size(); ++i) startNotifying(watch, i);
  }
  watch.nextPoll = deadlineAfter(watch.pollMilliseconds);
  return start;
}

WatchWake waitForChange(FileWatch& watch, int timeoutMilliseconds,
                        std::vector<std::string>& changed) {
  changed.clear();
  // A stop asked for while the caller was busy comes first.
  if (sleepUntilReady(-1, 0) == Woken::kStop) return WatchWake::kInterrupted;
  const WaitDeadline deadline = deadlineAfter(timeoutMilliseconds);
  for (;;) {
    const bool polling = anyPolled(watch);
    if (polling && hasPassed(watch.nextPoll)) {
      pollUnwatchedFolders(watch);
      watch.nextPoll = deadlineAfter(watch.pollMilliseconds);
      if (takeMarked(watch.files, watch.marks, changed)) return WatchWake::kChanged;
    }
    int wait = millisecondsUntil(deadline);
    if (polling) wait = soonerWait(wait, watch.nextPoll);
    switch (sleepUntilReady(watch.notifier, wait)) {
      case Woken::kStop:
        return WatchWake::kInterrupted;
      case Woken::kFailed:
        return WatchWake::kFailed;
      case Woken::kReady:
        watch.events.clear();
        if (!readFolderEvents(watch.notifier, watch.events)) return WatchWake::kFailed;
        if (!applyEvents(watch)) {
          std::fill(watch.marks.begin(), watch.marks.end(), 0);
          return WatchWake::kRescan;
        }
        if (takeMarked(watch.files, watch.marks, changed)) return WatchWake::kChanged;
        break;
      case Woken::kNothing:
        break;
    }
    if (hasPassed(deadline)) return WatchWake::kTimedOut;
  }
}
