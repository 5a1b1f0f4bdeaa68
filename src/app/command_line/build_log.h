// What a manifest build knows of the files it wrote: for each episode, what made its file (the
// digest of every picture and of the palette, the settings as they were resolved, the version of
// the episode writer) and the digest of the file as written. It lives beside the manifest, in
// FOLDER/.divovod/NAME.log for FOLDER/NAME, as JSON, and is replaced whole with the same safe write
// as every output: a build killed at any moment leaves the old log or the new one.
//
// A log is a record, never an instruction: nothing is written, read or removed because a log
// names it, so a log made by hand or by another program can cost a rebuild and nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content_digest.h"
#include "file_status.h"

// Raised whenever a log's form changes: a log of another version is not trusted.
constexpr int kBuildLogVersion = 1;
// Raised whenever the same pictures and settings would give an episode file other bytes: every
// episode built before is then built again.
constexpr int kEpisodeWriterVersion = 1;
// A log larger than this is not read: a manifest of the most episodes with long paths stays far
// below it.
constexpr std::int64_t kLargestBuildLog = std::int64_t{16} << 20;

// A file as the log keeps it.
struct FileRecord {
  std::string path;  // relative to the manifest's folder when the manifest named it, else absolute
  FileStatus status;
  std::int64_t readTicks = 0;  // when it was read (currentFileTicks), for the stat fast path
  ContentDigest digest;
};

// The palette's origin as the log keeps it ("" when the episode had none).
struct EpisodeRecord {
  std::string output;  // relative to the manifest's folder: the key of the record
  int line = 0;        // where the episode's table stood in the manifest
  int writer = kEpisodeWriterVersion;
  std::int32_t position = 0;
  std::string name;
  std::string startLevel;
  std::string titleSize;  // "WxH", or "" when the manifest sets none
  bool exactColours = false;
  bool dither = false;
  int transparentIndex = -1;
  std::string paletteOrigin;  // "command line", "manifest", "DIVOVOD_PALETTE", "config file" or ""
  FileRecord palette;         // path "" when none
  FileRecord pictures[3];     // episode, title, lowtitle
  FileRecord file;            // the episode file as written
};

bool operator==(const FileRecord& a, const FileRecord& b);
bool operator==(const EpisodeRecord& a, const EpisodeRecord& b);

struct BuildLog {
  std::vector<EpisodeRecord> episodes;
};

// Where the log of the manifest at `manifest` stands, and the folder that holds it.
std::string buildLogFolder(const std::string& manifest);
std::string buildLogPath(const std::string& manifest);

enum class LogState {
  kRead,
  kMissing,
  kUnreadable,    // there, but it cannot be opened or read (errno in LogReading)
  kNotAFile,      // a folder, a device, a symbolic link: never followed
  kTooLarge,      // more than kLargestBuildLog bytes
  kDamaged,       // not the JSON of a log, or a record of the wrong shape
  kOtherVersion,  // a log of another version of divovod
};

struct LogReading {
  LogState state = LogState::kMissing;
  int error = 0;  // errno for kUnreadable
  std::int64_t writeTicks = 0;  // when the log was written, for kRead
};

// Reads the log at `path` whole; `log` holds its records only when the state is kRead.
LogReading readBuildLog(const std::string& path, BuildLog& log);

// The log as the file holds it.
std::string buildLogText(const BuildLog& log);

// Reads a log's text; false (and `log` empty) when it is not a log of this version.
bool parseBuildLog(const std::string& text, BuildLog& log, bool& otherVersion);

enum class LogWrite { kWritten, kNotALog, kFailed };
// Replaces the log at `path` (making its folder when needed). A file there that is no log of
// divovod's, a symbolic link or anything but a regular file is left alone: kNotALog. kFailed with
// errno set when the folder or the file cannot be written.
LogWrite writeBuildLog(const std::string& path, const BuildLog& log);

// The manifest whose log records building `output`, looked for in the logs of the output's own
// folder and of each folder above it (a manifest builds into its folder's tree), the nearest
// first; never a search of the disk. False when none does. `record` is the log's record.
bool findBuildingManifest(const std::string& output, std::string& manifest, EpisodeRecord& record);
