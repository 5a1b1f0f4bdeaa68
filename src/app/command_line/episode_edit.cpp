/*
 * Checks and assembles an edit of an existing episode file. editRepairable decides whether the
 * file may be edited at all, needing a sound header and a new picture for each damaged one.
 * keptStreams then reads back the stored streams of the pictures not replaced. editedHeader
 * applies the edited fields and new picture sizes to a copy of the stored header. editedText
 * reports the size written and what changed.
 */
#include "episode_edit.h"

#include "episode_build.h"
#include "episode_report.h"

const char* const kEditPictureOptions[3] = {"episode-image", "title-image", "lowtitle-image"};
const char* const kEditPictureNames[3] = {"episode image", "title image", "lowtitle image"};

namespace {

bool damaged(const EpisodeContents& contents, int picture) {
  return contents.pictures[picture].problem != PictureProblem::kNone;
}

std::string changedList(const EpisodeEdit& edit, const EpisodeContents& contents) {
  std::vector<std::string> changed;
  // Items come out in a fixed order, header fields first, then pictures, then the left-out
  // trailing bytes, joined by commas.
  if (edit.newPosition) changed.push_back("position");
  if (edit.newName) changed.push_back("name");
  if (edit.newStartLevel) changed.push_back("start level");
  for (int i = 0; i < 3; ++i) {
    if (!edit.newPicture[i]) continue;
    changed.push_back(std::string(kEditPictureNames[i]) +
                      (damaged(contents, i) ? " (was damaged)" : ""));
  }
  if (contents.bytesAfterLastPicture > 0) {
    changed.push_back("the " + byteCountText(contents.bytesAfterLastPicture) +
                      " after the last picture left out");
  }
  std::string text;
  for (const std::string& item : changed) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

bool editRepairable(const std::string& name, const EpisodeEdit& edit,
                    const EpisodeContents& contents, std::ostream& err) {
  const bool headerSane = contents.headerRead && contents.headerProblem == HeaderProblem::kNone;
  bool missing = false;
  // Damaged pictures are only looked at when the header is sound; a damaged header refuses the
  // edit whatever pictures are given.
  for (int i = 0; headerSane && i < 3; ++i) {
    missing = missing || (damaged(contents, i) && !edit.newPicture[i]);
  }
  if (headerSane && !missing) return true;
  for (const std::string& line : episodeProblems(contents)) {
    err << "divovod: " << messageText(name + ": " + line) << "\n";
  }
  if (!headerSane) {
    err << "divovod: " << messageText(name)
        << ": its header is damaged, so a damaged file is not edited (build it again from its "
           "pictures); nothing written\n";
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!damaged(contents, i) || edit.newPicture[i]) continue;
    // kNotReached gets its own wording: the picture was never read because a block before it is
    // damaged.
    const bool reached = contents.pictures[i].problem != PictureProblem::kNotReached;
    err << "divovod: " << messageText(name) << ": the " << kEditPictureNames[i]
        << (reached ? " is damaged" : " is not reached (a block before it is damaged)")
        << ": give a new one with --" << kEditPictureOptions[i] << " FILE\n";
  }
  err << "divovod: " << messageText(name)
      << ": a damaged file is edited only with a new picture for each damaged one; nothing "
         "written\n";
  return false;
}

bool keptStreams(std::FILE* file, const std::string& name, const EpisodeEdit& edit,
                 const EpisodeContents& contents, std::vector<unsigned char> (&kept)[3],
                 ImportedImage (&copies)[3], std::ostream& err) {
  for (int i = 0; i < 3; ++i) {
    if (edit.newPicture[i]) continue;
    kept[i] = storedStream(file, contents.pictures[i]);
    if (kept[i].empty()) {
      err << "divovod: " << messageText(name) << ": the " << kEditPictureNames[i]
          << " cannot be read again (not enough memory, or the file changed); nothing written\n";
      return false;
    }
    // The copy points into kept[i], so kept must outlive copies; width and height stay 0 because
    // editedHeader keeps the stored sizes for pictures not replaced.
    copies[i] = {0, 0, kept[i].data(), contents.pictures[i].streamSize};
  }
  return true;
}

EpisodeHeader editedHeader(const EpisodeHeader& stored, const EpisodeEdit& edit,
                           const ImportedImage* const (&pictures)[3]) {
  EpisodeHeader header = stored;
  if (edit.newPosition) header.listPosition = edit.position;
  if (edit.newName) fillField(header.episodeName, sizeof header.episodeName, edit.name);
  if (edit.newStartLevel) fillField(header.startLevel, sizeof header.startLevel, edit.startLevel);
  // Only the episode and lowtitle sizes are in the header; a new title picture changes no header
  // field.
  if (edit.newPicture[0]) {
    header.episodeImageWidth = pictures[0]->width;
    header.episodeImageHeight = pictures[0]->height;
  }
  if (edit.newPicture[2]) {
    header.lowtitleImageWidth = pictures[2]->width;
    header.lowtitleImageHeight = pictures[2]->height;
  }
  return header;
}

std::string editedText(const std::string& output, const EpisodeEdit& edit,
                       const EpisodeContents& contents, const ImportedImage* const (&pictures)[3],
                       const std::string& note) {
  std::int64_t size = kEpisodeHeaderBytes;
  // Each picture adds its 4-byte size and its stream: streams of 1000, 500 and 300 bytes make the
  // header plus 1812 bytes.
  for (const ImportedImage* picture : pictures) size += 4 + picture->compressedSize;
  return "wrote " + output + " (" + std::to_string(size) +
         " bytes; changed: " + changedList(edit, contents) + (note.empty() ? "" : "; " + note) +
         ")";
}
