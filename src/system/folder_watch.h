// Watching files for changes, by their folders: editors save by writing a new file and renaming it
// over the old one, which ends any watch on the file itself.
//
// While a watch exists, the requests to stop the program (Ctrl-C, and on POSIX SIGINT, SIGTERM and
// SIGHUP) no longer end it: they are held back and answered by the next wait, which returns
// kInterrupted, so that a file being written when one comes is finished first. A signal the
// program was told to ignore (nohup) stays ignored. Watches are made, waited on and dropped on one
// thread (the main one); threads the program starts afterwards inherit the held signals, and the
// program's own worker threads hold them anyway (blockTerminatingSignalsInThisThread). To watch
// another set of files, make the new watch before dropping the old one: a stop asked for in
// between is then kept for the new one's wait. When the last watch goes, the signal mask and the
// handlers (the console's control handler on Windows) are as they were before the first, and a
// stop asked for after the last wait is taken as answered.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct FileWatch;  // opaque; one per watch

// Dropping a watch ends it (its folder watches, and the signals' handling once it is the last),
// where FileWatch is known.
namespace std {
template <>
struct default_delete<FileWatch> {
  void operator()(FileWatch* watch) const;
};
}  // namespace std

struct WatchStart {
  std::unique_ptr<FileWatch> watch;
  int error = 0;  // errno, or GetLastError on Windows, when watch is null
};

// Watches `files` (paths as given; missing ones too: their creation is a change). pollMilliseconds
// 0: the system's notifications, one watch per distinct parent folder (inotify on Linux,
// ReadDirectoryChangesW on Windows, elsewhere polling every 500 ms); a folder that cannot be
// watched (it does not exist yet, or the system's limit on watches is reached) has its files
// polled every 500 ms instead. > 0: every that many ms, each file's size, write time and identity
// compared (works on network drives and everywhere). On POSIX it does not fail: without
// notifications the files are polled.
WatchStart watchFiles(const std::vector<std::string>& files, int pollMilliseconds);

enum class WatchWake { kChanged, kTimedOut, kInterrupted, kRescan, kFailed };

// Waits at most timeoutMilliseconds (-1: no limit) for a change to one of the watched files.
// kChanged: `changed` holds each watched path (exactly as given to watchFiles) that was created,
// written (on Linux: when its writer closes it; on Windows the writes that follow within 50 ms
// come in the same wake), removed or renamed to or from, once each, in the order given. Events
// for other files of the same folders are dropped and never wake the caller. kRescan (`changed`
// empty): the system lost events (its queue overflowed): every file may have changed.
// kInterrupted: the user asked the program to stop. kFailed: the wait itself failed (errno or
// GetLastError tells why). The thread sleeps in the system's wait meanwhile.
WatchWake waitForChange(FileWatch& watch, int timeoutMilliseconds,
                        std::vector<std::string>& changed);
