// The folders' notifications on Linux: inotify.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "folder_watch_parts.h"

namespace {

// What changes a watched file's content or whether it is there. A file written in place counts
// when its writer closes it, so that a half-written file does not wake the caller; one made by
// open is written and closed too, so its creation alone is reported only when it is not such a
// file (see `created`).
constexpr std::uint32_t kEntryEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
// The folder itself removed or renamed: its watch no longer tells about the names in it.
constexpr std::uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

int openFolderNotifier() { return inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

void closeFolderNotifier(int notifier) {
  if (notifier >= 0) ::close(notifier);
}

int notifyFolder(int notifier, const std::string& folder) {
  return inotify_add_watch(notifier, folder.c_str(), kEntryEvents | kFolderEvents | IN_ONLYDIR);
}

void stopNotifyingFolder(int notifier, int id) { inotify_rm_watch(notifier, id); }

bool readFolderEvents(int notifier, std::vector<FolderEvent>& events) {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t length = ::read(notifier, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    for (ssize_t at = 0; at < length;) {
      struct inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      FolderEvent folderEvent;
      folderEvent.id = event.wd;
      if (event.mask & IN_Q_OVERFLOW) {
        folderEvent.kind = FolderEvent::Kind::kOverflow;
      } else if (event.mask & (kFolderEvents | IN_IGNORED)) {
        folderEvent.kind = FolderEvent::Kind::kFolderGone;
      } else if (event.len > 0 && (event.mask & kEntryEvents)) {
        folderEvent.leaf.assign(name, strnlen(name, event.len));
        folderEvent.created = (event.mask & kEntryEvents) == IN_CREATE;
      } else {
        continue;
      }
      events.push_back(std::move(folderEvent));
    }
  }
}
