/*
 * Reads and compares file states, splits paths into folder and leaf, and holds the marks and wait
 * deadlines that each platform's watch shares. currentState gathers identity, write time and size;
 * markChangedStates compares those against the stored states and marks the files that differ, and
 * takeMarked later hands the marks out and clears them. Deadlines use the steady clock, and
 * millisecondsUntil and soonerWait turn them into wait lengths, with -1 meaning no limit.
 */
#include <algorithm>
#include <unordered_set>

#include "file_time.h"
#include "folder_watch_parts.h"

WatchedFileState currentState(const std::string& path) {
  WatchedFileState state;
  // The checks stop at the first that fails, which can leave earlier fields set; the reset below
  // clears them.
  state.exists = identifyFile(path.c_str(), state.identity) &&
                 lastWriteTime(path.c_str(), state.written) &&
                 readFileSize(path.c_str(), state.size);
  // A file that went away between the questions counts as gone: its next state tells the rest.
  if (!state.exists) state = WatchedFileState{};
  return state;
}

bool sameState(const WatchedFileState& a, const WatchedFileState& b) {
  return a.exists == b.exists && a.size == b.size && a.written == b.written &&
         sameFile(a.identity, b.identity);
}

std::vector<std::string> distinctPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    // A repeated path fails to insert, so only its first occurrence is kept.
    if (seen.insert(path).second) distinct.push_back(path);
  }
  return distinct;
}

namespace {

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Where the name of the entry starts: after the last separator (and on Windows after a drive's
// colon, "C:name" being a name in that drive's current folder).
std::size_t leafStart(const std::string& path) {
  // Scanning back from the end: "a/b" gives 2, "name" gives 0, and "dir/" gives 4, an empty leaf.
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) {
#ifdef _WIN32
    if (path[start - 1] == ':') break;
#endif
    --start;
  }
  return start;
}

}  // namespace

std::string folderOfPath(const std::string& path) {
  const std::size_t leaf = leafStart(path);
  if (leaf == 0) return ".";
#ifdef _WIN32
  if (path[leaf - 1] == ':') return path.substr(0, leaf);  // "C:name" is in "C:"
#endif
  // "dir//name" is in "dir", and "/name" in "/".
  std::size_t end = leaf;
  while (end > 0 && isSeparator(path[end - 1])) --end;
#ifdef _WIN32
  if (end > 0 && path[end - 1] == ':') ++end;  // "C:\name" is in "C:\"
#endif
  // An end of 0 means only separators come before the leaf, as in "/name" or "//name", so one
  // separator is kept as the root "/".
  return path.substr(0, end == 0 ? 1 : end);
}

std::string leafOfPath(const std::string& path) { return path.substr(leafStart(path)); }

void markChangedStates(const std::vector<std::string>& files,
                       const std::vector<std::size_t>& indices,
                       std::vector<WatchedFileState>& states, std::vector<char>& marks) {
  for (std::size_t index : indices) {
    WatchedFileState now = currentState(files[index]);
    // Only a differing file is stored and marked, and marks already set stay set until takeMarked
    // clears them.
    if (!sameState(now, states[index])) {
      states[index] = now;
      marks[index] = 1;
    }
  }
}

bool takeMarked(const std::vector<std::string>& files, std::vector<char>& marks,
                std::vector<std::string>& changed) {
  changed.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (marks[i]) changed.push_back(files[i]);
    marks[i] = 0;
  }
  return !changed.empty();
}

WaitDeadline deadlineAfter(int milliseconds) {
  WaitDeadline deadline;
  if (milliseconds < 0) return deadline;
  deadline.unlimited = false;
  deadline.at = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return deadline;
}

bool hasPassed(const WaitDeadline& deadline) {
  return !deadline.unlimited && std::chrono::steady_clock::now() >= deadline.at;
}

int millisecondsUntil(const WaitDeadline& deadline) {
  if (deadline.unlimited) return -1;
  const auto left = deadline.at - std::chrono::steady_clock::now();
  // A passed deadline gives 0 rather than a negative value, which callers would read as no limit.
  if (left <= left.zero()) return 0;
  const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Rounding up makes 1.2 ms left into 2, and the cap at 2^30 keeps the int cast from overflowing.
  return static_cast<int>(std::min<decltype(rounded)>(rounded, 1 << 30));
}

int soonerWait(int milliseconds, const WaitDeadline& deadline) {
  const int other = millisecondsUntil(deadline);
  // Any limit beats -1: (-1, 300 ms left) gives 300, and (500, unlimited) gives 500.
  if (milliseconds < 0) return other;
  if (other < 0) return milliseconds;
  return std::min(milliseconds, other);
}
