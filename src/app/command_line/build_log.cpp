/*
 * Turns a manifest's build log to and from JSON and finds the log that recorded an output.
 * buildLogText writes a header and then one episode record a line, keys in a fixed order;
 * parseBuildLog accepts a log only when every record and file record is whole and of the right
 * types, so a damaged or foreign log is never partly used. readBuildLog and writeBuildLog guard
 * the file itself: links, non-regular files and oversized or growing files are not read, and an
 * existing file is replaced only when it opens with kLogStart. findBuildingManifest walks up from
 * an output's folder, reading the .divovod logs it meets.
 */
#include "build_log.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "file_open.h"
#include "manifest.h"
#include "output_guard.h"
#include "path_join.h"
#include "safe_file.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // written with its keys in the order given

// How every log opens: a file that does not is no log of ours and is never replaced.
const char kLogStart[] = "{\"divovod build log\":";

const char* const kPictureKeys[3] = {"episode_image", "title_image", "lowtitle_image"};

// A record is an object of objects; anything nested deeper is no log, and is refused before
// the parser's recursion could go deep.
constexpr int kDeepestNesting = 4;

// Counts braces and brackets outside strings without checking that they balance, which the parser
// does afterwards. A log's deepest point is a file record: the top object, the episodes array, a
// record and its file object make 4, so {"a":[{"b":{"c":{}}}]}, which reaches 5, is refused.
bool nestingWithin(const std::string& text, int deepest) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // An escape takes the next character with it, so \" does not end the string and braces
        // inside strings are never counted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

OrderedJson fileJson(const FileRecord& file) {
  return OrderedJson{{"path", file.path},
                     {"size", file.status.size},
                     {"time", file.status.writeTicks},
                     {"volume", file.status.identity.volume},
                     {"index", file.status.identity.index},
                     {"read", file.readTicks},
                     {"digest", digestText(file.digest)}};
}

// OrderedJson keeps insertion order, so every record goes out with its keys in this order and logs
// compare line by line.
OrderedJson recordJson(const EpisodeRecord& record) {
  OrderedJson json{{"output", record.output},
                   {"line", record.line},
                   {"writer", record.writer},
                   {"position", record.position},
                   {"name", record.name},
                   {"start_level", record.startLevel},
                   {"title_size", record.titleSize},
                   {"exact_colours", record.exactColours},
                   {"dither", record.dither},
                   {"transparent_index", record.transparentIndex},
                   {"palette_from", record.paletteOrigin}};
  // No palette origin, no palette member: takeRecord asks for the palette only when palette_from
  // is non-empty.
  if (!record.paletteOrigin.empty()) json["palette"] = fileJson(record.palette);
  for (int i = 0; i < 3; ++i) json[kPictureKeys[i]] = fileJson(record.pictures[i]);
  json["file"] = fileJson(record.file);
  return json;
}

// Each reader takes a member of the right kind, or fails: a log is either whole or not trusted.
bool take(const Json& object, const char* key, std::string& out) {
  const auto at = object.find(key);
  if (at == object.end() || !at->is_string()) return false;
  out = at->get<std::string>();
  return true;
}

bool take(const Json& object, const char* key, bool& out) {
  const auto at = object.find(key);
  if (at == object.end() || !at->is_boolean()) return false;
  out = at->get<bool>();
  return true;
}

template <typename Number>
bool take(const Json& object, const char* key, Number& out) {
  // Integers only, so 1.0 is refused. The value must fit Number, checked in 64 bits before the
  // cast: 3000000000 into an int fails on the unsigned branch, and -1 into an unsigned type fails
  // against its minimum of 0.
  const auto at = object.find(key);
  if (at == object.end() || !at->is_number_integer()) return false;
  if (at->is_number_unsigned()) {
    const auto number = at->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) return false;
    out = static_cast<Number>(number);
    return true;
  }
  const auto number = at->get<std::int64_t>();
  if (number < static_cast<std::int64_t>(std::numeric_limits<Number>::min()) ||
      (number > 0 && static_cast<std::uint64_t>(number) >
                         static_cast<std::uint64_t>(std::numeric_limits<Number>::max()))) {
    return false;
  }
  out = static_cast<Number>(number);
  return true;
}

bool takeFile(const Json& object, const char* key, FileRecord& file) {
  const auto at = object.find(key);
  if (at == object.end() || !at->is_object()) return false;
  std::string digest;
  // Stops at the first bad member and leaves file partly filled; parseBuildLog then drops the
  // whole log, so a partial record never reaches a caller.
  return take(*at, "path", file.path) && take(*at, "size", file.status.size) &&
         take(*at, "time", file.status.writeTicks) &&
         take(*at, "volume", file.status.identity.volume) &&
         take(*at, "index", file.status.identity.index) && take(*at, "read", file.readTicks) &&
         take(*at, "digest", digest) && parseDigestText(digest, file.digest);
}

