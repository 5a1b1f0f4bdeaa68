// divovod build MANIFEST...: every episode of every manifest that is not up to date, built side
// by side. The manifests are read and checked whole first, and every palette loaded, so that a
// wrong one builds nothing; then each episode is judged against its manifest's build log and, when
// it must be, built on one of -j threads exactly as the option form would build it, and its line
// is said in the manifests' order. Last, each manifest's log is written again.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "build_freshness.h"
#include "build_log.h"
#include "command_options.h"
#include "episode_build.h"
#include "episode_report.h"
#include "file_open.h"
#include "import_reasons.h"
#include "manifest_build.h"
#include "output_guard.h"
#include "path_join.h"
#include "protected_files.h"
#include "safe_file.h"
#include "write_reasons.h"

namespace {

namespace fs = std::filesystem;

const char* const kPictureKeys[3] = {"episode_image", "title_image", "lowtitle_image"};

struct Episode {
  EpisodeRecipe recipe;
  std::size_t manifest = 0;  // which of the run's manifests lists it
  PaletteChoice palette;
  std::shared_ptr<const ImportOptions> options;  // shared by the episodes of one palette
};

// A manifest of the run and what its log said.
struct ManifestLog {
  std::string manifest;
  std::string path;
  LogReading reading;
  BuildLog log;
  std::map<std::string, std::size_t> byOutput;  // a record's output -> its place in log
};

enum class Outcome { kWritten, kUpToDate, kFailed };

struct EpisodeResult {
  Outcome outcome = Outcome::kFailed;
  std::vector<std::string> notes;  // said on err before the line: each picture's mapping (-v)
  std::string explanation;         // "X is out of date: ..." (--explain), or ""
  std::string line;                // what is said of the episode, after "divovod: "
  bool recorded = false;           // `record` is what the log keeps of it from now on
  EpisodeRecord record;
};

std::string placeText(const ProjectProblem& place) {
  return place.file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
}

std::string placeOf(const EpisodeRecipe& recipe) {
  return recipe.manifest + ":" + std::to_string(recipe.line) + ":" + std::to_string(recipe.column);
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

bool endsWithToml(const std::string& name) {
  if (name.size() < 5) return false;
  std::string end = name.substr(name.size() - 5);
  std::transform(end.begin(), end.end(), end.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return end == ".toml";
}

// The manifests, read whole, and the names that are targets. A name that cannot be read as a
// manifest and is an output of one that can is a target; otherwise its problem is said.
int readManifests(const std::vector<std::string>& names, std::vector<std::string>& manifests,
                  std::vector<Episode>& episodes, std::vector<std::string>& targets,
                  std::ostream& err) {
  std::vector<std::pair<std::string, ProjectProblem>> unread;
  for (const std::string& name : names) {
    std::vector<EpisodeRecipe> recipes;
    ProjectProblem problem;
    if (!readManifest(name, recipes, problem)) {
      unread.emplace_back(name, problem);
      continue;
    }
    for (EpisodeRecipe& recipe : recipes) {
      episodes.push_back({std::move(recipe), manifests.size(), {}, nullptr});
    }
    manifests.push_back(name);
  }
  if (unread.empty()) return kGoOn;
  std::set<std::string> outputs;
  for (const Episode& episode : episodes) outputs.insert(fileKey(episode.recipe.output));
  for (const auto& name : unread) {
    // Beside a manifest that was read, a name that is no TOML file is taken for an episode,
    // so that a slip in it is answered with the outputs there are.
    const bool episodeLike = !manifests.empty() && !endsWithToml(name.first);
    if (outputs.count(fileKey(name.first)) == 0 && !episodeLike) {
      return settingsProblem(err, name.second);
    }
    targets.push_back(name.first);
  }
  return kGoOn;
}

// Which episodes the targets name; all of them when there is none.
int chooseTargets(const std::vector<Episode>& episodes, const std::vector<std::string>& targets,
                  std::vector<bool>& wanted, std::ostream& err) {
  wanted.assign(episodes.size(), targets.empty());
  if (targets.empty()) return kGoOn;
  // An output is named by any path to it, or as its manifest writes it.
  std::multimap<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    const EpisodeRecipe& recipe = episodes[i].recipe;
    byName.emplace(fileKey(recipe.output), i);
    byName.emplace("written " + manifestRelativePath(recipe.manifest, recipe.output), i);
  }
  for (const std::string& target : targets) {
    bool named = false;
    for (const std::string& name : {fileKey(target), "written " + withSystemSeparators(target)}) {
      const auto range = byName.equal_range(name);
      for (auto at = range.first; at != range.second; ++at) wanted[at->second] = named = true;
    }
    if (named) continue;
    std::vector<std::string> listed;
    for (const Episode& episode : episodes) {
      if (listed.size() == 12) {
        listed.push_back("and " + std::to_string(episodes.size() - 12) + " more");
        break;
      }
      listed.push_back(episode.recipe.output);
    }
    return usageError(err, messageText(target +
                                       " is no output of the manifests given; their "
                                       "outputs are " +
                                       joined(listed, ", ")));
  }
  return kGoOn;
}

// Every file the run reads and every file it writes: an output that is one of the inputs, or
// another output, stops the run before anything is written. A build log is an input too.
int checkOutputs(const std::vector<std::string>& manifests, const std::vector<Episode>& episodes,
                 FileDigests& digests, std::ostream& err) {
  static const char* const kRoles[3] = {"episode image", "title image", "lowtitle image"};
  std::vector<RunInput> inputs;
  std::vector<RunOutput> outputs;
  for (const std::string& manifest : manifests) {
    inputs.push_back({manifest, "the manifest " + manifest});
    inputs.push_back({buildLogPath(manifest), "the build log of " + manifest});
  }
  addConfigFile(inputs);
  std::set<std::string> palettes;
  for (const Episode& episode : episodes) {
    const EpisodeRecipe& recipe = episode.recipe;
    const std::string place = placeOf(recipe);
    for (int i = 0; i < 3; ++i) {
      inputs.push_back(
          {recipe.pictures[i], std::string("the ") + kRoles[i] + " of the episode at " + place});
    }
    if (episode.palette.origin != PaletteOrigin::kNone &&
        palettes.insert(episode.palette.path).second) {
      inputs.push_back({episode.palette.path, "the palette file (" + episode.palette.path + ")"});
    }
    outputs.push_back({recipe.output, "the episode at " + place});
  }
  OutputClash clash;
  // Each file's status asked once in the run: the judgement of each episode takes it from here.
  const auto keyOf = [&digests](const std::string& path) {
    FileStatus status;
    return digests.status(path, status) ? identityKey(status.identity) : fileKey(path);
  };
  if (!findOutputClash(inputs, outputs, clash, keyOf)) return kGoOn;
  const EpisodeRecipe& recipe = episodes[clash.output].recipe;
  return settingsProblem(err,
                         {recipe.manifest, recipe.line, recipe.column,
                          "output " + recipe.output + " " + clash.problem + "; nothing built"});
}

// Why a palette cannot be used, at the key that named it when a manifest did.
int paletteUnusable(const Episode& episode, int status, std::ostream& err) {
  const EpisodeRecipe& recipe = episode.recipe;
  std::string where = recipe.manifest;
  if (episode.palette.origin == PaletteOrigin::kManifest && recipe.paletteKey.line > 0) {
    where = placeText(recipe.paletteKey);
  }
  err << "divovod: "
      << messageText(where + ": the episode writing " + recipe.output + " cannot use its palette " +
                     episode.palette.path + "; nothing built")
      << "\n";
  return status;
}

// Every episode's palette chosen and read, each file once. kGoOn, or the exit status of the
// first that cannot be used; nothing has been built by then.
int loadPalettes(const ParsedOptions& parsed, std::vector<Episode>& episodes, std::ostream& err) {
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const ImportOptions>> loaded;
  for (Episode& episode : episodes) {
    const EpisodeRecipe& recipe = episode.recipe;
    const int choosing = choosePalette(parsed, &recipe, episode.palette, err);
    if (choosing != kGoOn) return choosing;
    const bool palette = episode.palette.origin != PaletteOrigin::kNone;
    if (!palette && !recipe.mappingKey.message.empty()) {
      return settingsProblem(err, recipe.mappingKey);
    }
    const MappingWishes wishes{recipe.exactColours, recipe.dither, recipe.transparentIndex};
    // The mapping wishes are part of the key: two episodes share options only when alike.
    const std::string wishText = std::to_string(wishes.exactColours) +
                                 std::to_string(wishes.dither) +
                                 std::to_string(wishes.transparentIndex);
    auto& options = loaded[{episode.palette.path, wishText}];
    if (!options) {
      auto fresh = std::make_shared<ImportOptions>();
      const ProjectProblem* indexKey =
          recipe.transparentKey.message.empty() ? nullptr : &recipe.transparentKey;
      const int loading = loadMapping(episode.palette, wishes, *fresh, err, indexKey);
      if (loading == kExitUsage) return loading;  // said at the manifest's place
      if (loading != kGoOn) return paletteUnusable(episode, loading, err);
      options = std::move(fresh);
    }
    episode.options = options;
  }
  return kGoOn;
}

// What a log that is not trusted costs, in one line.
std::string untrustedLogLine(const ManifestLog& log) {
  const std::string consequence = ": every episode of " + log.manifest + " is built anew";
  switch (log.reading.state) {
    case LogState::kMissing:
      return log.manifest + " has no build log yet (" + log.path + ")" + consequence;
    case LogState::kUnreadable:
      return log.path + " cannot be read (" + std::strerror(log.reading.error) +
             "); it is not trusted" + consequence;
    case LogState::kNotAFile:
      return log.path + " is not a regular file (a link, a folder or a device); it is not trusted" +
             consequence;
    case LogState::kTooLarge:
      return log.path + " is larger than " + std::to_string(kLargestBuildLog >> 20) +
             " MiB, more than any build log; it is not trusted" + consequence;
    case LogState::kDamaged:
      return log.path + " is damaged (not a build log of divovod); it is not trusted" + consequence;
    case LogState::kOtherVersion:
      return log.path + " was written by another version of divovod; it is not trusted" +
             consequence;
    case LogState::kRead:
      break;
  }
  return std::string();
}

std::vector<ManifestLog> readLogs(const std::vector<std::string>& manifests, FileDigests& digests) {
  std::vector<ManifestLog> logs(manifests.size());
  for (std::size_t m = 0; m < manifests.size(); ++m) {
    ManifestLog& log = logs[m];
    log.manifest = manifests[m];
    log.path = buildLogPath(manifests[m]);
    log.reading = readBuildLog(log.path, log.log);
    if (log.reading.state != LogState::kRead) continue;
    for (std::size_t r = 0; r < log.log.episodes.size(); ++r) {
      log.byOutput[log.log.episodes[r].output] = r;
    }
    digests.trust(log.log, manifests[m]);
  }
  return logs;
}

const EpisodeRecord* lastRecord(const ManifestLog& log, const EpisodeRecipe& recipe) {
  const auto found = log.byOutput.find(manifestRelativePath(recipe.manifest, recipe.output));
  return found == log.byOutput.end() ? nullptr : &log.log.episodes[found->second];
}

std::string sizeText(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// What every thread of one round shares.
struct Round {
  const ManifestBuildManners& manners;
  const std::vector<ManifestLog>& logs;
  FileDigests& digests;
  ThreadBudget budget;
};

// Writes are made one at a time: the safe replace keeps one temporary file in view of the
// signal handler that removes it. Importing, the work that takes time, runs side by side.
std::mutex writing;

// The pictures imported, or the failure that says why not (each at the key that named it).
bool importEpisode(const Episode& episode, Round& round, ImportedPictures& pictures,
                   EpisodeResult& result) {
  const EpisodeRecipe& recipe = episode.recipe;
  PictureImport imports[3];
  std::vector<std::string> problems;
  importPictures(recipe.pictures, *episode.options, round.budget, pictures, imports);
  for (int i = 0; i < 3; ++i) {
    if (!imports[i].outcome.ok()) {
      problems.push_back(placeText(recipe.pictureKeys[i]) + ": " + kPictureKeys[i] + " " +
                         recipe.pictures[i] + ": " +
                         importReason(imports[i].outcome, imports[i].openError));
    } else if (round.manners.verbose && imports[i].report.mapped) {
      result.notes.push_back(recipe.pictures[i] + ": " + mappingLine(imports[i].report));
    }
  }
  const ImportedImage& title = pictures.images[1];
  if (problems.empty() && recipe.hasTitleSize &&
      (title.width != recipe.titleWidth || title.height != recipe.titleHeight)) {
    problems.push_back(recipe.pictures[1] + ": the title is " +
                       sizeText(title.width, title.height) + ", but title_size says " +
                       sizeText(recipe.titleWidth, recipe.titleHeight));
  }
  if (problems.empty()) return true;
  result.outcome = Outcome::kFailed;
  result.line = recipe.output + " failed: " + joined(problems, "; ");
  return false;
}

EpisodeAnswers answersOf(const EpisodeRecipe& recipe) {
  EpisodeAnswers answers{};
  answers.listPosition = recipe.position;
  answers.outputFileName = recipe.output;
  fillField(answers.episodeName, sizeof answers.episodeName, recipe.name);
  fillField(answers.startLevel, sizeof answers.startLevel, recipe.startLevel);
  return answers;
}

// The folder an output goes into, made when it is not there; "" when nothing was made.
std::string makeFolderFor(const std::string& output, int& error) {
  error = 0;
  const fs::path folder = fs::u8path(output).parent_path();
  std::error_code code;
  if (folder.empty() || fs::exists(folder, code)) return std::string();
  fs::create_directories(folder, code);
  if (code) {
    error = code.value();
    return std::string();
  }
  return folder.u8string();
}

// Writes the file; the line that says so, and its record.
void writeEpisode(const Episode& episode, const ImportedImage (&images)[3],
                  const ContentDigest& digest, EpisodeResult& result) {
  const EpisodeRecipe& recipe = episode.recipe;
  const EpisodeAnswers answers = answersOf(recipe);
  const std::string& paletteFile = episode.palette.path;
  std::lock_guard<std::mutex> one(writing);
  int folderError = 0;
  const std::string madeFolder = makeFolderFor(recipe.output, folderError);
  errno = folderError;
  const std::int64_t writtenAt = currentFileTicks();
  if (folderError != 0 || !writeEpisodeFile(answers, images[0], images[1], images[2],
                                            protectedFiles(recipe.pictures, paletteFile))) {
    result.outcome = Outcome::kFailed;
    result.line = recipe.output + " failed: " +
                  episodeWriteReason(recipe.output, recipe.pictures, errno, paletteFile);
    return;
  }
  std::vector<std::string> notes;
  if (!madeFolder.empty()) notes.push_back("made the folder " + madeFolder);
  const std::string palette = paletteNote(episode.palette);
  if (!palette.empty()) notes.push_back(palette);
  result.outcome = Outcome::kWritten;
  result.line = wroteText(recipe.output, images, joined(notes, "; "));
  result.record.file.digest = digest;
  result.record.file.readTicks = writtenAt;
  if (!statusOfFile(recipe.output.c_str(), result.record.file.status)) {
    result.record.file.status = FileStatus{};
  }
  result.recorded = true;
}

EpisodeResult upToDate(const Judgement& judgement, const std::string& output) {
  EpisodeResult result;
  result.outcome = Outcome::kUpToDate;
  result.line = output + " is up to date";
  result.record = judgement.today;
  result.record.file = judgement.output;
  result.recorded = true;
  return result;
}

EpisodeResult buildEpisode(const Episode& episode, Round& round) {
  const EpisodeRecipe& recipe = episode.recipe;
  const ManifestBuildManners& manners = round.manners;
  const EpisodeRecord* last = lastRecord(round.logs[episode.manifest], recipe);
  Judgement judgement = judgeEpisode(recipe, episode.palette, last, round.digests);
  if (judgement.verdict == Verdict::kUpToDate && !manners.always) {
    return upToDate(judgement, recipe.output);
  }
  EpisodeResult result;
  if (judgement.verdict == Verdict::kChangedSinceBuilt) {
    judgement.reasons.insert(judgement.reasons.begin(),
                             "its file was changed since its last build");
  }
  if (judgement.reasons.empty()) judgement.reasons.push_back("--always builds every episode");
  const std::string why = joined(judgement.reasons, "; ");
  if (manners.explain && !manners.dryRun)
    result.explanation = recipe.output + " is out of date: " + why;
  // A file the log does not know as this build's own is looked at before anything is read: one
  // of another kind, however new, is no episode built.
  const bool known = judgement.verdict == Verdict::kStale && last != nullptr;
  if (!known && judgement.outputExists && !manners.force) {
    const std::string foreign = foreignFileKind(recipe.output);
    if (!foreign.empty()) {
      result.line = recipe.output + " failed: " + foreignFileReason(foreign);
      return result;
    }
  }
  ImportedPictures pictures;
  if (!importEpisode(episode, round, pictures, result)) return result;
  const ImportedImage(&images)[3] = pictures.images;
  ContentDigest digest;
  std::int64_t size = 0;
  digestEpisodeFile(answersOf(recipe), images[0], images[1], images[2], digest, size);
  result.record = judgement.today;
  // A file that already holds what this build makes (a build killed before its log was written,
  // a change made by hand and then in the manifest too) is recorded, not written again.
  if (judgement.verdict == Verdict::kChangedSinceBuilt && !manners.always) {
    if (judgement.outputReadable && judgement.output.digest == digest &&
        judgement.output.status.size == size) {
      EpisodeResult same = upToDate(judgement, recipe.output);
      same.notes = std::move(result.notes);
      return same;
    }
    result.explanation.clear();
    result.line = recipe.output +
                  " was changed since its last build (by edit or another program) and is kept; "
                  "--always builds it again from the manifest, losing that change";
    return result;
  }
  if (manners.dryRun) {
    result.outcome = Outcome::kWritten;
    result.line = "would build " + recipe.output + ": " + why;
    return result;
  }
  writeEpisode(episode, images, digest, result);
  return result;
}

// Results come in as threads finish them and are said in the manifests' order.
struct ResultBoard {
  std::vector<EpisodeResult> results;
  std::vector<bool> ready;
  std::mutex lock;
  std::condition_variable changed;
};

void sayResult(const EpisodeResult& result, const ManifestBuildManners& manners, std::ostream& out,
               std::ostream& err) {
  for (const std::string& note : result.notes) {
    if (!manners.quiet) err << "divovod: " << messageText(note) << "\n";
  }
  const bool failed = result.outcome == Outcome::kFailed;
  if (result.outcome == Outcome::kUpToDate && !manners.upToDateSaid) return;
  if (!result.explanation.empty() && !manners.quiet) {
    out << "divovod: " << messageText(result.explanation) << "\n";
  }
  if (failed || !manners.quiet) {
    (failed ? err : out) << "divovod: " << messageText(result.line) << "\n";
  }
}

void buildSideBySide(const std::vector<Episode>& episodes, const std::vector<bool>& wanted,
                     Round& round, ResultBoard& board, std::ostream& out, std::ostream& err) {
  const std::size_t building =
      static_cast<std::size_t>(std::count(wanted.begin(), wanted.end(), true));
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(round.manners.jobs),
                                                    std::max<std::size_t>(1, building));
  // The processors the episodes' threads leave, for their pictures' threads; none when -j asks
  // for as many episodes at once as there are processors, or more.
  round.budget.spare = std::max(0, processorCount() - static_cast<int>(threads));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < episodes.size(); i = next++) {
      if (!wanted[i]) continue;
      EpisodeResult result = buildEpisode(episodes[i], round);
      std::lock_guard<std::mutex> hold(board.lock);
      board.results[i] = std::move(result);
      board.ready[i] = true;
      board.changed.notify_one();
    }
    round.budget.spare += 1;  // no episode left for this thread: its processor goes to pictures
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      workers.push_back(startThread(work));
    } catch (const std::exception&) {
      break;  // no thread to be had (system_error, or bad_alloc): those started do the rest
    }
  }
  if (workers.empty()) work();  // not even one: this thread builds them all, one by one
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    if (!wanted[i]) continue;
    std::unique_lock<std::mutex> hold(board.lock);
    board.changed.wait(hold, [&] { return board.ready[i]; });
    sayResult(board.results[i], round.manners, out, err);
  }
  for (std::thread& worker : workers) worker.join();
}

