/*
 * Decides whether an episode must be built again by comparing what would make it today with its
 * record in the build log. judgeEpisode resolves today's record with settingsOf, compares the
 * settings, then checks the output, the palette and the three pictures through one FileDigests
 * that a build's threads share under its lock. FileDigests keys every file by absolutePath: trust
 * loads a log's file records into known_, status caches the system's answer, and today keeps each
 * file's answer in taken_, reusing a logged digest when the status matches and the log's read came
 * well after the write. Records hold paths in manifestRelativePath form, so files under the
 * manifest's folder match whatever folder the build runs in.
 */
#include "build_freshness.h"

#include <filesystem>

#include "file_open.h"

namespace {

// A file written this close before it was read may change again within one tick of a coarse
// file system clock (two seconds on FAT) and keep its status: it is read again next time.
std::int64_t racyWindow() { return 2 * fileTicksPerSecond(); }

const char* const kPictureKeys[3] = {"episode_image", "title_image", "lowtitle_image"};

// The name the log keeps for where the palette came from. kNone gives an empty name, which
// recordJson and trust read as no palette at all, so no palette record is written or trusted for
// it.
const char* originName(PaletteOrigin origin) {
  switch (origin) {
    case PaletteOrigin::kCommandLine:
      return "command line";
    case PaletteOrigin::kManifest:
      return "manifest";
    case PaletteOrigin::kEnvironment:
      return "DIVOVOD_PALETTE";
    case PaletteOrigin::kConfigFile:
      return "config file";
    case PaletteOrigin::kNone:
      break;
  }
  return "";
}

// "(from DIVOVOD_PALETTE)", "(from the config file F)", "(from --palette)".
std::string originNote(const PaletteChoice& palette) {
  const std::string origin = paletteOriginText(palette);
  return "(from " + (origin.empty() ? std::string("--palette") : origin) + ")";
}

// Empty when the recipe sets no title size, so two records made without one compare equal; a
// recipe with 320 by 200 gives "320x200".
std::string titleSizeText(const EpisodeRecipe& recipe) {
  if (!recipe.hasTitleSize) return std::string();
  return std::to_string(recipe.titleWidth) + "x" + std::to_string(recipe.titleHeight);
}

// The settings of the record as the manifest and the palette's choice resolve them today.
EpisodeRecord settingsOf(const EpisodeRecipe& recipe, const PaletteChoice& palette) {
  EpisodeRecord record;
  // The output and the pictures are kept as the manifest wrote them, so the same manifest built
  // from another folder gives the same record and still matches its log.
  record.output = manifestRelativePath(recipe.manifest, recipe.output);
  record.file.path = record.output;
  record.line = recipe.line;
  record.position = recipe.position;
  record.name = recipe.name;
  record.startLevel = recipe.startLevel;
  record.titleSize = titleSizeText(recipe);
  record.exactColours = recipe.exactColours;
  record.dither = recipe.dither;
  record.transparentIndex = recipe.transparentIndex;
  record.paletteOrigin = originName(palette.origin);
  // A palette named by the manifest is kept relative to it, like the pictures; one from the
  // command line, the environment or a config file is kept absolute; with kNone the palette path
  // stays empty.
  if (palette.origin == PaletteOrigin::kManifest) {
    record.palette.path = manifestRelativePath(recipe.manifest, palette.path);
  } else if (palette.origin != PaletteOrigin::kNone) {
    record.palette.path = absolutePath(palette.path);
  }
  for (int i = 0; i < 3; ++i) {
    record.pictures[i].path = manifestRelativePath(recipe.manifest, recipe.pictures[i]);
  }
  return record;
}

// Only the writer and the settings listed here make an episode stale. line is not compared, so
// moving an episode within its manifest does not rebuild it. Each reason names its setting by the
// manifest key, in this fixed order.
void compareSettings(const EpisodeRecord& today, const EpisodeRecord& last,
                     std::vector<std::string>& reasons) {
  if (today.writer != last.writer) reasons.push_back("made by another version of divovod");
  const struct {
    bool differs;
    const char* key;
  } settings[] = {{today.position != last.position, "position"},
                  {today.name != last.name, "name"},
                  {today.startLevel != last.startLevel, "start_level"},
                  {today.titleSize != last.titleSize, "title_size"},
                  {today.exactColours != last.exactColours, "exact_colours"},
                  {today.dither != last.dither, "dither"},
                  {today.transparentIndex != last.transparentIndex, "transparent_index"}};
  for (const auto& setting : settings) {
    if (setting.differs) reasons.push_back(std::string(setting.key) + " changed");
  }
}

// Reads today's record of `path` into `file` (its path as the log writes it kept); the reason
// when it changed since `last`, or "".
std::string compareFile(const std::string& path, const FileRecord& last, FileRecord& file,
                        FileDigests& digests) {
  // digests.today overwrites the whole record, path included, with a log's record or a fresh one;
  // putting the stored path back keeps today's record in the form the log writes.
  const std::string stored = file.path;
  const bool readable = digests.today(path, file);
  file.path = stored;
  if (!readable) return path + " cannot be read";
  return file.digest == last.digest ? std::string() : path + " changed";
}

void comparePalette(const PaletteChoice& palette, const EpisodeRecord* last, EpisodeRecord& today,
                    FileDigests& digests, std::vector<std::string>& reasons) {
  const bool none = palette.origin == PaletteOrigin::kNone;
  // moved: there is no last record, or the palette comes from elsewhere or from another path. A
  // move is reported in place of any change of content, and with no palette now or before, origin
  // and path are both empty, so nothing is reported.
  const bool moved = last == nullptr || today.paletteOrigin != last->paletteOrigin ||
                     today.palette.path != last->palette.path;
  if (!none) {
    const std::string change =
        compareFile(palette.path, last == nullptr ? FileRecord{} : last->palette, today.palette,
                    digests);
    if (last == nullptr) return;
    if (!moved && !change.empty()) reasons.push_back(change);
  }
  if (last == nullptr || !moved) return;
  reasons.push_back(none ? std::string("no palette is used now")
                         : "palette is now " + palette.path + " " + originNote(palette));
}

}  // namespace