bool takeRecord(const Json& json, EpisodeRecord& record) {
  if (!json.is_object()) return false;
  if (!take(json, "output", record.output) || record.output.empty() ||
      !take(json, "line", record.line) || !take(json, "writer", record.writer) ||
      !take(json, "position", record.position) || !take(json, "name", record.name) ||
      !take(json, "start_level", record.startLevel) ||
      !take(json, "title_size", record.titleSize) ||
      !take(json, "exact_colours", record.exactColours) || !take(json, "dither", record.dither) ||
      !take(json, "transparent_index", record.transparentIndex) ||
      !take(json, "palette_from", record.paletteOrigin) || !takeFile(json, "file", record.file)) {
    return false;
  }
  if (!record.paletteOrigin.empty() && !takeFile(json, "palette", record.palette)) return false;
  for (int i = 0; i < 3; ++i) {
    if (!takeFile(json, kPictureKeys[i], record.pictures[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const FileRecord& a, const FileRecord& b) {
  return a.path == b.path && sameStatus(a.status, b.status) && a.readTicks == b.readTicks &&
         a.digest == b.digest;
}

bool operator==(const EpisodeRecord& a, const EpisodeRecord& b) {
  return a.output == b.output && a.line == b.line && a.writer == b.writer &&
         a.position == b.position && a.name == b.name && a.startLevel == b.startLevel &&
         a.titleSize == b.titleSize && a.exactColours == b.exactColours && a.dither == b.dither &&
         a.transparentIndex == b.transparentIndex && a.paletteOrigin == b.paletteOrigin &&
         a.palette == b.palette && a.pictures[0] == b.pictures[0] &&
         a.pictures[1] == b.pictures[1] && a.pictures[2] == b.pictures[2] && a.file == b.file;
}

std::string buildLogFolder(const std::string& manifest) {
  return joinedPath(folderOf(manifest), ".divovod");
}

// Both separators count, so "levels\m.toml" and "levels/m.toml" both give m.toml.log inside the
// .divovod folder beside the manifest.
std::string buildLogPath(const std::string& manifest) {
  const std::size_t slash = manifest.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? manifest : manifest.substr(slash + 1);
  return joinedPath(buildLogFolder(manifest), name + ".log");
}

bool parseBuildLog(const std::string& text, BuildLog& log, bool& otherVersion) {
  log.episodes.clear();
  otherVersion = false;
  // The header is checked before parsing, so a file that is no log of ours costs no parse, and
  // nestingWithin keeps the parser's recursion shallow.
  if (text.compare(0, sizeof kLogStart - 1, kLogStart) != 0 ||
      !nestingWithin(text, kDeepestNesting)) {
    return false;
  }
  // Parsed without exceptions: bad JSON comes back discarded and is refused.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  int version = 0;
  if (!take(json, "divovod build log", version)) return false;
  // A log of another version is told apart from a damaged one through otherVersion.
  if (version != kBuildLogVersion) {
    otherVersion = true;
    return false;
  }
  const auto episodes = json.find("episodes");
  // The episode count is capped before any records are allocated for it.
  if (episodes == json.end() || !episodes->is_array() || episodes->size() > kMostEpisodes) {
    return false;
  }
  // Records fill a local vector and reach log only when every one is whole, so any failure leaves
  // log empty, as cleared above.
  std::vector<EpisodeRecord> records(episodes->size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!takeRecord((*episodes)[i], records[i])) return false;
  }
  log.episodes = std::move(records);
  return true;
}

LogReading readBuildLog(const std::string& path, BuildLog& log) {
  log.episodes.clear();
  LogReading reading;
  const FileKind kind = fileKindOf(path.c_str());
  // A symbolic link is refused whatever it leads to, a dangling one included, rather than reported
  // missing.
  const bool link = isSymbolicLink(path.c_str());  // even one that leads nowhere
  if (kind == FileKind::kMissing && !link) return reading;
  FileStatus status;
  if (link || kind != FileKind::kRegular || !statusOfFile(path.c_str(), status)) {
    reading.state = LogState::kNotAFile;
    return reading;
  }
  if (status.size > kLargestBuildLog) {
    reading.state = LogState::kTooLarge;
    return reading;
  }
  errno = 0;
  FileHandle file(openForReading(path.c_str()));
  std::string text;
  if (file) {
    // One byte more than the status gave is asked for, so a file that grew since reads longer than
    // its size and is caught below.
    text.resize(static_cast<std::size_t>(status.size) + 1);
    text.resize(std::fread(&text[0], 1, text.size(), file.get()));
  }
  if (!file || std::ferror(file.get())) {
    reading.state = LogState::kUnreadable;
    // errno was cleared before opening so that only this read's error is reported; with none set,
    // EIO is reported.
    reading.error = errno != 0 ? errno : EIO;
    return reading;
  }
  // Grown since it was looked at: read again next time rather than trust a part of it.
  if (static_cast<std::int64_t>(text.size()) > status.size) {
    reading.state = LogState::kDamaged;
    return reading;
  }
  bool otherVersion = false;
  if (!parseBuildLog(text, log, otherVersion)) {
    reading.state = otherVersion ? LogState::kOtherVersion : LogState::kDamaged;
    return reading;
  }
  reading.state = LogState::kRead;
  reading.writeTicks = status.writeTicks;
  return reading;
}

std::string buildLogText(const BuildLog& log) {
  // One record a line, so that the file reads (and compares) line by line.
  std::string text =
      std::string(kLogStart) + " " + std::to_string(kBuildLogVersion) + ",\n\"episodes\": [";
  for (std::size_t i = 0; i < log.episodes.size(); ++i) {
    // No indent keeps each record on one line; false leaves non-ASCII text as UTF-8, and replace
    // puts a replacement character for invalid UTF-8 instead of throwing.
    text += (i == 0 ? "\n" : ",\n") +
            recordJson(log.episodes[i]).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }
  return text + "\n]}\n";
}

LogWrite writeBuildLog(const std::string& path, const BuildLog& log) {
  const std::string folder = path.substr(0, path.find_last_of("/\\"));
  // A link as the log's folder or as the log is refused before anything is created or written.
  if (isSymbolicLink(folder.c_str()) || isSymbolicLink(path.c_str())) return LogWrite::kNotALog;
  std::error_code error;
  const auto folderPath = std::filesystem::u8path(folder);
  if (!std::filesystem::is_directory(folderPath, error)) {
    if (std::filesystem::exists(folderPath, error)) return LogWrite::kNotALog;
    // Only the last folder is made, not its parents; a missing parent makes this fail with its
    // error in errno.
    std::filesystem::create_directory(folderPath, error);
    if (error) {
      errno = error.value();
      return LogWrite::kFailed;
    }
  }
  const FileKind kind = fileKindOf(path.c_str());
  // An existing file is replaced only when it is regular and opens with kLogStart; a shorter or
  // foreign file is left alone and reported as no log.
  if (kind != FileKind::kMissing) {
    if (kind != FileKind::kRegular) return LogWrite::kNotALog;
    FileHandle existing(openForReading(path.c_str()));
    char start[sizeof kLogStart - 1] = {};
    if (!existing || std::fread(start, 1, sizeof start, existing.get()) != sizeof start ||
        std::string(start, sizeof start) != std::string(kLogStart, sizeof start)) {
      return LogWrite::kNotALog;
    }
  }
  const std::string text = buildLogText(log);
  PendingFile file;
  if (!beginReplace(file, path.c_str())) return LogWrite::kFailed;
  appendBytes(file, text.data(), text.size());
  return commitReplace(file) ? LogWrite::kWritten : LogWrite::kFailed;
}

namespace {

// The logs of one folder's .divovod, at most a few dozen of them: a folder of thousands is no
// folder of ours and is not read.
constexpr int kMostLogsInAFolder = 64;

bool findInFolder(const std::filesystem::path& folder, const std::string& outputKey,
                  std::string& manifest, EpisodeRecord& found) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path logs = folder / ".divovod";
  if (isSymbolicLink(logs.u8string().c_str()) || !fs::is_directory(logs, error)) return false;
  int looked = 0;
  for (fs::directory_iterator entry(logs, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().u8string();
    // Only names longer than ".log" and ending in it count; other files do not count toward the
    // limit.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    // Past 64 logs the folder is given up entirely rather than read in part.
    if (++looked > kMostLogsInAFolder) return false;
    BuildLog log;
    if (readBuildLog(entry->path().u8string(), log).state != LogState::kRead) continue;
    const std::string folderText = joinedPath(folder.u8string(), "");
    for (const EpisodeRecord& record : log.episodes) {
      if (fileKey(pathFrom(folderText, record.output)) != outputKey) continue;
      // The manifest's path is the log's name without ".log", in the folder that holds .divovod;
      // the first matching record ends the search, in the order the directory lists its entries.
      manifest = folderText + name.substr(0, name.size() - 4);
      found = record;
      return true;
    }
  }
  return false;
}

}  // namespace

bool findBuildingManifest(const std::string& output, std::string& manifest, EpisodeRecord& record) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::u8path(output), error);
  if (error) return false;
  const std::string outputKey = fileKey(output);
  // From the output's own folder up to the root, where parent_path returns the same path: for
  // /a/b/out/1.z4k, the folders /a/b/out, /a/b, /a and / are searched.
  for (fs::path folder = absolute.parent_path();; folder = folder.parent_path()) {
    if (findInFolder(folder, outputKey, manifest, record)) return true;
    if (folder == folder.parent_path()) return false;
  }
}