// Each manifest's log written again: the record of every episode built or found up to date, the
// old record of every other (one not named, one that failed) whose output the manifest still
// has. A log that would not change is not written. False when one could not be written.
bool writeLogs(const std::vector<ManifestLog>& logs, const std::vector<Episode>& episodes,
               const ResultBoard& board, std::ostream& err) {
  bool all = true;
  for (std::size_t m = 0; m < logs.size(); ++m) {
    const ManifestLog& log = logs[m];
    BuildLog fresh;
    std::set<std::string> kept;
    for (std::size_t i = 0; i < episodes.size(); ++i) {
      if (episodes[i].manifest != m) continue;
      const EpisodeRecord* record = board.results[i].recorded ? &board.results[i].record
                                                              : lastRecord(log, episodes[i].recipe);
      if (record == nullptr || !kept.insert(record->output).second) continue;
      fresh.episodes.push_back(*record);
    }
    if (log.reading.state == LogState::kRead && fresh.episodes == log.log.episodes) {
      continue;
    }
    if (log.reading.state != LogState::kRead && fresh.episodes.empty()) continue;
    errno = 0;
    const LogWrite written = writeBuildLog(log.path, fresh);
    if (written == LogWrite::kWritten) continue;
    all = false;
    const std::string why =
        written == LogWrite::kNotALog
            ? " is not a build log of divovod (or is a link, a folder or a device) and is left "
              "alone"
            : std::string(" cannot be written (") + std::strerror(errno) + ")";
    err << "divovod: "
        << messageText(log.path + why +
                       "; what this build made is not recorded, and the next "
                       "build of " +
                       log.manifest + " builds it again")
        << "\n";
  }
  return all;
}

