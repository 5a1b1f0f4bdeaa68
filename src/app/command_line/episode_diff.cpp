/*
 * Compares two episode files field by field and picture by picture, and renders the result as text
 * or JSON. diffEpisodes builds an EpisodeDiff: headerChanges lists each differing header field,
 * then comparePicture checks each picture's size, then whether the stored streams are
 * byte-identical, and only otherwise inflates both and counts differing pixels and their box.
 * pictureText, pictureJson and writeDiffText only read that EpisodeDiff. Both files must stay open
 * in their DiffSide, since pictures are read from them again while comparing.
 */
#include "episode_diff.h"

#include <algorithm>

#include "episode_report.h"
#include "title_size.h"

const char* const kDiffPictureNames[3] = {"episode image", "title image", "lowtitle image"};
const char* const kDiffPictureKeys[3] = {"episode", "title", "lowtitle"};
const char* const kDiffUnreadable = "cannot be read again (not enough memory, or a file changed)";

namespace {

std::string sizeText(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::vector<FieldChange> headerChanges(const EpisodeHeader& a, const EpisodeHeader& b) {
  std::vector<FieldChange> changes;
  auto number = [&](const char* key, const char* label, std::int32_t x, std::int32_t y) {
    // Each entry carries the value twice: as JSON for the machine form and as a printed string for
    // the text form.
    if (x != y) changes.push_back({key, label, x, y, std::to_string(x), std::to_string(y)});
  };
  auto text = [&](const char* key, const char* label, const char* x, const char* y,
                  std::size_t width) {
    const std::string first = fieldText(x, width);
    const std::string second = fieldText(y, width);
    if (first == second) return;
    changes.push_back({key, label, jsonText(first), jsonText(second),
                       "\"" + terminalText(first) + "\"", "\"" + terminalText(second) + "\""});
  };
  auto size = [&](const char* key, const char* label, std::int32_t xw, std::int32_t xh,
                  std::int32_t yw, std::int32_t yh) {
    if (xw == yw && xh == yh) return;
    changes.push_back(
        {key, label, sizeText(xw, xh), sizeText(yw, yh), sizeText(xw, xh), sizeText(yw, yh)});
  };
  // Only the episode and lowtitle pictures have size fields here; the title's size is judged by
  // its pixel count in comparePicture.
  number("position", "position", a.listPosition, b.listPosition);
  text("name", "name", a.episodeName, b.episodeName, sizeof a.episodeName);
  text("start_level", "start level", a.startLevel, b.startLevel, sizeof a.startLevel);
  size("episode_image_size", "episode image size", a.episodeImageWidth, a.episodeImageHeight,
       b.episodeImageWidth, b.episodeImageHeight);
  size("lowtitle_image_size", "lowtitle image size", a.lowtitleImageWidth, a.lowtitleImageHeight,
       b.lowtitleImageWidth, b.lowtitleImageHeight);
  number("field_8", "the field at offset 8", a.one, b.one);
  number("field_12", "the field at offset 12", a.zero, b.zero);
  number("field_184", "the field at offset 184", a.fixed184, b.fixed184);
  number("field_188", "the field at offset 188", a.fixed188, b.fixed188);
  number("field_200", "the field at offset 200", a.fixed200, b.fixed200);
  number("field_204", "the field at offset 204", a.fixed204, b.fixed204);
  return changes;
}

void comparePixels(const DiffSide& a, const DiffSide& b, int i, PictureChange& change) {
  const PixelBlock first = inflatePicture(a.file, a.contents.pictures[i]);
  const PixelBlock second = inflatePicture(b.file, b.contents.pictures[i]);
  if (!first || !second) {
    change.unreadable = true;
    return;
  }
  const unsigned char* x = first.get();
  const unsigned char* y = second.get();
  bool any = false;
  // Pixels are compared as flat indices up to change.pixels, which comparePicture set only after
  // finding both sides the same size.
  for (std::int64_t at = 0; at < change.pixels; ++at) {
    if (x[at] == y[at]) continue;
    ++change.differing;
    // With width 0 (a title whose size stays unknown) differences are still counted, but no box is
    // kept.
    if (change.width <= 0) continue;
    const std::int32_t column = static_cast<std::int32_t>(at % change.width);
    const std::int32_t row = static_cast<std::int32_t>(at / change.width);
    change.left = any ? std::min(change.left, column) : column;
    change.right = any ? std::max(change.right, column) : column;
    // Indices rise row by row, so the first difference fixes top and the last fixes bottom, while
    // left and right need min and max. With width 10, differences at 23 and 41 give columns 3 and
    // 1, rows 2 and 4: x 1..3, y 2..4.
    change.top = any ? change.top : row;
    change.bottom = row;
    any = true;
  }
  change.same = change.differing == 0;
}

bool sameStream(const DiffSide& a, const DiffSide& b, int i) {
  const std::vector<unsigned char> x = storedStream(a.file, a.contents.pictures[i]);
  const std::vector<unsigned char> y = storedStream(b.file, b.contents.pictures[i]);
  // An empty result never counts as alike, so the comparison falls through to inflating the
  // pixels.
  return !x.empty() && x == y;
}

PictureChange comparePicture(const DiffSide& a, const DiffSide& b, int i, std::int32_t givenWidth,
                             std::int32_t givenHeight) {
  PictureChange change;
  const EpisodeHeader& x = a.contents.header;
  const EpisodeHeader& y = b.contents.header;
  // The title has no width or height in the header, so its slots hold 0 and are never read; for i
  // == 1 the pixel counts are compared instead.
  const std::int32_t widths[2][3] = {{x.episodeImageWidth, 0, x.lowtitleImageWidth},
                                     {y.episodeImageWidth, 0, y.lowtitleImageWidth}};
  const std::int32_t heights[2][3] = {{x.episodeImageHeight, 0, x.lowtitleImageHeight},
                                      {y.episodeImageHeight, 0, y.lowtitleImageHeight}};
  const std::int64_t counts[2] = {a.contents.pictures[i].pixelCount,
                                  b.contents.pictures[i].pixelCount};
  const bool sizesDiffer = i == 1 ? counts[0] != counts[1]
                                  : widths[0][i] != widths[1][i] || heights[0][i] != heights[1][i];
  if (sizesDiffer) {
    change.same = false;
    change.storedAlike = false;
    change.sizeChanged = true;
    // A size change returns here with pixels, differing and the box left at 0 and storedAlike
    // false.
    change.before =
        i == 1 ? std::to_string(counts[0]) + " pixels" : sizeText(widths[0][i], heights[0][i]);
    change.after =
        i == 1 ? std::to_string(counts[1]) + " pixels" : sizeText(widths[1][i], heights[1][i]);
    return change;
  }
  change.pixels = counts[0];
  // The title's width for its box, as guessed; 0 (no box) when it stays unknown.
  const TitleSize title = guessTitleSize(a.contents, givenWidth, givenHeight);
  change.width = i != 1 ? widths[0][i] : titleSizeKnown(title) ? title.width : 0;
  // Byte-identical streams return with same and storedAlike still true, without inflating either
  // picture.
  if (sameStream(a, b, i)) return change;
  change.storedAlike = false;
  comparePixels(a, b, i, change);
  return change;
}

}  // namespace

std::string pictureText(const PictureChange& change) {
  if (change.unreadable) return kDiffUnreadable;
  if (change.sizeChanged) return change.before + " -> " + change.after;
  // Same pixels with storedAlike false is reached when comparePixels found no differing pixel
  // though the streams differed.
  if (change.same) return change.storedAlike ? "same" : "same pixels, stored differently";
  std::string text =
      std::to_string(change.differing) + " of " + std::to_string(change.pixels) + " pixels differ";
  if (change.width > 0) {
    text += ", within x " + std::to_string(change.left) + ".." + std::to_string(change.right) +
            ", y " + std::to_string(change.top) + ".." + std::to_string(change.bottom);
  }
  return text;
}

nlohmann::json pictureJson(int i, const PictureChange& change) {
  nlohmann::json picture = {{"picture", kDiffPictureKeys[i]}, {"same", change.same}};
  if (change.unreadable) picture["error"] = pictureText(change);
  if (change.sizeChanged) {
    picture["old_size"] = change.before;
    picture["new_size"] = change.after;
  } else if (!change.same) {
    picture["pixels"] = change.pixels;
    picture["pixels_differ"] = change.differing;
    if (change.width > 0) {
      // The box is inclusive at both ends: x 1..3 gives a width of 3.
      picture["box"] = {{"x", change.left},
                        {"y", change.top},
                        {"width", change.right - change.left + 1},
                        {"height", change.bottom - change.top + 1}};
    }
  } else {
    picture["stored_alike"] = change.storedAlike;
  }
  return picture;
}

std::string titleSizeMismatch(const DiffSide (&sides)[2], std::int32_t givenWidth,
                              std::int32_t givenHeight) {
  for (const DiffSide& side : sides) {
    // Only a side whose guess reports the given size as not fitting its title is named; the first
    // such side is the one reported.
    if (guessTitleSize(side.contents, givenWidth, givenHeight).source !=
        TitleSizeSource::kGivenMismatch) {
      continue;
    }
    return side.name + ": --title-size " + sizeText(givenWidth, givenHeight) + " is " +
           std::to_string(std::int64_t{givenWidth} * givenHeight) +
           " pixels, but the title picture holds " +
           std::to_string(side.contents.pictures[1].pixelCount);
  }
  return std::string();
}

bool diffEpisodes(const DiffSide (&sides)[2], std::int32_t givenWidth, std::int32_t givenHeight,
                  EpisodeDiff& diff, std::ostream& err) {
  diff.fields = headerChanges(sides[0].contents.header, sides[1].contents.header);
  diff.same = diff.fields.empty();
  for (int i = 0; i < 3; ++i) {
    diff.pictures[i] = comparePicture(sides[0], sides[1], i, givenWidth, givenHeight);
    if (diff.pictures[i].unreadable) {
      err << "divovod: " << kDiffPictureNames[i] << ": " << pictureText(diff.pictures[i]) << "\n";
      // The first unreadable picture stops the comparison, leaving the later pictures at their
      // defaults.
      return false;
    }
    diff.same = diff.same && diff.pictures[i].same;
  }
  return true;
}

void writeDiffText(const EpisodeDiff& diff, bool everyPart, std::ostream& out) {
  // As cmp and diff do, only what differs is printed; -v names the parts that are the same.
  if (diff.fields.empty() && everyPart) out << "header: same\n";
  for (const FieldChange& change : diff.fields) {
    out << change.label << ": " << change.shownBefore << " -> " << change.shownAfter << "\n";
  }
  for (int i = 0; i < 3; ++i) {
    if (diff.pictures[i].same && !everyPart) continue;
    out << kDiffPictureNames[i] << ": " << pictureText(diff.pictures[i]) << "\n";
  }
}
