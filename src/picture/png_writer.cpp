/*
 * Two entry points over the platform's writeIndexedPng: a picture always gets all 256 palette
 * entries, while a palette strip gets only its clamped colour count.
 */
#include "png_writer.h"

#include <algorithm>

bool writePngFile(const char* path, std::int32_t width, std::int32_t height,
                  const unsigned char* pixels, const Palette& palette,
                  const FileIdentities& untouchable) {
  return writeIndexedPng(path, width, height, pixels, palette, 256, untouchable);
}

bool writePaletteStrip(const char* path, const Palette& palette,
                       const FileIdentities& untouchable) {
  // The count is clamped so the strip has at least one pixel and fits a PNG palette: a count of 0
  // writes one pixel of index 0, and 300 writes 256.
  const int count = std::clamp(palette.colourCount, 1, 256);
  unsigned char indices[256];
  for (int i = 0; i < count; ++i) indices[i] = static_cast<unsigned char>(i);
  return writeIndexedPng(path, count, 1, indices, palette, count, untouchable);
}