// The inputs of the round, for a watch.
void noteInputs(const std::vector<std::string>& manifests, const std::vector<Episode>& episodes,
                RoundInputs& inputs) {
  std::set<std::string> seen;
  const auto add = [&](const std::string& path) {
    if (!path.empty() && seen.insert(path).second) inputs.files.push_back(path);
  };
  for (const std::string& manifest : manifests) add(manifest);
  for (const Episode& episode : episodes) {
    for (const std::string& picture : episode.recipe.pictures) add(picture);
    if (episode.palette.origin != PaletteOrigin::kNone) add(episode.palette.path);
  }
  add(configFilePath());
  inputs.manifestsRead = true;
}

}  // namespace

int buildManifestsOnce(const ParsedOptions& parsed, const ManifestBuildManners& manners,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& targetNames, std::ostream& out,
                       std::ostream& err, RoundInputs* inputs) {
  if (inputs != nullptr) *inputs = RoundInputs{names, false};
  std::vector<std::string> manifests;
  std::vector<std::string> targets = targetNames;
  std::vector<Episode> episodes;
  const int reading = readManifests(names, manifests, episodes, targets, err);
  if (reading != kGoOn) return reading;
  const int loading = loadPalettes(parsed, episodes, err);
  if (loading != kGoOn) return loading;
  if (inputs != nullptr) noteInputs(manifests, episodes, *inputs);
  FileDigests digests;
  const int checking = checkOutputs(manifests, episodes, digests, err);
  if (checking != kGoOn) return checking;
  std::vector<bool> wanted;
  const int choosing = chooseTargets(episodes, targets, wanted, err);
  if (choosing != kGoOn) return choosing;

  const std::vector<ManifestLog> logs = readLogs(manifests, digests);
  for (const ManifestLog& log : logs) {
    if (log.reading.state != LogState::kRead && !manners.quiet) {
      out << "divovod: " << messageText(untrustedLogLine(log)) << "\n";
    }
  }
  Round round{manners, logs, digests, ThreadBudget(0)};
  ResultBoard board;
  board.results.resize(episodes.size());
  board.ready.assign(episodes.size(), false);
  buildSideBySide(episodes, wanted, round, board, out, err);
  bool failed = false;
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    if (wanted[i]) failed = failed || board.results[i].outcome == Outcome::kFailed;
  }
  if (!manners.dryRun && !writeLogs(logs, episodes, board, err)) failed = true;
  return failed ? kExitFailed : kExitDone;
}

