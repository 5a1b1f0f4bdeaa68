/*
 * Draws the three-panel change sheet as one block of palette indices. sheetColours is worked out
 * once per palette and gives every colour drawSheet uses. drawSheet sizes the sheet with sheetSize
 * and fills it with the gap colour, then copies each row of the old and new pictures and writes
 * the changes panel after them.
 */
#include "diff_sheet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "colour_mapping.h"

SheetColours sheetColours(const Palette& palette) {
  SheetColours colours;
  // Palette entries stand as blue, green, red.
  for (int index = 0; index < 256; ++index) {
    const unsigned char* entry = palette.entries[index];
    // Each channel is divided by 3, rounded down, and passed as red, green, blue: an entry of blue
    // 200, green 90, red 30 looks for 10, 30, 66.
    colours.dimmed[index] =
        nearestByBruteForce(palette, -1, entry[2] / 3u, entry[1] / 3u, entry[0] / 3u);
  }
  colours.gap = nearestByBruteForce(palette, -1, 128, 128, 128);
  return colours;
}

SheetSize sheetSize(const SheetPicture& older, const SheetPicture& newer, std::int32_t gap) {
  const std::int64_t wider = std::max(older.width, newer.width);
  // A 10x5 old picture, a 12x3 new one and a gap of 4 give 10+4+12+4+12 = 42 wide by 5 tall.
  return {std::int64_t{older.width} + gap + newer.width + gap + wider,
          std::max(older.height, newer.height)};
}

namespace {

// One picture's row at `column` of the sheet's row; below its last row the sheet keeps the
// gap's colour it was filled with.
void placeRow(const SheetPicture& picture, std::int64_t row, std::int64_t column,
              unsigned char* sheetRow) {
  if (row >= picture.height) return;
  std::memcpy(sheetRow + column, picture.pixels + row * picture.width,
              static_cast<std::size_t>(picture.width));
}

const unsigned char* pixelAt(const SheetPicture& picture, std::int64_t column, std::int64_t row) {
  // Null marks a spot outside this picture, so changesRow can tell a size difference from a pixel
  // both pictures have.
  if (column >= picture.width || row >= picture.height) return nullptr;
  return picture.pixels + row * picture.width + column;
}

void changesRow(const SheetPicture& older, const SheetPicture& newer, std::int64_t row,
                std::int64_t width, const SheetColours& colours, unsigned char* to) {
  for (std::int64_t column = 0; column < width; ++column) {
    const unsigned char* was = pixelAt(older, column, row);
    const unsigned char* now = pixelAt(newer, column, row);
    if (was != nullptr && now != nullptr) {
      to[column] = *was == *now ? colours.dimmed[*now] : *now;
    } else if (now != nullptr || was != nullptr) {
      to[column] = now != nullptr ? *now : *was;
    } else {
      to[column] = colours.gap;
    }
  }
}

}  // namespace

bool drawSheet(const SheetPicture& older, const SheetPicture& newer, std::int32_t gap,
               const SheetColours& colours, std::vector<unsigned char>& sheet) {
  const SheetSize size = sheetSize(older, newer, gap);
  // Dividing rather than multiplying keeps the check itself from overflowing; a zero height skips
  // it and leaves an empty sheet.
  if (size.height > 0 && size.width > kLargestSheetPixels / size.height) return false;
  try {
    sheet.assign(static_cast<std::size_t>(size.width * size.height), colours.gap);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::int64_t changesAt = std::int64_t{older.width} + gap + newer.width + gap;
  for (std::int64_t row = 0; row < size.height; ++row) {
    unsigned char* line = sheet.data() + row * size.width;
    placeRow(older, row, 0, line);
    placeRow(newer, row, std::int64_t{older.width} + gap, line);
    changesRow(older, newer, row, size.width - changesAt, colours, line + changesAt);
  }
  return true;
}
