// A picture of what changed between two versions of one picture, for `diff --picture` and
// `diff --preview`: three panels side by side, the old picture, the new one, and the changes,
// where a pixel the same in both is dimmed and every other pixel is at full colour. Everything
// is in the episode's own palette: the dimmed colours and the gaps are palette entries.
// Pure: pixels and a palette in, pixels out.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap_writer.h"

struct SheetPicture {
  const unsigned char* pixels = nullptr;  // width x height palette indices, top row first
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The palette entries the sheet draws with: for each index, the entry nearest (squared RGB
// distance, the lowest index on a tie) to its colour at a third of its brightness (each channel
// divided by 3, rounded down); and the entry nearest to mid grey (128, 128, 128) for the gaps
// between the panels and the room a smaller picture leaves.
struct SheetColours {
  unsigned char dimmed[256];
  unsigned char gap = 0;
};
SheetColours sheetColours(const Palette& palette);

// The gap between two panels in the written picture, in pixels.
constexpr std::int32_t kSheetGap = 4;

struct SheetSize {
  std::int64_t width = 0;   // old + gap + new + gap + the wider of the two
  std::int64_t height = 0;  // the taller of the two
};
SheetSize sheetSize(const SheetPicture& older, const SheetPicture& newer, std::int32_t gap);

// The most pixels a sheet may have, as many as the largest picture the episode file can hold:
// two pictures of odd shapes (one long row, one tall column) could otherwise ask for far more
// than either holds.
constexpr std::int64_t kLargestSheetPixels = 2147483647;

// The changes panel is as wide and tall as the larger of the two pictures. Where both have a
// pixel: the new one, dimmed when it is the old one too. Where only one has a pixel (the sizes
// differ): that pixel at full colour. Where neither has: the gap's colour. False (nothing
// drawn) when the sheet would pass kLargestSheetPixels or memory runs out.
bool drawSheet(const SheetPicture& older, const SheetPicture& newer, std::int32_t gap,
               const SheetColours& colours, std::vector<unsigned char>& sheet);