namespace {

int parseJobs(const ParsedOptions& parsed, std::ostream& err, int& jobs) {
  std::int32_t asked = processorCount();
  const int status = boundedOption(parsed, "jobs", 1, 1024, "a number of episodes", asked, err);
  jobs = asked;
  return status;
}

}  // namespace

int runManifestBuild(const ParsedOptions& parsed, std::ostream& out, std::ostream& err) {
  ManifestBuildManners manners;
  const int jobsStatus = parseJobs(parsed, err, manners.jobs);
  if (jobsStatus != kGoOn) return jobsStatus;
  manners.always = has(parsed, "always");
  manners.force = has(parsed, "force");
  manners.dryRun = has(parsed, "dry-run");
  manners.explain = has(parsed, "explain");
  manners.quiet = has(parsed, "quiet");
  manners.verbose = has(parsed, "verbose");
  if (manners.quiet && manners.verbose) {
    return usageError(err, "--quiet and --verbose cannot both be given");
  }
  const std::size_t split = std::min(parsed.beforeDashes, parsed.positional.size());
  const std::vector<std::string> names(parsed.positional.begin(),
                                       parsed.positional.begin() + split);
  const std::vector<std::string> targets(parsed.positional.begin() + split,
                                         parsed.positional.end());
  if (names.empty()) return usageError(err, "build needs a manifest before the episodes it names");
  if (has(parsed, "watch") || has(parsed, "poll")) {
    return watchManifests(parsed, manners, names, targets, out, err);
  }
  return buildManifestsOnce(parsed, manners, names, targets, out, err, nullptr);
}
