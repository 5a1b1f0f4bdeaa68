// Writing a palette out in the forms paint programs and palette sites read, so that the game's
// palette can be loaded where pictures are drawn. Every form is read back by readPalette to the
// same colours in the same order.
#pragma once

#include <string>
#include <vector>

#include "file_identity.h"
#include "palette_file.h"

// The forms that can be written: kJasc, kGimp, kColourTable (772 bytes: the count stored, so that
// a dark palette is never taken for 6-bit VGA values), kHex, kPaintNet, kAse, kRiff, and kPng (an
// indexed PNG strip, png_writer.h). False for any other.
bool canWritePalette(PaletteForm form);

// The file's bytes in a form other than kPng. `name` goes where the form keeps one (GIMP's
// Name line); the colours past colourCount are not written.
std::vector<unsigned char> paletteFileBytes(const Palette& palette, PaletteForm form,
                                            const std::string& name);

// Written through the safe replace, never over one of `untouchable`: false when anything fails,
// and then any file that was there is as it was.
bool writePaletteFile(const char* path, const Palette& palette, PaletteForm form,
                      const std::string& name, const FileIdentities& untouchable = {});
