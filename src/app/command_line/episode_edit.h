// What `divovod edit` decides once it knows what to change, shared with the browser's front:
// whether a damaged file may be written again, the header the new file carries, the streams it
// keeps and the line that says what was written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "episode_file.h"
#include "episode_reader.h"
#include "picture_import.h"

extern const char* const kEditPictureOptions[3];  // "episode-image", "title-image", ...
extern const char* const kEditPictureNames[3];    // "episode image", "title image", ...

// The changes asked of one episode file; the fields' texts already checked against their sizes.
struct EpisodeEdit {
  bool newPosition = false;
  std::int32_t position = 0;
  bool newName = false;
  std::string name;
  bool newStartLevel = false;
  std::string startLevel;
  bool newPicture[3] = {};
};

// A damaged file is written again when its header is whole and sane and every damaged picture
// has a new one. Otherwise false, with each damaged picture named on err with the option that
// replaces it (`name` is the file's name as the user gave it).
bool editRepairable(const std::string& name, const EpisodeEdit& edit,
                    const EpisodeContents& contents, std::ostream& err);

// The stored streams of the pictures the edit keeps, read whole (into kept[i], and described by
// copies[i]) before anything is written, since the output may be the file itself. False, with
// the line on err, when one cannot be read again.
bool keptStreams(std::FILE* file, const std::string& name, const EpisodeEdit& edit,
                 const EpisodeContents& contents, std::vector<unsigned char> (&kept)[3],
                 ImportedImage (&copies)[3], std::ostream& err);

// The stored header with the edit's fields and the sizes of its new pictures (the title's size
// is not stored).
EpisodeHeader editedHeader(const EpisodeHeader& stored, const EpisodeEdit& edit,
                           const ImportedImage* const (&pictures)[3]);

// "wrote OUT (N bytes; changed: position, title image (was damaged)..." and `note` when there
// is one, ")", for the file written from these pictures.
std::string editedText(const std::string& output, const EpisodeEdit& edit,
                       const EpisodeContents& contents, const ImportedImage* const (&pictures)[3],
                       const std::string& note);
