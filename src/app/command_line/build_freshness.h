// Whether an episode of a manifest needs building, by what made its file rather than by dates:
// the digest of each picture and of the palette, the settings as resolved, the episode writer's
// version, and the digest of the file as it was written, all against the build log's record.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "build_log.h"
#include "manifest.h"
#include "user_settings.h"

// Today's digest of each file a run reads, each file read at most once. A file whose size, write
// time and identity are those a log recorded is taken at the recorded digest without being read,
// unless it was written so close to the moment it was read that a change within the same tick of
// the file system's clock could hide behind an unchanged status (git's "racily clean" entries).
// Shared by the threads of a build.
class FileDigests {
 public:
  // The file records of a log that was read whole (manifest: the manifest's path as given).
  void trust(const BuildLog& log, const std::string& manifest);
  // Today's status and digest of the file at `path` (as the program opens it); false when it is
  // no regular file or cannot be read.
  bool today(const std::string& path, FileRecord& record);
  // The status of the file at `path`, asked of the system once in a run; false when it is no
  // regular file.
  bool status(const std::string& path, FileStatus& status);
  // Whether a file was read again although a record matched it (one written too close to its
  // reading): the log is then worth writing again even when nothing was built.
  bool refreshed() const { return refreshed_; }

 private:
  struct Today {
    bool readable = false;
    FileRecord record;
  };
  std::mutex lock_;
  std::map<std::string, FileRecord> known_;  // by absolute path
  std::map<std::string, Today> taken_;       // by absolute path
  std::map<std::string, std::pair<bool, FileStatus>> statuses_;  // by absolute path
  bool refreshed_ = false;
};

// A path as a key that does not depend on the folder the program runs in.
std::string absolutePath(const std::string& path);

// How the log writes the path of a file the manifest at `manifest` names (relative to its folder
// when resolved from it) and of any other file (absolute).
std::string manifestRelativePath(const std::string& manifest, const std::string& resolved);

enum class Verdict {
  kUpToDate,
  kStale,             // built again, for `reasons`
  kChangedSinceBuilt  // its file is not what the log says was written: changed by hand
};

struct Judgement {
  Verdict verdict = Verdict::kStale;
  std::vector<std::string> reasons;  // "title.png changed", "name changed", ...
  EpisodeRecord today;               // the record as a build now would make it, its file aside
  bool outputExists = false;
  bool outputReadable = false;
  FileRecord output;  // today's record of the file, when it can be read
};

// Compares what makes the episode today with `last` (null: no record). Reads (or takes from the
// fast path) every picture, the palette and the file itself.
Judgement judgeEpisode(const EpisodeRecipe& recipe, const PaletteChoice& palette,
                       const EpisodeRecord* last, FileDigests& digests);
