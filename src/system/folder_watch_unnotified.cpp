// Systems whose folders' notifications this program does not use: every file is polled.
#include <cerrno>

#include "folder_watch_parts.h"

int openFolderNotifier() {
  errno = ENOSYS;
  return -1;
}

void closeFolderNotifier(int) {}

int notifyFolder(int, const std::string&) {
  errno = ENOSYS;
  return -1;
}

void stopNotifyingFolder(int, int) {}

bool readFolderEvents(int, std::vector<FolderEvent>&) { return true; }
