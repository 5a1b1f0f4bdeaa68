// What `divovod diff` finds between two intact episode files and how it says it, shared with the
// browser's front: the header fields that differ and, picture by picture, the change of size or
// the pixels that differ and the box they lie in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "episode_reader.h"

extern const char* const kDiffPictureNames[3];  // "episode image", "title image", ...
extern const char* const kDiffPictureKeys[3];   // "episode", "title", "lowtitle"
extern const char* const kDiffUnreadable;       // a picture that cannot be read again

// One file compared: its name as the user gave it, the file (not owned) and what it holds.
struct DiffSide {
  std::string name;
  std::FILE* file = nullptr;
  EpisodeContents contents;
};

struct FieldChange {
  std::string key;  // for JSON
  std::string label;
  nlohmann::json before;
  nlohmann::json after;
  std::string shownBefore;
  std::string shownAfter;
};

struct PictureChange {
  bool same = true;
  bool storedAlike = true;   // the streams are the same bytes
  bool sizeChanged = false;  // then the pixels are not compared
  std::string before;        // the sizes when they differ
  std::string after;
  std::int64_t differing = 0;
  std::int64_t pixels = 0;
  std::int32_t width = 0;  // 0: the title's width is unknown, and so is the box
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool unreadable = false;
};

struct EpisodeDiff {
  std::vector<FieldChange> fields;
  PictureChange pictures[3];
  bool same = true;
};

// The line for a title size given (-1 x -1: none) that does not fit one side's title, as
// `diff --title-size` says it (without "divovod: "); "" when it fits both or none was given.
std::string titleSizeMismatch(const DiffSide (&sides)[2], std::int32_t givenWidth,
                              std::int32_t givenHeight);

// Compares two files readEpisode found intact. False, with the line on err, when a picture
// cannot be read again.
bool diffEpisodes(const DiffSide (&sides)[2], std::int32_t givenWidth, std::int32_t givenHeight,
                  EpisodeDiff& diff, std::ostream& err);

std::string pictureText(const PictureChange& change);

nlohmann::json pictureJson(int picture, const PictureChange& change);

// diff's text: each field that differs (old -> new), then each picture that differs; with
// everyPart (-v) the parts that are the same as well.
void writeDiffText(const EpisodeDiff& diff, bool everyPart, std::ostream& out);