// The current folder is asked for once; if that fails it stays empty and relative paths come back
// unchanged. lexically_normal works on the text alone: with the program in /w, "art/./e1.bmp"
// becomes "/w/art/e1.bmp" without touching the file system.
std::string absolutePath(const std::string& path) {
  namespace fs = std::filesystem;
  // The folder the program runs in, asked once: a build makes thousands of these.
  static const fs::path current = [] {
    std::error_code error;
    return fs::current_path(error);
  }();
  const fs::path given = fs::u8path(path);
  if (given.is_absolute()) return given.lexically_normal().u8string();
  if (current.empty()) return path;
  return (current / given).lexically_normal().u8string();
}

std::string manifestRelativePath(const std::string& manifest, const std::string& resolved) {
  // pathFrom puts the manifest's folder before every relative path it names: taking it off
  // again gives the path as the manifest wrote it, whatever folder the build ran in.
  const std::string folder = folderOf(manifest);
  // The remainder must be non-empty, so a path equal to the folder is not cut to nothing. With a
  // folder of F, F followed by "art/e1.bmp" comes back as "art/e1.bmp".
  if (!folder.empty() && resolved.compare(0, folder.size(), folder) == 0 &&
      resolved.size() > folder.size()) {
    return resolved.substr(folder.size());
  }
  const std::filesystem::path given = std::filesystem::u8path(resolved);
  if (folder.empty() && !given.is_absolute() && !given.has_root_directory()) return resolved;
  return absolutePath(resolved);
}

// Log paths are relative to the manifest's folder, so each is joined to it and made absolute to
// match the keys that today and status use. Empty paths are skipped, and the palette is taken only
// when the record names an origin, as recordJson writes it. A later trust of the same path
// replaces the earlier record.
void FileDigests::trust(const BuildLog& log, const std::string& manifest) {
  const std::string folder = folderOf(manifest);
  std::lock_guard<std::mutex> hold(lock_);
  const auto remember = [&](const FileRecord& file) {
    if (!file.path.empty()) known_[absolutePath(pathFrom(folder, file.path))] = file;
  };
  for (const EpisodeRecord& record : log.episodes) {
    if (!record.paletteOrigin.empty()) remember(record.palette);
    for (const FileRecord& picture : record.pictures) remember(picture);
    remember(record.file);
  }
}

