// divovod build --watch MANIFEST...: a build, then another each time a manifest, a picture or a
// palette changes, until Ctrl-C. The files are watched by their folders (an editor that saves by
// renaming a new file over the old one ends any watch on the file itself); a burst of changes is
// one; a change made while a build runs is built next; the build's own outputs and log are no
// input, so they never start one.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>

#include "command_options.h"
#include "folder_watch.h"
#include "manifest_build.h"

namespace {

// A burst of changes closer together than this is one change: an editor's save is several.
constexpr int kSettleMilliseconds = 200;

std::string timeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// Each line said with the time it was said at, as it is said: the text goes on in runs, a line
// at a time, each complete line flushed so that a watching terminal or pipe sees it at once.
class StampedLines : public std::streambuf {
 public:
  explicit StampedLines(std::ostream& to) : to_(to) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    for (std::streamsize at = 0; at < size;) {
      const void* end = std::memchr(text + at, '\n', static_cast<std::size_t>(size - at));
      const std::streamsize next = end == nullptr ? size : static_cast<const char*>(end) - text + 1;
      if (lineStart_) to_ << '[' << timeNow() << "] ";
      to_.write(text + at, next - at);
      lineStart_ = end != nullptr;
      if (lineStart_) to_.flush();
      at = next;
    }
    return size;
  }

  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char one = static_cast<char>(c);
    xsputn(&one, 1);
    return c;
  }

 private:
  std::ostream& to_;
  bool lineStart_ = true;
};

int parsePoll(const ParsedOptions& parsed, std::ostream& err, int& milliseconds) {
  std::int32_t asked = 0;  // 0: the system tells of changes
  const int status =
      boundedOption(parsed, "poll", 10, 3600000, "a number of milliseconds", asked, err);
  milliseconds = asked;
  return status;
}

// Waits until the changes stop coming for kSettleMilliseconds. False when the user asked to stop.
bool settle(FileWatch& watch) {
  std::vector<std::string> changed;
  for (;;) {
    switch (waitForChange(watch, kSettleMilliseconds, changed)) {
      case WatchWake::kTimedOut:
      case WatchWake::kFailed:  // said by the next wait, which fails the same way
        return true;
      case WatchWake::kInterrupted:
        return false;
      case WatchWake::kChanged:
      case WatchWake::kRescan:
        break;
    }
  }
}

int cannotWatch(int error, std::ostream& err) {
#ifdef _WIN32
  err << "divovod: the files cannot be watched (system error " << error << ")\n";
#else
  err << "divovod: the files cannot be watched (" << std::strerror(error) << ")\n";
#endif
  return kExitFailed;
}

// One build; a build that failed is tried once more after the changes settle, as a picture being
// saved may have been read half written: only the second one's failures are said.
int buildRound(const ParsedOptions& parsed, const ManifestBuildManners& manners,
               const std::vector<std::string>& names, const std::vector<std::string>& targets,
               std::ostream& out, std::ostream& err, FileWatch& watch, RoundInputs& inputs,
               bool& stop) {
  std::ostringstream held;
  const int status = buildManifestsOnce(parsed, manners, names, targets, out, held, &inputs);
  if (status != kExitFailed) {
    err << held.str();
    return status;
  }
  if (!settle(watch)) {
    stop = true;
    return status;
  }
  return buildManifestsOnce(parsed, manners, names, targets, out, err, &inputs);
}

}  // namespace

int watchManifests(const ParsedOptions& parsed, const ManifestBuildManners& manners,
                   const std::vector<std::string>& names, const std::vector<std::string>& targets,
                   std::ostream& out, std::ostream& err) {
  if (manners.dryRun) return usageError(err, "--watch builds; it cannot go with --dry-run");
  int pollMilliseconds = 0;
  const int polling = parsePoll(parsed, err, pollMilliseconds);
  if (polling != kGoOn) return polling;
  StampedLines stampedOut(out);
  StampedLines stampedErr(err);
  std::ostream timedOut(&stampedOut);
  std::ostream timedErr(&stampedErr);

  // Watched from the start, so that Ctrl-C during the first build is answered as at any time.
  std::vector<std::string> watched = names;  // the files of the last build that read its manifests
  WatchStart initial = watchFiles(watched, pollMilliseconds);
  if (!initial.watch) return cannotWatch(initial.error, timedErr);
  std::unique_ptr<FileWatch> watch = std::move(initial.watch);
  ManifestBuildManners rebuild = manners;
  bool stop = false;
  bool first = true;
  for (;;) {
    RoundInputs inputs;
    buildRound(parsed, rebuild, names, targets, timedOut, timedErr, *watch, inputs, stop);
    if (stop) break;
    // After the first build, an episode left as it was is not said again at every save.
    rebuild.upToDateSaid = false;
    // A manifest that became broken leaves the last good one's files watched, and itself.
    std::set<std::string> files(watched.begin(), watched.end());
    if (inputs.manifestsRead) files.clear();
    files.insert(inputs.files.begin(), inputs.files.end());
    watched.assign(files.begin(), files.end());
    // The new watch is made before the old one goes: a change made during the build is in the
    // old one, and one made since in the new.
    WatchStart start = watchFiles(watched, pollMilliseconds);
    if (!start.watch) return cannotWatch(start.error, timedErr);
    std::vector<std::string> changed;
    const WatchWake during = waitForChange(*watch, 0, changed);
    watch = std::move(start.watch);
    if (during == WatchWake::kInterrupted) break;
    if (first) {
      timedOut << "divovod: watching " << watched.size() << " files for changes; Ctrl-C stops"
               << std::endl;
      first = false;
    }
    if (during == WatchWake::kTimedOut) {
      const WatchWake wake = waitForChange(*watch, -1, changed);
      if (wake == WatchWake::kInterrupted) break;
      if (wake == WatchWake::kFailed) return cannotWatch(errno, timedErr);
    }
    if (!settle(*watch)) break;
  }
  timedOut << "divovod: stopped watching" << std::endl;
  return kExitDone;
}