bool FileDigests::status(const std::string& path, FileStatus& status) {
  // Answers, failures included, are cached under the absolute path, so a missing file is asked
  // about once. The system is asked outside the lock, so two threads may both ask about one path;
  // the later store replaces the earlier.
  const std::string key = absolutePath(path);
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = statuses_.find(key);
    if (found != statuses_.end()) {
      status = found->second.second;
      return found->second.first;
    }
  }
  const bool regular = statusOfFile(path.c_str(), status);
  std::lock_guard<std::mutex> hold(lock_);
  statuses_[key] = {regular, status};
  return regular;
}

bool FileDigests::today(const std::string& path, FileRecord& record) {
  const std::string key = absolutePath(path);
  FileRecord known;
  bool haveKnown = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A file already taken this run gets the same answer, readable or not, without being read
    // again.
    const auto taken = taken_.find(key);
    if (taken != taken_.end()) {
      record = taken->second.record;
      return taken->second.readable;
    }
    const auto found = known_.find(key);
    if (found != known_.end()) {
      known = found->second;
      haveKnown = true;
    }
  }
  Today result;
  FileStatus status;
  if (this->status(path, status)) {
    const bool sameAsKnown = haveKnown && sameStatus(status, known.status);
    // The fast path needs the status to match the log's and the log's reading to come more than
    // the racy window after the write. With a window of 20 ticks, a file written at 1000 and read
    // at 1025 is trusted; read at 1015 it is read again, as a change in the same tick could hide
    // behind its status.
    if (sameAsKnown && known.status.writeTicks + racyWindow() < known.readTicks) {
      result = {true, known};
    } else {
      FileRecord fresh;
      // Taken before reading, so the recorded read time is never later than the bytes it describes
      // and the racy check leans toward reading again.
      fresh.readTicks = currentFileTicks();
      std::int64_t size = 0;
      if (digestFile(path.c_str(), fresh.digest, size) && statusOfFile(path.c_str(), fresh.status)) {
        // Changed while it was read: its status belongs to other bytes, and is not kept.
        if (fresh.status.size != size) fresh.status = FileStatus{};
        result = {true, fresh};
        // Read again only because of the racy window: the new read time may now clear it, so the
        // log is worth writing again.
        if (sameAsKnown) {
          std::lock_guard<std::mutex> hold(lock_);
          refreshed_ = true;
        }
      }
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  taken_[key] = result;
  record = result.record;
  return result.readable;
}

Judgement judgeEpisode(const EpisodeRecipe& recipe, const PaletteChoice& palette,
                       const EpisodeRecord* last, FileDigests& digests) {
  Judgement judgement;
  EpisodeRecord& today = judgement.today;
  today = settingsOf(recipe, palette);
  std::vector<std::string>& reasons = judgement.reasons;
  judgement.output.path = today.output;
  judgement.outputReadable = digests.today(recipe.output, judgement.output);
  judgement.outputExists = judgement.outputReadable || pathExists(recipe.output.c_str());
  // digests.today replaced the path with the log's or an empty one; the output record keeps it
  // manifest-relative.
  judgement.output.path = today.output;
  if (last == nullptr) reasons.push_back("no record of its last build");
  if (last != nullptr && !judgement.outputExists) reasons.push_back("its file is missing");
  if (last != nullptr && judgement.outputExists && !judgement.outputReadable) {
    reasons.push_back("its file cannot be read");
  }
  if (last != nullptr) compareSettings(today, *last, reasons);
  comparePalette(palette, last, today, digests, reasons);
  for (int i = 0; i < 3; ++i) {
    const FileRecord lastPicture = last == nullptr ? FileRecord{} : last->pictures[i];
    const std::string change =
        compareFile(recipe.pictures[i], lastPicture, today.pictures[i], digests);
    if (last == nullptr) continue;
    if (today.pictures[i].path != lastPicture.path) {
      reasons.push_back(std::string(kPictureKeys[i]) + " is now " + recipe.pictures[i]);
    } else if (!change.empty()) {
      reasons.push_back(change);
    }
  }
  // A readable output whose digest differs from the logged one was changed after its build, and
  // this verdict outranks every reason. A missing or unreadable output leaves the verdict to the
  // reasons, which then are never empty.
  if (last != nullptr && judgement.outputReadable && judgement.output.digest != last->file.digest) {
    judgement.verdict = Verdict::kChangedSinceBuilt;
  } else {
    judgement.verdict = reasons.empty() ? Verdict::kUpToDate : Verdict::kStale;
  }
  return judgement;
}
